# Shell helpers shared by the benchmark scripts (sourced, not run).
# Times are seconds as decimal text; RUNS must be set by the caller for best_wall.

log() { printf '%s\n' "$*" >&2; }
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# a / b to two places; "n/a" when b is not positive.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
# Reads every file of a tree once, so timings start from a warm page cache.
warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

# Best wall time, over RUNS runs, of a shell command.
best_wall() {
  local best="" t0 t1
  for _ in $(seq "$RUNS"); do
    t0=$(now)
    bash -c "$1"
    t1=$(now)
    best=$(min "$(elapsed "$t0" "$t1")" "$best")
  done
  printf '%s' "$best"
}
