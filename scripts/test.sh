#!/usr/bin/env bash
# Builds everything and runs every test:
#   1. the interface (type check, unit tests, production build, which the
#      desktop program embeds);
#   2. the agent and the desktop program in a normal build with warnings as
#      errors, every GoogleTest program under CTest;
#   3. the agent again under AddressSanitizer and UndefinedBehaviorSanitizer;
#   4. the desktop program in a real window under a virtual display, and the
#      interface's browser tests against the test harness and the real agent.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)

if [ -f desktop/ui/package.json ]; then
  bash scripts/test-ui.sh
fi

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O2" -DORDWYN_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
(cd build/test && ctest --output-on-failure -j"$jobs")

# The desktop program links GTK and WebKit, whose own allocations the leak
# checker would report; its logic is covered by the normal build above.
# Unoptimised and without the benchmark programs (the normal build compiles
# them): the checks are the same and the build costs a third less.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O0 -g1" -DORDWYN_WERROR=ON \
  -DORDWYN_SANITIZE=ON -DORDWYN_DESKTOP=OFF -DORDWYN_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs")

bash scripts/test-desktop.sh build/test
bash scripts/test-ui-browser.sh build/test/bin/desktop-harness build/test/vorlen-sidecar
