#!/usr/bin/env bash
# Every way out of kelvor's histogram drawn in the terminal gives the
# terminal back as it was: the same `stty -g`, the normal screen with the
# text phase's lines on it, the cursor shown. Keys come from the terminal as
# in the text phase: Escape enters the histogram, Space resets it (the pane
# then shows the snapshot's picture, taken at the Escape that ends it), and
# Ctrl-Z gives the terminal back until fg takes it again and draws the
# picture anew. The runs go under dash, which repairs nothing.
source "$(dirname "$0")/tmux_lib.bash"
TERM_PICTURE=${TERM_PICTURE:-$BUILD_DIR/tests/term_picture}
[ -x "$TERM_PICTURE" ] || fail "$TERM_PICTURE is not built"
start_shell

# One byte for the text phase, the histogram's bytes 1.5 s later.
LINE='script:@200 65 @1500 1*300 2*200 3*100 9*250'

# The driver: kelvor with its pid in $WORK/pid, then its status and the
# terminal's settings at once. Ctrl-C and Ctrl-\ reach the whole group: the driver
# ignores them.
cat >"$WORK/drive" <<DRIVE
trap '' INT QUIT
stty -g > "$WORK/before"
sh -c 'echo \$\$ > "\$0"; exec env "\$@"' "$WORK/pid" PC_DISPLAY=terminal PC_COM1='$LINE' \
    PC_SNAPSHOT="$WORK/snap.png" "$BUILD_DIR/kelvor" 1 2>"$WORK/err"
echo \$? > "$WORK/status"
stty -g > "$WORK/after"
DRIVE

pane() { tmux -L "$SOCK" display -p -t t "$1"; }
braille() { screen | grep -q $'\xe2\xa0\|\xe2\xa1\|\xe2\xa2\|\xe2\xa3'; }

# until_true SECONDS WHAT COMMAND...: until COMMAND succeeds.
until_true() {
    local limit=$1 what=$2 i
    shift 2
    for ((i = 0; i < limit * 20; i++)); do "$@" && return 0; sleep 0.05; done
    fail "timed out waiting for $what"
}
on_picture() { [ "$(pane '#{alternate_on}')" = 1 ] && braille; }
on_text() { [ "$(pane '#{alternate_on}')" = 0 ]; }

# histogram: the run started, its byte shown, Escape typed, the picture there.
histogram() {
    rm -f "$WORK"/{pid,before,after,status,snap.png,err}
    # One job for the shell: Ctrl-Z stops the whole of it, not the driver
    # alone with the shell going on to the next command.
    type_line "clear; echo START-'run'; dash -c \"trap '' INT QUIT; dash $WORK/drive; echo; echo DONE-'run'\""
    wait_for '^65$' 10
    keys Escape
    until_true 10 "the picture" on_picture
}

# given_back STATUS TEXT_KEPT: the run ended with STATUS, the terminal as before.
given_back() {
    wait_for '^DONE-run$' 10
    [ "$(cat "$WORK/status")" = "$1" ] || fail "status $(cat "$WORK/status"), expected $1: $(cat "$WORK/err")"
    [ "$(cat "$WORK/before")" = "$(cat "$WORK/after")" ] ||
        fail "stty -g before: $(cat "$WORK/before"), after: $(cat "$WORK/after")"
    on_text || fail "still on the alternate screen"
    [ "$(pane '#{cursor_flag}')" = 1 ] || fail "the cursor is hidden"
    if braille; then fail "picture cells on the normal screen"; fi
    if [ "$2" = kept ]; then
        screen | grep -q '^press escape to exit$' || fail "the text phase's lines are gone"
        screen | grep -q '^65$' || fail "the text phase's byte is gone"
    fi
}

# Each end signal, sent to kelvor or typed: 128 + its number, the text phase still on the screen.
# (Not a loop reading a table on its standard input: tmux's commands in it
# would read it too.)
for way in "kill TERM" "kill HUP" "kill SEGV" "key C-c" 'key C-\'; do
    how=${way%% *} sig=${way#* }
    histogram
    case "$how" in
        kill) kill "-$sig" "$(cat "$WORK/pid")" ;;
        key) keys "$sig" ;;
    esac
    case "$sig" in
        C-c) status=130 ;;
        'C-\') status=131 ;;
        *) status=$((128 + $(kill -l "$sig"))) ;;
    esac
    given_back "$status" kept
done

# Ctrl-Z: the shell's terminal back while stopped; fg: the picture again,
# drawn anew. Space then resets the histogram, and Escape ends it.
histogram
keys C-z
until_true 10 "the terminal given back at Ctrl-Z" on_text
wait_for 'Stopped' 10
rm -f "$WORK/stopped"
type_line "stty -g >$WORK/stopped"
until_true 10 "stty in the stopped run" test -s "$WORK/stopped"
[ "$(cat "$WORK/before")" = "$(cat "$WORK/stopped")" ] ||
    fail "stopped: stty -g $(cat "$WORK/stopped"), before $(cat "$WORK/before")"
if braille; then fail "stopped: picture cells on the normal screen"; fi
type_line fg
until_true 10 "the picture after fg" on_picture
sleep 3
keys Space
sleep 1
tmux -L "$SOCK" capture-pane -e -N -p -t t -S 0 -E 23 >"$WORK/cells"
keys Escape
given_back 0 cleared
"$TERM_PICTURE" "$WORK/cells" "$WORK/snap.png" 80 25 sixteen >"$WORK/compare" ||
    fail "after fg and Space: $(cat "$WORK/compare")"
echo ok
