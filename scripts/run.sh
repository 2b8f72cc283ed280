#!/usr/bin/env bash
# Builds both programs (the interface first: the desktop program embeds it)
# and starts the desktop program, which starts the agent beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

(
  cd desktop/ui
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund --loglevel=error
  fi
  npm run build --silent
)

# Only the two programs: the test and benchmark programs are scripts/test.sh's.
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DORDWYN_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target desktop vorlen-sidecar
# The installed layout: the desktop program finds the agent beside itself,
# and the agent its data files beside itself.
cmake --install build/release --prefix build/release/install >/dev/null

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "VORLEN: built in build/release/install, but there is no display to open the window on." >&2
  exit 1
fi
exec build/release/install/desktop "$@"
