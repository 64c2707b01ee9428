#!/usr/bin/env bash
# kelvor's histogram drawn in a real terminal (tmux) by PC_DISPLAY=terminal:
# what the pane shows, decoded cell by cell with its colours, is the
# picture that term_picture works out on its own from the snapshot of the
# same run, at 80 x 24 (16 colours), 100 x 30 (24-bit, COLORTERM) and one
# to one at 320 x 121; after a resize it is fitted again; a terminal too
# small is said and the run goes on headless. Each run leaves the terminal
# as it was: the same `stty -g`, the normal screen (cleared, as leaving
# graphics clears the text screen with any display), the cursor shown.
source "$(dirname "$0")/tmux_lib.bash"
TERM_PICTURE=${TERM_PICTURE:-$BUILD_DIR/tests/term_picture}
[ -x "$TERM_PICTURE" ] || fail "$TERM_PICTURE is not built"

# A line whose counts differ from value to value: value v comes (7 v) mod 23
# times, after the text phase's one byte (65) and a pause that the scripted
# Escape ends (so nothing comes while kelvor waits for its key).
items="@200 65 @1200"
for ((v = 0; v < 256; v++)); do
    n=$(((7 * v) % 23))
    [ "$n" -gt 0 ] && items="$items $v*$n"
done
LINE="script:$items"

pane() { tmux -L "$SOCK" display -p -t t "$1"; }

# start_sized COLS LINES: the shell's terminal made that size.
start_sized() {
    if ! tmux -L "$SOCK" has-session -t t 2>/dev/null; then
        tmux -L "$SOCK" -f /dev/null new-session -d -s t -x "$1" -y "$2" "env PS1='$ ' bash --norc --noprofile"
        tmux -L "$SOCK" set -g remain-on-exit on
    fi
    tmux -L "$SOCK" resize-window -t t -x "$1" -y "$2"
    wait_for '\$' 10
}

# picture_lines LINES: the pane's picture lines (all but the status line), with their colours.
picture_lines() { tmux -L "$SOCK" capture-pane -e -N -p -t t -S 0 -E $(($1 - 2)); }

# settled LINES: once the line has sent its last byte (4.2 s into the run),
# until the picture has stayed the same for a second, on the alternate screen.
settled() {
    local last='' now i
    while [ $(($(date +%s%N) / 1000000 - STARTED_MS)) -lt 5000 ]; do sleep 0.2; done
    for ((i = 0; i < 60; i++)); do
        sleep 0.5
        [ "$(pane '#{alternate_on}')" = 1 ] || { last=''; continue; }
        now=$(picture_lines "$1")
        if [ -n "$last" ] && [ "$now" = "$last" ]; then return 0; fi
        last=$now
    done
    fail "the picture did not settle in 30 s"
}

# run_kelvor ENV...: kelvor in the pane with the scripted line, Escape at
# 300 ms into the histogram and again at 10 s out of it, the snapshot and
# `stty -g` before and after kept in $WORK.
run_kelvor() {
    rm -f "$WORK"/{snap.png,before,after,err}
    STARTED_MS=$(($(date +%s%N) / 1000000))
    type_line "clear; stty -g >$WORK/before; env $* PC_DISPLAY=terminal PC_COM1='$LINE' PC_KEYS='esc@300, esc@10000' PC_SNAPSHOT=$WORK/snap.png $BUILD_DIR/kelvor 1 2>$WORK/err; echo END-\$?; stty -g >$WORK/after"
}

# given_back: the run ended as Escape ends it, the terminal as it was.
given_back() {
    wait_for '^END-0$' 30
    # The shell runs `stty -g` after the END line: on a loaded machine that
    # can take seconds (2 s were too few in a full parallel run).
    for ((i = 0; i < 400; i++)); do [ -s "$WORK/after" ] && break; sleep 0.05; done
    [ "$(cat "$WORK/before")" = "$(cat "$WORK/after")" ] ||
        fail "stty -g before: $(cat "$WORK/before"), after: $(cat "$WORK/after")"
    [ "$(pane '#{alternate_on}')" = 0 ] || fail "still on the alternate screen"
    [ "$(pane '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden"
    if screen | grep -q $'\xe2\xa0\|\xe2\xa1\|\xe2\xa2\|\xe2\xa3'; then fail "picture cells on the normal screen"; fi
}

# compare COLS LINES sixteen|direct: the pane against the snapshot (written
# at the Escape that ends the histogram: the line is silent by then).
compare() {
    picture_lines "$2" >"$WORK/cells"
    tmux -L "$SOCK" capture-pane -p -t t -S $(($2 - 1)) -E $(($2 - 1)) >"$WORK/status"
    given_back
    "$TERM_PICTURE" "$WORK/cells" "$WORK/snap.png" "$1" "$2" "$3" >"$WORK/compare" ||
        fail "$1 x $2 $3: $(cat "$WORK/compare")"
    grep -qE '^kelvor - COM1: .*the source sends [0-9.]+ [kM]?B/s, 0 line errors' "$WORK/status" ||
        fail "$1 x $2: the status line: $(cat "$WORK/status")"
}

# Sizes and colours: the picture where each fits it.
while read -r cols lines colorterm colours; do
    start_sized "$cols" "$lines"
    run_kelvor "COLORTERM=$colorterm"
    settled "$lines"
    compare "$cols" "$lines" "$colours"
done <<TABLE
80  24  none      sixteen
100 30  truecolor direct
320 121 none      sixteen
TABLE

# A resize while the picture is shown: fitted again to the new size.
start_sized 80 24
run_kelvor COLORTERM=24bit
settled 24
tmux -L "$SOCK" resize-window -t t -x 132 -y 43
settled 43
compare 132 43 direct

# Too small: said, and the run goes on headless to its end.
start_sized 36 11
run_kelvor
given_back
grep -q 'not in the terminal: the terminal is 36 x 11, too small for the picture (at least 40 x 12); going on without showing the picture' "$WORK/err" ||
    fail "too small: $(cat "$WORK/err")"
[ -s "$WORK/snap.png" ] || fail "too small: no snapshot, the run did not go on"
echo ok
