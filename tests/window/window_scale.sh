#!/usr/bin/env bash
# The window's size: it opens at PC_SCALE times 640 x 480 (at most what the
# screen has room for), shows the picture scaled by that whole number, pixel
# for pixel, and tells the window manager it may not be made smaller than 1:1.
source "$(dirname "$0")/xvfb_lib.bash"

# The start screen headless, as the window must show it.
PC_DISPLAY=headless PC_COM1=silent PC_KEYS='ctrl-c@500' PC_SNAPSHOT="$WORK/headless.png" \
    "$BUILD_DIR/orvane" 1 4 10 </dev/null >/dev/null 2>&1 || true
[ -s "$WORK/headless.png" ] || fail "no headless snapshot"

# screen | PC_SCALE ("" for unset) | window size then
while IFS='|' read -r screen scale size; do
    start_xvfb "$screen"
    env ${scale:+PC_SCALE=$scale} PC_DISPLAY=window PC_COM1=silent PC_TRACE="$WORK/trace.txt" \
        "$BUILD_DIR/orvane" 1 4 10 </dev/null >/dev/null 2>"$WORK/err.txt" &
    APP_PID=$!
    id=$(wait_window orvane)
    wait_file_line "$WORK/trace.txt" 'floodfill' 10
    eval "$(xdotool getwindowgeometry --shell "$id")"
    [ "${WIDTH}x${HEIGHT}" = "$size" ] ||
        fail "screen $screen, PC_SCALE=$scale: the window is ${WIDTH}x${HEIGHT}, expected $size"
    xprop -id "$id" WM_NORMAL_HINTS | grep -q 'minimum size: 640 by 480' ||
        fail "the window does not ask for at least 640 x 480: $(xprop -id "$id" WM_NORMAL_HINTS)"
    factor=$((WIDTH / 640))
    convert "$WORK/headless.png" -sample "$((factor * 100))%" "$WORK/expected.png"
    shows_picture "$id" "$WORK/expected.png" "$WORK/screenshot.png" 5
    kill -TERM "$APP_PID"
    status=0
    wait "$APP_PID" || status=$?
    APP_PID=
    [ "$status" -eq 143 ] || fail "ended with status $status: $(cat "$WORK/err.txt")"
    stop_xvfb
done <<'TABLE'
1024x768||640x480
2000x1500|2|1280x960
1600x1200|3|1280x960
1024x768|2|640x480
TABLE
echo ok
