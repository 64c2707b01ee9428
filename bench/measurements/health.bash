# health: what the source's health tests cost at 1 MB/s. orvane, headless,
# paced trials of 100 ms on a simulated source of 1 MB/s (10000000 baud):
# between trials the port takes in the line's characters as they come, each
# one tested, so the run's processor use is the machine's work on a stream
# of 1 MB/s. The same runs with PC_HEALTH=off, in turns with them, side by
# side, and the difference within each pair of runs made one after the
# other (less of the load of the machine in it than in the two medians).
# Then the tests alone (health_cost): processor time a character.
#   BENCH_HEALTH_SECONDS  length of each run (20; quick 5)
HEALTH_SECONDS=$(knob BENCH_HEALTH_SECONDS 20 5)

measure_health() {
    local r p h setting run_s notes='' l="$WORK/health-list" all=0 cpu with_cpu
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        with_cpu=''
        for h in with without; do
            setting=8
            [ "$h" = without ] && setting=off
            progress "orvane at 1 MB/s headless, $h the health tests, $HEALTH_SECONDS s, run $r of $RUNS"
            p="$WORK/health-$h-$r"
            rm -f "$p.stats"
            run $((HEALTH_SECONDS + 60)) "$p" PC_DISPLAY=headless PC_COM1="sim:seed=$r,baud=10000000" \
                PC_HEALTH="$setting" PC_STATS="$p.stats" PC_KEYS='enter@100, x@wait' -- \
                "$BUILD_DIR/orvane" 1 $((HEALTH_SECONDS * 10)) 100
            if [ "$RC" != 0 ]; then
                notes="$notes; run $r $h: exit $RC ($(tail -n1 "$p.err"))"
                continue
            fi
            cpu=$(cpu_use "$p")
            keep "$l.$h.cpu" "$cpu"
            if [ "$h" = with ]; then with_cpu=$cpu; elif [ -n "$with_cpu" ]; then keep "$l.diff" "$(calc "$with_cpu - $cpu")"; fi
            run_s=$(stat_of run_seconds "$p.stats")
            keep "$l.$h.rate" "$(byte_rate "$p" "${run_s:-1}")"
            if [ "$h" = with ] && [ "$(stat_of COM1_health_tested "$p.stats")" = "$(stat_of COM1_received "$p.stats")" ]; then
                all=$((all + 1))
            fi
        done
    done
    local name="health orvane 1 MB/s headless"
    figure "$name, CPU use with the tests: $(spread "$l.with.cpu" %.2f '% of one core'); without: $(spread "$l.without.cpu" %.2f '% of one core')${notes} (goal: within a few tenths of a percent of a core)"
    if [ -s "$l.with.cpu" ] && [ -s "$l.without.cpu" ]; then
        figure "$name, difference of the medians: $(FMT=%+.2f calc "$(median <"$l.with.cpu") - $(median <"$l.without.cpu")") % of one core; within each pair of runs: $(spread "$l.diff" %+.2f '% of one core') (goal: a few tenths at most)"
    fi
    figure "$name, bytes delivered with the tests: $(spread "$l.with.rate" %.0f bytes/s); without: $(spread "$l.without.rate" %.0f bytes/s) (goal: 1000000 bytes/s)"
    figure "$name, every character delivered tested: $all of $RUNS runs (goal: $RUNS of $RUNS)"
    if [ -x "$BUILD_DIR/health_cost" ]; then
        progress "the health tests alone, 256 MB"
        "$BUILD_DIR/health_cost" >"$WORK/health-cost"
        figure "health tests alone: $(stat_of ns_per_character "$WORK/health-cost") ns a character, $(stat_of core_percent_at_1MBps "$WORK/health-cost") % of one core at 1 MB/s; $(stat_of alarms "$WORK/health-cost") alarms in $(stat_of characters "$WORK/health-cost") random characters (goal: a few tenths of a percent, no alarm)"
    else
        figure "health tests alone: $BUILD_DIR/health_cost is not built (goal: a figure)"
    fi
}
