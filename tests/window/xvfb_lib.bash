# Helpers for tests that open a real window on an X server of their own (Xvfb).
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build directory}"
WORK=$(mktemp -d)
XVFB_PID=
cleanup() {
    [ -n "${APP_PID:-}" ] && kill "$APP_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# start_xvfb [WxH]: a screen of that size (1024x768); sets DISPLAY.
start_xvfb() {
    command -v Xvfb >/dev/null || fail "Xvfb is not installed (tools/install-deps.sh installs it)"
    rm -f "$WORK/display"
    exec 3> "$WORK/display"
    Xvfb -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [ -s "$WORK/display" ] && break
        sleep 0.05
    done
    [ -s "$WORK/display" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=":$(head -n1 "$WORK/display")"
    unset WAYLAND_DISPLAY
}

# stop_xvfb: ends the server start_xvfb started.
stop_xvfb() {
    [ -n "$XVFB_PID" ] || return 0
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
}

# wait_window NAME: prints the id of the first window whose title contains NAME.
wait_window() {
    local i id
    for ((i = 0; i < 200; i++)); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
        if [ -n "$id" ]; then echo "$id"; return 0; fi
        sleep 0.05
    done
    fail "no window named $1 appeared"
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

# same_picture A.png B.png: every pixel equal (ImageMagick counts the differences).
same_picture() {
    local diff
    diff=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
    [ "$diff" = "0" ] || fail "$1 and $2 differ in $diff pixels"
}
