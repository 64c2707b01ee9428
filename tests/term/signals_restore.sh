#!/usr/bin/env bash
# Every signal whose default action ends the process gives the terminal back
# and ends the program with 128 + its number; a broken pipe on standard output
# ends it quietly. The terminal is looked at by the same non-interactive
# shell (dash) straight after the program, so no shell can repair it first.
source "$(dirname "$0")/tmux_lib.bash"

start_shell
silent="PC_COM1=silent PC_DISPLAY=headless"

# The driver: under dash (which repairs nothing), runs the command with its
# pid in $WORK/pid, then notes its status and the terminal's settings at once.
# Ctrl-\ reaches the whole foreground group: the driver itself ignores it
# (the program sets its own handling whatever it inherits).
cat > "$WORK/drive" <<DRIVE
trap '' QUIT
sh -c 'echo \$\$ > "\$0"; exec env "\$@"' "$WORK/pid" "\$@"
echo \$? > "$WORK/status"
stty -a > "$WORK/stty"
DRIVE

# The terminal the shell and the programs run in.
pane_tty=$(tmux -L "$SOCK" display -p -t t '#{pane_tty}')

# in_phase PHASE: the program is in its phase: it has its terminal raw (its
# signal handling is set before it takes the terminal), and for the
# histogram, it draws it (its trace). A fixed wait instead could end before
# a loaded machine has it there: a signal then finds the handling not yet
# set, and checks nothing, or ends nothing (the driver ignores SIGQUIT, and
# so does what it starts until it sets its own handling).
in_phase() {
    stty -a -F "$pane_tty" | grep -Eq '(^| )-icanon( |$)' || return 1
    [ "$1" != kelvor-hist ] || grep -q ' putpixel ' "$WORK/trace" 2>/dev/null
}

# run_and_signal SIGNAL PHASE COMMAND: runs COMMAND, sends SIGNAL once it is
# in its phase, then checks the status and the terminal.
run_and_signal() {
    local sig=$1 what=$2 command=$3 number
    number=$(kill -l "$sig")
    rm -f "$WORK/pid" "$WORK/stty" "$WORK/status" "$WORK/trace"
    type_line "clear; dash $WORK/drive $command; echo; echo DONE-'$sig'"
    for ((i = 0; i < 200; i++)); do [ -s "$WORK/pid" ] && in_phase "$what" && break; sleep 0.05; done
    [ "$i" -lt 200 ] || fail "$sig in $what: the program not in its phase in 10 s"
    kill "-$sig" "$(cat "$WORK/pid")"
    wait_for "^DONE-$sig\$" 10
    [ "$(cat "$WORK/status")" = $((128 + number)) ] || fail "$sig in $what: status $(cat "$WORK/status"), expected $((128 + number))"
    grep -Eq '(^| )echo( |$)' "$WORK/stty" || fail "$sig in $what: echo is off"
    grep -Eq '(^| )icanon( |$)' "$WORK/stty" || fail "$sig in $what: icanon is off"
    grep -Eq '(^| )icrnl( |$)' "$WORK/stty" || fail "$sig in $what: icrnl is off"
}

# Signal, phase, command: each end signal, in a wait for a key and in the histogram.
while read -r sig what command; do
    [ -n "$sig" ] || continue
    run_and_signal "$sig" "$what" "$command"
done <<TABLE
QUIT   kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
USR1   kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
USR2   orvane-prompt  $silent $BUILD_DIR/orvane 1 100 10
ALRM   orvane-prompt  $silent $BUILD_DIR/orvane 1 100 10
PIPE   kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
VTALRM kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
XCPU   kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
RTMIN  kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
TERM   kelvor-step    PC_COM1=sim $BUILD_DIR/kelvor 1
QUIT   kelvor-hist    PC_COM1=sim PC_DISPLAY=headless PC_KEYS=esc,esc@600000 PC_TRACE=$WORK/trace $BUILD_DIR/kelvor 1
USR1   kelvor-hist    PC_COM1=sim PC_DISPLAY=headless PC_KEYS=esc,esc@600000 PC_TRACE=$WORK/trace $BUILD_DIR/kelvor 1
TABLE

# Ctrl-\ from the keyboard, as a user sends SIGQUIT, once the program shows
# its first byte. A line of digits left on the screen from the run before
# (the clear not yet through on a loaded machine) is no sign of it: the
# key would reach the program before its handling is set, while it still
# ignores the signal as the driver does, and it would run on. So the byte
# is looked for below a line the command writes once the clear is through.
rm -f "$WORK/stty" "$WORK/status"
type_line "clear; echo START-'ctl'; dash $WORK/drive PC_COM1=sim $BUILD_DIR/kelvor 1; echo; echo DONE-'ctl'"
for ((i = 0; i < 200; i++)); do
    screen | awk '/^START-ctl$/ { started = 1; next } started && /^[0-9]+$/ { shown = 1 } END { exit !shown }' && break
    sleep 0.05
done
[ "$i" -lt 200 ] || fail "timed out waiting for the program's first byte"
keys 'C-\'
wait_for '^DONE-ctl$' 10
[ "$(cat "$WORK/status")" = 131 ] || fail "Ctrl-\\: status $(cat "$WORK/status"), expected 131"
grep -Eq '(^| )icanon( |$)' "$WORK/stty" || fail "Ctrl-\\: icanon is off"

# Standard output into a pipe that closes: the program ends as a filter does,
# with 141 and no word, the terminal given back (the run goes under dash,
# which repairs nothing).
rm -f "$WORK/stty" "$WORK/status" "$WORK/err"
type_line "clear; dash -c 'PC_COM1=sim $BUILD_DIR/kelvor 1 2>$WORK/err | head -c1 >/dev/null; stty -a > $WORK/stty' ; echo; echo DONE-'pipe'"
wait_for '^DONE-pipe$' 10
grep -Eq '(^| )icanon( |$)' "$WORK/stty" || fail "broken pipe: icanon is off: $(cat "$WORK/stty")"
grep -Eq '(^| )echo( |$)' "$WORK/stty" || fail "broken pipe: echo is off"
[ "$(grep -vc '^pc: COM1 (0x3F8): ' "$WORK/err")" = 0 ] || fail "broken pipe: more than the port's line: $(cat "$WORK/err")"
echo ok
