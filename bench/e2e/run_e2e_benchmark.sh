#!/usr/bin/env bash
# The whole flow through the agent's protocol, side by side with `organize`
# and with the floors of the same disk, in one run:
#
#   bench/e2e/run_e2e_benchmark.sh [10000|100000|both]     (default 10000)
#
# Per size: a generated tree of that many files of twelve kinds (100 B -
# 8 KiB, 1,000 per folder); the real agent driven through add, analysis,
# plan, destination preparation, analysis and plan again, organising every
# ready file in one batch, history and batch undo (ordwyn_bench_e2e flow),
# with per-phase seconds and agent CPU, per-move ms, peak RSS, and SHA-256
# checks that organising lost nothing and undo put every file back;
# `organize sim` and `organize run` (Debian package, installed here when
# missing) on a copy of the tree with rules moving by extension into the
# same folders; the durability floor (no-replace rename + fsync of both
# folders, and one synced SQLite commit in WAL mode; measured before and
# after the flow, the lower is the reference) and the hashing floor
# (find | xargs openssl dgst -sha256) on the same disk.
#
# Targets (reported, never enforced by the exit status; only a failed
# SHA-256 check ends the run with status 1):
#   whole flow <= 2.0 x (organize sim + organize run)
#   organise and undo, each <= 1.5 x the durability floor per move
#   analysis <= 3 x the hashing floor
#   100,000 files ("both"): every phase <= 12 x its 10,000-file time,
#   peak RSS <= 128 MiB
#
# Environment: BUILD (default build-bench; configured for Release unless
# it already is), JOBS (build jobs, default all cores), BENCH_TMP (default
# /tmp; every move keeps its durable writes, so on a disk the fsyncs
# dominate), RUNS (best of, for the hashing floor; default 3), FLOOR_COUNT
# (default 2000), KEEP=1 keeps the work folder. PROFILE=perf or PROFILE=strace adds
# a profiled flow on PROFILE_FILES files (default 2000) and prints, per
# phase, the top symbols or system calls (its times are not comparable).
# Not a test.
set -euo pipefail

SIZES=${1:-10000}
case "$SIZES" in
  10000 | 100000) ;;
  both) SIZES="10000 100000" ;;
  *)
    echo "usage: $0 [10000|100000|both]" >&2
    exit 2
    ;;
esac

REPO=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$REPO/build-bench}
RUNS=${RUNS:-3}
FLOOR_COUNT=${FLOOR_COUNT:-2000}
WORK=$(mktemp -d "${BENCH_TMP:-/tmp}/ordwyn-e2e.XXXXXX")
if [[ "${KEEP:-0}" != 1 ]]; then
  trap 'rm -rf "$WORK"' EXIT
fi

# shellcheck source=../bench_lib.sh
source "$REPO/bench/bench_lib.sh"
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r != "n/a" && r <= l) ? "met" : "MISSED" }'; }
field() { sed -nE "s/.*[ ]$1=([0-9.+-]+).*/\1/p" <<<"$2" | head -n1; }
phase_field() { field "$2" "$(grep -E "^phase=$1 " <<<"$3")"; }

# A build folder that is already configured is used with its own settings.
if [[ ! -f "$BUILD/CMakeCache.txt" ]]; then
  log "configuring (Release) in $BUILD"
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DORDWYN_SANITIZE=OFF -DORDWYN_WERROR=OFF \
    -DORDWYN_DESKTOP=OFF >/dev/null
fi
log "building in $BUILD"
cmake --build "$BUILD" --target vorlen-sidecar ordwyn_bench_e2e ordwyn_bench_make_tree -j"${JOBS:-$(nproc)}" >/dev/null
SIDECAR="$BUILD/vorlen-sidecar"
E2E="$BUILD/bench/ordwyn_bench_e2e"
MAKE_TREE="$BUILD/bench/ordwyn_bench_make_tree"

ORGANIZE=""
if command -v organize >/dev/null; then
  ORGANIZE=$(command -v organize)
else
  log "organize is missing: installing the Debian package"
  if apt-get install -y organize >/dev/null 2>&1 && command -v organize >/dev/null; then
    ORGANIZE=$(command -v organize)
  fi
fi

echo "== machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), $(uname -r)"
echo "== work folder $WORK on $(df -P "$WORK" | awk 'NR == 2 { print $1 }') ($(stat -f -c %T "$WORK"))"
if [[ -n "$ORGANIZE" ]]; then
  echo "== organize $("$ORGANIZE" --version 2>&1 | head -n1)"
else
  echo "== organize: not available (apt-get could not provide it); its comparison is left out"
fi

declare -A SECONDS_AT
PHASES="add analysis plan prepare analysis2 plan2 organise history undo"

for n in $SIZES; do
  dir="$WORK/$n"
  mkdir -p "$dir"
  echo
  echo "== $n files"
  "$MAKE_TREE" mixed "$dir/tree" $((n / 1000)) 1000 100 8192
  cp -a "$dir/tree" "$dir/organize-tree"
  warm "$dir/tree"

  # Floors on the same disk.
  hashing=$(best_wall "find '$dir/tree' -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null")
  floor=$("$E2E" floor "$dir/floor" "$FLOOR_COUNT")
  rm -rf "$dir/floor"
  echo "hashing floor (find | xargs openssl dgst -sha256): ${hashing} s"
  echo "durability $floor (before the flow)"

  # The agent's flow.
  # Each phase's line shows as soon as it has run.
  if ! "$E2E" flow "$SIDECAR" "$dir/tree" "$dir/appdata" | tee "$dir/flow.txt"; then
    echo "FLOW FAILED: see the checks above (work folder kept: $dir)"
    trap - EXIT
    exit 1
  fi
  flow=$(cat "$dir/flow.txt")
  total=$(field total_seconds "$(grep '^flow ' <<<"$flow")")
  peak=$(field peak_rss_kib "$(grep '^flow ' <<<"$flow")")
  for phase in $PHASES; do
    SECONDS_AT[$n.$phase]=$(phase_field "$phase" seconds "$flow")
  done
  SECONDS_AT[$n.total]=$total
  rm -rf "$dir/tree" "$dir/appdata"

  # The disk is measured again after the flow: other load on a shared disk
  # moves the floor. The lower of the two is the floor; when they differ
  # more than twofold the per-move ratios say little.
  floor_after=$("$E2E" floor "$dir/floor" "$FLOOR_COUNT")
  rm -rf "$dir/floor"
  echo "durability $floor_after (after the flow)"
  before_move=$(field per_move_ms "$floor")
  after_move=$(field per_move_ms "$floor_after")
  floor_move=$(min "$before_move" "$after_move")
  if awk -v a="$before_move" -v b="$after_move" 'BEGIN { exit !(a > 2 * b || b > 2 * a) }'; then
    echo "note: the disk's floor changed more than twofold during the run (other load on it)"
  fi

  # organize on the copy.
  organize_total=""
  if [[ -n "$ORGANIZE" ]]; then
    "$E2E" organize-rules "$dir/organize-tree" >"$dir/organize.yaml"
    warm "$dir/organize-tree"
    t0=$(now)
    "$ORGANIZE" sim "$dir/organize.yaml" >/dev/null 2>&1
    sim=$(elapsed "$t0" "$(now)")
    t0=$(now)
    "$ORGANIZE" run "$dir/organize.yaml" >/dev/null 2>&1
    run=$(elapsed "$t0" "$(now)")
    organize_total=$(awk -v a="$sim" -v b="$run" 'BEGIN { printf "%.3f", a + b }')
    moved=$(find "$dir/organize-tree" -mindepth 2 -maxdepth 2 -type f ! -path "$dir/organize-tree/d*" | wc -l)
    echo "organize sim: ${sim} s; organize run: ${run} s (moved $moved files); together ${organize_total} s"
  fi
  rm -rf "$dir/organize-tree"

  echo "-- $n files: ratios against the targets"
  if [[ -n "$organize_total" ]]; then
    r=$(ratio "$total" "$organize_total")
    echo "whole flow / (organize sim + run): $total / $organize_total = $r (target <= 2.0: $(verdict "$r" 2.0))"
  else
    echo "whole flow: $total s (no organize to compare with)"
  fi
  for phase in organise undo; do
    per_move=$(phase_field "$phase" per_move_ms "$flow")
    r=$(ratio "$per_move" "$floor_move")
    echo "$phase per move / durability floor: $per_move ms / $floor_move ms = $r (target <= 1.5: $(verdict "$r" 1.5))"
  done
  analysis=${SECONDS_AT[$n.analysis]}
  r=$(ratio "$analysis" "$hashing")
  echo "analysis / hashing floor: $analysis s / $hashing s = $r (target <= 3: $(verdict "$r" 3))"
  echo "agent peak RSS: $peak KiB ($(awk -v p="$peak" 'BEGIN { printf "%.1f", p / 1024 }') MiB; target <= 128 MiB: $(verdict "$peak" 131072))"
  rm -rf "$dir"
done

if [[ "$SIZES" == "10000 100000" ]]; then
  echo
  echo "== 100000 / 10000 files, per phase (target <= 12 each)"
  for phase in $PHASES total; do
    r=$(ratio "${SECONDS_AT[100000.$phase]}" "${SECONDS_AT[10000.$phase]}")
    printf '%-10s %9s s / %9s s = %6s (%s)\n' "$phase" "${SECONDS_AT[100000.$phase]}" "${SECONDS_AT[10000.$phase]}" \
      "$r" "$(verdict "$r" 12)"
  done
fi

if [[ -n "${PROFILE:-}" ]]; then
  files=${PROFILE_FILES:-2000}
  dir="$WORK/profile"
  mkdir -p "$dir"
  echo
  echo "== profile ($PROFILE) of the flow on $files files, per phase; times perturbed"
  "$MAKE_TREE" mixed "$dir/tree" $(((files + 999) / 1000)) $((files < 1000 ? files : 1000)) 100 8192
  "$E2E" flow "$SIDECAR" "$dir/tree" "$dir/appdata" "$PROFILE" "$dir/out" | grep -E '^(phase|check|flow)'
  for out in "$dir"/out/*.perf.data "$dir"/out/*.strace; do
    [[ -e "$out" ]] || continue
    echo "-- $(basename "$out")"
    if [[ "$out" == *.perf.data ]]; then
      perf report -i "$out" --stdio --no-children --sort dso,symbol 2>/dev/null | grep -E '^ +[0-9]' |
        awk 'NR <= 12' | cut -c1-150 | sed -E 's/[[:space:]-]+$//' || true
    else
      head -n 14 "$out"
    fi
  done
  if [[ "${KEEP:-0}" == 1 ]]; then echo "profiles kept in $dir/out"; fi
fi
