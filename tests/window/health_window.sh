#!/usr/bin/env bash
# A source that gets stuck, in a real window: kelvor replays a recording of
# random bytes with 100 zeros in the middle; the repetition alarm is said on
# stderr with the wall time and the run time, and the window's title shows
# "source health: failed" from then on.
source "$(dirname "$0")/xvfb_lib.bash"
start_xvfb

# 1100 random bytes (no zero), the stuck stretch, 1000 more: the alarm comes
# about 1.15 s into the replay at 9600 baud.
head -c 4000 /dev/urandom | tr -d '\000' | head -c 1100 >"$WORK/stuck.bin"
head -c 100 /dev/zero >>"$WORK/stuck.bin"
head -c 4000 /dev/urandom | tr -d '\000' | head -c 1000 >>"$WORK/stuck.bin"
[ "$(stat -c %s "$WORK/stuck.bin")" = 2200 ] || fail "the recording is not 2200 bytes"

PC_DISPLAY=window PC_COM1="file:$WORK/stuck.bin" PC_KEYS='esc@300' PC_STATS="$WORK/stats.txt" \
    "$BUILD_DIR/kelvor" 1 </dev/null >"$WORK/out.txt" 2>"$WORK/err.txt" &
APP_PID=$!
id=$(wait_window kelvor)
# The title is refreshed once a second; a loaded machine may keep the
# window's thread waiting, so give it time.
title=
for ((i = 0; i < 300; i++)); do
    title=$(xdotool getwindowname "$id" 2>/dev/null || true)
    case "$title" in *"source health: failed"*) break ;; esac
    sleep 0.1
done
case "$title" in
    *kelvor*"COM1: replay of "*" line error"*" - source health: failed") ;;
    *) fail "the title does not show the failed health: $title" ;;
esac
grep -Eq '^pc: COM1: health: the value 0x00 came 7 times in a row at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \([0-9]+\.[0-9] s into the run\): the source may be stuck$' "$WORK/err.txt" ||
    fail "no alarm with the wall time on stderr: $(cat "$WORK/err.txt")"
# The bits' alarm comes 39 characters after the title's (46 zeros in a row,
# not 7): the run is ended only once it is said, or a fast title ends it first.
for ((i = 0; i < 300; i++)); do
    grep -q 'health: bit 2 was 0' "$WORK/err.txt" && break
    sleep 0.1
done
kill -INT "$APP_PID"
status=0
wait "$APP_PID" || status=$?
APP_PID=
[ "$status" -eq 130 ] || fail "ended with status $status, expected 130: $(cat "$WORK/err.txt")"
grep -q '^COM1_health_rct 1$' "$WORK/stats.txt" || fail "PC_STATS: $(cat "$WORK/stats.txt")"
# The stretch also holds each bit for 100 characters: each bit's run alarms too.
grep -Eq '^pc: COM1: health: bit 2 was 0 in 46 characters in a row at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] \([0-9]+\.[0-9] s into the run\): the bit may be stuck$' "$WORK/err.txt" ||
    fail "no alarm of bit 2 with the wall time on stderr: $(cat "$WORK/err.txt")"
grep -q '^COM1_bit2_rct 1$' "$WORK/stats.txt" || fail "PC_STATS: $(cat "$WORK/stats.txt")"
grep -q '^pc: COM1: health: 1 repetition count alarm and 0 adaptive proportion alarms; bit 0: 1 repetition count, ' "$WORK/err.txt" ||
    fail "no health summary at exit: $(cat "$WORK/err.txt")"
echo ok
