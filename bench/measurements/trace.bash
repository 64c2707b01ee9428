# trace: what a trace of a tty costs in each form. kelvor's histogram,
# headless, fed through a pty at each rate, traced exactly and compactly:
# the trace's size and growth per second of the run, and whether every byte
# was still counted with no overrun (the trace must not change the run it
# records).
#   BENCH_TRACE_SECONDS  length of each run's stream (10; quick 3)
#   BENCH_TRACE_RATES    RATE:WRITE_SIZE[:IDLE_MS] in bytes/s, bytes and the
#                        milliseconds the histogram polls an idle line after
#                        the stream (1000), blank separated
#                        ("960:1 44000:64 1000000:4096 960:1:8000"; the feeder hangs up
#                        10 s after the stream, so IDLE_MS stays below that)
TRACE_SECONDS=$(knob BENCH_TRACE_SECONDS 10 3)
TRACE_RATES=$(knob BENCH_TRACE_RATES "960:1 44000:64 1000000:4096 960:1:8000" "44000:64 960:1:5000")

measure_trace() {
    local spec rate chunk idle what form r p k notes run_s bytes l="$WORK/trace-list" exact_mb
    for spec in $TRACE_RATES; do
        IFS=: read -r rate chunk idle <<<"$spec"
        idle=${idle:-1000}
        what="$rate bytes/s ($chunk-byte writes), $TRACE_SECONDS s, then an idle line for $idle ms"
        exact_mb=''
        for form in exact compact; do
            k=0 notes=''
            rm -f "$l".*
            for ((r = 1; r <= RUNS; r++)); do
                progress "kelvor tty $what, $form trace, run $r of $RUNS"
                p="$WORK/trace-$rate-$idle-$form-$r"
                export PC_TRACE="$p.trace" PC_TRACE_FORM="$form"
                kelvor_feed "$p" "$TRACE_SECONDS" "$idle" headless --rate "$rate" --chunk "$chunk" --seed "$r"
                unset PC_TRACE PC_TRACE_FORM
                if [ "$END" = escape ] && [ "$COUNTED" = 1 ] && [ "$(stat_of COM1_overruns "$p.stats")" = 0 ]; then
                    k=$((k + 1))
                else
                    notes="$notes; run $r: $(describe_end "$p")"
                fi
                run_s=$(stat_of run_seconds "$p.stats")
                bytes=$(stat -c %s "$p.trace" 2>/dev/null || echo 0)
                keep "$l.mb" "$(FMT=%.3f calc "$bytes / 1e6")"
                keep "$l.rate" "$(FMT=%.3f calc "$bytes / 1e6 / (${run_s:-0} > 0 ? $run_s : 1)")"
                rm -f "$p.trace" "$p.sent" "$p.cap"
            done
            figure "trace $what, $form form: size $(spread "$l.mb" %.3f MB)"
            figure "trace $what, $form form, growth: $(spread "$l.rate" %.3f MB/s)"
            figure "trace $what, $form form, every byte counted and no overrun: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
            if [ "$form" = exact ]; then
                exact_mb=$(median <"$l.mb")
            elif [ -n "$exact_mb" ]; then
                figure "trace $what, compact size against exact (medians): $(FMT=%.4f calc "$(median <"$l.mb") / ($exact_mb > 0 ? $exact_mb : 1)")"
            fi
        done
    done
}
