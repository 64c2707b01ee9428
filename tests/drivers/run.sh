#!/usr/bin/env bash
# The test tier on real drivers (`make test-drivers`): boots one small guest
# with a 16550 (ttyS1) and an FTDI USB serial adapter (ttyUSB0), runs the
# cases through the real programs there, and stops the guest by its PID on
# every way out.
#   tests/drivers/run.sh [BUILD]
# DRIVERS_CASES picks the cases: `tier` (the default), `faults` (the faults
# the guest found, which fail until they are mended), `all`, or case names.
# DRIVERS_ACCEL=kvm|tcg forces the accelerator. The run folder is kept (and
# named) when a case fails.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd) || exit 1
tier_start=$(($(date +%s%N) / 1000000))

for p in kelvor; do
    [ -x "$build/$p" ] || { echo "drivers: $build/$p is missing (make build)" >&2; exit 1; }
done

tools/guest/image.sh "$build/guest" || exit 1
mkdir -p "$build/drivers"
GUEST_WIRE_END=$build/drivers/wire_end
if [ ! -x "$GUEST_WIRE_END" ] || [ tests/drivers/wire_end.cpp -nt "$GUEST_WIRE_END" ]; then
    c++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -o "$GUEST_WIRE_END" tests/drivers/wire_end.cpp ||
        { echo "drivers: cannot build wire_end" >&2; exit 1; }
fi
source tools/guest/guest.bash

run=$(mktemp -d /tmp/pc-drivers.XXXXXX)
failed=0
finish() {
    guest_stop
    if [ "$failed" -eq 0 ]; then rm -rf "$run"; else echo "drivers: the run's files are in $run" >&2; fi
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
    } | guest_job "$name"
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
kelvor_start k "$device"
kelvor_prompted k 30 && flag prompted || exit 1
kelvor_in_histogram k 30 && flag histogram || exit 1
wait_captured k "$size" "$wait_s" || exit 1
sleep 0.5
kelvor_end k 20 || exit 1
echo "before $before"
echo "after $(uart_line 1)"
EOF
    guest_wait_flag $name prompted 60 || return 1
    guest_line "$port" send "$data/first" || return 1
    guest_wait_flag $name histogram 30 || return 1
    if [ "$feed" = block ]; then
        guest_line "$port" send "$data/bytes" || return 1
    else
        guest_line "$port" pace "$data/bytes" 960 || return 1
    fi
    end_job $name || return 1
    local ok=0
    check_capture k "$data/expected" || ok=1
    check_no_line_errors k || ok=1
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

tier_cases=(bytes_ttyS1_block bytes_ttyS1_paced bytes_ttyUSB0_block bytes_ttyUSB0_paced)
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
    printf 'drivers: %-28s %s  %d.%d s\n' "$c" "$verdict" $((ms / 1000)) $((ms % 1000 / 100))
    [ $verdict = ok ] || sed 's/^/    /' "$run/$c.why"
    for f in "$x"/*.err; do [ -e "$f" ] && mv "$f" "$run/$c.${f##*/}"; done
    rm -f "$x"/flag.*
done
ms=$(($(date +%s%N) / 1000000 - tier_start))
echo "drivers: the tier took $((ms / 1000)) s (the guest's boot $((GUEST_BOOT_MS / 1000)) s)"
echo "drivers: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
