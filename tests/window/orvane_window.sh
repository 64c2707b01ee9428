#!/usr/bin/env bash
# orvane in a real window: the start screen in the window is pixel for pixel
# the headless snapshot of the same run, a key pressed in the window reaches
# the program, and leaving graphics closes the window.
source "$(dirname "$0")/xvfb_lib.bash"
start_xvfb

# The same run headless: the start screen, snapshot taken at Ctrl-C.
PC_DISPLAY=headless PC_COM1=silent PC_KEYS='ctrl-c@500' PC_SNAPSHOT="$WORK/headless.png" \
    "$BUILD_DIR/orvane" 1 4 10 </dev/null >/dev/null 2>&1 || true
[ -s "$WORK/headless.png" ] || fail "no headless snapshot"

PC_DISPLAY=window PC_COM1=silent PC_TRACE="$WORK/trace.txt" PC_SNAPSHOT="$WORK/window.png" \
    "$BUILD_DIR/orvane" 1 4 10 </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" &
APP_PID=$!
id=$(wait_window orvane)
wait_file_line "$WORK/trace.txt" 'floodfill' 10
shows_picture "$id" "$WORK/headless.png" "$WORK/screenshot.png" 5

title=$(xdotool getwindowname "$id")
case "$title" in
    *orvane*COM1*silent*) ;;
    *) fail "the title does not name the program and the port's source: $title" ;;
esac

xdotool key --window "$id" a Return          # a is dropped, Enter starts the trials
wait_file_line "$WORK/trace.txt" 'getch 13' 10
wait_file_line "$WORK/trace.txt" 'outtextxy 230 420' 10
press_to_end "$id" x                         # any key ends the report
# The trials read a silent line: the run ends saying that this is no data.
status=0
wait "$APP_PID" || status=$?
APP_PID=
[ "$status" -eq 66 ] || fail "orvane ended with status $status, expected 66: $(cat "$WORK/err.txt")"
grep -q 'no byte came in from the silent line during the run' "$WORK/err.txt" ||
    fail "the run did not say it read no data: $(cat "$WORK/err.txt")"
grep -q 'getch 97' "$WORK/trace.txt" || fail "the window's key a did not reach the program"
[ -s "$WORK/window.png" ] || fail "no snapshot when graphics was left"
echo ok
