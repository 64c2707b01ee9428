#!/usr/bin/env bash
# The benchmarks of the two programs on the stand-in PC: orvane's pacing and
# headroom, kelvor's long run and highest line rate. Prints one figure a line,
# "name: value unit (goal)", on stdout; progress goes to stderr.
#
# usage: bench/run.sh BUILD_DIR
# BENCH_QUICK=1 makes every run short, for trying the script out. Durations and
# sizes can also be set one by one: BENCH_PACING_TRIALS, BENCH_SOAK_SECONDS,
# BENCH_RATE_SECONDS, BENCH_RATES (baud, blank separated), BENCH_RATE_TRIES,
# BENCH_HEADROOM_TRIALS. BENCH_ONLY picks some of the measurements: any of
# "firstrun pacing headroom soak rates signal".
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD_DIR=$(cd "$1" && pwd)
export BUILD_DIR
for program in kelvor orvane; do
    [ -x "$BUILD_DIR/$program" ] || { echo "$0: $BUILD_DIR/$program is not built" >&2; exit 2; }
done

# The Xvfb start-up, WORK and the clean-up at exit are shared with the window tests.
# shellcheck source=../tests/window/xvfb_lib.bash
source "$(dirname "$0")/../tests/window/xvfb_lib.bash"

if [ "${BENCH_QUICK:-0}" = 1 ]; then
    : "${BENCH_PACING_TRIALS:=30}" "${BENCH_SOAK_SECONDS:=20}" "${BENCH_RATE_SECONDS:=2}"
fi
PACING_TRIALS=${BENCH_PACING_TRIALS:-300}
SOAK_SECONDS=${BENCH_SOAK_SECONDS:-600}
RATE_SECONDS=${BENCH_RATE_SECONDS:-10}
RATES=${BENCH_RATES:-9600 115200 1000000 2000000 3000000 5000000 10000000}
HEADROOM_TRIALS=${BENCH_HEADROOM_TRIALS:-1000000}
RATE_TRIES=${BENCH_RATE_TRIES:-3}
HEADROOM_REPEATS=3

progress() { echo "bench: $*" >&2; }
figure() { echo "$*"; }

# stat_of NAME FILE: the value of one "name value" line of PC_STATS, empty if missing.
stat_of() { awk -v n="$1" '$1 == n { print $2; exit }' "$2" 2>/dev/null || true; }

# calc EXPR: floating-point arithmetic (awk), printed with the format in FMT.
calc() { awk "BEGIN { printf \"${FMT:-%.3f}\", $1 }"; }
# holds CONDITION: true if the floating-point comparison holds.
holds() { awk "BEGIN { exit !($1) }"; }

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# run LIMIT_S OUT_PREFIX ENV... -- PROGRAM ARGS...: runs one program with the
# PC settings given, stdin from /dev/null, its stdout and stderr to
# OUT_PREFIX.out/.err, its wall, user and system seconds to OUT_PREFIX.time.
# Ends it after LIMIT_S seconds so that nothing hangs. Sets RC.
run() {
    local limit=$1 prefix=$2
    shift 2
    local env_args=()
    while [ "$1" != -- ]; do env_args+=("$1"); shift; done
    shift
    local TIMEFORMAT='%R %U %S'
    RC=0
    { time timeout --foreground -k 5 "$limit" env "${env_args[@]}" "$@" \
        </dev/null >"$prefix.out" 2>"$prefix.err"; } 2>"$prefix.time" || RC=$?
}

# ---------------------------------------------------------------------------
# 1. orvane's pacing in a window: the period of its trials, and how soon a
#    trial's change reaches the screen.
pacing() {
    local p="$WORK/pacing"
    progress "orvane pacing, $PACING_TRIALS trials of 100 ms in a window"
    run $((PACING_TRIALS / 10 + 60)) "$p" PC_DISPLAY=window PC_COM1=sim PC_TRACE="$p.trace" \
        PC_STATS="$p.stats" PC_KEYS='enter@1000, x@wait' -- "$BUILD_DIR/orvane" 1 "$PACING_TRIALS" 100
    if [ "$RC" != 0 ]; then
        figure "orvane pacing: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 0)"
        return
    fi
    # Trace times are in microseconds; one "delay 100" per trial.
    local periods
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
    local trials mean max
    read -r trials mean max <<<"$periods"
    figure "orvane pacing, trials traced: $trials (goal: $PACING_TRIALS)"
    figure "orvane pacing, mean trial period: $(FMT=%.4f calc "$mean") ms (goal: 100 ms)"
    figure "orvane pacing, deviation of the mean period: $(FMT=%+.4f calc "($mean - 100)")" \
        "ms = $(FMT=%+.3f calc "($mean - 100) * 100 / 100")" "% (goal: within ±0.2 %)"
    figure "orvane pacing, largest single period: $max ms (goal: close to 100 ms)"
    local latency hz
    latency=$(stat_of max_frame_latency_ms "$p.stats")
    hz=$(stat_of refresh_hz "$p.stats")
    if [ -n "$hz" ] && holds "$hz > 0"; then
        figure "orvane pacing, largest change-to-screen latency: $latency ms" \
            "(goal: within one frame, $(calc "1000 / $hz") ms at $hz Hz)"
    else
        figure "orvane pacing, largest change-to-screen latency: $latency ms (goal: within one frame; no refresh rate known)"
    fi
    figure "orvane pacing, frames presented: $(stat_of frames "$p.stats") (goal: for information)"
}

# ---------------------------------------------------------------------------
# 2. orvane's headroom: trials per second with no pause between trials. The
#    same run with a single trial gives the fixed cost (settling of the port,
#    graphics start-up, the report and the end), which is taken off; no trace,
#    as it would cost time of its own. The median of a few runs of each.
#
# headroom NAME DISPLAY [PREFIX_COMMAND...]: prints the rate, sets RATE.
headroom() {
    local name=$1 display=$2
    shift 2
    local p="$WORK/headroom-$display" i n
    local -A seconds=()
    RATE=
    for n in 1 "$HEADROOM_TRIALS"; do
        : >"$p.$n.list"
        for ((i = 0; i < HEADROOM_REPEATS; i++)); do
            rm -f "$p.stats"
            run 120 "$p" PC_DISPLAY="$display" PC_COM1=sim PC_STATS="$p.stats" \
                PC_KEYS='enter@100, x@wait' -- "$@" "$BUILD_DIR/orvane" 1 "$n" 0
            if [ "$RC" != 0 ]; then
                figure "orvane headroom $name: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 0)"
                return
            fi
            stat_of run_seconds "$p.stats" >>"$p.$n.list"
        done
        seconds[$n]=$(median <"$p.$n.list")
    done
    local trials_time
    trials_time=$(calc "${seconds[$HEADROOM_TRIALS]} - ${seconds[1]}")
    RATE=$(FMT=%.0f calc "($HEADROOM_TRIALS - 1) / $trials_time")
    figure "orvane headroom $name, fixed cost of a run (1 trial): $(calc "${seconds[1]}") s (goal: for information)"
    figure "orvane headroom $name, time of $HEADROOM_TRIALS trials: $trials_time s (goal: for information)"
}

headroom_all() {
    local headless=
    progress "orvane headroom, $HEADROOM_TRIALS trials, headless"
    headroom headless headless
    if [ -n "$RATE" ]; then
        headless=$RATE
        figure "orvane headroom headless, trials per second: $RATE /s (goal: > 1000000 /s)"
    fi
    if command -v taskset >/dev/null; then
        progress "orvane headroom, $HEADROOM_TRIALS trials, headless on one core"
        headroom "headless on one core" headless taskset -c 0
        [ -n "$RATE" ] && figure "orvane headroom headless on one core, trials per second: $RATE /s (goal: > 1000000 /s)"
    fi
    progress "orvane headroom, $HEADROOM_TRIALS trials, in a window"
    headroom window window
    if [ -n "$RATE" ]; then
        local goal="1/10 of headless"
        [ -n "$headless" ] && goal="$goal, $(FMT=%.0f calc "$headless / 10") /s"
        figure "orvane headroom window, trials per second: $RATE /s (goal: >= $goal)"
    fi
}

# ---------------------------------------------------------------------------
# 3. kelvor's long run in a window at 9600 baud: it must reach the scripted
#    Ctrl-C (a serial overrun in the histogram would end it earlier with 0),
#    using little of the processor.
soak() {
    local p="$WORK/soak" end_ms=$((500 + SOAK_SECONDS * 1000))
    progress "kelvor soak, $SOAK_SECONDS s in a window at 9600 baud"
    run $((SOAK_SECONDS + 60)) "$p" PC_DISPLAY=window PC_COM1=sim PC_STATS="$p.stats" \
        PC_KEYS="esc@500, ctrl-c@$end_ms" -- "$BUILD_DIR/kelvor" 1
    local run_s wall user sys
    run_s=$(stat_of run_seconds "$p.stats")
    read -r wall user sys <"$p.time"
    case "$RC" in
        130)
            figure "kelvor soak, end: scripted Ctrl-C after $(FMT=%.1f calc "$run_s") s, exit 130 (goal: exit 130 at $(FMT=%.1f calc "$end_ms / 1000") s)"
            figure "kelvor soak, overruns in the histogram: 0 (goal: 0)"
            ;;
        0)
            figure "kelvor soak, end: overrun in the histogram after $(FMT=%.1f calc "$run_s - 0.5") s, exit 0 (goal: exit 130 at $(FMT=%.1f calc "$end_ms / 1000") s)"
            figure "kelvor soak, overruns in the histogram: at least 1 (goal: 0)"
            ;;
        *)
            figure "kelvor soak, end: exit $RC ($(tail -n1 "$p.err")) (goal: exit 130)"
            ;;
    esac
    figure "kelvor soak, CPU use: $(FMT=%.2f calc "($user + $sys) * 100 / $wall") % of one core" \
        "(user $user s + system $sys s in $wall s) (goal: < 5 %)"
    [ -n "$run_s" ] && figure "kelvor soak, bytes delivered: $(FMT=%.0f calc "$(stat_of COM1_received "$p.stats") / $run_s") bytes/s (goal: 960 bytes/s)"
    [ -n "$run_s" ] && figure "kelvor soak, frames presented: $(stat_of frames "$p.stats"), largest latency $(stat_of max_frame_latency_ms "$p.stats") ms (goal: for information)"
}

# ---------------------------------------------------------------------------
# 4. kelvor's highest line rate, headless and in a window. At entry the
#    program reads the status twice with a byte waiting, so a fast line can
#    overrun there by chance: a rate counts as kept up if any of a few tries
#    reaches the scripted end.
#
# rates DISPLAY
rates() {
    local display=$1 rate try p end_ms=$((500 + RATE_SECONDS * 1000))
    local highest='' best best_run kept verdict run_s name
    for rate in $RATES; do
        progress "kelvor at $rate baud, $display, $RATE_SECONDS s"
        best='' best_run=-1 kept='' verdict=''
        for ((try = 1; try <= RATE_TRIES; try++)); do
            p="$WORK/rate-$display-$rate-$try"
            run $((RATE_SECONDS + 60)) "$p" PC_DISPLAY="$display" PC_COM1="sim:seed=1,baud=$rate" \
                PC_STATS="$p.stats" PC_KEYS="esc@500, ctrl-c@$end_ms" -- "$BUILD_DIR/kelvor" 1
            run_s=$(stat_of run_seconds "$p.stats")
            run_s=${run_s:-0}
            if [ "$RC" = 130 ]; then
                kept=1 best=$p best_run=$run_s
                if [ -z "$highest" ] || [ "$rate" -gt "$highest" ]; then highest=$rate; fi
                verdict="kept up (try $try of $RATE_TRIES)"
                break
            fi
            # Of tries that all overran, the one that ran longest is reported.
            holds "$run_s > $best_run" && best=$p best_run=$run_s
            [ "$RC" = 0 ] || verdict="failed, exit $RC ($(tail -n1 "$p.err")); "
        done
        [ -n "$kept" ] || verdict="${verdict}overrun after $(FMT=%.3f calc "$best_run - 0.5") s of histogram at best, $RATE_TRIES tries"
        name="kelvor $display $rate baud"
        figure "$name, result: $verdict (goal: kept up)"
        if [ -s "$best.stats" ] && holds "$best_run > 0"; then
            figure "$name, bytes delivered: $(FMT=%.0f calc "$(stat_of COM1_received "$best.stats") / $best_run") bytes/s" \
                "(goal: the line's $(FMT=%.0f calc "$rate / 10") bytes/s)"
            figure "$name, forgiven: $(stat_of COM1_forgiven_ms "$best.stats") ms," \
                "largest gap between looks: $(stat_of COM1_largest_gap_ms "$best.stats") ms (goal: for information)"
        fi
    done
    figure "kelvor $display, highest rate kept up: ${highest:-none} baud (goal: 10000000 baud in a window)"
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

wanted() { [[ " ${BENCH_ONLY:-firstrun pacing headroom soak rates signal} " == *" $1 "* ]]; }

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
