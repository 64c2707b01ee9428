# Helpers for tests that drive the programs in a real terminal (tmux).
# Each test gets a tmux server of its own and a scratch directory.

set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build directory}"
SOCK="pc-test-$$-$RANDOM"
WORK=$(mktemp -d)
trap 'tmux -L "$SOCK" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "--- screen ---" >&2
    tmux -L "$SOCK" capture-pane -p -t t 2>/dev/null >&2 || true
    exit 1
}

# start_shell: a plain shell in an 80x25 terminal, so that the terminal's state
# can be inspected after a program ends.
start_shell() {
    tmux -L "$SOCK" -f /dev/null new-session -d -s t -x 80 -y 25 "env PS1='$ ' bash --norc --noprofile"
    tmux -L "$SOCK" set -g remain-on-exit on
    wait_for '\$' 10
}

# type_line TEXT: types TEXT and Enter into the shell.
type_line() { tmux -L "$SOCK" send-keys -t t -l "$1"; tmux -L "$SOCK" send-keys -t t Enter; }

keys() { tmux -L "$SOCK" send-keys -t t "$@"; }

screen() { tmux -L "$SOCK" capture-pane -p -t t; }

# wait_for REGEX SECONDS: until the screen matches.
wait_for() {
    local pattern=$1 limit=${2:-10} i
    for ((i = 0; i < limit * 20; i++)); do
        screen | grep -Eq -- "$pattern" && return 0
        sleep 0.05
    done
    fail "timed out waiting for /$pattern/"
}

# terminal_is_sane: echo and canonical mode are on in the shell's terminal.
terminal_is_sane() {
    rm -f "$WORK/stty"
    # The typed line must not itself match what is waited for.
    type_line "stty -a > $WORK/stty; echo STTY-'DONE'"
    wait_for '^STTY-DONE$' 10
    grep -Eq '(^| )echo( |$)' "$WORK/stty" || fail "echo is off: $(cat "$WORK/stty")"
    grep -Eq '(^| )icanon( |$)' "$WORK/stty" || fail "icanon is off: $(cat "$WORK/stty")"
    grep -Eq '(^| )icrnl( |$)' "$WORK/stty" || fail "icrnl is off: $(cat "$WORK/stty")"
}
