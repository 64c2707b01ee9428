# The driver tests' guest, from the host's side (sourced): boots it once,
# runs jobs in it, feeds its serial lines, talks to its monitor, and stops
# it by its PID.
#
# The guest has a 16550 as ttyS1 (its ttyS0 is the console) and QEMU's FTDI
# adapter on an xhci controller as ttyUSB0; the host end of each is a socket
# (s1.sock, u0.sock in the run folder), the monitor is mon.sock. The host's
# root is the guest's root (read-only); the run folder's x/ is shared
# writable at its own path, so a job's files are where the host looks.

GUEST_PID=
GUEST_RUN=
GUEST_ACCEL=
GUEST_BOOT_MS=
GUEST_JOB_TIMEOUT=${GUEST_JOB_TIMEOUT:-240}

guest_now_ms() { echo $(($(date +%s%N) / 1000000)); }

# guest_step WHAT: one line in the run folder's steps.log, with the time.
guest_step() { echo "$(date +%T.%3N) $*" >>"$GUEST_RUN/steps.log"; }

# guest_start_qemu ACCEL IMAGE_DIR: QEMU started in the background, its PID in GUEST_PID.
guest_start_qemu() {
    local accel=$1 image=$2 r=$GUEST_RUN
    rm -rf "$r/x" "$r"/*.sock "$r/console.log"
    mkdir -p "$r/x"
    # tsc=reliable: under TCG the two processors' TSCs look unsynchronised,
    # and the kernel would read its time from the emulated HPET, a device
    # access of several microseconds for every clock read: a polling
    # program's pass then takes three times what it does on a user's
    # machine, whose kernel reads the TSC.
    qemu-system-x86_64 -nodefaults -no-user-config -display none -no-reboot \
        -machine pc -accel "$accel" -smp 2 -m 512 \
        -kernel "$image/vmlinuz" -initrd "$image/initramfs.cpio" \
        -append "console=ttyS0 panic=-1 no_timer_check tsc=reliable xdir=$r/x" \
        -chardev "file,id=con,path=$r/console.log" -serial chardev:con \
        -chardev "socket,id=s1,path=$r/s1.sock,server=on,wait=off,telnet=on" -serial chardev:s1 \
        -device qemu-xhci,id=xhci \
        -chardev "socket,id=u0,path=$r/u0.sock,server=on,wait=off,telnet=on" \
        -device usb-serial,id=usbser0,bus=xhci.0,chardev=u0,always-plugged=on \
        -fsdev local,id=root,path=/,security_model=none,readonly=on,multidevs=remap \
        -device virtio-9p-pci,fsdev=root,mount_tag=hostroot \
        -fsdev "local,id=x,path=$r/x,security_model=none,multidevs=remap" \
        -device virtio-9p-pci,fsdev=x,mount_tag=exchange \
        -monitor "unix:$r/mon.sock,server=on,wait=off" \
        </dev/null >"$r/qemu.log" 2>&1 &
    GUEST_PID=$!
}

# guest_stop: the guest's QEMU ended by its PID (TERM, then KILL after 10 s).
guest_stop() {
    [ -n "$GUEST_PID" ] || return 0
    local n=0
    kill -TERM "$GUEST_PID" 2>/dev/null
    while guest_alive && [ $n -lt 100 ]; do
        sleep 0.1
        n=$((n + 1))
    done
    guest_alive && kill -KILL "$GUEST_PID" 2>/dev/null
    wait "$GUEST_PID" 2>/dev/null
    GUEST_PID=
    return 0
}

# guest_alive: QEMU runs (an ended one stays a zombie until it is waited for).
guest_alive() {
    local state
    [ -n "$GUEST_PID" ] || return 1
    state=$(cut -d' ' -f3 "/proc/$GUEST_PID/stat" 2>/dev/null) && [ "$state" != Z ]
}

# guest_wait_for CONDITION SECONDS: true once `eval CONDITION` is, false when
# the time is up or QEMU has ended.
guest_wait_for() {
    local until=$(($(guest_now_ms) + $2 * 1000))
    until eval "$1"; do
        guest_alive || return 1
        [ "$(guest_now_ms)" -lt "$until" ] || return 1
        sleep 0.05
    done
}

# guest_boot IMAGE_DIR RUN_DIR [ACCEL]: boots the guest and waits until it
# runs jobs. KVM where it boots the kernel (it shows its first console line
# within 6 s and is ready within 60 s), TCG otherwise. Fails with the
# console's tail.
guest_boot() {
    local image=$1 start
    GUEST_RUN=$2
    local accels=("${3:-}")
    if [ -z "${accels[0]}" ]; then
        accels=(tcg)
        [ -r /dev/kvm ] && [ -w /dev/kvm ] && accels=(kvm tcg)
    fi
    for GUEST_ACCEL in "${accels[@]}"; do
        start=$(guest_now_ms)
        guest_start_qemu "$GUEST_ACCEL" "$image"
        if [ "$GUEST_ACCEL" = kvm ] && [ ${#accels[@]} -gt 1 ] &&
            ! guest_wait_for "grep -q 'Linux version' '$GUEST_RUN/console.log' 2>/dev/null" 6; then
            echo "drivers: KVM does not boot the kernel here (no console line in 6 s); TCG instead"
            guest_stop
            continue
        fi
        # A KVM that boots a stock kernel has it ready in seconds.
        local limit=${GUEST_BOOT_TIMEOUT:-180}
        [ "$GUEST_ACCEL" != kvm ] || [ ${#accels[@]} -eq 1 ] || limit=60
        if guest_wait_for "[ -e '$GUEST_RUN/x/ready' ]" "$limit"; then
            GUEST_BOOT_MS=$(($(guest_now_ms) - start))
            return 0
        fi
        if guest_alive; then
            echo "drivers: the guest ($GUEST_ACCEL) was not ready in $limit s:" >&2
        else
            echo "drivers: the guest ($GUEST_ACCEL) ended before it was ready:" >&2
        fi
        tail -n 20 "$GUEST_RUN/qemu.log" "$GUEST_RUN/console.log" >&2
        guest_stop
    done
    return 1
}

# guest_job NAME <SCRIPT: starts the bash script in the guest as job NAME
# (its output in x/job/NAME.out and .err, its status in .rc).
GUEST_JOB=
guest_job() {
    GUEST_JOB=$1
    guest_step "job $1 started"
    local j=$GUEST_RUN/x/job/$1
    rm -f "$j".*
    cat >"$j.sh"
    : >"$GUEST_RUN/x/cmd/$1"
}

# guest_job_wait NAME [SECONDS]: waits for job NAME to end; its exit status,
# or 124 (and a message) when it did not end in time.
guest_job_wait() {
    local j=$GUEST_RUN/x/job/$1
    if ! guest_wait_for "[ -e '$j.rc' ]" "${2:-$GUEST_JOB_TIMEOUT}"; then
        echo "guest job $1 did not end in ${2:-$GUEST_JOB_TIMEOUT} s" >&2
        return 124
    fi
    guest_step "job $1 ended ($(cat "$j.rc"))"
    return "$(cat "$j.rc")"
}

# guest_run NAME <SCRIPT: a job started and waited for; its output shown.
guest_run() {
    guest_job "$1"
    local rc=0
    guest_job_wait "$1" || rc=$?
    cat "$GUEST_RUN/x/job/$1.out"
    cat "$GUEST_RUN/x/job/$1.err" >&2
    return $rc
}

# guest_line s1|u0 ACTION...: bytes, breaks and pauses on a line's host end.
# Given up when the job last started ends first (a program that ended early
# takes no more bytes).
guest_line() {
    local sock=$GUEST_RUN/$1.sock rc=0 pid rc_file=$GUEST_RUN/x/job/$GUEST_JOB.rc
    guest_step "line $*"
    shift
    "$GUEST_WIRE_END" line "$sock" "$@" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        if [ -e "$rc_file" ]; then
            kill "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            guest_step "line given up: job $GUEST_JOB ended"
            echo "the guest's job $GUEST_JOB ended (status $(cat "$rc_file")) while its line was fed:" >&2
            tail -n 5 "$GUEST_RUN/x/job/$GUEST_JOB.err" | sed 's/^/    /' >&2
            return 1
        fi
        sleep 0.02
    done
    wait "$pid" || rc=$?
    guest_step "line done ($rc)"
    return $rc
}

# guest_monitor COMMAND: one monitor command; fails when it says Error.
guest_monitor() {
    guest_step "monitor $1"
    "$GUEST_WIRE_END" monitor "$GUEST_RUN/mon.sock" "$1"
}

# guest_flag NAME: tells the guest's jobs (wait_flag NAME).
guest_flag() {
    guest_step "flag $1 raised"
    : >"$GUEST_RUN/x/flag.$1"
}

# guest_wait_flag JOB NAME SECONDS: waits for flag NAME, which job JOB raises;
# false (with a message) when the job ended first or the time is up.
guest_wait_flag() {
    local x=$GUEST_RUN/x
    guest_wait_for "[ -e '$x/flag.$2' ] || [ -e '$x/job/$1.rc' ]" "$3" && [ -e "$x/flag.$2" ] &&
        guest_step "the guest said $2" && return 0
    if [ -e "$x/job/$1.rc" ]; then
        echo "the guest's job ended (status $(cat "$x/job/$1.rc")) before it said '$2':" >&2
        tail -n 5 "$x/job/$1.err" | sed 's/^/    /' >&2
    else
        echo "the guest's job did not say '$2' within $3 s" >&2
    fi
    return 1
}
