#!/usr/bin/env bash
# Builds the programs. The desktop program comes in a later step; until then
# this builds the agent's libraries and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
echo "VORLEN: the agent's libraries are built in build/release; the desktop program is not there yet."
