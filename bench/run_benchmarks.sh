#!/usr/bin/env bash
# Scan+hash benchmark: our scanner and hasher on one thread against the
# openssl and sha256sum pipelines, in the same run, on trees made here.
#
#   bench/run_benchmarks.sh            (builds Release in build-bench)
#
# Environment: RUNS (best of, default 3), KEEP=1 keeps the trees,
# SMALL_FOLDERS / SMALL_FILES (default 100 x 1000), BIG_MIB (1024),
# HUGE_MIB (4096), BENCH_TMP (default /tmp).
#
# Targets checked (reported, never enforced by an exit code):
#   small files: ours <= 1.5 x the openssl dgst pipeline, and < the sha256sum pipeline
#   1 GiB file:  our hashing throughput >= 85% of `openssl speed -evp sha256`
#   4 GiB file:  peak memory no higher than for the 1 GiB file (flat)
set -euo pipefail

REPO=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$REPO/build-bench}
RUNS=${RUNS:-3}
SMALL_FOLDERS=${SMALL_FOLDERS:-100}
SMALL_FILES=${SMALL_FILES:-1000}
BIG_MIB=${BIG_MIB:-1024}
HUGE_MIB=${HUGE_MIB:-4096}
WORK=$(mktemp -d "${BENCH_TMP:-/tmp}/ordwyn-bench.XXXXXX")
if [[ "${KEEP:-0}" != 1 ]]; then
  trap 'rm -rf "$WORK"' EXIT
fi

# shellcheck source=bench_lib.sh
source "$REPO/bench/bench_lib.sh"

if [[ ! -x /usr/bin/time ]]; then
  log "note: /usr/bin/time missing; installing the 'time' package for peak memory"
  apt-get install -y time >/dev/null
fi

log "building (Release) in $BUILD"
cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORDWYN_SANITIZE=OFF -DORDWYN_WERROR=OFF >/dev/null
cmake --build "$BUILD" --target ordwyn_bench_scan_hash ordwyn_bench_make_tree ordwyn_bench_batch -j"$(nproc)" >/dev/null
BIN="$BUILD/bench/ordwyn_bench_scan_hash"
MAKE_TREE="$BUILD/bench/ordwyn_bench_make_tree"

# Runs our program RUNS times on a folder; prints the line of the fastest run.
best_ours() {
  local best_line="" best="" line s
  for _ in $(seq "$RUNS"); do
    line=$("$BIN" "$1")
    s=$(sed -E 's/.* seconds=([0-9.]+) .*/\1/' <<<"$line")
    if [[ -z "$best" ]] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$s
      best_line=$line
    fi
  done
  printf '%s' "$best_line"
}

field() { sed -E "s/.*[ ]$1=([0-9.]+).*/\1/" <<<"$2"; }
peak_kib() {
  /usr/bin/time -v "$BIN" "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'
}

log "generating trees in $WORK"
t0=$(now)
"$MAKE_TREE" small "$WORK/small" "$SMALL_FOLDERS" "$SMALL_FILES" 100 8192
mkdir -p "$WORK/big" "$WORK/huge"
"$MAKE_TREE" big "$WORK/big/one.bin" $((BIG_MIB * 1048576))
"$MAKE_TREE" big "$WORK/huge/one.bin" $((HUGE_MIB * 1048576))
log "generated in $(elapsed "$t0" "$(now)") s"

echo "== machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r), $(openssl version)"
echo "== best of $RUNS runs, page cache warm, one thread for ours"

# --- small files -------------------------------------------------------------
warm "$WORK/small"
ours=$(best_ours "$WORK/small")
ours_wall=$(best_wall "'$BIN' '$WORK/small' >/dev/null")
openssl_wall=$(best_wall "find '$WORK/small' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null")
sha256sum_wall=$(best_wall "find '$WORK/small' -type f -print0 | xargs -0 sha256sum >/dev/null")
echo
echo "== small files: $SMALL_FOLDERS folders x $SMALL_FILES files, 100 B - 8 KiB"
echo "ours:      $ours"
echo "ours (whole process, wall): ${ours_wall} s"
echo "find | xargs openssl dgst -sha256: ${openssl_wall} s"
echo "find | xargs sha256sum:            ${sha256sum_wall} s"
r_openssl=$(ratio "$ours_wall" "$openssl_wall")
r_sha256sum=$(ratio "$ours_wall" "$sha256sum_wall")
echo "ratio ours/openssl-pipeline:   $r_openssl (target <= 1.5: $(awk -v r="$r_openssl" 'BEGIN { print (r <= 1.5) ? "met" : "MISSED" }'))"
echo "ratio ours/sha256sum-pipeline: $r_sha256sum (target < 1: $(awk -v r="$r_sha256sum" 'BEGIN { print (r < 1) ? "met" : "MISSED" }'))"

# --- one 1 GiB file ----------------------------------------------------------
warm "$WORK/big"
big=$(best_ours "$WORK/big")
big_bytes=$(field bytes "$big")
big_hash_s=$(field hash_seconds "$big")
big_mbps=$(awk -v b="$big_bytes" -v s="$big_hash_s" 'BEGIN { printf "%.1f", b / 1e6 / s }')
speed_k=$(openssl speed -evp sha256 -bytes 1048576 2>/dev/null | awk '/^sha256/ { sub(/k$/, "", $2); print $2 }')
speed_mbps=$(awk -v k="$speed_k" 'BEGIN { printf "%.1f", k * 1000 / 1e6 }')
big_openssl=$(best_wall "openssl dgst -sha256 '$WORK/big/one.bin' >/dev/null")
big_sha256sum=$(best_wall "sha256sum '$WORK/big/one.bin' >/dev/null")
echo
echo "== one ${BIG_MIB} MiB file"
echo "ours:      $big"
echo "ours hashing throughput:              ${big_mbps} MB/s"
echo "openssl speed -evp sha256 (1 MiB blocks): ${speed_mbps} MB/s"
r_speed=$(ratio "$big_mbps" "$speed_mbps")
echo "ratio ours/openssl-speed: $r_speed (target >= 0.85: $(awk -v r="$r_speed" 'BEGIN { print (r >= 0.85) ? "met" : "MISSED" }'))"
echo "for reference: openssl dgst ${big_openssl} s, sha256sum ${big_sha256sum} s on the same file"

# --- memory ------------------------------------------------------------------
warm "$WORK/huge"
peak_small=$(peak_kib "$WORK/small")
peak_big=$(peak_kib "$WORK/big")
peak_huge=$(peak_kib "$WORK/huge")
echo
echo "== peak memory (/usr/bin/time -v, maximum resident set size)"
echo "small tree: ${peak_small} KiB; ${BIG_MIB} MiB file: ${peak_big} KiB; ${HUGE_MIB} MiB file: ${peak_huge} KiB"
echo "flat on the ${HUGE_MIB} MiB file (<= ${BIG_MIB} MiB peak + 1 MiB): $(awk -v h="$peak_huge" -v b="$peak_big" 'BEGIN { print (h <= b + 1024) ? "met" : "MISSED" }')"

# --- batch apply, history and undo through the service -------------------------
# BATCH_SIZES (default "10000 100000") trees of small files, on BATCH_TMP
# (default BENCH_TMP): every move keeps its own durable writes, so on a disk
# the fsyncs dominate; a tmpfs (BATCH_TMP=/dev/shm) shows the work itself.
# Targets: apply_items <= 1.5 x analysis; list with 1,000 batches <= 3 x with
# 100; 100k <= 12 x 10k for every phase.
for n in ${BATCH_SIZES:-10000 100000}; do
  dir=$(mktemp -d "${BATCH_TMP:-${BENCH_TMP:-/tmp}}/ordwyn-batch.XXXXXX")
  echo
  echo "== batch operations, $n files ($dir)"
  "$BUILD/bench/ordwyn_bench_batch" "$dir" "$n"
  rm -rf "$dir"
done

# --- analysis through the service ---------------------------------------------
# Environment: SERVICE_TREES (file counts, multiples of 1000; default
# "10000 100000"). One analysis per tree on a fresh database under the
# work folder, one store transaction per file (durable, as the agent runs).
# Targets (reported): analysis <= 2.5 x the openssl dgst pipeline on the same
# tree; the largest tree costs <= 12 x per 10x files; peak RSS <= 128 MiB.
SERVICE_BIN="$BUILD/bench/ordwyn_bench_service"
cmake --build "$BUILD" --target ordwyn_bench_service -j"$(nproc)" >/dev/null
echo
echo "== analysis through the service: trees of 100 B - 8 KiB files, 1000 per folder"
previous_files=""
previous_seconds=""
for files in ${SERVICE_TREES:-10000 100000}; do
  tree="$WORK/service-$files"
  "$MAKE_TREE" small "$tree" $((files / 1000)) 1000 100 8192
  warm "$tree"
  floor=$(best_wall "find '$tree' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null")
  line=$("$SERVICE_BIN" analyze "$WORK/appdata-$files" "$tree")
  seconds=$(field seconds "$line")
  peak=$(field peak_rss_kib "$line")
  r_floor=$(ratio "$seconds" "$floor")
  echo "$files files: $line"
  echo "  hashing floor (find | xargs openssl dgst -sha256): ${floor} s"
  echo "  ratio analysis/floor: $r_floor (target <= 2.5: $(awk -v r="$r_floor" 'BEGIN { print (r <= 2.5) ? "met" : "MISSED" }'))"
  echo "  peak RSS: ${peak} KiB (target <= 131072: $(awk -v p="$peak" 'BEGIN { print (p <= 131072) ? "met" : "MISSED" }'))"
  if [[ -n "$previous_seconds" ]]; then
    r_scale=$(ratio "$seconds" "$previous_seconds")
    limit=$(awk -v a="$files" -v b="$previous_files" 'BEGIN { printf "%.1f", 1.2 * a / b }')
    echo "  ${files} / ${previous_files} files time ratio: $r_scale (target <= $limit: $(awk -v r="$r_scale" -v l="$limit" 'BEGIN { print (r <= l) ? "met" : "MISSED" }'))"
  fi
  previous_files=$files
  previous_seconds=$seconds
  rm -rf "$tree" "$WORK/appdata-$files"
done

# --- review lookups -------------------------------------------------------------
# Effective-review lookups in a database holding many review events: the plain
# rule (every review event read per lookup), the store-narrowed lookup (type
# index plus a payload filter), and the once-per-call prefetch used by plans
# and batches; the three must agree ("same=yes").
REVIEW_BIN="$BUILD/bench/ordwyn_bench_review_lookup"
cmake --build "$BUILD" --target ordwyn_bench_review_lookup -j"$(nproc)" >/dev/null
echo
echo "== review lookups"
for reviews in ${REVIEW_EVENTS:-2000}; do
  mkdir -p "$WORK/reviews-$reviews"
  "$REVIEW_BIN" "$WORK/reviews-$reviews" "$reviews" "${REVIEW_LOOKUPS:-400}"
  rm -rf "$WORK/reviews-$reviews"
done

# --- organisation plan through the service -------------------------------------
# PLAN_SIZES (default "10000 100000"): trees of small files of eight kinds
# made by the benchmark (two destination folders present, the others missing,
# executables awaiting review), analysed, then one plan over every decision.
# Targets: plan <= 0.3 x the analysis of the same run; 100k <= 12 x 10k.
cmake --build "$BUILD" --target ordwyn_bench_service -j"$(nproc)" >/dev/null
echo
echo "== organisation plan through the service"
previous_files=""
previous_seconds=""
for files in ${PLAN_SIZES:-10000 100000}; do
  dir=$(mktemp -d "${BENCH_TMP:-/tmp}/ordwyn-plan.XXXXXX")
  line=$("$SERVICE_BIN" plan "$dir" "$files")
  seconds=$(field seconds "$line")
  r_plan=$(field ratio "$line")
  echo "$files files: $line"
  echo "  ratio plan/analysis: $r_plan (target <= 0.3: $(awk -v r="$r_plan" 'BEGIN { print (r <= 0.3) ? "met" : "MISSED" }'))"
  if [[ -n "$previous_seconds" ]]; then
    r_scale=$(ratio "$seconds" "$previous_seconds")
    limit=$(awk -v a="$files" -v b="$previous_files" 'BEGIN { printf "%.1f", 1.2 * a / b }')
    echo "  ${files} / ${previous_files} files plan time ratio: $r_scale (target <= $limit: $(awk -v r="$r_scale" -v l="$limit" 'BEGIN { print (r <= l) ? "met" : "MISSED" }'))"
  fi
  previous_files=$files
  previous_seconds=$seconds
  rm -rf "$dir"
done
