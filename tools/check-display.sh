#!/usr/bin/env bash
# Where kelvor's histogram will be shown, asked by `make run` before it
# installs or builds anything: without a display, in the terminal that
# standard output is (said in one line, with the command that keeps it as a
# picture instead, and 0); with neither, the program would take its bytes
# one per key press and only then, at Escape, find nowhere to show them:
# says so, with the command that runs it headless, and fails. Silent and 0
# when a window can be shown, or PC_DISPLAY asks for the terminal or for
# headless.
#   tools/check-display.sh HEADLESS-COMMAND
# A display counts when its server is there to connect to: X by DISPLAY (a
# local one's socket, a file or abstract one; a remote one's TCP port, as
# ssh's forwarding gives), Wayland by WAYLAND_DISPLAY's socket.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 HEADLESS-COMMAND" >&2; exit 2; }
case "${PC_DISPLAY:-}" in headless | terminal) exit 0 ;; esac

# x_server_there [HOST]:N[.SCREEN]
x_server_there() {
    local display=$1 host number
    host=${display%:*}
    number=${display##*:}
    number=${number%%.*}
    [[ $display == *:* && $number =~ ^[0-9]+$ ]] || return 1
    if [ -z "$host" ] || [ "$host" = unix ]; then
        [ -S "/tmp/.X11-unix/X$number" ] || grep -q " @/tmp/.X11-unix/X$number\$" /proc/net/unix 2>/dev/null
    else
        # shellcheck disable=SC2016  # the inner shell expands them
        timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/$2"' _ "$host" $((6000 + number)) 2>/dev/null
    fi
}

why=()
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    socket=$WAYLAND_DISPLAY
    [[ $socket == /* ]] || socket=${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket
    [ -S "$socket" ] && exit 0
    why+=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY has no server at $socket")
fi
if [ -n "${DISPLAY:-}" ]; then
    x_server_there "$DISPLAY" && exit 0
    why+=("DISPLAY=$DISPLAY cannot be opened")
elif [ ${#why[@]} -eq 0 ]; then
    why+=("DISPLAY is not set")
fi
reasons=$(printf '%s; ' "${why[@]}")
if [ -z "${PC_DISPLAY:-}" ] && [ -t 1 ]; then
    echo "No display here (${reasons%; }): kelvor's histogram is drawn in this terminal." \
         "To keep it as a picture instead: $*" >&2
    exit 0
fi
echo "kelvor's histogram needs a window, and there is no display here (${reasons%; })." \
     "To run it without one, the histogram kept as a picture: $*" >&2
exit 1
