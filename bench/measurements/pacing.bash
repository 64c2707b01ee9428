# pacing: orvane's pacing in a window, the period of its trials, and how soon
# a trial's change reaches the screen.
#   BENCH_PACING_TRIALS  trials of 100 ms in each run (300; quick 30)
PACING_TRIALS=$(knob BENCH_PACING_TRIALS 300 30)

measure_pacing() {
    need_xvfb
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
