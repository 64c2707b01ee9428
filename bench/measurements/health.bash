# health: what the source's health tests cost at 1 MB/s. orvane, headless,
# paced trials of 100 ms on a simulated source of 1 MB/s (10000000 baud):
# between trials the port takes in the line's characters as they come, each
# one tested, so the run's processor use is the machine's work on a stream
# of 1 MB/s. The same runs with PC_HEALTH=off, in turns with them, side by
# side, and the difference within each pair of runs made one after the
# other (less of the load of the machine in it than in the two medians).
# Then the tests alone (health_cost): processor time a character, with
# every test and with the characters' two alone; and their false alarms on
# the system's entropy at a loose setting (health_false_alarms).
#   BENCH_HEALTH_SECONDS  length of each run (20; quick 5)
#   BENCH_HEALTH_MB       megabytes of entropy for the false alarms (256; quick 16)
HEALTH_SECONDS=$(knob BENCH_HEALTH_SECONDS 20 5)
HEALTH_MB=$(knob BENCH_HEALTH_MB 256 16)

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
        figure "health tests alone: $(stat_of ns_per_character "$WORK/health-cost") ns a character, $(stat_of core_percent_at_1MBps "$WORK/health-cost") % of one core at 1 MB/s (the characters' two tests alone: $(stat_of bytes_only_ns_per_character "$WORK/health-cost") ns, $(stat_of bytes_only_core_percent_at_1MBps "$WORK/health-cost") %); $(stat_of alarms "$WORK/health-cost") alarms in $(stat_of characters "$WORK/health-cost") random characters (goal: under 0.5 % of a core, no alarm)"
    else
        figure "health tests alone: $BUILD_DIR/health_cost is not built (goal: a figure)"
    fi
    if [ -x "$BUILD_DIR/health_false_alarms" ]; then
        progress "the health tests' false alarms on $HEALTH_MB MB of system entropy, alpha 2^-12"
        local f="$WORK/health-false"
        "$BUILD_DIR/health_false_alarms" "$HEALTH_MB" 12 >"$f"
        local t parts=''
        for t in byte_rct byte_apt bit_rct bit_apt; do
            parts="$parts${parts:+; }$t $(stat_of "$t" "$f") (expected $(stat_of "expected_$t" "$f"))"
        done
        figure "health false alarms at alpha 2^-12 in $(stat_of characters "$f") characters of system entropy: $parts; balance at alpha 2^-6 in runs of $(stat_of balance_run_length "$f"): $(stat_of balance_bit_runs_alarmed "$f") of $(FMT=%.0f calc "8 * $(stat_of balance_runs "$f")") bit-runs (at most $(stat_of balance_bit_runs_at_most "$f")) (goal: each near its expected count, the balance under its bound)"
    fi
}
