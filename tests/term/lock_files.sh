#!/usr/bin/env bash
# Lock files as the other serial tools read them, through the real program as
# an unprivileged user: a lock folder it may not search or write, a stale lock
# it cannot remove, a lock naming a PID no process can have, a directory in
# the lock file's place. None keeps the device from it for ever: it takes the
# device (the feeder sees it set raw), says once what it found, and never
# says it waits.
set -euo pipefail
: "${BUILD_DIR:?}"
command -v setpriv >/dev/null || { echo "setpriv is missing"; exit 1; }
work=$(mktemp -d)
chmod 755 "$work"
feeder=
cleanup() {
    [ -z "$feeder" ] || kill "$feeder" 2>/dev/null || true
    chmod -R u+rwx "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$BUILD_DIR/kelvor" "$work/kelvor"
chmod 755 "$work/kelvor"
as_user=()
[ "$(id -u)" -ne 0 ] || as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# A PID that no process has now.
sh -c 'exit 0' &
ended=$!
wait "$ended"

failed=0
fail() { echo "FAIL ($name): $*"; sed 's/^/    /' "$work/err"; failed=1; }

# case NAME FOLDER_MODE LOCK SAYS: LOCK is what stands in the lock file's
# place (none, a file's content, or "dir"); SAYS, what the program says of it.
run_case() {
    name=$1
    local mode=$2 lock=$3 says=$4 locks="$work/locks.$1" device lockfile status
    # A file of the case's own: the last case's feeder, still ending, writes
    # on at its offset in the file it had.
    "$BUILD_DIR/pty_feed" --rate 20 --seconds 1 --raw-timeout 15 >"$work/pty.$name" &
    feeder=$!
    for _ in $(seq 200); do grep -q . "$work/pty.$name" 2>/dev/null && break; sleep 0.05; done
    device=$(head -n1 "$work/pty.$name")
    [ -c "$device" ] || { echo "FAIL: no pseudo-terminal from pty_feed"; exit 1; }
    chmod 666 "$device"
    mkdir "$locks"
    lockfile="$locks/LCK..$(tr / _ <<<"${device#/dev/}")"
    case $lock in
        none) ;;
        dir) mkdir "$lockfile" ;;
        *) printf '%s\n' "$lock" >"$lockfile" ;;
    esac
    # The user's own lock, as a program of its own would have left it.
    [ "$lock" = none ] || [ "$(id -u)" -ne 0 ] || chown 65534:65534 "$lockfile"
    chmod "$mode" "$locks"
    says=${says//LOCKS/$locks}
    says=${says//LOCKFILE/$lockfile}
    says=${says//DEVICE/$device}
    status=0
    "${as_user[@]}" env PC_LOCK_DIR="$locks" PC_COM1="$device" PC_DISPLAY=headless \
        PC_KEYS="esc@300, ctrl-c@1200" "$work/kelvor" 1 </dev/null >"$work/out" 2>"$work/err" ||
        status=$?
    local fed=0
    wait "$feeder" || fed=$?
    feeder=
    [ "$status" -eq 130 ] || fail "status $status, expected 130 (ran on, ended by Ctrl-C)"
    [ "$fed" -eq 0 ] || fail "the program did not take the device (the feeder ended with $fed)"
    ! grep -q "waiting for" "$work/err" || fail "it waited for the device"
    [ "$(grep -cF -- "$says" "$work/err")" -eq 1 ] || fail "did not say once: $says"
}

# A folder of root's (mode 700) or, for a user who is not root, one of its own
# it may not search.
run_case unsearchable 000 none "pc: COM1: no lock file for DEVICE (LOCKS: Permission denied)"
run_case unwritable 555 none "pc: COM1: no lock file for DEVICE (LOCKS: Permission denied)"
run_case stale_unremovable 555 "$(printf '%10d' "$ended")" \
    "no lock file for DEVICE (cannot remove the stale lock file LOCKFILE: Permission denied)"
run_case pid_past_pid_t 1777 4294967297 \
    "removed the lock file LOCKFILE, whose PID 4294967297 no process can have (the largest is $(cat /proc/sys/kernel/pid_max))"
run_case pid_past_long 1777 99999999999999999999 \
    "removed the lock file LOCKFILE, whose PID 99999999999999999999 no process can have"
run_case pid_past_pid_max 1777 "$(($(cat /proc/sys/kernel/pid_max) + 1))" \
    "whose PID $(($(cat /proc/sys/kernel/pid_max) + 1)) no process can have"
run_case directory 1777 dir "no lock file for DEVICE (LOCKFILE is a directory, not a lock file)"
[ "$failed" -eq 0 ] && echo ok
exit "$failed"
