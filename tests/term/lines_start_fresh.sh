#!/usr/bin/env bash
# The stand-in PC's lines start at the beginning of a line, also when the
# program left its cursor in the middle of one ("245" before the graphics
# failure), on a terminal, and with stdout and stderr in one file; with
# stderr apart, no line break is added to it.
set -euo pipefail
: "${BUILD_DIR:?}" "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/term/tmux_lib.bash"
work=$WORK
settings=(PC_DISPLAY=window PC_CLOCK=virtual PC_COM1=sim:seed=1 "PC_KEYS=a@100, esc@200")
check() {  # FILE WHAT
    if grep -a 'pc:' "$1" | tr -d '\r' | grep -qv '^pc:'; then
        echo "FAIL: $2: a pc: line runs on from the program's output:"; cat -A "$1"; exit 1
    fi
    grep -aq '^pc: graphics cannot be entered' "$1" || { echo "FAIL: $2: no graphics line:"; cat -A "$1"; exit 1; }
    grep -aq '^245' "$1" || { echo "FAIL: $2: the program's number is missing:"; cat -A "$1"; exit 1; }
}

# One file for both.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "${settings[@]}" "$BUILD_DIR/kelvor" 1 </dev/null >"$work/both" 2>&1 || status=$?
[ "$status" -eq 255 ] || { echo "FAIL: status $status, expected 255"; cat "$work/both"; exit 1; }
check "$work/both" "one file"

# Apart: stderr has only its own lines, the first at its very start.
env -u DISPLAY -u WAYLAND_DISPLAY "${settings[@]}" "$BUILD_DIR/kelvor" 1 </dev/null >"$work/out" 2>"$work/err" || true
[ "$(head -c 4 "$work/err")" = "pc: " ] || { echo "FAIL: stderr apart starts with something else:"; cat -A "$work/err"; exit 1; }
grep -q '245$' "$work/out" || { echo "FAIL: stdout lost the number:"; cat -A "$work/out"; exit 1; }

# A real terminal, both on it.
start_shell
type_line "env -u DISPLAY -u WAYLAND_DISPLAY PC_DISPLAY=window PC_CLOCK=virtual PC_COM1=sim:seed=1 PC_KEYS='a@100, esc@200' $BUILD_DIR/kelvor 1; echo END-\$?"
wait_for '^END-255$' 20
screen > "$work/screen"
check "$work/screen" "terminal"
echo ok
