#!/usr/bin/env bash
# Window benchmark (not a test) of the real desktop program with the real
# agent, as a user without a GPU gets it:
#   scripts/bench-desktop-window.sh [BUILD_DIR]     (default: build/test)
# BUILD_DIR must hold a test build (the program's test hooks): bin/desktop,
# bin/desktop-close-window and vorlen-sidecar.
#
# A folder of FILES (default 3,000) small .pdf, .jpg and .mp3 files beside
# their destination folders, so that every file is ready to organise. For
# each hardware-acceleration policy (forced "always", WebKit's default;
# forced "never"; and the program's automatic choice) the program runs in a
# virtual display (Xvfb, 1280x800, no GPU) under the openbox window manager
# with a fresh application-data folder. The page's own script (the test
# hook's probe) adds the folder through the queued picker answer, analyses
# it, opens the plan's ready list and selects its first row (the first
# selection brings the action bar, which moves the list). Then real X input
# (XTEST, as xdotool sends it, from scripts/bench-desktop-window-clicks.cpp,
# which says exactly what is measured) clicks up to CLICKS (default 6) rows'
# check boxes, and the same boxes again to clear them. Each click is made as
# a person makes it: the pointer goes onto the box, rests DWELL_MS (default
# 150) and the button is pressed. Per click: click -> frame, from just
# before the press is sent to the first poll of the X server's pixels that
# shows the box as it stays (target <= 100 ms); the web process's CPU
# (WebKitWebProcess utime+stime, every thread, from the pointer's move until
# the process is idle again; target <= 0.3 s) and the desktop program's;
# and, measured before each click, the web process's CPU for the pointer
# merely coming onto the row. Prints the median, the mean and the worst of
# each, the policies side by side, and the line in which the program states
# its automatic choice. Each run's logs, clicks and a screenshot stay in
# BUILD_DIR/desktop-window-bench/.
#
# Environment: FILES, CLICKS, DWELL_MS, POLICIES (default "always never
# auto"), CPUS (run the virtual display, window manager and program on the
# first CPUS cores only, as on a smaller machine; default all). The rest of
# the environment reaches the program, so GTK_OVERLAY_SCROLLING=0, for one,
# measures it with classic scroll bars.
#
# Installs openbox and libxtst-dev from Debian when missing. The figures are
# reported, never enforced by the exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=$(cd "${1:-build/test}" && pwd)
files=${FILES:-3000}
clicks=${CLICKS:-6}
dwell=${DWELL_MS:-150}
read -r -a runs <<<"${POLICIES:-always never auto}"
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "0-$((CPUS - 1))")
out="$build/desktop-window-bench"
rm -rf "$out"
mkdir -p "$out"

need_packages=()
command -v openbox >/dev/null || need_packages+=(openbox)
[ -f /usr/include/X11/extensions/XTest.h ] || need_packages+=(libxtst-dev)
if [ ${#need_packages[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "bench-desktop-window: installing ${need_packages[*]}" >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need_packages[@]}" >/dev/null
fi
for tool in xvfb-run dbus-run-session openbox xprop xwininfo import g++ pgrep; do
  command -v "$tool" >/dev/null || { echo "bench-desktop-window: $tool is missing" >&2; exit 1; }
done
for program in "$build/bin/desktop" "$build/bin/desktop-close-window" "$build/vorlen-sidecar"; do
  [ -x "$program" ] || { echo "bench-desktop-window: $program is not built" >&2; exit 1; }
done
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$repo/scripts/bench-desktop-window-clicks.cpp" \
  -o "$out/window-clicks" -lX11 -lXtst

# Every file ready: a kind the classifier sends somewhere, its destination
# folder already there, distinct contents (no duplicates to review).
folder="$out/folder"
mkdir -p "$folder/Documentos" "$folder/Imágenes" "$folder/Audio"
kinds=(pdf jpg mp3)
for ((i = 1; i <= files; i++)); do
  printf 'benchmark file %d\n' "$i" >"$folder/$(printf 'file%05d' "$i").${kinds[i % 3]}"
done

# The page's part: add the folder (the picker answers from the queue),
# analyse it, open the ready list, and say where the rows' boxes are.
cat >"$out/setup.js" <<'SETUP'
const wait = async (what, find, ms) => {
  const end = performance.now() + ms;
  for (;;) {
    const found = find();
    if (found) return found;
    if (performance.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};
const frames = (n) => new Promise((resolve) => {
  const step = (left) => (left === 0 ? setTimeout(resolve, 0) : requestAnimationFrame(() => step(left - 1)));
  step(n);
});
const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith(text));
const rowBoxes = () => [...document.querySelectorAll('[role="checkbox"][aria-label^="Seleccionar "]')]
  .filter((b) => b.getAttribute('aria-label') !== 'Seleccionar todos los listos');
(await wait('the folder picker button', () => button('Elegir carpeta'), 30000)).click();
(await wait('the analyse button', () => button('Analizar'), 60000)).click();
const section = await wait('the ready list', () => button('Ver archivos listos'), 600000);
const ready = Number(section.textContent.match(/(\d+)\s*$/)[1]);
section.click();
const first = await wait('the rows', () => rowBoxes()[0], 600000);
const main = document.querySelector('.ow-main');
main.scrollTop += first.getBoundingClientRect().top - innerHeight * 0.3;
await frames(5);
// The first selection brings the action bar and moves the list; with one
// row already chosen the boxes stay where they are measured.
first.click();
await wait('the first selection', () => first.getAttribute('aria-checked') === 'true', 60000);
await frames(5);
const boxes = rowBoxes()
  .slice(1)
  .map((b) => b.getBoundingClientRect())
  .filter((r) => r.top >= innerHeight * 0.25 && r.bottom <= innerHeight * 0.8)
  .slice(0, CLICKS)
  .map((r) => `${Math.round((r.left + r.width / 2) * devicePixelRatio)},${Math.round((r.top + r.height / 2) * devicePixelRatio)}`);
return JSON.stringify({ready, checked: rowBoxes().filter((b) => b.getAttribute('aria-checked') === 'true').length,
                       viewport: `${innerWidth}x${innerHeight}`, boxes: boxes.join(' ')});
SETUP
sed -i "s/CLICKS/$clicks/" "$out/setup.js"

cat >"$out/session.sh" <<'SESSION'
set -u
out=$1; build=$2; run=$3; folder=$4; dwell=$5
dir="$out/$run"
mkdir -p "$dir/app-data"
fail() { echo "bench-desktop-window: $run: $*" >&2; kill -TERM "$desktop" "$wm" 2>/dev/null; exit 1; }
desktop=""
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
for _ in $(seq 1 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
forced=()
[ "$run" = auto ] || forced=(ORDWYN_DESKTOP_TEST_HARDWARE_ACCELERATION="$run")
env "${forced[@]}" ORDWYN_DESKTOP_APP_DATA_ROOT="$dir/app-data" ORDWYN_DESKTOP_TEST_PICKER_ANSWERS="[\"$folder\"]" \
  ORDWYN_DESKTOP_TEST_PROBE="$dir/setup.json" ORDWYN_DESKTOP_TEST_PROBE_SCRIPT="$out/setup.js" \
  "$build/bin/desktop" >"$dir/desktop.log" 2>&1 &
desktop=$!
for _ in $(seq 1 3000); do [ -s "$dir/setup.json" ] && break; sleep 0.2; done
[ -s "$dir/setup.json" ] || fail "the page never reported (see $dir/desktop.log)"
setup=$(cat "$dir/setup.json")
points=$(printf '%s' "$setup" | sed -n 's/.*"boxes":"\([0-9, ]*\)".*/\1/p')
[ -n "$points" ] || fail "no row boxes on the page: $setup"
printf '%s' "$setup" | grep -o '"ready":[0-9]*' | cut -d: -f2 >"$dir/ready"
# The program's window is the widest one titled VORLEN; the page's origin is
# its client area's.
main=$(xwininfo -root -tree | grep '"VORLEN"' |
       awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+]/) { split($i, g, "x"); print g[1], $1 }}' |
       sort -nr | head -n 1 | cut -d' ' -f2)
left=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
top=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
web=""
for p in $(descendants "$desktop"); do
  [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] && { web=$p; break; }
done
[ -n "$web" ] || fail "no web process under the program"
screen=()
for point in $points; do screen+=("$((left + ${point%,*})),$((top + ${point#*,}))"); done
# Each box is clicked on, then, in a second pass, off again.
"$out/window-clicks" "$web" "$desktop" "$dwell" "${screen[@]}" "${screen[@]}" >"$dir/clicks.txt" ||
  fail "the clicks failed (see $dir/clicks.txt)"
import -window root "$dir/screenshot.png" || true
"$build/bin/desktop-close-window" VORLEN || fail "no window to close"
wait "$desktop" || fail "the program ended with status $?"
kill -TERM "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit 0
SESSION

# What a user gets: none of the switches that turn compositing or hardware
# GL off.
unset WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE LIBGL_ALWAYS_SOFTWARE
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
for run in "${runs[@]}"; do
  echo "bench-desktop-window: $run: $files files, $clicks boxes clicked on and off" >&2
  "${pin[@]}" timeout 1800 xvfb-run -a -s "-screen 0 1280x800x24" \
    dbus-run-session -- bash "$out/session.sh" "$out" "$build" "$run" "$folder" "$dwell" 2>"$out/session-$run.log" ||
    { echo "bench-desktop-window: the $run run failed: $(tail -n 3 "$out/session-$run.log")" >&2; exit 1; }
done

# median / mean / worst of one field over a run's clicks
stat() {
  sed -n "s/.* $2=\([0-9.]*\).*/\1/p" "$out/$1/clicks.txt" | sort -g |
    awk -v fmt="$3" '{ v[NR] = $1; sum += $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                                    printf fmt " / " fmt " / " fmt, m, sum / NR, v[NR] }'
}
start_line() { grep -m1 '^hardware acceleration:' "$out/$1/desktop.log" || echo "(no start line)"; }
echo
echo "== desktop window: $(cat "$out/${runs[0]}/ready") ready rows of $files files, $(wc -l <"$out/${runs[0]}/clicks.txt") clicks per policy${CPUS:+, $CPUS cores}"
printf '   %-32s' "median / mean / worst per click"
for run in "${runs[@]}"; do
  case "$run" in
    always) label="always (WebKit default)" ;;
    auto) label="auto: $(start_line auto | sed -n 's/^hardware acceleration: \([a-zA-Z ]*\) (.*/\1/p')" ;;
    *) label=$run ;;
  esac
  printf '%-26s' "$label"
done
printf '\n'
row() {
  printf '   %-32s' "$1"
  for run in "${runs[@]}"; do printf '%-26s' "$(stat "$run" "$2" "$3")"; done
  printf '\n'
}
row "click -> frame (ms)" frame_ms "%.0f"
row "click -> first change (ms)" first_change_ms "%.0f"
row "web process CPU (s)" web_cpu_s "%.2f"
row "desktop process CPU (s)" ui_cpu_s "%.2f"
row "pointer onto a row, web CPU (s)" hover_web_cpu_s "%.2f"
echo "   targets: click -> frame <= 100 ms, web process CPU <= 0.3 s per click"
for run in "${runs[@]}"; do echo "   $run run: $(start_line "$run")"; done
echo "   per-click figures, logs and screenshots: $out/<policy>/"
