#!/usr/bin/env bash
# The test tier on real drivers (`make test-drivers`): boots one small guest
# with a 16550 (ttyS1) and an FTDI USB serial adapter (ttyUSB0), runs the
# cases through the real programs there, and stops the guest by its PID on
# every way out.
#   tests/drivers/run.sh [BUILD]
# DRIVERS_CASES picks the cases: `tier` (the default), `faults` (faults the
# guest found that are not mended yet, which fail until they are: none now),
# `all`, or case names.
# DRIVERS_ACCEL=kvm|tcg forces the accelerator. The run folder is kept (and
# named) when a case fails, or with DRIVERS_KEEP=1.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd) || exit 1
tier_start=$(($(date +%s%N) / 1000000))

for p in kelvor tests/drivers/wire_end tests/drivers/speed_probe; do
    [ -x "$build/$p" ] || { echo "drivers: $build/$p is missing (make build)" >&2; exit 1; }
done
GUEST_WIRE_END=$build/tests/drivers/wire_end

tools/guest/image.sh "$build/guest" || exit 1
source tools/guest/guest.bash

run=$(mktemp -d /tmp/pc-drivers.XXXXXX)
failed=0
finish() {
    guest_stop
    if [ "$failed" -eq 0 ] && [ -z "${DRIVERS_KEEP:-}" ]; then rm -rf "$run"; else echo "drivers: the run's files are in $run" >&2; fi
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

x=$run/x
data=$run/data
mkdir -p "$data"

# ---- helpers ---------------------------------------------------------------

# job NAME [VAR=VALUE...] <SCRIPT: a job in the guest with in_guest.bash.
job() {
    local name=$1
    shift
    {
        echo "X='$x' BUILD='$build'"
        for v in "$@"; do echo "${v%%=*}='${v#*=}'"; done
        echo "source '$root/tests/drivers/in_guest.bash'"
        cat
    } >"$run/job.sh"
    guest_job "$name" <"$run/job.sh"
}

# to_histogram KELVOR PORT: kelvor KELVOR of the job (kelvor_to_histogram
# there) is given its first byte once it prompts, and is then in its histogram.
to_histogram() {
    guest_wait_flag "$GUEST_JOB" "$1.prompted" 60 && guest_line "$2" send "$data/first" &&
        guest_wait_flag "$GUEST_JOB" "$1.histogram" 30
}

# end_job NAME: waits for the job; false (and its stderr shown) unless it ended with 0.
end_job() {
    local rc=0
    guest_job_wait "$1" || rc=$?
    if [ $rc -ne 0 ]; then
        echo "the guest's job $1 ended with status $rc:" >&2
        sed 's/^/    /' "$x/job/$1.err" >&2
        return 1
    fi
}

problem() { echo "$*" >&2; return 1; }

# Byte files: every value once, then random ones.
make_data() {
    local file=$1 size=$2 i
    for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done >"$file"
    head -c $((size - 256)) /dev/urandom >>"$file"
}
printf '\356' >"$data/first"  # the byte kelvor's text phase shows

# stat_of NAME KEY: a figure from kelvor NAME's PC_STATS.
stat_of() { sed -n "s/^$2 //p" "$x/$1.stats"; }
# uart_count LINE FIELD: a driver counter (oe, brk, fe, pe) from a
# /proc/tty/driver/serial line, 0 when the driver shows none.
uart_count() { local v; v=$(grep -o "$2:[0-9]*" <<<"$1" | cut -d: -f2); echo "${v:-0}"; }
uart_modem() { awk '{print $NF}' <<<"$1"; }

# check_capture NAME EXPECTED: kelvor NAME's capture is the file, byte for byte.
check_capture() {
    cmp -s "$2" "$x/$1.cap" && return 0
    local at
    at=$(cmp "$2" "$x/$1.cap" 2>&1 | head -1)
    problem "the capture differs from what was sent ($(stat -c %s "$x/$1.cap") bytes captured, $(stat -c %s "$2") sent): $at"
}

# check_clean_end NAME PORT: kelvor NAME ended with 0 through Escape, with no
# overrun or break of its own and none in the driver.
check_no_line_errors() {
    local name=$1
    [ "$(cat "$x/$name.rc" 2>/dev/null)" = 0 ] || problem "kelvor ended with status $(cat "$x/$name.rc" 2>/dev/null)"
    [ "$(stat_of "$name" COM1_overruns)" = 0 ] ||
        problem "kelvor's port counted $(stat_of "$name" COM1_overruns) overruns ($(grep overrun "$x/$name.err"))"
    [ "$(stat_of "$name" COM1_breaks)" = 0 ] || problem "kelvor's port counted $(stat_of "$name" COM1_breaks) breaks"
}

# ---- the cases --------------------------------------------------------------

# Every byte in order, kelvor reading the histogram: PORT s1 (ttyS1) or u0
# (ttyUSB0); FEED block (all at once) or paced (960 B/s, the port's rate).
bytes_case() {
    local port=$1 feed=$2 device size name=bytes
    case $port in s1) device=/dev/ttyS1 ;; u0) device=/dev/ttyUSB0 ;; esac
    case $feed in block) size=2048 ;; paced) size=2880 ;; esac
    make_data "$data/bytes" "$size"
    cat "$data/first" "$data/bytes" >"$data/expected"
    job bytes device="$device" size=$((size + 1)) wait_s=$((size / 960 + 20)) <<'EOF'
before=$(uart_line 1)
kelvor_to_histogram k "$device" || exit 1
wait_captured k "$size" "$wait_s" || exit 1
sleep 0.5
kelvor_end k 20 || exit 1
echo "before $before"
echo "after $(uart_line 1)"
EOF
    to_histogram k "$port" || return 1
    if [ "$feed" = block ]; then
        guest_line "$port" send "$data/bytes" || return 1
    else
        guest_line "$port" pace "$data/bytes" 960 || return 1
    fi
    end_job $name || return 1
    local ok=0
    check_capture k "$data/expected" || ok=1
    check_no_line_errors k || ok=1
    # The driver's own counts, read through TIOCGICOUNT, beside the port's.
    [ "$(stat_of k COM1_driver_overruns)" = 0 ] ||
        problem "PC_STATS gave the driver's overruns as '$(stat_of k COM1_driver_overruns)', not 0" || ok=1
    if [ "$port" = s1 ]; then
        local before after
        before=$(sed -n 's/^before //p' "$x/job/$name.out")
        after=$(sed -n 's/^after //p' "$x/job/$name.out")
        [ "$(uart_count "$after" oe)" = "$(uart_count "$before" oe)" ] ||
            problem "the 8250 driver counted overruns: $before -> $after" || ok=1
    fi
    return $ok
}
case_bytes_ttyS1_block() { bytes_case s1 block; }
case_bytes_ttyS1_paced() { bytes_case s1 paced; }
case_bytes_ttyUSB0_block() { bytes_case u0 block; }
case_bytes_ttyUSB0_paced() { bytes_case u0 paced; }

# A BREAK ends kelvor's histogram at once, with status 0, as the program
# says; a 0x00 byte before it does not; PC_STATS and the driver count it.
case_break_ends_kelvor() {
    local name=break
    make_data "$data/bytes" 256
    cat "$data/first" "$data/bytes" >"$data/expected"
    job $name <<'EOF'
before=$(uart_line 1)
kelvor_to_histogram k /dev/ttyS1 || exit 1
wait_captured k 257 20 || exit 1
sleep 0.5
kelvor_running k || { say "kelvor ended on the bytes before the break (a 0x00 among them)"; exit 1; }
flag alive
wait_flag broke 30 || exit 1
kelvor_wait k 20 || { say "the break did not end kelvor"; exit 1; }
echo "before $before"
echo "after $(uart_line 1)"
EOF
    to_histogram k s1 || return 1
    guest_line s1 send "$data/bytes" || return 1
    guest_wait_flag $name alive 30 || return 1
    guest_line s1 break || return 1
    guest_flag broke
    end_job $name || return 1
    local ok=0 before after
    [ "$(cat "$x/k.rc")" = 0 ] || problem "kelvor ended with status $(cat "$x/k.rc"), not 0" || ok=1
    [ "$(stat_of k COM1_breaks)" = 1 ] || problem "PC_STATS counted $(stat_of k COM1_breaks) breaks, not 1" || ok=1
    [ "$(stat_of k COM1_overruns)" = 0 ] || problem "PC_STATS counted $(stat_of k COM1_overruns) overruns" || ok=1
    [ "$(stat_of k COM1_driver_breaks)" = 1 ] ||
        problem "PC_STATS gave the driver's breaks as '$(stat_of k COM1_driver_breaks)', not 1" || ok=1
    grep -q 'break' "$x/k.err" || problem "kelvor's port did not say it saw a break: $(cat "$x/k.err")" || ok=1
    cmp -s -n "$(stat -c %s "$data/expected")" "$data/expected" "$x/k.cap" ||
        problem "the bytes before the break were not captured in order: $(cmp "$data/expected" "$x/k.cap" 2>&1)" || ok=1
    before=$(sed -n 's/^before //p' "$x/job/$name.out")
    after=$(sed -n 's/^after //p' "$x/job/$name.out")
    [ $(($(uart_count "$after" brk) - $(uart_count "$before" brk))) = 1 ] ||
        problem "the 8250 driver did not count one break: $before -> $after" || ok=1
    return $ok
}

# RTS on and DTR off, as kelvor sets its modem control register (0x02), in
# the driver's own view, read without opening the port; then the termios the
# port was given: 9600 baud 8N1, raw, breaks and errors marked (PARMRK).
case_modem_lines_and_termios() {
    local name=modem
    job $name <<'EOF'
kelvor_to_histogram k /dev/ttyS1 || exit 1
sleep 0.5
echo "lines $(uart_line 1)"
# Opening the port raises its modem lines: only after they were read.
stty -F /dev/ttyS1 -a >"$X/stty" || exit 1
kelvor_end k 20
EOF
    to_histogram k s1 || return 1
    end_job $name || return 1
    local ok=0 line modem w
    line=$(sed -n 's/^lines //p' "$x/job/$name.out")
    modem=$(uart_modem "$line")
    grep -qw RTS <<<"${modem//|/ }" || problem "RTS is off; kelvor set it on: $line" || ok=1
    ! grep -qw DTR <<<"${modem//|/ }" || problem "DTR is on; kelvor set it off: $line" || ok=1
    grep -q 'speed 9600 baud' "$x/stty" || problem "not 9600 baud: $(head -1 "$x/stty")" || ok=1
    for w in cs8 -parenb -cstopb cread clocal -crtscts parmrk inpck -ignbrk -brkint -ignpar -istrip -icrnl \
        -ixon -ixoff -opost -isig -icanon -iexten -echo; do
        tr -s ' ;\n' '\n' <"$x/stty" | grep -qx -- "$w" || problem "the port's termios lacks $w" || ok=1
    done
    grep -q 'min = 0; time = 0;' "$x/stty" || problem "VMIN and VTIME are not 0: $(grep -o 'min = [^;]*; time = [^;]*;' "$x/stty")" || ok=1
    [ $ok = 0 ] || sed 's/^/    stty: /' "$x/stty" >&2
    return $ok
}

# kelvor a holds ttyS1, kelvor b is started on it and waits (exclusive_use
# checks all that follows from it, each part also a case of its own); the driver's
# modem lines are sampled while b waits; a ends; b gets the port. Bytes
# before a ends go to a, those after to b. With `no_lock_folder`, the
# guest's lock folder (/run/lock, which /var/lock leads to) is away meanwhile.
holder_and_waiter() {
    local name=exclusive folder=${1:-}
    make_data "$data/bytes1" 512
    make_data "$data/bytes2" 512
    job $name folder="$folder" <<'EOF'
if [ "$folder" = no_lock_folder ]; then
    mv /run/lock /run/lock.away || exit 1
    trap 'mv /run/lock.away /run/lock; kelvor_cleanup' EXIT
    [ ! -d /var/lock ] || { say "/var/lock is still a folder"; exit 1; }
fi
kelvor_to_histogram a /dev/ttyS1 || exit 1
echo "a_pid ${KELVOR_PID[a]}"
echo "line_before_b $(uart_line 1)"
kelvor_start b /dev/ttyS1
wait_until "grep -q 'waiting for /dev/ttyS1' '$X/b.err'" 30 || { say "b did not say it waits: $(cat "$X/b.err")"; exit 1; }
flag b_waiting
wait_captured a 513 30 || exit 1
# b retries meanwhile: what the driver shows of a's modem lines.
for i in $(seq 10); do echo "line_while_b_waits $(uart_line 1)"; sleep 0.2; done
echo "b_captured_meanwhile $(size_of "$X/b.cap")"
kelvor_end a 20 || exit 1
# b has the port once it has it open and set up (and says so).
wait_until "grep -q '/dev/ttyS1 is free and opened' '$X/b.err'" 30 || { say "b did not take the port after a ended: $(cat "$X/b.err")"; exit 1; }
flag b_opened
kelvor_in_histogram b 30 && flag b.histogram || exit 1
wait_captured b 513 30 || exit 1
kelvor_end b 20
EOF
    to_histogram a s1 || return 1
    guest_wait_flag $name b_waiting 60 || return 1
    guest_line s1 send "$data/bytes1" || return 1
    guest_wait_flag $name b_opened 60 || return 1
    guest_line s1 send "$data/first" || return 1
    guest_wait_flag $name b.histogram 30 || return 1
    guest_line s1 send "$data/bytes2" || return 1
    end_job $name
}
exclusive_out() { sed -n "s/^$1 //p" "$x/job/exclusive.out"; }

# b waits, says which process holds the port, reads nothing of what a gets,
# and has the port once a ends.
case_exclusive_use() {
    holder_and_waiter || return 1
    local ok=0
    exclusive_checks || ok=1
    waiter_dtr_checks || ok=1
    waiter_wording_checks || ok=1
    return $ok
}
exclusive_checks() {
    local ok=0 a_pid
    a_pid=$(exclusive_out a_pid)
    grep -q "waiting for /dev/ttyS1: in use by process $a_pid (kelvor)" "$x/b.err" ||
        problem "b did not name the holder, process $a_pid (kelvor): $(cat "$x/b.err")" || ok=1
    [ "$(exclusive_out b_captured_meanwhile)" = 0 ] || problem "b read bytes while a held the port" || ok=1
    cat "$data/first" "$data/bytes1" >"$data/expected1"
    check_capture a "$data/expected1" || ok=1
    cat "$data/first" "$data/bytes2" >"$data/expected2"
    check_capture b "$data/expected2" || ok=1
    [ "$(cat "$x/a.rc")" = 0 ] || problem "a ended with status $(cat "$x/a.rc")" || ok=1
    [ "$(cat "$x/b.rc")" = 0 ] || problem "b ended with status $(cat "$x/b.rc")" || ok=1
    return $ok
}

# A program waiting for a held port must not touch it: each open of a port
# with a speed set raises DTR and RTS, so b, which finds a's lock file, never
# opens it, and the DTR that a (kelvor, MCR 0x02) keeps off stays off.
case_waiter_keeps_holders_dtr() { holder_and_waiter && waiter_dtr_checks; }
waiter_dtr_checks() {
    local before changed
    before=$(exclusive_out line_before_b)
    changed=$(exclusive_out line_while_b_waits | awk '{print $NF}' | grep -w DTR | head -1)
    [ -z "$changed" ] || problem "a's DTR went on while b waited for the port: before b $(uart_modem "$before"), then $changed"
}

# With no lock folder (a minimal system without /run/lock) b finds no lock
# file, but a has the port open: b never opens it either, so a's DTR stays
# off, and b names a and reads nothing of what a gets.
case_waiter_keeps_dtr_no_lock_folder() {
    holder_and_waiter no_lock_folder || return 1
    local ok=0
    waiter_dtr_checks || ok=1
    exclusive_checks || ok=1
    grep -q 'no lock file' "$x/b.err" && problem "b spoke of a lock file, with no lock folder: $(cat "$x/b.err")" && ok=1
    return $ok
}

# b never had the port; when it gets it, it says it is free and opened, not
# "is back; same settings".
case_waiter_says_free_not_back() { holder_and_waiter && waiter_wording_checks; }
waiter_wording_checks() {
    local got
    # The line that says b has the port, whatever its words.
    got=$(grep -e 'is back' -e 'opened' "$x/b.err" | head -1)
    ! grep -q 'is back' <<<"$got" || problem "b, which never had the port, said: $got" || return 1
    grep -q 'is free and opened' <<<"$got" || problem "b did not say the port is free and opened: $got"
}

# A 20,000-byte block written at once to ttyS1 (followed at the device's
# pace when the guest takes it in fast enough): every byte in order and no
# overrun, in each of three runs, however the guest's processor stalls
# kelvor, which keeps up.
case_bytes_ttyS1_burst() {
    local name=burst try
    make_data "$data/bytes" 20000
    cat "$data/first" "$data/bytes" >"$data/expected"
    for try in 1 2 3; do
        echo "run $try of 3:" >&2
        job $name <<'EOF'
kelvor_to_histogram k /dev/ttyS1 || exit 1
wait_captured k 20001 60 || exit 1
kelvor_end k 20
EOF
        to_histogram k s1 || return 1
        guest_line s1 send "$data/bytes" || return 1
        end_job $name || return 1
        rm -f "$x"/flag.*
        check_capture k "$data/expected" || return 1
        [ "$(stat_of k COM1_overruns)" = 0 ] ||
            problem "$(stat_of k COM1_overruns) overrun(s) ($(grep overrun "$x/k.err"))" || return 1
    done
}

# kelvor stopped (SIGSTOP) for 6 s while bytes come at the port's rate;
# once continued, what came meanwhile is handed over as fast as it takes
# it: within 2 s it has every byte the driver had at SIGCONT.
case_stop_not_left_behind() {
    local name=stop
    make_data "$data/bytes" 10560
    cat "$data/first" "$data/bytes" >"$data/expected"
    job $name <<'EOF'
rx() { uart_line 1 | grep -o 'rx:[0-9]*' | cut -d: -f2; }
rx0=$(rx)
kelvor_to_histogram k /dev/ttyS1 || exit 1
wait_flag streaming 30 || exit 1
sleep 1
kill -STOP "${KELVOR_PID[k]}"
sleep 6
kill -CONT "${KELVOR_PID[k]}"
due=$(($(rx) - rx0))
sleep 2
echo "due_at_cont $due"
echo "captured_2s_later $(size_of "$X/k.cap")"
wait_captured k 10561 60 || exit 1
kelvor_end k 20
EOF
    to_histogram k s1 || return 1
    guest_flag streaming
    guest_line s1 pace "$data/bytes" 960 || return 1
    end_job $name || return 1
    local ok=0 due got
    due=$(sed -n 's/^due_at_cont //p' "$x/job/$name.out")
    got=$(sed -n 's/^captured_2s_later //p' "$x/job/$name.out")
    [ "$got" -ge "$due" ] ||
        problem "2 s after SIGCONT kelvor had $got of the $due bytes the driver had received by then: the line stays behind" || ok=1
    check_capture k "$data/expected" || ok=1
    return $ok
}

# ttyUSB0 unplugged through the USB stack while kelvor reads, plugged back
# 3 s later: kelvor goes on, says both, and every byte arrives in order.
case_usb_unplug_replug() {
    local name=unplug
    make_data "$data/bytes1" 512
    make_data "$data/bytes2" 512
    cat "$data/first" "$data/bytes1" "$data/bytes2" >"$data/expected"
    job $name <<'EOF'
kelvor_to_histogram k /dev/ttyUSB0 || exit 1
wait_captured k 513 30 && flag got1 || exit 1
wait_until "grep -q 'device lost' '$X/k.err'" 30 || { say "kelvor did not say the device was lost: $(cat "$X/k.err")"; exit 1; }
flag lost
wait_until "grep -q 'is back' '$X/k.err'" 40 || { say "kelvor did not say the device is back: $(cat "$X/k.err")"; exit 1; }
flag back
wait_captured k 1025 30 || exit 1
kelvor_end k 20
EOF
    local plugged_out
    to_histogram k u0 || return 1
    guest_line u0 send "$data/bytes1" || return 1
    guest_wait_flag $name got1 30 || return 1
    guest_monitor "device_del usbser0" || return 1
    plugged_out=$(guest_now_ms)
    guest_wait_flag $name lost 30 || return 1
    local left=$((plugged_out + 3000 - $(guest_now_ms)))
    [ $left -le 0 ] || sleep "$((left / 1000)).$(printf %03d $((left % 1000)))"
    guest_monitor "device_add usb-serial,id=usbser0,bus=xhci.0,chardev=u0,always-plugged=on" || return 1
    guest_wait_flag $name back 40 || return 1
    guest_line u0 send "$data/bytes2" || return 1
    end_job $name || return 1
    local ok=0
    check_capture k "$data/expected" || ok=1
    [ "$(cat "$x/k.rc")" = 0 ] || problem "kelvor ended with status $(cat "$x/k.rc")" || ok=1
    return $ok
}

# A speed that no divisor of 115200 makes: the stand-in PC's port takes the
# nearest (12345 asked runs at 12800, 31250 at 28800) and says so; the 8250
# driver is then asked for that rate, which its own divisor makes exactly, so
# neither it nor the rate it reports back disagrees.
case_rounded_speed_said() {
    local name=speed ok=0 c asked runs said
    job $name <<'EOF'
# The probe reads no byte, so it ends as a run without data does: only what
# it said counts here.
for baud in 12345 31250; do
    PC_COM1=/dev/ttyS1 PC_DISPLAY=headless "$BUILD/tests/drivers/speed_probe" $baud 2>"$X/speed.$baud.err"
done
true
EOF
    end_job $name || return 1
    for c in 12345:12800:9 31250:28800:4; do
        IFS=: read -r asked runs divisor <<<"$c"
        said="COM1: asked for $asked baud, the port runs at $runs (its clock 115200 / $divisor)"
        grep -qF "$said" "$x/speed.$asked.err" ||
            problem "asked for $asked baud, which runs at $runs; the stand-in PC said: $(cat "$x/speed.$asked.err")" || ok=1
        [ "$(grep -c 'asked for' "$x/speed.$asked.err")" = 1 ] ||
            problem "the 8250 driver, asked for $runs baud, disagreed: $(cat "$x/speed.$asked.err")" || ok=1
    done
    return $ok
}

tier_cases=(bytes_ttyS1_block bytes_ttyS1_paced bytes_ttyS1_burst bytes_ttyUSB0_block bytes_ttyUSB0_paced
    break_ends_kelvor modem_lines_and_termios exclusive_use waiter_keeps_dtr_no_lock_folder
    usb_unplug_replug stop_not_left_behind
    rounded_speed_said)
fault_cases=()

# ---- the run ----------------------------------------------------------------

selected=()
for want in ${DRIVERS_CASES:-tier}; do
    case $want in
        tier) selected+=("${tier_cases[@]}") ;;
        faults) selected+=("${fault_cases[@]}") ;;
        all) selected+=("${tier_cases[@]}" "${fault_cases[@]}") ;;
        *)
            declare -F "case_$want" >/dev/null || { echo "drivers: no case $want" >&2; exit 2; }
            selected+=("$want")
            ;;
    esac
done

[ ${#selected[@]} -gt 0 ] || { echo "drivers: no case to run (DRIVERS_CASES=${DRIVERS_CASES:-tier}): no fault found is left unmended" >&2; exit 2; }

guest_boot "$build/guest" "$run" "${DRIVERS_ACCEL:-}" || { failed=1; exit 1; }
echo "drivers: guest ready in $((GUEST_BOOT_MS / 1000)).$((GUEST_BOOT_MS % 1000 / 100)) s ($GUEST_ACCEL, kernel $(sed -n 's/^kernel //p' "$x/ready"))"

passed=0
for c in "${selected[@]}"; do
    start=$(($(date +%s%N) / 1000000))
    if "case_$c" 2>"$run/$c.why"; then
        passed=$((passed + 1))
        verdict=ok
    else
        failed=$((failed + 1))
        verdict=FAIL
    fi
    ms=$(($(date +%s%N) / 1000000 - start))
    printf 'drivers: %-38s %s  %d.%d s\n' "$c" "$verdict" $((ms / 1000)) $((ms % 1000 / 100))
    if [ $verdict != ok ]; then
        sed 's/^/    /' "$run/$c.why"
        # A guest starved of the host's processors misses bytes as a real PC would.
        echo "    (the host's load then: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
    fi
    # The case's files (kelvor's, the jobs') kept apart, for a look after a failure.
    mkdir -p "$run/$c"
    find "$x" "$x/job" -maxdepth 1 -type f ! -name ready -exec mv -t "$run/$c" {} +
done
ms=$(($(date +%s%N) / 1000000 - tier_start))
echo "drivers: the tier took $((ms / 1000)) s (the guest's boot $((GUEST_BOOT_MS / 1000)) s)"
echo "drivers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
