# What a driver test's job in the guest uses (sourced; X is the run's
# exchange folder, BUILD the build tree): kelvor started on a real device
# with its keys from a FIFO, bounded waits, flags to and from the host, and
# the 8250 driver's own view of a port.
#
# kelvor NAME's files are X/NAME.cap (PC_CAPTURE), .stats (PC_STATS), .tr
# (PC_TRANSCRIPT), .out, .err; its exit status goes to X/NAME.rc when it ends.

: "${X:?}" "${BUILD:?}"
declare -A KELVOR_PID=() KELVOR_KEYS=()

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# wait_until CONDITION SECONDS: true once `eval CONDITION` is, false when the
# time is up.
wait_until() {
    local until=$(($(now_ms) + $2 * 1000))
    until eval "$1"; do
        [ "$(now_ms)" -lt "$until" ] || return 1
        sleep 0.1
    done
}

say() { echo "$*" >&2; }
flag() {
    echo "$(date +%T.%3N) guest: $1" >>"$X/steps.log"
    : >"$X/flag.$1"
}
wait_flag() { wait_until "[ -e '$X/flag.$1' ]" "$2" || { say "the host did not say '$1' within $2 s"; return 1; }; }

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# kelvor_start NAME DEVICE [NAME=VALUE...]: kelvor 1 headless on DEVICE as
# COM1, an Escape queued so that its first byte takes it to the histogram.
kelvor_start() {
    local name=$1 device=$2 fd
    shift 2
    rm -f "$TMPDIR/$name.keys" "$X/$name".*
    mkfifo "$TMPDIR/$name.keys"
    # The cases send patterns (counters, a byte again and again), which the
    # source's health tests rightly take for a broken source (status 65): they
    # test the drivers, not the source, so the health tests are off.
    env PC_COM1="$device" PC_DISPLAY=headless PC_CAPTURE="$X/$name.cap" PC_STATS="$X/$name.stats" \
        PC_TRANSCRIPT="$X/$name.tr" PC_HEALTH=off "$@" "$BUILD/kelvor" 1 <"$TMPDIR/$name.keys" >"$X/$name.out" 2>"$X/$name.err" &
    KELVOR_PID[$name]=$!
    exec {fd}>"$TMPDIR/$name.keys"
    KELVOR_KEYS[$name]=$fd
    printf '\033' >&"$fd"
}

kelvor_keys() { printf "$2" >&"${KELVOR_KEYS[$1]}"; }

kelvor_running() {
    local state
    state=$(cut -d' ' -f3 "/proc/${KELVOR_PID[$1]}/stat" 2>/dev/null) || return 1
    [ "$state" != Z ]
}

# kelvor_wait NAME SECONDS: waits for kelvor NAME to end (its status in
# X/NAME.rc); false when it still runs.
kelvor_wait() {
    wait_until "! kelvor_running $1" "$2" || { say "kelvor $1 still runs after $2 s"; return 1; }
    local rc=0
    wait "${KELVOR_PID[$1]}" || rc=$?
    echo "$rc" >"$X/$1.rc"
    unset "KELVOR_PID[$1]"
}

# kelvor_end NAME SECONDS: Escape, then kelvor_wait.
kelvor_end() { kelvor_keys "$1" '\033' && kelvor_wait "$1" "$2"; }

# Waits for what kelvor NAME has shown: its prompt on the console, then the
# histogram's last text.
kelvor_prompted() {
    wait_until "grep -q 'press escape to exit' '$X/$1.tr' 2>/dev/null" "$2" ||
        { say "kelvor $1 did not prompt within $2 s"; return 1; }
}
kelvor_in_histogram() {
    wait_until "grep -q 'press escape   to    end' '$X/$1.tr' 2>/dev/null" "$2" ||
        { say "kelvor $1 did not reach its histogram within $2 s"; return 1; }
}

# kelvor_to_histogram NAME DEVICE [NAME=VALUE...]: kelvor_start, then the
# host told when kelvor prompts (flag NAME.prompted) and when the first byte
# has taken it to the histogram (NAME.histogram).
kelvor_to_histogram() {
    kelvor_start "$@" && kelvor_prompted "$1" 30 && flag "$1.prompted" &&
        kelvor_in_histogram "$1" 30 && flag "$1.histogram"
}

# wait_captured NAME BYTES SECONDS: false when kelvor NAME ends first.
wait_captured() {
    wait_until "[ \$(size_of '$X/$1.cap') -ge $2 ] || ! kelvor_running $1" "$3"
    local got
    got=$(size_of "$X/$1.cap")
    [ "$got" -lt "$2" ] || return 0
    if kelvor_running "$1"; then
        say "kelvor $1 captured $got of $2 bytes within $3 s"
    else
        kelvor_wait "$1" 1
        say "kelvor $1 ended (status $(cat "$X/$1.rc")) after it captured $got of $2 bytes: $(cat "$X/$1.err")"
    fi
    return 1
}

# uart_line N: the 8250 driver's line for ttySN in /proc/tty/driver/serial
# (counters and modem lines), read without opening the port.
uart_line() { grep "^$1:" /proc/tty/driver/serial; }

# Every kelvor still running at the end of the job is ended, by its PID.
kelvor_cleanup() {
    local name pid
    for name in "${!KELVOR_PID[@]}"; do
        pid=${KELVOR_PID[$name]}
        kill -TERM "$pid" 2>/dev/null && sleep 0.5
        kill -KILL "$pid" 2>/dev/null
    done
    return 0
}
trap kelvor_cleanup EXIT
