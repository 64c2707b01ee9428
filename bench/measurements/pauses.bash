# pauses: how exactly orvane's pause between trials is kept, headless on a
# silent line, for pauses of 10, 50 and 200 ms. A traced run gives each
# trial's period (from one "delay" to the next) with its spread, and how long
# after its deadline each pause ended (the delay's own lateness: from the
# deadline to the trial's port read that follows it). The trace costs a few
# microseconds a trial of its own, so the mean period comes from untraced
# runs too: the run's time less that of a one-trial run, per trial.
#   BENCH_PAUSES_TRIALS  trials of each run (1000; quick 100)
#   BENCH_PAUSES_MS      the pauses measured ("10 50 200")
PAUSES_TRIALS=$(knob BENCH_PAUSES_TRIALS 1000 100)
PAUSES_MS=$(knob BENCH_PAUSES_MS "10 50 200")

# pauses_run PREFIX TRIALS MS [SETTING...]: one orvane run; a silent line ends it with 66.
pauses_run() {
    local p=$1 trials=$2 ms=$3
    shift 3
    rm -f "$p.stats"
    run $((trials * ms / 1000 + 60)) "$p" PC_DISPLAY=headless PC_COM1=silent PC_STATS="$p.stats" \
        PC_KEYS='enter@100, x@wait' "$@" -- "$BUILD_DIR/orvane" 1 "$trials" "$ms"
    [ "$RC" = 0 ] || [ "$RC" = 66 ]
}

measure_pauses() {
    local p="$WORK/pauses" ms figures lateness one many goal n mean dev sd min max late50 late99 latemax
    for ms in $PAUSES_MS; do
        goal=$(FMT=%.4f calc "$ms * 0.0005")
        progress "pauses of $ms ms: $PAUSES_TRIALS trials traced"
        rm -f "$p.trace"
        if ! pauses_run "$p" "$PAUSES_TRIALS" "$ms" PC_TRACE="$p.trace"; then
            figure "pause $ms ms: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 66)"
            continue
        fi
        # Trace times are in microseconds.
        figures=$(awk -v ms="$ms" '
            $2 == "delay" && $3 == ms {
                if (n++) { d = ($1 - last) / 1000; s += d; ss += d * d
                           if (d > max) max = d; if (n == 2 || d < min) min = d }
                last = $1; next }
            END {
                m = s / (n - 1); v = ss / (n - 1) - m * m
                printf "%d %.4f %+.3f %.4f %.4f %.4f\n", n - 1, m, (m - ms) * 100 / ms,
                    (v > 0 ? sqrt(v) : 0), min, max }' "$p.trace")
        lateness=$(awk -v ms="$ms" '
            $2 == "delay" && $3 == ms { open = $1; next }
            open != "" { print $1 - open - ms * 1000; open = "" }' "$p.trace" | sort -g |
            awk '{ v[NR] = $1 } END { printf "%.1f %.1f %.1f\n", v[int(NR / 2) + 1], v[int(NR * 0.99) + 1], v[NR] }')
        read -r late50 late99 latemax <<<"$lateness"
        read -r n mean dev sd min max <<<"$figures"
        figure "pause $ms ms, traced: mean period $mean ms ($dev %) of $n, spread: sd $sd ms, min $min, max $max ms (goal: mean within ±0.05 %, $goal ms)"
        figure "pause $ms ms, the delay's end after its deadline: median $late50 us, 99th percentile $late99 us, largest $latemax us (goal: for information)"
        progress "pauses of $ms ms: $PAUSES_TRIALS trials untraced, and one"
        if pauses_run "$p" 1 "$ms" && one=$(stat_of run_seconds "$p.stats") &&
            pauses_run "$p" "$PAUSES_TRIALS" "$ms" && many=$(stat_of run_seconds "$p.stats"); then
            mean=$(FMT=%.4f calc "($many - $one) * 1000 / ($PAUSES_TRIALS - 1)")
            figure "pause $ms ms, untraced: mean period $mean ms ($(FMT=%+.3f calc "($mean - $ms) * 100 / $ms") %) (goal: within ±0.05 %)"
        else
            figure "pause $ms ms, untraced: failed, exit $RC ($(tail -n1 "$p.err")) (goal: exit 66)"
        fi
    done
}
