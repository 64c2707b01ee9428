# soak: kelvor's long run in a window at 9600 baud. It must reach the
# scripted Ctrl-C (a serial overrun in the histogram would end it earlier
# with 0), using little of the processor.
#   BENCH_SOAK_SECONDS  length of each run (600; quick 20)
SOAK_SECONDS=$(knob BENCH_SOAK_SECONDS 600 20)

measure_soak() {
    need_xvfb
    local p="$WORK/soak" end_ms=$((500 + SOAK_SECONDS * 1000)) r run_s reached=0 ends=''
    local l="$WORK/soak-list"
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        progress "kelvor soak, $SOAK_SECONDS s in a window at 9600 baud, run $r of $RUNS"
        rm -f "$p.stats"
        run $((SOAK_SECONDS + 60)) "$p" PC_DISPLAY=window PC_COM1=sim PC_STATS="$p.stats" \
            PC_KEYS="esc@500, ctrl-c@$end_ms" -- "$BUILD_DIR/kelvor" 1
        run_s=$(stat_of run_seconds "$p.stats")
        case "$RC" in
            130) reached=$((reached + 1)) ;;
            0) ends="$ends; run $r: overrun in the histogram after $(FMT=%.1f calc "${run_s:-0} - 0.5") s" ;;
            *) ends="$ends; run $r: exit $RC ($(tail -n1 "$p.err"))" ;;
        esac
        keep "$l.cpu" "$(cpu_use "$p")"
        if [ -n "$run_s" ]; then
            keep "$l.rate" "$(byte_rate "$p" "$run_s")"
            collect "$l" "$p.stats" frames max_frame_latency_ms
        fi
    done
    figure "kelvor soak, end: scripted Ctrl-C at $(FMT=%.1f calc "$end_ms / 1000") s reached in $reached of $RUNS runs${ends} (goal: $RUNS of $RUNS)"
    figure "kelvor soak, CPU use: $(spread "$l.cpu" %.2f '% of one core') (goal: < 5 %)"
    figure "kelvor soak, bytes delivered: $(spread "$l.rate" %.0f bytes/s) (goal: 960 bytes/s)"
    figure "kelvor soak, frames presented: $(spread "$l.frames" %d ''); largest latency $(spread "$l.max_frame_latency_ms" %.3f ms) (goal: for information)"
}
