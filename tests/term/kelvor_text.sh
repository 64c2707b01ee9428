#!/usr/bin/env bash
# kelvor's text phase in a real terminal: the mode command's line, the prompt,
# one byte per key press, an extended key advancing two bytes, Escape into the
# histogram and Escape out of it.
source "$(dirname "$0")/tmux_lib.bash"

start_shell
# One byte every 200 ms, so every key press finds a new one soon.
bytes=$(for i in $(seq 1 60); do printf ' @%d %d' $((400 + i * 200)) $((i + 100)); done)
type_line "PC_COM1='script:$bytes' PC_DISPLAY=headless $BUILD_DIR/kelvor 1; echo \"STATUS=\$?\""
wait_for '^COM1: 9600,n,8,1$' 10
wait_for '^press escape to exit$' 10
wait_for '^101$' 10
keys x
wait_for '^10[2-9]$' 10
before=$(screen | grep -Ec '^1[0-9][0-9]$')
keys Up                       # an extended key: two codes, two bytes
sleep 1.5
after=$(screen | grep -Ec '^1[0-9][0-9]$')
[ $((after - before)) -eq 2 ] || fail "an arrow key advanced $((after - before)) bytes, expected 2"
keys Escape                   # a lone Escape ends the text phase
sleep 0.5
keys Escape                   # and the histogram
wait_for 'STATUS=0$' 10
terminal_is_sane
echo ok
