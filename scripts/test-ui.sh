#!/usr/bin/env bash
# Interface checks: lint, type check, unit tests and the production build of desktop/ui.
# Installs what it needs (Debian chromium for the browser tests, npm packages from the lock file).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ui="$here/desktop/ui"

if [ ! -x /usr/bin/chromium ]; then
  echo "test-ui: installing Debian chromium"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq chromium >/dev/null
fi

cd "$ui"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "test-ui: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi

echo "test-ui: eslint"
npx eslint .

echo "test-ui: tsc --noEmit"
npx tsc --noEmit

echo "test-ui: unit tests"
npx vitest run --reporter=default

echo "test-ui: build"
npm run build --silent

# The shell embeds exactly one page, one script, one stylesheet and one icon.
scripts=$(find dist/assets -name '*.js' | wc -l)
styles=$(find dist/assets -name '*.css' | wc -l)
others=$(find dist -type f ! -name '*.js' ! -name '*.css' ! -name index.html ! -name vorlen-favicon.svg | wc -l)
if [ "$scripts" -ne 1 ] || [ "$styles" -ne 1 ] || [ "$others" -ne 0 ] || [ ! -f dist/index.html ] || [ ! -f dist/vorlen-favicon.svg ]; then
  echo "test-ui: unexpected build output shape:" >&2
  find dist -type f >&2
  exit 1
fi
if grep -q '<script>' dist/index.html; then
  echo "test-ui: the page must not carry an inline script" >&2
  exit 1
fi
echo "test-ui: build output ok ($(find dist -type f | wc -l) files)"
