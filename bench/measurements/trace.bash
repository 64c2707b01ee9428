# trace: what a trace costs in each form. kelvor's histogram, headless, fed
# through a pty at each rate and by a fast simulated source, traced exactly
# and compactly: the trace's size and growth per second of the run, and
# whether the run went as an untraced one does (every byte counted, no
# overrun; the trace must not change the run it records).
#   BENCH_TRACE_SECONDS    length of each run's stream (10; quick 3)
#   BENCH_TRACE_RATES      RATE:WRITE_SIZE[:IDLE_MS] in bytes/s, bytes and the
#                          milliseconds the histogram polls an idle line after
#                          the stream (1000), blank separated
#                          ("960:1 44000:64 1000000:4096 960:1:8000"; the feeder
#                          hangs up 10 s after the stream, so IDLE_MS stays below that)
#   BENCH_TRACE_SIM_BAUDS  simulated sources' rates, in baud ("1000000")
TRACE_SECONDS=$(knob BENCH_TRACE_SECONDS 10 3)
TRACE_RATES=$(knob BENCH_TRACE_RATES "960:1 44000:64 1000000:4096 960:1:8000" "44000:64 960:1:5000")
TRACE_SIM_BAUDS=$(knob BENCH_TRACE_SIM_BAUDS 1000000)
TRACE_LIST="$WORK/trace-list"

# trace_run_size PREFIX: the run's trace size and growth, kept for its figures.
trace_run_size() {
    local run_s bytes
    run_s=$(stat_of run_seconds "$1.stats")
    bytes=$(stat -c %s "$1.trace" 2>/dev/null || echo 0)
    keep "$TRACE_LIST.mb" "$(FMT=%.3f calc "$bytes / 1e6")"
    keep "$TRACE_LIST.rate" "$(FMT=%.3f calc "$bytes / 1e6 / (${run_s:-0} > 0 ? $run_s : 1)")"
    rm -f "$1.trace"
}

# trace_figures WHAT FORM KEPT NOTES GOAL: one form's figures; after the
# compact form's, its size against the exact form's (TRACE_EXACT_MB).
TRACE_EXACT_MB=
trace_figures() {
    local what=$1 form=$2 k=$3 notes=$4 goal=$5
    figure "trace $what, $form form: size $(spread "$TRACE_LIST.mb" %.3f MB)"
    figure "trace $what, $form form, growth: $(spread "$TRACE_LIST.rate" %.3f MB/s)"
    figure "trace $what, $form form, $goal: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
    if [ "$form" = exact ]; then
        TRACE_EXACT_MB=$(median <"$TRACE_LIST.mb")
    elif [ -n "$TRACE_EXACT_MB" ]; then
        figure "trace $what, compact size against exact (medians): $(FMT=%.4f calc "$(median <"$TRACE_LIST.mb") / ($TRACE_EXACT_MB > 0 ? $TRACE_EXACT_MB : 1)")"
    fi
    rm -f "$TRACE_LIST".*
}

measure_trace() {
    local spec rate chunk idle baud what form r p k notes esc run_s
    rm -f "$TRACE_LIST".*
    for spec in $TRACE_RATES; do
        IFS=: read -r rate chunk idle <<<"$spec"
        idle=${idle:-1000}
        what="$rate bytes/s ($chunk-byte writes), $TRACE_SECONDS s, then an idle line for $idle ms"
        for form in exact compact; do
            k=0 notes=''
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
                trace_run_size "$p"
                rm -f "$p.sent" "$p.cap"
            done
            trace_figures "$what" "$form" "$k" "$notes" "every byte counted and no overrun"
        done
    done
    # A simulated source at its port's rate: the histogram's status reads
    # between two characters are a run each. Beside the two forms, the same
    # runs untraced: how often they end by the Escape on this machine.
    esc=$((TRACE_SECONDS * 1000))
    for baud in $TRACE_SIM_BAUDS; do
        what="simulated source at $baud baud, the histogram for $TRACE_SECONDS s"
        for form in untraced exact compact; do
            k=0 notes=''
            for ((r = 1; r <= RUNS; r++)); do
                progress "kelvor $what, $form, run $r of $RUNS"
                p="$WORK/trace-sim-$baud-$form-$r"
                local traced=(PC_TRACE="$p.trace" PC_TRACE_FORM="$form")
                [ "$form" = untraced ] && traced=()
                run $((TRACE_SECONDS + 60)) "$p" PC_DISPLAY=headless PC_COM1="sim:seed=$r,baud=$baud" \
                    "${traced[@]}" PC_STATS="$p.stats" PC_KEYS="esc, esc@$esc" -- "$BUILD_DIR/kelvor" 1
                run_s=$(stat_of run_seconds "$p.stats")
                if [ "$RC" = 0 ] && holds "${run_s:-0} * 1000 >= $esc"; then
                    k=$((k + 1))
                elif [ "$RC" = 0 ]; then
                    notes="$notes; run $r: histogram ended by a line error after $(FMT=%.1f calc "${run_s:-0}") s"
                else
                    notes="$notes; run $r: exit $RC ($(tail -n1 "$p.err" 2>/dev/null))"
                fi
                [ "$form" = untraced ] || trace_run_size "$p"
            done
            if [ "$form" = untraced ]; then
                figure "trace $what, untraced, the histogram ended by its Escape: $k of $RUNS runs${notes}"
                continue
            fi
            trace_figures "$what" "$form" "$k" "$notes" "the histogram ended by its Escape"
        done
    done
}
