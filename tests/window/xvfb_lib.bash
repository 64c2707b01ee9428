# Helpers for tests that open a real window on an X server of their own (Xvfb),
# started and ended by the tests' one X server harness, $X_SERVER
# (tests/window/x_server.cpp, the same code the C++ window tests use).
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build directory}"
X_SERVER=${X_SERVER:-$BUILD_DIR/tests/x_server}
WORK=$(mktemp -d)
XVFB_PID=
cleanup() {
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb [WxH]: a screen of that size (1024x768) on a display number the
# server picks itself; sets DISPLAY. XVFB_PID is the harness's process, which
# ends the server when it is ended (by that PID) or when this script dies.
start_xvfb() {
    command -v Xvfb >/dev/null || fail "Xvfb is not installed (tools/install-deps.sh installs it)"
    [ -x "$X_SERVER" ] || fail "$X_SERVER is not built (make build builds the tests' helpers)"
    rm -f "$WORK/display"
    "$X_SERVER" run "${1:-1024x768}" >"$WORK/display" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    local i
    for ((i = 0; i < 500; i++)); do
        grep -q '^:[0-9]*$' "$WORK/display" 2>/dev/null && break
        kill -0 "$XVFB_PID" 2>/dev/null || break
        sleep 0.05
    done
    grep -q '^:[0-9]*$' "$WORK/display" 2>/dev/null || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    DISPLAY=$(head -n1 "$WORK/display")
    export DISPLAY
    unset WAYLAND_DISPLAY
}

# screenshot WINDOW FILE.png: the window's contents as they are on the screen.
screenshot() {
    "$X_SERVER" shot "$1" "$2" || fail "no screenshot of window $1"
}

# stop_xvfb: ends the server start_xvfb started.
stop_xvfb() {
    [ -n "$XVFB_PID" ] || return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
}

# running PID: the process is there and has not ended (an ended child stays
# a zombie until it is waited for).
running() {
    [ -e "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# wait_window NAME: prints the id of the first window whose title contains
# NAME, within 30 s; fails at once, with its stderr ($WORK/err.txt), when the
# program ($APP_PID) ends first.
wait_window() {
    local end=$((SECONDS + 30)) id
    while ((SECONDS < end)); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        if [ -n "${APP_PID:-}" ] && ! running "$APP_PID"; then
            fail "the program ended before a window named $1 appeared: $(cat "$WORK/err.txt" 2>/dev/null)"
        fi
        sleep 0.05
    done
    fail "no window named $1 appeared within 30 s: $(cat "$WORK/err.txt" 2>/dev/null)"
}

# press_to_end WINDOW KEY: types KEY (an xdotool key name) in the window, for
# a key that ends the program. The program may end, and its window go, while
# xdotool is still sending the rest of the key (its release): the X error
# that xdotool then ends with (BadWindow) is no failure; the caller checks how
# the program ended.
press_to_end() {
    xdotool key --window "$1" "$2" 2>"$WORK/xdotool.err" ||
        grep -q 'BadWindow' "$WORK/xdotool.err" ||
        fail "xdotool key $2: $(cat "$WORK/xdotool.err")"
}

# wait_file_line FILE REGEX SECONDS
wait_file_line() {
    local i
    for ((i = 0; i < ${3:-10} * 20; i++)); do
        grep -Eq -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "timed out waiting for /$2/ in $1"
}

# shows_picture WINDOW EXPECTED.png SHOT.png SECONDS: the window comes to show
# EXPECTED pixel for pixel within SECONDS (its thread may be kept waiting on a
# loaded machine); the last screenshot stays in SHOT.
shows_picture() {
    local i diff
    for ((i = 0; i < ${4:-5} * 10; i++)); do
        screenshot "$1" "$3"
        diff=$(compare -metric AE "$2" "$3" null: 2>&1 || true)
        [ "$diff" = "0" ] && return 0
        sleep 0.1
    done
    fail "after ${4:-5} s the window still differs from $2 in $diff pixels"
}
