#!/usr/bin/env bash
# `make run` with no display for kelvor's histogram (no DISPLAY, one nobody
# serves, locally or over TCP, a Wayland socket that is not there) and no
# terminal to draw it in says so first, with the headless command, and fails
# before installing or building anything; tools/check-display.sh, which it
# asks, lets a live X server, PC_DISPLAY=headless and PC_DISPLAY=terminal
# through without a word, and with a terminal says in one line that the
# histogram is drawn there.
set -euo pipefail
: "${SOURCE_DIR:?}"
source "$SOURCE_DIR/tests/window/xvfb_lib.bash"
FAKE_IN=$WORK source "$(dirname "$0")/fake_apt.bash"
build=$WORK/build

# A display number with no server, locally or on TCP.
free_display() {
    local n
    for ((n = 733; n < 800; n++)); do
        [ -e "/tmp/.X11-unix/X$n" ] && continue
        grep -q "/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
        # shellcheck disable=SC2016  # the inner shell expands them
        timeout 2 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"' _ $((6000 + n)) 2>/dev/null && continue
        echo "$n"
        return 0
    done
    fail "no free display number"
}
n=$(free_display)
expected="kelvor's histogram needs a window, and there is no display here"
command="To run it without one, the histogram kept as a picture: PC_DISPLAY=headless PC_SNAPSHOT=$build/kelvor.png make run"

# Table: the display settings | what the line must give as the reason.
while IFS='|' read -r settings reason; do
    : >"$FAKE/calls"
    status=0
    # shellcheck disable=SC2086  # a list of words
    out=$(env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS -u DISPLAY -u WAYLAND_DISPLAY -u PC_DISPLAY $settings \
              make -C "$SOURCE_DIR" --no-print-directory BUILD="$build" run </dev/null 2>&1) || status=$?
    [ "$status" -ne 0 ] || fail "make run with '$settings' succeeded: $out"
    first=$(head -n1 <<<"$out")
    [[ $first == "$expected ($reason). $command" ]] || fail "make run with '$settings' first said: $out"
    [ ! -e "$build" ] || fail "make run with '$settings' built in $build before saying there is no display"
    [ ! -s "$FAKE/calls" ] || fail "make run with '$settings' ran the installer first: $(cat "$FAKE/calls")"
done <<TABLE
|DISPLAY is not set
DISPLAY=:$n|DISPLAY=:$n cannot be opened
DISPLAY=127.0.0.1:$n.0|DISPLAY=127.0.0.1:$n.0 cannot be opened
WAYLAND_DISPLAY=$WORK/wayland-0|WAYLAND_DISPLAY=$WORK/wayland-0 has no server at $WORK/wayland-0
TABLE

# A live X server, as DISPLAY names it in either form; and headless on purpose.
start_xvfb 640x480
for display in "$DISPLAY" "unix$DISPLAY.0"; do
    out=$(DISPLAY=$display "$SOURCE_DIR/tools/check-display.sh" "command" 2>&1) ||
        fail "with the X server at $display the display was refused: $out"
    [ -z "$out" ] || fail "with the X server at $display it said: $out"
done
stop_xvfb
out=$(env -u DISPLAY -u WAYLAND_DISPLAY PC_DISPLAY=headless "$SOURCE_DIR/tools/check-display.sh" "command" 2>&1) ||
    fail "PC_DISPLAY=headless was refused for want of a display: $out"
[ -z "$out" ] || fail "PC_DISPLAY=headless: it said: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY PC_DISPLAY=terminal "$SOURCE_DIR/tools/check-display.sh" "command" 2>&1) ||
    fail "PC_DISPLAY=terminal was refused for want of a display: $out"
[ -z "$out" ] || fail "PC_DISPLAY=terminal: it said: $out"

# No display, standard output a terminal (a pseudo-terminal of script's):
# the one line, and on.
status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u PC_DISPLAY \
          script -qec "$SOURCE_DIR/tools/check-display.sh 'the command'" /dev/null </dev/null 2>&1) || status=$?
[ "$status" = 0 ] || fail "with a terminal and no display it failed ($status): $out"
[ "$(tr -d '\r' <<<"$out")" = "No display here (DISPLAY is not set): kelvor's histogram is drawn in this terminal. To keep it as a picture instead: the command" ] ||
    fail "with a terminal and no display it said: $out"
echo ok
