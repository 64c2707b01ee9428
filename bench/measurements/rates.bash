# rates: kelvor's highest line rate, headless and in a window. A rate is
# kept in a run that reaches the scripted end. At entry the program reads the
# status twice with a byte waiting, so a fast line can overrun there; every
# run counts, and the figure says in how many the rate was kept.
#   BENCH_RATE_SECONDS  length of each run (10; quick 2)
#   BENCH_RATES         the rates tried, in baud, blank separated
#                       ("9600 115200 1000000 2000000 3000000 5000000 10000000")
RATE_SECONDS=$(knob BENCH_RATE_SECONDS 10 2)
RATES=$(knob BENCH_RATES "9600 115200 1000000 2000000 3000000 5000000 10000000")

# rates DISPLAY: the figures of each rate of RATES on that display, then the highest kept.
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

measure_rates() {
    need_xvfb
    rates headless
    rates window
}
