# tty_steady: a steady device at and just below the port's rate, one byte a
# write, with busy processes beside it.
#   BENCH_BUSY                busy processes beside it (12)
#   BENCH_TTY_STEADY_RUNS     runs per rate (10; quick 3)
#   BENCH_TTY_STEADY_SECONDS  length of each run (30; quick 10)
#   BENCH_TTY_STEADY_RATES    the rates, in bytes/s, blank separated ("909 960")
BUSY=$(knob BENCH_BUSY 12)
STEADY_RUNS=$(knob BENCH_TTY_STEADY_RUNS 10 3)
STEADY_SECONDS=$(knob BENCH_TTY_STEADY_SECONDS 30 10)
STEADY_RATES=$(knob BENCH_TTY_STEADY_RATES "909 960")

measure_tty_steady() {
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
