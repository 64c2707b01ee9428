# Running the programs for the bench: one run with its settings, its times
# and its end; busy processes beside a measurement. Sourced by bench/run.sh.

# knob SETTING DEFAULT [QUICK]: the value of the setting SETTING (a BENCH_
# variable) when it is given, else QUICK under BENCH_QUICK=1 (when there is
# one), else DEFAULT.
knob() {
    if [ -n "${!1:-}" ]; then
        echo "${!1}"
    elif [ "${BENCH_QUICK:-0}" = 1 ] && [ $# -ge 3 ]; then
        echo "$3"
    else
        echo "$2"
    fi
}

# before_dashes ARGS...: how many arguments come before the first "--".
before_dashes() {
    local n=0
    while [ "$1" != -- ]; do n=$((n + 1)); shift; done
    echo "$n"
}

# run LIMIT_S OUT_PREFIX ENV... -- PROGRAM ARGS...: runs one program with the
# PC settings given, stdin from /dev/null, its stdout and stderr to
# OUT_PREFIX.out/.err, its wall, user and system seconds to OUT_PREFIX.time.
# Ends it after LIMIT_S seconds so that nothing hangs. Sets RC.
# shellcheck disable=SC2034  # RC is the caller's
run() {
    local limit=$1 prefix=$2 n
    shift 2
    n=$(before_dashes "$@")
    local env_args=("${@:1:n}")
    shift $((n + 1))
    local TIMEFORMAT='%R %U %S'
    RC=0
    { time timeout --foreground -k 5 "$limit" env "${env_args[@]}" "$@" \
        </dev/null >"$prefix.out" 2>"$prefix.err"; } 2>"$prefix.time" || RC=$?
}

# cpu_use PREFIX: the share of one core a run of `run` used, in %.
cpu_use() {
    local wall user sys
    read -r wall user sys <"$1.time"
    FMT=%.2f calc "($user + $sys) * 100 / $wall"
}

# byte_rate PREFIX RUN_S: the bytes per second COM1 delivered in a run of RUN_S seconds.
byte_rate() { FMT=%.0f calc "$(stat_of COM1_received "$1.stats") / $2"; }

# start_busy N / stop_busy: N processes that only spin, beside a measurement;
# ended by their PIDs on every way out too (bench_cleanup).
BUSY_PIDS=()
start_busy() {
    local i
    for ((i = 0; i < $1; i++)); do
        sh -c 'while :; do :; done' &
        BUSY_PIDS+=($!)
    done
}
stop_busy() {
    local pid
    for pid in "${BUSY_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${BUSY_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
    BUSY_PIDS=()
}

# need_xvfb: the tests' X server, started once, for a measurement that opens
# a window; DISPLAY names it from then on.
XVFB_STARTED=
need_xvfb() {
    [ -n "$XVFB_STARTED" ] && return
    start_xvfb
    XVFB_STARTED=1
}
