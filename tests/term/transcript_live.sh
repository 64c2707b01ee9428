#!/usr/bin/env bash
# PC_TRANSCRIPT follows the run as it happens: while kelvor waits for a key in
# a real terminal, the byte the screen shows is already in the transcript; the
# histogram's texts are there while it runs; and the terminal's own text is
# unchanged by the transcript.
source "$(dirname "$0")/tmux_lib.bash"
t="$WORK/transcript.txt"

# wait_transcript REGEX SECONDS: until the transcript has a matching line.
wait_transcript() {
    local i
    for ((i = 0; i < ${2:-10} * 20; i++)); do
        grep -Eq -- "$1" "$t" 2>/dev/null && return 0
        sleep 0.05
    done
    fail "the transcript has no line /$1/ in time: $(cat "$t" 2>/dev/null)"
}

start_shell
bytes=$(for i in $(seq 1 60); do printf ' @%d %d' $((400 + i * 200)) $((i + 100)); done)
type_line "PC_TRANSCRIPT=$t PC_COM1='script:$bytes' PC_DISPLAY=headless $BUILD_DIR/kelvor 1; echo \"STATUS=\$?\""
wait_for '^101$' 10
wait_transcript '^[0-9]+\.[0-9]{6} console "press escape to exit"$' 10
wait_transcript '^[0-9]+\.[0-9]{6} console "101"$' 10
keys x
wait_for '^10[2-9]$' 10
shown=$(screen | grep -E '^10[2-9]$' | tail -n1)
wait_transcript "^[0-9]+\\.[0-9]{6} console \"$shown\"\$" 10
on_screen=$(screen | grep -E '^1[0-9][0-9]$' | tr '\n' ' ')
keys Escape
wait_transcript '^[0-9]+\.[0-9]{6} screen 319 420 colour 12 "press escape   to    end"$' 10
keys Escape
wait_for 'STATUS=0$' 10
# Every number the terminal showed is in the transcript, in order.
transcribed=$(sed -n 's/^[0-9.]* console "\(1[0-9][0-9]\)"$/\1/p' "$t" | tr '\n' ' ')
[ "$on_screen" = "$transcribed" ] || fail "the screen showed '$on_screen', the transcript has '$transcribed'"
echo ok
