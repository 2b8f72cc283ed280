#!/usr/bin/env bash
# Smoke test of the real desktop program in a virtual display:
#   scripts/test-desktop.sh [BUILD_DIR]     (default: build/test)
# BUILD_DIR must hold a build with the desktop program (bin/desktop,
# bin/desktop-close-window) and the agent (vorlen-sidecar). Needs xvfb-run,
# dbus-run-session and ImageMagick's import and identify (scripts/install-deps.sh).
# The program runs as a user's would: no switch turns WebKit's compositing
# off, the program picks its own hardware-acceleration policy (in the GPU-less
# virtual display: never, said in one line on standard error).
# Checks: the window "VORLEN" opens at 960x600 or larger with its icon at
# 32 and 128 px; the page loads from
# the embedded files (module script ran, inline script refused by the
# policy, secure origin); a managed_roots.list call round-trips to the real
# agent through the bridge; a name outside the allow-list is refused; the
# view refuses to navigate away from the app (as a dropped file would);
# closing the window ends the program with status 0 and leaves no agent
# process; the page's restart brings the program back; progress frames from
# a scripted agent reach the page's bridge as events; closing the window
# while an update download hangs ends the program at once and leaves the
# install folder as it was; the screenshot shows a drawn page (not a blank
# window). The screenshot is left in BUILD_DIR/desktop-smoke/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build/test}" && pwd)
out="$build/desktop-smoke"
rm -rf "$out"
mkdir -p "$out/app-data"

for tool in xvfb-run dbus-run-session import identify xwininfo xprop minisign; do
  command -v "$tool" >/dev/null || { echo "test-desktop: $tool is missing (run scripts/install-deps.sh)" >&2; exit 1; }
done
for program in "$build/bin/desktop" "$build/bin/desktop-close-window" "$build/bin/desktop-fake-sidecar" \
               "$build/bin/desktop-stalled-update-feed" "$build/vorlen-sidecar"; do
  [ -x "$program" ] || { echo "test-desktop: $program is not built" >&2; exit 1; }
done

started=$(date +%s)
cat > "$out/inside.sh" <<'INSIDE'
set -u
out=$1; build=$2
fail() { echo "test-desktop: FAIL: $*" >&2; kill -TERM "$desktop" 2>/dev/null; exit 1; }
"$build/bin/desktop" >"$out/desktop.log" 2>&1 &
desktop=$!
for _ in $(seq 1 300); do [ -s "$out/probe.json" ] && break; sleep 0.2; done
[ -s "$out/probe.json" ] || fail "the page never reported (see $out/desktop.log)"
probe=$(cat "$out/probe.json")
import -window root "$out/screenshot.png" || fail "screenshot failed"
# A drawn page has hundreds of colours (text, icons, edges); a window left
# blank by a rendering failure has one or two.
colours=$(identify -format '%k' "$out/screenshot.png") || fail "cannot read the screenshot"
[ "$colours" -ge 64 ] || fail "the screenshot has $colours colours: the page was not drawn"
need() { case "$probe" in *"$1"*) ;; *) fail "probe lacks $1: $probe" ;; esac; }
# The virtual display has only software GL (or none): acceleration must be off.
grep -q '^hardware acceleration: never (' "$out/desktop.log" ||
  fail "no start line choosing hardware acceleration never: $(grep -m1 '^hardware acceleration' "$out/desktop.log")"
need '"title":"VORLEN"'
need '"href":"vorlen://app/index.html"'
need '"moduleScripts":1'
need '"inlineScriptRan":false'
need '"secureContext":true'
need '"stayed":true'
need '"stylesheetLoaded":true'
need '"reply":"{\"ok\":true,\"value\":{\"outcome\":\"ok\"'
need '"refused":"{\"ok\":false,\"error\":\"command plugin:event|emit not allowed\"}"'
geometry=$(xwininfo -root -tree | grep '"VORLEN"' | grep -o '[0-9]*x[0-9]*+' | sort -t x -k1,1nr | head -n 1)
width=${geometry%%x*}; height=${geometry#*x}; height=${height%+}
[ -n "$width" ] && [ "$width" -ge 960 ] && [ "$height" -ge 600 ] || fail "window is ${geometry:-missing}, wanted at least 960x600"
# The widest window titled VORLEN is the program's (GTK adds a small leader window).
main=$(xwininfo -root -tree | grep '"VORLEN"' |
       awk '{for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+[+]/) { split($i, g, "x"); print g[1], $1 }}' |
       sort -nr | head -n 1 | cut -d' ' -f2)
icons=$(xprop -id "$main" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
# GDK leaves out the 256 px image when the property would pass the X
# server's request size limit, so only the smaller two are required.
for size in 32 128; do
  case "$icons" in *"Icon ($size x $size)"*) ;; *) fail "the window has no ${size}x${size} icon: ${icons:-none}" ;; esac
done
agent=$(printf '%s' "$probe" | grep -o '"agentPid":[0-9]*' | grep -o '[0-9]*$')
[ -n "$agent" ] || fail "no agent pid in the probe"
"$build/bin/desktop-close-window" VORLEN || fail "no window to close"
for _ in $(seq 1 150); do kill -0 "$desktop" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$desktop" 2>/dev/null; then fail "the program did not end after its window closed"; fi
wait "$desktop"; status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ ! -e "/proc/$agent" ] || fail "agent process $agent is still there after the window closed"
echo "test-desktop: window ${width}x${height} with icons, page loaded, agent round trip ok, agent gone after close"
INSIDE

# Restart run: the page asks for a restart; the program must end through its
# normal exit (agent gone) and come back as the same process id (exec).
cat > "$out/restart.sh" <<'RESTART'
set -u
out=$1; build=$2
fail() { echo "test-desktop: FAIL: $*" >&2; kill -TERM "$desktop" 2>/dev/null; exit 1; }
ORDWYN_DESKTOP_TEST_PROBE="$out/restart.json" ORDWYN_DESKTOP_TEST_RESTART_MARKER="$out/restart-marker" \
  "$build/bin/desktop" >"$out/desktop-restart.log" 2>&1 &
desktop=$!
for _ in $(seq 1 300); do [ -s "$out/restart.json" ] && break; sleep 0.2; done
[ -s "$out/restart.json" ] || fail "the restarted program never reported (see $out/desktop-restart.log)"
grep -q "^$desktop\$" "$out/restart-marker" || fail "the first run was not this process"
case "$(cat "$out/restart.json")" in *'"outcome\":\"ok\"'*) ;; *) fail "after the restart: $(cat "$out/restart.json")" ;; esac
"$build/bin/desktop-close-window" VORLEN || fail "no window to close after the restart"
wait "$desktop" || fail "the restarted program ended with status $?"
echo "test-desktop: restart went through the normal exit and came back"
RESTART

# Second run, over the scripted agent: progress frames must reach the page's
# bridge as "analysis-progress" events (name and payload text as arguments).
cat > "$out/events.sh" <<'EVENTS'
set -u
out=$1; build=$2
fail() { echo "test-desktop: FAIL: $*" >&2; kill -TERM "$desktop" 2>/dev/null; exit 1; }
printf 'handshake\nserve-progress\n' > "$out/fake-script"
ORDWYN_DESKTOP_TEST_PROBE="$out/events.json" ORDWYN_DESKTOP_TEST_PROBE_EVENTS=1 \
ORDWYN_DESKTOP_TEST_AGENT="$FAKE_AGENT" \
ORDWYN_DESKTOP_TEST_AGENT_ARGS="[\"$out/fake-script\",\"$out/fake-log\"]" \
  "$build/bin/desktop" >"$out/desktop-events.log" 2>&1 &
desktop=$!
for _ in $(seq 1 300); do [ -s "$out/events.json" ] && break; sleep 0.2; done
[ -s "$out/events.json" ] || fail "the events probe never reported (see $out/desktop-events.log)"
events=$(cat "$out/events.json")
case "$events" in
  *'"name":"analysis-progress","payload":{"filesDiscovered":2,"filesProcessed":null,"managedRootId":"r","requestId":"req-'*'"},"type":"string"'*) ;;
  *) fail "no analysis-progress event reached the page: $events" ;;
esac
"$build/bin/desktop-close-window" VORLEN || fail "no window to close"
wait "$desktop" || fail "the program ended with status $?"
echo "test-desktop: analysis-progress reached the page's bridge"
EVENTS

# Fourth run: the page starts an update whose download hangs; closing the
# window must end the program promptly (not after the download's own
# time-out) and leave the install folder untouched.
cat > "$out/update.sh" <<'UPDATE'
set -u
out=$1; build=$2
fail() { echo "test-desktop: FAIL: $*" >&2; kill -TERM "$desktop" "$feed" 2>/dev/null; exit 1; }
mkdir -p "$out/install"
printf 'the installed program\n' > "$out/install/desktop"
minisign -G -f -W -p "$out/update.pub" -s "$out/update.sec" >/dev/null 2>&1 || { echo "test-desktop: FAIL: minisign -G" >&2; exit 1; }
"$build/bin/desktop-stalled-update-feed" "$out/feed-port" "$out/feed-requests" &
feed=$!
desktop=$feed
for _ in $(seq 1 100); do [ -s "$out/feed-port" ] && break; sleep 0.1; done
[ -s "$out/feed-port" ] || fail "the update feed did not start"
listing() { (cd "$out" && find install -printf '%p %s %T@\n' | sort; ls -A "$out" | grep -c '^\.install\.update-'); }
before=$(listing)
ORDWYN_DESKTOP_TEST_PROBE="$out/update.json" ORDWYN_DESKTOP_TEST_PROBE_UPDATE=1 \
ORDWYN_DESKTOP_TEST_UPDATE_FEED="http://127.0.0.1:$(cat "$out/feed-port")/releases/stable/latest.json" \
ORDWYN_DESKTOP_TEST_UPDATE_PUBKEY="$(base64 -w0 "$out/update.pub")" ORDWYN_DESKTOP_TEST_INSTALL_DIR="$out/install" \
  "$build/bin/desktop" >"$out/desktop-update.log" 2>&1 &
desktop=$!
for _ in $(seq 1 300); do [ -s "$out/feed-requests" ] && break; sleep 0.2; done
[ -s "$out/feed-requests" ] || fail "the page's update download never reached the feed: $(cat "$out/update.json" 2>/dev/null)"
"$build/bin/desktop-close-window" VORLEN || fail "no window to close"
# The download itself would give up only after a minute without data.
for _ in $(seq 1 100); do kill -0 "$desktop" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$desktop" 2>/dev/null; then fail "the program did not end after its window closed during a download"; fi
wait "$desktop" || fail "the program ended with status $? (see $out/desktop-update.log)"
[ "$(listing)" = "$before" ] || fail "the install folder changed: $(listing)"
kill -TERM "$feed"; wait "$feed"
echo "test-desktop: closing during a hung update download ended the program, nothing installed"
UPDATE

# GTK, fontconfig and WebKit keep allocations until exit by design; in a
# sanitizer build only leak reports are silenced, every other check stays.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# What a user gets: none of the switches that turn WebKit's compositing or
# Mesa's hardware GL off, even if the caller's environment has them.
unset WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_COMPOSITING_MODE LIBGL_ALWAYS_SOFTWARE
export ORDWYN_DESKTOP_TEST_PROBE="$out/probe.json" ORDWYN_DESKTOP_APP_DATA_ROOT="$out/app-data"
timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- bash "$out/inside.sh" "$out" "$build" 2>"$out/session.log"
timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- bash "$out/restart.sh" "$out" "$build" 2>"$out/session-restart.log"
FAKE_AGENT="$build/bin/desktop-fake-sidecar" timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- bash "$out/events.sh" "$out" "$build" 2>"$out/session-events.log"
timeout 300 xvfb-run -a -s "-screen 0 1280x800x24" \
  dbus-run-session -- bash "$out/update.sh" "$out" "$build" 2>"$out/session-update.log"
echo "test-desktop: passed in $(( $(date +%s) - started )) s; screenshot: $out/screenshot.png"
