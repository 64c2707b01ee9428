# signal: how soon SIGTERM ends kelvor at the highest simulated rate, with a
# trace, a capture and the figures to write, waiting for a key and in the
# histogram.

measure_signal() {
    local what keys p pid t0 t1 status
    for what in waiting histogram; do
        keys='a@600000'
        [ "$what" = histogram ] && keys='esc'
        p="$WORK/signal-$what"
        progress "SIGTERM at 10000000 baud, kelvor $what"
        PC_COM1=sim:seed=1,baud=10000000 PC_DISPLAY=headless PC_KEYS="$keys" PC_TRACE="$p.trace" \
            PC_CAPTURE="$p.capture" PC_STATS="$p.stats" "$BUILD_DIR/kelvor" 1 </dev/null >"$p.out" 2>"$p.err" &
        pid=$!
        sleep 2
        t0=$(date +%s%N)
        kill -TERM "$pid" 2>/dev/null || true
        status=0
        wait "$pid" || status=$?
        t1=$(date +%s%N)
        figure "SIGTERM at 10000000 baud, kelvor $what: ended in $(( (t1 - t0) / 1000000 )) ms, exit $status" \
            "(goal: under 100 ms, exit 143; 0 when the histogram overran first)"
    done
}
