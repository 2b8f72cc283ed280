#!/usr/bin/env bash
# Browser tests of the interface in Debian's Chromium (playwright-core; no browser download).
#   scripts/test-ui-browser.sh [HARNESS_BIN [SIDECAR_BIN]]
# Always runs the screens against a scripted shell (screenshots in desktop/ui/test-results/).
# With a desktop-harness binary (argument or HARNESS_BIN; build it after `npm run build`, it embeds
# desktop/ui/dist) and optionally the agent (argument or SIDECAR_BIN; else the harness finds
# vorlen-sidecar in its build tree), also runs the end-to-end suite against the harness and the
# real agent on temporary folders, and the update card against a local signed feed.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ui="$here/desktop/ui"

if [ "$#" -ge 1 ]; then export HARNESS_BIN="$1"; fi
if [ "$#" -ge 2 ]; then export SIDECAR_BIN="$2"; fi
if [ -n "${HARNESS_BIN:-}" ]; then
  HARNESS_BIN="$(realpath "$HARNESS_BIN")"
  [ -x "$HARNESS_BIN" ] || { echo "test-ui-browser: harness not executable: $HARNESS_BIN" >&2; exit 1; }
fi
if [ -n "${SIDECAR_BIN:-}" ]; then SIDECAR_BIN="$(realpath "$SIDECAR_BIN")"; fi

if [ ! -x /usr/bin/chromium ]; then
  echo "test-ui-browser: installing Debian chromium"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq chromium >/dev/null
fi

if [ -n "${HARNESS_BIN:-}" ] && ! command -v minisign >/dev/null; then
  echo "test-ui-browser: installing Debian minisign (signs the local update feed)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq minisign >/dev/null
fi

cd "$ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
# Rebuild when the page sources are newer than the build (the harness embeds its own copy).
if [ ! -f dist/index.html ] || [ -n "$(find src index.html public -newer dist/index.html -print -quit)" ]; then
  npm run build --silent
fi

timeout 900 node tests/browser/run.mjs
