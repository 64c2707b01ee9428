#!/usr/bin/env bash
# A headless run on a terminal shows that it runs: one status line on stderr
# (time, bytes, rate, line errors, health), written over in place at most once
# a second, cleared at the end; lines said meanwhile go above it. With stderr
# not a terminal, no such line is written.
source "$(dirname "$0")/tmux_lib.bash"
start_shell
tmux -L "$SOCK" pipe-pane -o -t t "cat >> $WORK/raw"
line='^kelvor 0:00:0[0-9] - COM1: [0-9]+ bytes, [0-9]+ B/s, 0 line errors, no health alarm$'
type_line "PC_DISPLAY=headless PC_COM1=sim:seed=3 PC_KEYS=esc PC_STOP=3.5 $BUILD_DIR/kelvor 1 >/dev/null; echo STATUS=\$?"
wait_for "$line" 10
first=$(screen | grep -E "$line" | sed 's/.* \([0-9]*\) bytes.*/\1/')
sleep 1.2
second=$(screen | grep -E "$line" | sed 's/.* \([0-9]*\) bytes.*/\1/')
[ -n "$second" ] && [ "$second" -gt "$first" ] || fail "the status line was not brought up to date ($first, then $second bytes)"
wait_for 'STATUS=0$' 10
screen | grep -q '^kelvor 0:' && fail "the status line is still there after the run"
screen | grep -q '^pc: the run ends at its stop (PC_STOP=3.5)$' || fail "the stop's line is missing or run into the status line"
# At most once a second: a 3.5 s run writes it four or five times (once at
# the start of graphics, then each second), not at every character.
writes=$(grep -o 'kelvor 0:00:0[0-9]' "$WORK/raw" | wc -l)
[ "$writes" -ge 3 ] && [ "$writes" -le 5 ] || fail "the status line was written $writes times in 3.5 s"

# stderr to a file: no status line in it.
type_line "PC_DISPLAY=headless PC_KEYS=esc PC_STOP=1.5 $BUILD_DIR/kelvor 1 >/dev/null 2>$WORK/err; echo STATUS2=\$?"
wait_for 'STATUS2=0$' 10
! grep -q 'kelvor 0:' "$WORK/err" || fail "a status line went into a file: $(cat "$WORK/err")"
grep -q 'PC_STOP=1.5' "$WORK/err" || fail "no stop line in the file: $(cat "$WORK/err")"
echo ok
