#!/usr/bin/env bash
# Whatever ends a program - Ctrl-C, SIGTERM, SIGHUP - in either program and in
# each of its phases, the terminal comes back with echo and line mode on, and
# the exit status says how it ended.
source "$(dirname "$0")/tmux_lib.bash"

start_shell
run() {  # run NAME COMMAND: start COMMAND in the shell, recording its pid
    rm -f "$WORK/pid"
    type_line "bash -c 'echo \$\$ > $WORK/pid; exec env $2'; echo \"STATUS=\$?\""
}

check_end() {  # check_end HOW EXPECTED_STATUS
    wait_for "STATUS=$2\$" 10
    terminal_is_sane
    tmux -L "$SOCK" send-keys -t t C-l
    type_line clear
    sleep 0.2
}

silent="PC_COM1=silent PC_DISPLAY=headless"

# Ctrl-C while kelvor waits on a silent line (the text phase's busy wait).
run kelvor "$silent $BUILD_DIR/kelvor 1"
wait_for 'press escape to exit' 10
keys C-c
check_end ctrl-c 130

# SIGTERM while kelvor waits for a key.
run kelvor "PC_COM1=sim $BUILD_DIR/kelvor 1"
wait_for '^[0-9]+$' 10
kill -TERM "$(cat "$WORK/pid")"
check_end sigterm 143

# Ctrl-C in kelvor's histogram.
run kelvor "PC_COM1=sim PC_DISPLAY=headless $BUILD_DIR/kelvor 1"
wait_for '^[0-9]+$' 10
keys Escape
sleep 0.5
keys C-c
check_end ctrl-c-histogram 130

# SIGHUP in orvane's start prompt.
run orvane "$silent $BUILD_DIR/orvane 1 100 10"
sleep 1
kill -HUP "$(cat "$WORK/pid")"
check_end sighup 129

# SIGHUP in kelvor's histogram.
run kelvor "PC_COM1=sim PC_DISPLAY=headless $BUILD_DIR/kelvor 1"
wait_for '^[0-9]+$' 10
keys Escape
sleep 0.5
kill -HUP "$(cat "$WORK/pid")"
check_end sighup-histogram 129

# SIGTERM while orvane's report waits for a key.
run orvane "$silent $BUILD_DIR/orvane 1 3 10"
sleep 1
keys Enter
sleep 0.5
kill -TERM "$(cat "$WORK/pid")"
check_end sigterm-report 143

# Ctrl-C in orvane's trials.
run orvane "$silent $BUILD_DIR/orvane 1 100000 10"
sleep 1
keys Enter
sleep 0.5
keys C-c
check_end ctrl-c-trials 130
echo ok
