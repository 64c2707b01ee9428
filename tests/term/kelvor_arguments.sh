#!/usr/bin/env bash
# kelvor's start-up in a real terminal, for each kind of command line: which
# mode command's line shows, whether the prompt shows, and an Escape pressed
# before any byte has arrived, which ends the text phase at the first byte.
source "$(dirname "$0")/tmux_lib.bash"

start_shell
# run ARGS MODE_LINE PROMPT(yes/no)
run() {
    local args=$1 mode=$2 prompt=$3
    tmux -L "$SOCK" send-keys -t t C-l
    type_line "clear"
    sleep 0.2
    # The first byte comes 1.5 s after start: the Escape pressed at once must wait for it.
    type_line "PC_COM1='script:@1500 0x2A' PC_COM2='script:@1500 0x2A' PC_DISPLAY=headless $BUILD_DIR/kelvor $args; echo \"STATUS=\$?\""
    sleep 0.5
    keys Escape
    sleep 0.3
    screen | grep -Eq '^42$' && fail "kelvor $args: a byte was shown before it arrived"
    wait_for '^42$' 10                  # shown when it arrives, and the Escape read right after it
    local text
    text=$(screen)                      # the histogram's mode change blanks the text screen
    sleep 0.5
    keys Escape                         # leaves the histogram
    wait_for 'STATUS=0$' 10
    if [ -n "$mode" ]; then
        grep -Fxq "$mode" <<<"$text" || fail "kelvor $args: no line '$mode'"
    else
        grep -Eq '^COM[12]: ' <<<"$text" && fail "kelvor $args: a mode command ran"
    fi
    if [ "$prompt" = yes ]; then
        grep -Fxq "press escape to exit" <<<"$text" || fail "kelvor $args: no prompt"
    else
        grep -Fq "press escape to exit" <<<"$text" && fail "kelvor $args: a prompt with no single argument"
    fi
    return 0
}

run ""     "COM2: 9600,n,8,1" no
run "1"    "COM1: 9600,n,8,1" yes
run "2"    "COM2: 9600,n,8,1" yes
run "0"    ""                 yes
run "abc"  ""                 yes
run "7"    ""                 yes
run "1 2"  "COM2: 9600,n,8,1" no
terminal_is_sane
echo ok
