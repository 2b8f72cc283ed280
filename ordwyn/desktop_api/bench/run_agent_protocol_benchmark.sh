#!/usr/bin/env bash
# The agent over its protocol against the service in-process, same run,
# on trees of AGENT_BENCH_SIZES files (default "10000 100000"), on
# AGENT_BENCH_TMP (default /tmp; every move and undo keeps its durable
# writes, so on a disk the fsyncs dominate; /dev/shm shows the work itself).
# Prints per phase the seconds of both, the protocol's share (target <= 10%)
# and the agent's peak RSS. Not a test.
set -euo pipefail
REPO=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=${BUILD:-$REPO/build-bench}
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORDWYN_SANITIZE=OFF -DORDWYN_WERROR=OFF -DORDWYN_DESKTOP=OFF >/dev/null
cmake --build "$BUILD" --target vorlen-sidecar ordwyn_bench_agent_protocol -j"$(nproc)" >/dev/null
for n in ${AGENT_BENCH_SIZES:-10000 100000}; do
  work=$(mktemp -d "${AGENT_BENCH_TMP:-/tmp}/ordwyn-agent-bench.XXXXXX")
  echo "== agent protocol against the service, $n files ($work)"
  "$BUILD/ordwyn/desktop_api/ordwyn_bench_agent_protocol" "$BUILD/vorlen-sidecar" "$work" "$n"
  rm -rf "$work"
done
