# headroom: orvane's trials per second with no pause between trials,
# headless, headless on one core and in a window. The same run with a single
# trial gives the fixed cost (settling of the port, graphics start-up, the
# report and the end), which is taken off (the median of its runs); no trace,
# as it would cost time of its own.
#   BENCH_HEADROOM_TRIALS  trials of the long run (1000000)
HEADROOM_TRIALS=$(knob BENCH_HEADROOM_TRIALS 1000000)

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

measure_headroom() {
    need_xvfb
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
