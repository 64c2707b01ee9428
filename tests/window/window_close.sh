#!/usr/bin/env bash
# Closing the window as a window manager does (a WM_DELETE_WINDOW request to
# its owner), in every phase that shows one, ends either program as Ctrl-C
# does: status 130, the window gone, and the terminal the program ran in back
# in line mode with echo. Each phase is reached once with the keys typed in
# that terminal (so the program reads it raw) and once with scripted keys.
# A window another program takes away (destroyed by another X client, or its
# connection closed as `xdotool windowkill` does) ends the run the same way,
# with a line that says so in place of the X library's own and its status 1.
source "$(dirname "$0")/xvfb_lib.bash"
X_WORK=$WORK
source "$(dirname "$0")/../term/tmux_lib.bash"
trap 'tmux -L "$SOCK" kill-server 2>/dev/null || true
      [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
      rm -rf "$WORK" "$X_WORK"' EXIT
: "${X_CLOSE_WINDOW:?X_CLOSE_WINDOW must name the x_close_window tool}"

CASE=setup
fail() {
    echo "FAIL [$CASE]: $*" >&2
    echo "--- terminal ---" >&2
    tmux -L "$SOCK" capture-pane -p -t t 2>/dev/null >&2 || true
    if [ -s "${err:-}" ]; then echo "--- stderr ---" >&2; cat "$err" >&2; fi
    if [ -s "${trace:-}" ]; then echo "--- end of trace ---" >&2; tail -n 5 "$trace" >&2; fi
    exit 1
}

# wait_trace REGEX SECONDS WHAT: until the trace has a line matching REGEX.
wait_trace() {
    local i
    for ((i = 0; i < $2 * 20; i++)); do
        grep -Eq -- "$1" "$trace" 2>/dev/null && return 0
        [ -s "$status_file" ] && fail "the program ended (status $(cat "$status_file")) before $3"
        sleep 0.05
    done
    fail "no /$1/ in the trace within $2 s: $3 was not reached"
}

# terminal_is_back FILE: echo, line mode and CR-to-NL on in the shell's
# terminal. The settings are moved into FILE once complete, so that they are
# never read half written.
terminal_is_back() {
    type_line "stty -a >$1.part; mv $1.part $1"
    local i
    for ((i = 0; i < 200; i++)); do
        [ -e "$1" ] && break
        sleep 0.05
    done
    [ -e "$1" ] || fail "the shell did not run stty within 10 s after the program ended"
    local flag
    for flag in echo icanon icrnl; do
        grep -Eq "(^| )$flag( |;|\$)" "$1" || fail "$flag is off in the terminal after the program ended: $(cat "$1")"
    done
}

# A slow simulated line for kelvor (30 bytes a second), so that a loaded
# machine cannot end the histogram by an overrun before the window is closed.
KELVOR="kelvor|PC_COM1=sim:baud=300|1"
ORVANE_START="orvane|PC_COM1=silent|1 100 10"
ORVANE_TRIALS="orvane|PC_COM1=silent|1 100000 50"
ORVANE_REPORT="orvane|PC_COM1=silent|1 3 10"
HISTOGRAM='outtextxy [0-9]+ 420 "press escape'
PROMPT='floodfill 320 240 15'
TRIALS='delay 50$'
REPORT='outtextxy 230 420 "Z score'

# phase | program | line | arguments | more settings | trace line after which
# a key is typed in the terminal | that key (tmux name) | trace line that
# shows the phase reached | how the window goes (close: the close request;
# destroy: XDestroyWindow from another client; kill: xdotool windowkill). A
# scripted keyboard that still has a key to come (far in the future) keeps a
# program that waits for a key from ending with 86.
CASES=(
    "histogram, keys typed|$KELVOR||in 0x3F8|Escape|$HISTOGRAM|close"
    "histogram, scripted keys|$KELVOR|PC_KEYS=esc@300|||$HISTOGRAM|close"
    "start prompt, terminal keyboard|$ORVANE_START||||$PROMPT|close"
    "start prompt, scripted keys|$ORVANE_START|PC_KEYS=x@600000|||$PROMPT|close"
    "trials, keys typed|$ORVANE_TRIALS||$PROMPT|Enter|$TRIALS|close"
    "trials, scripted keys|$ORVANE_TRIALS|PC_KEYS=enter@300|||$TRIALS|close"
    "report, keys typed|$ORVANE_REPORT||$PROMPT|Enter|$REPORT|close"
    "report, scripted keys|$ORVANE_REPORT|PC_KEYS=enter@300,x@600000|||$REPORT|close"
    "histogram, keys typed, window destroyed|$KELVOR||in 0x3F8|Escape|$HISTOGRAM|destroy"
    "trials, scripted keys, window destroyed|$ORVANE_TRIALS|PC_KEYS=enter@300|||$TRIALS|destroy"
    "histogram, keys typed, connection killed|$KELVOR||in 0x3F8|Escape|$HISTOGRAM|kill"
    "start prompt, terminal keyboard, connection killed|$ORVANE_START||||$PROMPT|kill"
)
DESTROYED="pc: the window was destroyed by another program; the run ends as when it is closed"
KILLED="pc: the window's connection to the X server was closed (by another program, or the server ended); the run ends as when the window is closed"

start_xvfb
start_shell
n=0
for entry in "${CASES[@]}"; do
    IFS='|' read -r phase program line args settings typed_after key reached how <<<"$entry"
    n=$((n + 1))
    CASE="$program: $phase"
    trace="$WORK/trace-$n.txt"
    err="$WORK/err-$n.txt"
    status_file="$WORK/status-$n"
    # A connection killed leaves SDL's video to the process's end (taking it
    # down would wait for ever for the dead server): what SDL holds then is
    # no leak of ours, so the sanitizer run's leak check is off for those
    # cases alone.
    leaks=
    if [ "$how" = kill ] && [ -n "${ASAN_OPTIONS:-}" ]; then
        leaks="ASAN_OPTIONS='$ASAN_OPTIONS:detect_leaks=0'"
    fi
    type_line "env DISPLAY=$DISPLAY $leaks PC_DISPLAY=window PC_TRACE=$trace $line $settings $BUILD_DIR/$program $args 2>$err; echo \$? >$status_file"
    if [ -n "$key" ]; then
        wait_trace "$typed_after" 20 "the point where $key is typed"
        keys "$key"
    fi
    wait_trace "$reached" 20 "the phase"
    id=$(xdotool search --name "$program" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] || fail "no window named $program in the phase"

    case $how in
        close) "$X_CLOSE_WINDOW" "$id" || fail "the close request could not be sent to window $id" ;;
        destroy) "$X_CLOSE_WINDOW" --destroy "$id" || fail "window $id could not be destroyed" ;;
        kill) xdotool windowkill "$id" || fail "xdotool windowkill $id failed" ;;
    esac
    for ((i = 0; i < 200; i++)); do
        [ -s "$status_file" ] && break
        sleep 0.05
    done
    [ -s "$status_file" ] || fail "the program was still running 10 s after its window was taken ($how)"
    status=$(cat "$status_file")
    [ "$status" = 130 ] || fail "ended with status $status after the window was taken ($how), expected 130 (as Ctrl-C)"
    grep -q 'end SIGINT' "$trace" || fail "the trace does not show the end asked for ($how)"
    said=
    case $how in
        destroy) said=$DESTROYED ;;
        kill) said=$KILLED ;;
    esac
    if [ -n "$said" ]; then
        [ "$(grep -cxF -- "$said" "$err")" = 1 ] || fail "not said once: $said"
        grep -q -e 'X Error' -e 'X connection' -e 'XIO' "$err" && fail "the X library's own message was printed"
    fi
    xdotool search --name "$program" >/dev/null 2>&1 && fail "a window named $program is still there"
    terminal_is_back "$WORK/stty-$n"
    type_line clear
done
echo ok
