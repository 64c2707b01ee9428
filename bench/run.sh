#!/usr/bin/env bash
# The benchmarks of the two programs on the stand-in PC: orvane's pacing and
# headroom, kelvor's long run and highest line rate, and the tty line through
# pseudo-terminals played by pty_feed (steady device, stalled host, fast USB
# devices, processor use). Prints one figure a line, "name: value unit (goal)",
# on stdout; progress goes to stderr. A figure of several runs is their median
# and range; a rate or an end is reported as kept in k of n runs.
#
# usage: bench/run.sh BUILD_DIR
# BENCH_QUICK=1 makes every run short and fewer, for trying the script out.
# Durations and sizes can also be set one by one:
#   BENCH_RUNS               runs behind each figure (5; quick 3)
#   BENCH_PACING_TRIALS, BENCH_HEADROOM_TRIALS, BENCH_SOAK_SECONDS,
#   BENCH_RATE_SECONDS, BENCH_RATES (baud, blank separated)
#   BENCH_BUSY               busy processes beside tty_steady (12)
#   BENCH_TTY_STEADY_RUNS    runs per rate of tty_steady (10; quick 3)
#   BENCH_TTY_STEADY_SECONDS (30; quick 10), BENCH_TTY_STEADY_RATES (bytes/s: "909 960")
#   BENCH_TTY_STALL_SECONDS  (600; quick 30), BENCH_TTY_STALL_RUNS (BENCH_RUNS; quick 1)
#   BENCH_TTY_FAST_SECONDS   (60; quick 5), BENCH_TTY_FAST_RATES (RATE:WRITE_SIZE in bytes/s
#                            and bytes: "44000:64 400000:1024 1000000:4096")
#   BENCH_TTY_FRESH_SECONDS  orvane's run in tty_fast (BENCH_TTY_FAST_SECONDS; quick 12)
#   BENCH_TTY_CPU_SECONDS    (60; quick 10)
# BENCH_ONLY picks some of the measurements: any of "firstrun pacing headroom soak
# rates signal tty_steady tty_stalls tty_fast tty_cpu".
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD_DIR=$(cd "$1" && pwd)
export BUILD_DIR
for program in kelvor orvane pty_feed; do
    [ -x "$BUILD_DIR/$program" ] || { echo "$0: $BUILD_DIR/$program is not built" >&2; exit 2; }
done

# The Xvfb start-up, WORK and the clean-up at exit are shared with the window tests.
# shellcheck source=../tests/window/xvfb_lib.bash
source "$(dirname "$0")/../tests/window/xvfb_lib.bash"

if [ "${BENCH_QUICK:-0}" = 1 ]; then
    : "${BENCH_PACING_TRIALS:=30}" "${BENCH_SOAK_SECONDS:=20}" "${BENCH_RATE_SECONDS:=2}" "${BENCH_RUNS:=3}"
    : "${BENCH_TTY_STEADY_RUNS:=3}" "${BENCH_TTY_STEADY_SECONDS:=10}" "${BENCH_TTY_STALL_SECONDS:=30}"
    : "${BENCH_TTY_STALL_RUNS:=1}" "${BENCH_TTY_FAST_SECONDS:=5}" "${BENCH_TTY_FRESH_SECONDS:=12}"
    : "${BENCH_TTY_CPU_SECONDS:=10}"
fi
RUNS=${BENCH_RUNS:-5}
PACING_TRIALS=${BENCH_PACING_TRIALS:-300}
SOAK_SECONDS=${BENCH_SOAK_SECONDS:-600}
RATE_SECONDS=${BENCH_RATE_SECONDS:-10}
RATES=${BENCH_RATES:-9600 115200 1000000 2000000 3000000 5000000 10000000}
HEADROOM_TRIALS=${BENCH_HEADROOM_TRIALS:-1000000}
BUSY=${BENCH_BUSY:-12}
STEADY_RUNS=${BENCH_TTY_STEADY_RUNS:-10}
STEADY_SECONDS=${BENCH_TTY_STEADY_SECONDS:-30}
STEADY_RATES=${BENCH_TTY_STEADY_RATES:-909 960}
STALL_SECONDS=${BENCH_TTY_STALL_SECONDS:-600}
STALL_RUNS=${BENCH_TTY_STALL_RUNS:-$RUNS}
FAST_SECONDS=${BENCH_TTY_FAST_SECONDS:-60}
FAST_RATES=${BENCH_TTY_FAST_RATES:-44000:64 400000:1024 1000000:4096}
FRESH_SECONDS=${BENCH_TTY_FRESH_SECONDS:-$FAST_SECONDS}
CPU_SECONDS=${BENCH_TTY_CPU_SECONDS:-60}
FEED="$BUILD_DIR/pty_feed"

# Busy processes (tty_steady) and the feeder are ended by their PIDs on every way out.
BUSY_PIDS=()
FEED_PID=
bench_cleanup() {
    stop_busy
    if [ -n "$FEED_PID" ]; then kill "$FEED_PID" 2>/dev/null || true; fi
    cleanup
}
trap bench_cleanup EXIT

progress() { echo "bench: $*" >&2; }
figure() { echo "$*"; }

# stat_of NAME FILE: the value of one "name value" line of PC_STATS, empty if missing.
stat_of() { awk -v n="$1" '$1 == n { print $2; exit }' "$2" 2>/dev/null || true; }

# keep LIST VALUE: one run's figure as a line of the file LIST, for spread;
# nothing when VALUE is empty (the run did not give it).
keep() { if [ -n "$2" ]; then echo "$2" >>"$1"; fi; }
# collect LIST FILE NAME...: keeps each NAME's value in the "name value" file
# FILE (PC_STATS, the feeder's summary) in LIST.NAME.
collect() {
    local l=$1 f=$2 n
    shift 2
    for n; do keep "$l.$n" "$(stat_of "$n" "$f")"; done
}

# calc EXPR: floating-point arithmetic (awk), printed with the format in FMT.
calc() { awk "BEGIN { printf \"${FMT:-%.3f}\", $1 }"; }
# holds CONDITION: true if the floating-point comparison holds.
holds() { awk "BEGIN { exit !($1) }"; }

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# spread FILE FMT UNIT: the numbers in FILE (one a line) as "MEDIAN UNIT, median
# of N runs, range MIN-MAX UNIT", each printed with FMT.
spread() {
    local m lo hi n u=${3:+ $3}
    if ! [ -s "$1" ]; then printf 'none (no run gave it)'; return; fi
    read -r m lo hi n < <(sort -g "$1" | awk '{ v[NR] = $1 } END {
        print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR], NR }')
    if [ "$n" = 1 ]; then
        printf "$2%s, 1 run" "$m" "$u"
    else
        printf "$2%s, median of %d runs, range $2-$2%s" "$m" "$u" "$n" "$lo" "$hi" "$u"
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

# start_busy N / stop_busy: N processes that only spin, beside a measurement.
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

# feed_run LIMIT_S PREFIX FEEDER_OPTIONS... -- ENV... -- PROGRAM ARGS...: a run
# of PROGRAM with COM1 on the far end of a pty that pty_feed plays (with the
# options given, plus --out PREFIX.sent --summary PREFIX.feed --log PREFIX.log;
# --stall-pid-file PREFIX.pid stops the program itself, whose PID is written
# there). The program's port delivers into PREFIX.cap (PC_CAPTURE) and its
# figures go to PREFIX.stats. Sets RC (the program's) and FEED_RC.
feed_run() {
    local limit=$1 p=$2 n
    shift 2
    n=$(before_dashes "$@")
    local feed_args=("${@:1:n}")
    shift $((n + 1))
    n=$(before_dashes "$@")
    local env_args=("${@:1:n}")
    shift $((n + 1))
    rm -f "$p".{sent,cap,stats,feed,log,pid,slave,trace,feed.err}
    "$FEED" "${feed_args[@]}" --out "$p.sent" --summary "$p.feed" --log "$p.log" \
        --raw-timeout 20 >"$p.slave" 2>"$p.feed.err" &
    FEED_PID=$!
    local i slave=
    for ((i = 0; i < 100; i++)); do
        slave=$(head -n1 "$p.slave" 2>/dev/null || true)
        [ -n "$slave" ] && break
        sleep 0.05
    done
    if [ -z "$slave" ]; then
        kill "$FEED_PID" 2>/dev/null || true
        wait "$FEED_PID" 2>/dev/null || true
        FEED_PID='' RC=-1 FEED_RC=-1
        return
    fi
    # The shell's PID is the program's once it has exec'd it.
    # shellcheck disable=SC2016
    run "$limit" "$p" PC_COM1="$slave" PC_CAPTURE="$p.cap" PC_STATS="$p.stats" "${env_args[@]}" -- \
        sh -c 'echo $$ >"$0"; exec "$@"' "$p.pid" "$@"
    FEED_RC=0
    wait "$FEED_PID" || FEED_RC=$?
    FEED_PID=
}

# judge_kelvor PREFIX ESC_MS: how a kelvor run of feed_run ended, scripted to
# end its histogram by Escape at ESC_MS. Sets
#   END       escape (at its time, exit 0), early (a line error ended the
#             histogram before the Escape) or a text for anything else;
#   SENT, CAPTURED  bytes the feeder sent, bytes the port delivered;
#   COUNTED   1 when the port delivered exactly what was sent (the feeder
#             starts after the port is set up, so byte for byte from the first);
#   WAITING   bytes sent but not yet delivered at the end, when what was
#             delivered is the start of what was sent; empty when they differ;
#   DIFFER    where they first differ, if they do.
judge_kelvor() {
    local p=$1 esc_ms=$2 run_s
    run_s=$(stat_of run_seconds "$p.stats")
    run_s=${run_s:-0}
    if [ "$RC" = 0 ] && holds "$run_s * 1000 >= $esc_ms"; then
        END=escape
    elif [ "$RC" = 0 ]; then
        END="early"
    else
        END="exit $RC ($(tail -n1 "$p.err" 2>/dev/null))"
    fi
    SENT=$(stat -c %s "$p.sent" 2>/dev/null || echo 0)
    CAPTURED=$(stat -c %s "$p.cap" 2>/dev/null || echo 0)
    COUNTED=0 WAITING='' DIFFER=''
    if cmp -s "$p.sent" "$p.cap"; then
        COUNTED=1 WAITING=0
    elif [ "$CAPTURED" -lt "$SENT" ] && cmp -s -n "$CAPTURED" "$p.sent" "$p.cap"; then
        WAITING=$((SENT - CAPTURED))
    else
        DIFFER=$(cmp "$p.sent" "$p.cap" 2>&1 | sed -n 's/.* differ: \(byte [0-9]*\).*/\1/p' || true)
        [ -n "$DIFFER" ] || DIFFER="the end of the capture (more delivered than sent)"
    fi
}

# The feeder's rate, as its summary tells it.
feed_kept() { [ "$(stat_of kept "$1.feed")" = 1 ]; }

# ---------------------------------------------------------------------------
# 1. orvane's pacing in a window: the period of its trials, and how soon a
#    trial's change reaches the screen.
pacing() {
    local p="$WORK/pacing" r periods trials mean max hz=
    local l="$WORK/pacing-list"
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        progress "orvane pacing, $PACING_TRIALS trials of 100 ms in a window, run $r of $RUNS"
        rm -f "$p.trace" "$p.stats"
        run $((PACING_TRIALS / 10 + 60)) "$p" PC_DISPLAY=window PC_COM1=sim PC_TRACE="$p.trace" \
            PC_STATS="$p.stats" PC_KEYS='enter@1000, x@wait' -- "$BUILD_DIR/orvane" 1 "$PACING_TRIALS" 100
        if [ "$RC" != 0 ]; then
            figure "orvane pacing: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 0)"
            return
        fi
        # Trace times are in microseconds; one "delay 100" per trial.
        periods=$(awk '$2 == "delay" && $3 == "100" {
                           if (n++) { d = ($1 - last) / 1000; if (d > max) max = d }
                           else first = $1
                           last = $1
                       }
                       END { if (n > 1) printf "%d %.4f %.3f\n", n, (last - first) / 1000 / (n - 1), max }' "$p.trace")
        if [ -z "$periods" ]; then
            figure "orvane pacing: no trial periods in the trace (goal: $PACING_TRIALS trials)"
            return
        fi
        read -r trials mean max <<<"$periods"
        keep "$l.trials" "$trials"
        keep "$l.mean" "$mean"
        keep "$l.dev" "$(FMT=%.3f calc "($mean - 100) * 100 / 100")"
        keep "$l.max" "$max"
        collect "$l" "$p.stats" max_frame_latency_ms frames
        hz=$(stat_of refresh_hz "$p.stats")
    done
    figure "orvane pacing, trials traced: $(spread "$l.trials" %d '') (goal: $PACING_TRIALS)"
    figure "orvane pacing, mean trial period: $(spread "$l.mean" %.4f ms) (goal: 100 ms)"
    figure "orvane pacing, deviation of the mean period: $(spread "$l.dev" %+.3f %) (goal: within ±0.2 %)"
    figure "orvane pacing, largest single period: $(spread "$l.max" %.3f ms) (goal: close to 100 ms)"
    if [ -n "$hz" ] && holds "$hz > 0"; then
        figure "orvane pacing, largest change-to-screen latency: $(spread "$l.max_frame_latency_ms" %.3f ms)" \
            "(goal: within one frame, $(calc "1000 / $hz") ms at $hz Hz)"
    else
        figure "orvane pacing, largest change-to-screen latency: $(spread "$l.max_frame_latency_ms" %.3f ms) (goal: within one frame; no refresh rate known)"
    fi
    figure "orvane pacing, frames presented: $(spread "$l.frames" %d '') (goal: for information)"
}

# ---------------------------------------------------------------------------
# 2. orvane's headroom: trials per second with no pause between trials. The
#    same run with a single trial gives the fixed cost (settling of the port,
#    graphics start-up, the report and the end), which is taken off (the
#    median of its runs); no trace, as it would cost time of its own.
#
# headroom NAME DISPLAY [PREFIX_COMMAND...]: prints the figures, sets RATE
# (the median trials per second) and RATE_LIST (a file of each run's).
headroom() {
    local name=$1 display=$2
    shift 2
    local p="$WORK/headroom-$display" i n fixed t
    RATE='' RATE_LIST="$p.rates"
    rm -f "$p".*.list "$RATE_LIST" "$p.trials"
    for n in 1 "$HEADROOM_TRIALS"; do
        for ((i = 0; i < RUNS; i++)); do
            rm -f "$p.stats"
            run 120 "$p" PC_DISPLAY="$display" PC_COM1=sim PC_STATS="$p.stats" \
                PC_KEYS='enter@100, x@wait' -- "$@" "$BUILD_DIR/orvane" 1 "$n" 0
            if [ "$RC" != 0 ]; then
                figure "orvane headroom $name: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 0)"
                return
            fi
            keep "$p.$n.list" "$(stat_of run_seconds "$p.stats")"
        done
    done
    fixed=$(median <"$p.1.list")
    while read -r t; do
        keep "$p.trials" "$(calc "$t - $fixed")"
        keep "$RATE_LIST" "$(FMT=%.0f calc "($HEADROOM_TRIALS - 1) / ($t - $fixed)")"
    done <"$p.$HEADROOM_TRIALS.list"
    RATE=$(median <"$RATE_LIST")
    figure "orvane headroom $name, fixed cost of a run (1 trial): $(spread "$p.1.list" %.3f s) (goal: for information)"
    figure "orvane headroom $name, time of $HEADROOM_TRIALS trials: $(spread "$p.trials" %.3f s) (goal: for information)"
}

headroom_all() {
    local headless=
    progress "orvane headroom, $HEADROOM_TRIALS trials, headless"
    headroom headless headless
    if [ -n "$RATE" ]; then
        headless=$RATE
        figure "orvane headroom headless, trials per second: $(spread "$RATE_LIST" %.0f /s) (goal: > 1000000 /s)"
    fi
    if command -v taskset >/dev/null; then
        progress "orvane headroom, $HEADROOM_TRIALS trials, headless on one core"
        headroom "headless on one core" headless taskset -c 0
        [ -n "$RATE" ] && figure "orvane headroom headless on one core, trials per second: $(spread "$RATE_LIST" %.0f /s) (goal: > 1000000 /s)"
    fi
    progress "orvane headroom, $HEADROOM_TRIALS trials, in a window"
    headroom window window
    if [ -n "$RATE" ]; then
        local goal="1/10 of headless"
        [ -n "$headless" ] && goal="$goal, $(FMT=%.0f calc "$headless / 10") /s"
        figure "orvane headroom window, trials per second: $(spread "$RATE_LIST" %.0f /s) (goal: >= $goal)"
    fi
}

# ---------------------------------------------------------------------------
# 3. kelvor's long run in a window at 9600 baud: it must reach the scripted
#    Ctrl-C (a serial overrun in the histogram would end it earlier with 0),
#    using little of the processor.
soak() {
    local p="$WORK/soak" end_ms=$((500 + SOAK_SECONDS * 1000)) r run_s reached=0 ends=''
    local l="$WORK/soak-list"
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        progress "kelvor soak, $SOAK_SECONDS s in a window at 9600 baud, run $r of $RUNS"
        rm -f "$p.stats"
        run $((SOAK_SECONDS + 60)) "$p" PC_DISPLAY=window PC_COM1=sim PC_STATS="$p.stats" \
            PC_KEYS="esc@500, ctrl-c@$end_ms" -- "$BUILD_DIR/kelvor" 1
        run_s=$(stat_of run_seconds "$p.stats")
        case "$RC" in
            130) reached=$((reached + 1)) ;;
            0) ends="$ends; run $r: overrun in the histogram after $(FMT=%.1f calc "${run_s:-0} - 0.5") s" ;;
            *) ends="$ends; run $r: exit $RC ($(tail -n1 "$p.err"))" ;;
        esac
        keep "$l.cpu" "$(cpu_use "$p")"
        if [ -n "$run_s" ]; then
            keep "$l.rate" "$(byte_rate "$p" "$run_s")"
            collect "$l" "$p.stats" frames max_frame_latency_ms
        fi
    done
    figure "kelvor soak, end: scripted Ctrl-C at $(FMT=%.1f calc "$end_ms / 1000") s reached in $reached of $RUNS runs${ends} (goal: $RUNS of $RUNS)"
    figure "kelvor soak, CPU use: $(spread "$l.cpu" %.2f '% of one core') (goal: < 5 %)"
    figure "kelvor soak, bytes delivered: $(spread "$l.rate" %.0f bytes/s) (goal: 960 bytes/s)"
    figure "kelvor soak, frames presented: $(spread "$l.frames" %d ''); largest latency $(spread "$l.max_frame_latency_ms" %.3f ms) (goal: for information)"
}

# ---------------------------------------------------------------------------
# 4. kelvor's highest line rate, headless and in a window: a rate is kept in
#    a run that reaches the scripted end. At entry the program reads the
#    status twice with a byte waiting, so a fast line can overrun there; every
#    run counts, and the figure says in how many the rate was kept.
#
# rates DISPLAY
rates() {
    local display=$1 rate r p end_ms=$((500 + RATE_SECONDS * 1000))
    local highest='' kept ends run_s name l="$WORK/rate-list"
    for rate in $RATES; do
        kept=0 ends=''
        rm -f "$l".*
        for ((r = 1; r <= RUNS; r++)); do
            progress "kelvor at $rate baud, $display, $RATE_SECONDS s, run $r of $RUNS"
            p="$WORK/rate-$display-$rate-$r"
            rm -f "$p.stats"
            run $((RATE_SECONDS + 60)) "$p" PC_DISPLAY="$display" PC_COM1="sim:seed=$r,baud=$rate" \
                PC_STATS="$p.stats" PC_KEYS="esc@500, ctrl-c@$end_ms" -- "$BUILD_DIR/kelvor" 1
            run_s=$(stat_of run_seconds "$p.stats")
            run_s=${run_s:-0}
            case "$RC" in
                130) kept=$((kept + 1)) ;;
                0) ends="$ends, $(FMT=%.3f calc "$run_s - 0.5")" ;;
                *) ends="$ends, exit $RC ($(tail -n1 "$p.err"))" ;;
            esac
            if [ -s "$p.stats" ] && holds "$run_s > 0"; then
                keep "$l.rate" "$(byte_rate "$p" "$run_s")"
                collect "$l" "$p.stats" COM1_forgiven_ms COM1_largest_gap_ms
            fi
        done
        name="kelvor $display $rate baud"
        [ -n "$ends" ] && ends=" (the others ended in the histogram after ${ends#, } s)"
        figure "$name, kept in $kept of $RUNS runs$ends (goal: $RUNS of $RUNS)"
        if [ "$kept" = "$RUNS" ] && { [ -z "$highest" ] || [ "$rate" -gt "$highest" ]; }; then highest=$rate; fi
        figure "$name, bytes delivered: $(spread "$l.rate" %.0f bytes/s) (goal: the line's $(FMT=%.0f calc "$rate / 10") bytes/s)"
        figure "$name, forgiven: $(spread "$l.COM1_forgiven_ms" %.3f ms); largest gap between looks: $(spread "$l.COM1_largest_gap_ms" %.3f ms) (goal: for information)"
    done
    figure "kelvor $display, highest rate kept in every run: ${highest:-none} baud (goal: 10000000 baud in a window)"
}

# A new user's first `make run`: a fresh clone of the committed tree, the
# packages present, the time until kelvor's prompt shows in a terminal; then
# the size of the Debian package `make package` makes there.
firstrun() {
    local clone="$WORK/clone" sock="bench-$$" start end i shown=
    local top
    top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
    progress "first run: a fresh clone of $top, make run"
    git clone -q "$top" "$clone"
    start=$(date +%s.%N)
    tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
        "cd '$clone' && env -u DISPLAY PC_COM1=sim make run >'$WORK/firstrun.log' 2>&1; sleep 60"
    for ((i = 0; i < 1200; i++)); do
        if grep -q '^press escape to exit' "$WORK/firstrun.log" 2>/dev/null; then shown=1; break; fi
        sleep 0.05
    done
    end=$(date +%s.%N)
    tmux -L "$sock" kill-server 2>/dev/null || true
    if [ -n "$shown" ]; then
        figure "first run, make run in a fresh clone to kelvor's prompt: $(FMT=%.1f calc "$end - $start") s (goal: <= 20 s)"
    else
        figure "first run: no prompt within 60 s ($(tail -n1 "$WORK/firstrun.log")) (goal: <= 20 s)"
    fi
    if make -C "$clone" package >"$WORK/package.log" 2>&1; then
        local deb
        deb=$(ls "$clone"/build/package/*.deb)
        figure "package $(basename "$deb"): $(stat -c %s "$deb") bytes (goal: for information)"
    else
        figure "package: make package failed: $(tail -n1 "$WORK/package.log") (goal: a package)"
    fi
}

# ---------------------------------------------------------------------------
# 5. The tty line through a pseudo-terminal. The feeder waits for kelvor to
#    set the port up, sends one byte for its text phase (the scripted Escape,
#    already waiting, takes it into the histogram), pauses a second, then
#    sends the stream; kelvor's Escape ends the histogram some time after the
#    stream's end. So the capture must equal what was sent, byte for byte,
#    and no overrun is the program's own.
LEAD_MS=1000   # the pause after the text phase's byte
START_MS=1100  # from the port's set-up to the stream: --delay 100 and the lead

# kelvor_feed PREFIX SECONDS AFTER_MS DISPLAY FEEDER_OPTIONS...: one kelvor
# run against the feeder, Escape AFTER_MS after the stream's planned end;
# sets ESC_MS and what judge_kelvor sets.
kelvor_feed() {
    local p=$1 seconds=$2 after=$3 display=$4
    shift 4
    ESC_MS=$(FMT=%.0f calc "$START_MS + $seconds * 1000 + $after")
    feed_run $((${seconds%.*} + 60)) "$p" --seconds "$seconds" --delay 100 --lead "$LEAD_MS" --hold 10000 "$@" -- \
        PC_DISPLAY="$display" PC_KEYS="esc, esc@$ESC_MS" -- "$BUILD_DIR/kelvor" 1
    judge_kelvor "$p" "$ESC_MS"
    [ "$FEED_RC" = 0 ] || END="the feeder failed, exit $FEED_RC ($(tail -n1 "$p.feed.err"))"
}

# describe_end: one run's end in a few words, from judge_kelvor's results.
describe_end() {
    local p=$1 run_s
    run_s=$(stat_of run_seconds "$p.stats")
    case "$END" in
        escape) ;;
        early) printf 'histogram ended by a line error %s s into the stream, %s overruns' \
                   "$(FMT=%.1f calc "${run_s:-0} - $START_MS / 1000")" "$(stat_of COM1_overruns "$p.stats")"
               return ;;
        *) printf '%s' "$END"; return ;;
    esac
    if [ "$COUNTED" = 1 ]; then printf 'every byte counted'
    elif [ -n "$WAITING" ]; then printf '%s bytes still waiting' "$WAITING"
    else printf 'capture differs from what was sent at %s' "$DIFFER"
    fi
}

# 5a. A steady device at and just below the port's rate, one byte a write,
#     with busy processes beside it.
tty_steady() {
    local rate r p k notes l="$WORK/steady-list"
    start_busy "$BUSY"
    for rate in $STEADY_RATES; do
        k=0 notes=''
        rm -f "$l".*
        for ((r = 1; r <= STEADY_RUNS; r++)); do
            progress "kelvor tty $rate bytes/s, $STEADY_SECONDS s, $BUSY busy processes, run $r of $STEADY_RUNS"
            p="$WORK/steady-$rate-$r"
            kelvor_feed "$p" "$STEADY_SECONDS" 1000 headless --rate "$rate" --seed "$r"
            if [ "$END" = escape ] && [ "$COUNTED" = 1 ]; then k=$((k + 1)); else notes="$notes; run $r: $(describe_end "$p")"; fi
            collect "$l" "$p.stats" COM1_overruns COM1_forgiven_ms
            feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate"
            rm -f "$p.sent" "$p.cap"
        done
        figure "tty_steady $rate bytes/s, ended by Escape with every byte counted: $k of $STEADY_RUNS runs${notes} (goal: $STEADY_RUNS of $STEADY_RUNS)"
        figure "tty_steady $rate bytes/s, overruns: $(spread "$l.COM1_overruns" %d '') (goal: 0)"
        figure "tty_steady $rate bytes/s, forgiven: $(spread "$l.COM1_forgiven_ms" %.1f ms) (goal: for information)"
    done
    stop_busy
}

# 5b. A host that stops the program for 30 ms each second. The Escape comes
#     250 ms after the stream's end (as the machine's clock counts from the
#     program's start, a few milliseconds before the port is set up).
tty_stalls() {
    local r p k=0 notes='' l="$WORK/stalls-list"
    rm -f "$l".*
    for ((r = 1; r <= STALL_RUNS; r++)); do
        progress "kelvor tty 960 bytes/s, $STALL_SECONDS s, stopped 30 ms each second, run $r of $STALL_RUNS"
        p="$WORK/stalls-$r"
        kelvor_feed "$p" "$STALL_SECONDS" 250 headless --rate 960 --seed "$r" \
            --stall-pid-file "$p.pid" --stall-ms 30 --stall-every 1000
        if [ "$END" = escape ] && [ -n "$WAITING" ]; then
            k=$((k + 1))
            keep "$l.waiting" "$WAITING"
        else
            notes="$notes; run $r: $(describe_end "$p")"
        fi
        collect "$l" "$p.stats" COM1_forgiven_ms
        collect "$l" "$p.feed" stalls
        rm -f "$p.sent" "$p.cap"
    done
    figure "tty_stalls 960 bytes/s, $STALL_SECONDS s, 30 ms stop each second: ended by Escape, no byte lost or changed: $k of $STALL_RUNS runs${notes} (goal: $STALL_RUNS of $STALL_RUNS)"
    figure "tty_stalls, characters still waiting 250 ms after the stream's end: $(spread "$l.waiting" %d '') (goal: a few)"
    figure "tty_stalls, forgiven: $(spread "$l.COM1_forgiven_ms" %.1f ms); stops: $(spread "$l.stalls" %d '') (goal: for information)"
}

# 5c. Fast USB devices: kelvor must count every byte with no overrun; orvane's
#     trial must read a fresh byte.
tty_fast() {
    local spec rate chunk r p k notes l="$WORK/fast-list"
    for spec in $FAST_RATES; do
        rate=${spec%%:*} chunk=${spec#*:}
        k=0 notes=''
        rm -f "$l".*
        for ((r = 1; r <= RUNS; r++)); do
            progress "kelvor tty $rate bytes/s in writes of $chunk, $FAST_SECONDS s, run $r of $RUNS"
            p="$WORK/fast-$rate-$r"
            kelvor_feed "$p" "$FAST_SECONDS" 1000 headless --rate "$rate" --chunk "$chunk" --seed "$r"
            if [ "$END" = escape ] && [ "$COUNTED" = 1 ] && [ "$(stat_of COM1_overruns "$p.stats")" = 0 ]; then
                k=$((k + 1))
            else
                notes="$notes; run $r: $(describe_end "$p")"
            fi
            feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
            collect "$l" "$p.stats" COM1_overruns
            keep "$l.share" "$(FMT=%.1f calc "$CAPTURED * 100 / ($SENT > 0 ? $SENT : 1)")"
            rm -f "$p.sent" "$p.cap"
        done
        figure "tty_fast $rate bytes/s ($chunk-byte writes), $FAST_SECONDS s, every byte counted and no overrun: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
        figure "tty_fast $rate bytes/s, overruns: $(spread "$l.COM1_overruns" %d '') (goal: 0)"
        figure "tty_fast $rate bytes/s, share of the bytes sent that the port delivered: $(spread "$l.share" %.1f %) (goal: 100 %)"
    done
    tty_fresh
}

# The age of the byte an orvane trial reads from a 44 kB/s device that sends
# 0x00 and 0xFF in blocks of 2 s: after each switch, the time until a trial
# first reads the new value (an upper bound of the trial's byte age, one trial
# period of 1 ms coarse). The trace counts from the machine's start; it is put
# on the feeder's clock by the moment the port was set raw (the trace's "port"
# line, the feeder's 100-us looks at the pty).
FRESH_BLOCK_MS=2000
tty_fresh() {
    local r p trials ages="$WORK/fresh-ages" notes='' n
    : >"$ages"
    trials=$(FMT=%.0f calc "($FRESH_SECONDS - 1.5) * 900")
    for ((r = 1; r <= RUNS; r++)); do
        progress "orvane tty 44000 bytes/s in writes of 64, blocks of 0x00 and 0xFF, $FRESH_SECONDS s, run $r of $RUNS"
        p="$WORK/fresh-$r"
        feed_run $((FRESH_SECONDS + 60)) "$p" --rate 44000 --chunk 64 --seconds "$FRESH_SECONDS" --delay 500 \
            --switch "$FRESH_BLOCK_MS" --hold 10000 -- \
            PC_DISPLAY=headless PC_TRACE="$p.trace" PC_KEYS='enter@1000, x@wait' -- "$BUILD_DIR/orvane" 1 "$trials" 1
        if [ "$RC" != 0 ]; then
            notes="$notes; run $r: exit $RC ($(tail -n1 "$p.err"))"
            continue
        fi
        n=$(awk '
            function hex(s,   i, v) { v = 0; s = tolower(substr(s, 3)); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
            FNR == 1 { file++ }
            file == 1 && $1 == "raw" { offset_ns = ($2 + $3) / 2 }
            file == 1 && $1 == "switch" { ns++; st[ns] = $4; sv[ns] = $3 }
            file == 2 && $2 == "port" && $3 == "COM1" && !port { port = $1 * 1000 }
            file == 2 && $2 == "in" && $3 == "0x3F8" { nt++; tt[nt] = $1 * 1000; tv[nt] = hex($4) }
            END {
                off = offset_ns - port
                j = 1; found = 0
                for (i = 2; i <= ns; i++) {
                    # switches inside the trials only, with a trial after the next one
                    if (st[i] + 0 < tt[1] + off || (i < ns ? st[i + 1] : st[i] + 2e9) > tt[nt] + off) continue
                    while (j <= nt && tt[j] + off < st[i]) j++
                    for (k = j; k <= nt && tv[k] != sv[i]; k++) ;
                    if (k > nt) continue
                    printf "%.3f\n", (tt[k] + off - st[i]) / 1e6 >> "'"$ages"'"
                    found++
                }
                print found + 0
            }' "$p.log" "$p.trace")
        [ "$n" -gt 0 ] || notes="$notes; run $r: no switch during the trials"
        feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
        rm -f "$p.trace" "$p.sent" "$p.cap"
    done
    local m mx cnt
    read -r m mx cnt < <(sort -g "$ages" | awk '{ v[NR] = $1 } END {
        if (NR) print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], NR; else print "none none 0" }')
    if [ "$cnt" != 0 ]; then m=$(FMT=%.1f calc "$m") mx=$(FMT=%.1f calc "$mx"); fi
    figure "tty_fast orvane 44000 bytes/s, trial byte age after a switch: median $m ms, max $mx ms over $cnt switches in $RUNS runs${notes} (goal: <= 20 ms)"
}

# 5d. kelvor's processor use at 9600 baud from a tty, in a window.
tty_cpu() {
    local r p k=0 notes='' l="$WORK/cpu-list"
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        progress "kelvor tty 960 bytes/s in a window, $CPU_SECONDS s, run $r of $RUNS"
        p="$WORK/cpu-$r"
        kelvor_feed "$p" "$CPU_SECONDS" 1000 window --rate 960 --seed "$r"
        if [ "$END" = escape ] && [ "$COUNTED" = 1 ]; then k=$((k + 1)); else notes="$notes; run $r: $(describe_end "$p")"; fi
        keep "$l.cpu" "$(cpu_use "$p")"
        rm -f "$p.sent" "$p.cap"
    done
    figure "tty_cpu kelvor 960 bytes/s from a tty in a window, CPU use: $(spread "$l.cpu" %.2f '% of one core') (goal: < 3 %)"
    figure "tty_cpu, ended by Escape with every byte counted: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
}

# ---------------------------------------------------------------------------
# 5. How soon SIGTERM ends kelvor at the highest simulated rate, with a
#    trace, a capture and the figures to write, waiting for a key and in the
#    histogram.
signal() {
    local what keys p pid t0 t1 status
    for what in waiting histogram; do
        keys='a@600000'
        [ "$what" = histogram ] && keys='esc'
        p="$WORK/signal-$what"
        progress "SIGTERM at 10000000 baud, kelvor $what"
        PC_COM1=sim:seed=1,baud=10000000 PC_DISPLAY=headless PC_KEYS="$keys" PC_TRACE="$p.trace" \
            PC_CAPTURE="$p.capture" PC_STATS="$p.stats" "$BUILD_DIR/kelvor" 1 </dev/null >"$p.out" 2>"$p.err" &
        pid=$!
        sleep 2
        t0=$(date +%s%N)
        kill -TERM "$pid" 2>/dev/null || true
        status=0
        wait "$pid" || status=$?
        t1=$(date +%s%N)
        figure "SIGTERM at 10000000 baud, kelvor $what: ended in $(( (t1 - t0) / 1000000 )) ms, exit $status" \
            "(goal: under 100 ms, exit 143; 0 when the histogram overran first)"
    done
}

wanted() { [[ " ${BENCH_ONLY:-firstrun pacing headroom soak rates signal tty_steady tty_stalls tty_fast tty_cpu} " == *" $1 "* ]]; }

if wanted firstrun; then firstrun; fi
start_xvfb
if wanted pacing; then pacing; fi
if wanted headroom; then headroom_all; fi
if wanted soak; then soak; fi
if wanted rates; then
    rates headless
    rates window
fi
if wanted signal; then signal; fi
if wanted tty_steady; then tty_steady; fi
if wanted tty_stalls; then tty_stalls; fi
if wanted tty_fast; then tty_fast; fi
if wanted tty_cpu; then tty_cpu; fi
