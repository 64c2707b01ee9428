#!/usr/bin/env bash
# kelvor's histogram in a real window: the title keeps the line's health in
# view, Space pressed in the window resets the histogram, and Ctrl-C in the
# window ends the program as the terminal's Ctrl-C does (status 130); the
# window's frames reach PC_STATS.
source "$(dirname "$0")/xvfb_lib.bash"
start_xvfb

# A slow line (30 bytes a second), so that a machine loaded by other tests
# cannot make the histogram overrun before the keys are sent.

PC_DISPLAY=window PC_COM1=sim:seed=5,baud=300 PC_KEYS='esc@400' PC_TRACE="$WORK/trace.txt" \
    PC_SNAPSHOT="$WORK/shot.png" PC_STATS="$WORK/stats.txt" "$BUILD_DIR/kelvor" 1 </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" &
APP_PID=$!
id=$(wait_window kelvor)
sleep 2.5                                    # the title is refreshed once a second
title=$(xdotool getwindowname "$id")
case "$title" in
    *kelvor*"COM1: simulated random source (seed 5), not hardware, 300 baud"*"B/s"*"line error"*) ;;
    *) fail "the title does not show program, source and line health: $title" ;;
esac
case "$title" in *"source health"*) fail "a sound source's title shows its health failed: $title" ;; esac
xdotool key --window "$id" space
wait_file_line "$WORK/trace.txt" 'cleardevice' 10
press_to_end "$id" ctrl+c
status=0
wait "$APP_PID" || status=$?
APP_PID=
[ "$status" -eq 130 ] || fail "ended with status $status, expected 130: $(cat "$WORK/err.txt")"
xdotool search --name kelvor >/dev/null 2>&1 && fail "the window is still there"
[ -s "$WORK/shot.png" ] || fail "no snapshot at exit"
grep -Eq '^frames [1-9][0-9]*$' "$WORK/stats.txt" || fail "no frames in PC_STATS: $(cat "$WORK/stats.txt")"
grep -Eq '^refresh_hz [1-9][0-9.]*$' "$WORK/stats.txt" || fail "no refresh rate in PC_STATS: $(cat "$WORK/stats.txt")"
echo ok
