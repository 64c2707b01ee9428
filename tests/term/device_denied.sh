#!/usr/bin/env bash
# A device the user may not open: one clear line naming it, the group that may
# use it and how to join that group; the port waits for the device as for one
# unplugged (the program runs on until Ctrl-C).
set -euo pipefail
: "${BUILD_DIR:?}"
command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
# The lock folder, like the system's, open to every user (the unprivileged
# one below included).
mkdir -m 1777 "$work/locks"
export PC_LOCK_DIR="$work/locks"
feeder=
trap '[ -z "$feeder" ] || kill "$feeder" 2>/dev/null; rm -rf "$work"' EXIT
# A terminal device stands in for the serial one: the far end of a
# pseudo-terminal, held open (waiting for a program to set it raw) for the
# length of the test.
"$BUILD_DIR/pty_feed" --rate 10 --seconds 1 --raw-timeout 20 >"$work/pty" &
feeder=$!
for _ in $(seq 200); do [ -s "$work/pty" ] && break; sleep 0.05; done
device=$(head -n1 "$work/pty")
[ -c "$device" ] || { echo "FAIL: no pseudo-terminal from pty_feed"; exit 1; }
chmod 600 "$device"                 # only its owner may open it
# A copy of the program where the unprivileged user can reach it, wherever
# the build directory lies.
cp "$BUILD_DIR/kelvor" "$work/kelvor"
chmod 755 "$work/kelvor"
run=(env PC_COM1="$device" PC_DISPLAY=headless PC_KEYS="esc@300, ctrl-c@800" "$work/kelvor" 1)
if [ "$(id -u)" -eq 0 ]; then
    # Root opens anything: run as nobody, with the device in a group nobody
    # is not in.
    chgrp dialout "$device"
    chmod 660 "$device"
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}")
else
    chmod 000 "$device"
fi
status=0
"${run[@]}" </dev/null >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 130 ] || { echo "FAIL: status $status, expected 130 (ran on, ended by Ctrl-C)"; cat "$work/err"; exit 1; }
if [ "$(id -u)" -eq 0 ]; then
    says="pc: COM1: waiting for $device: permission denied: the device belongs to group dialout; join it (sudo usermod -aG dialout \$USER) and log in again ("
else
    says="pc: COM1: waiting for $device: permission denied (group $(id -gn), mode 0000): no group of users may use it"
fi
grep -Fq "$says" "$work/err" || { echo "FAIL: no clear line about the device:"; cat "$work/err"; exit 1; }
[ "$(grep -c "permission denied" "$work/err")" -eq 1 ] || { echo "FAIL: said more than once"; cat "$work/err"; exit 1; }
! grep -q "lock file" "$work/err" || { echo "FAIL: the lock file was not made"; cat "$work/err"; exit 1; }
grep -q "^pc: serial devices present:" "$work/err" || { echo "FAIL: no list of the serial devices present"; cat "$work/err"; exit 1; }
echo ok
