# tty_stalls: a host that stops the program for 30 ms each second. The Escape
# comes 250 ms after the stream's end (as the machine's clock counts from the
# program's start, a few milliseconds before the port is set up).
#   BENCH_TTY_STALL_SECONDS  length of each run (600; quick 30)
#   BENCH_TTY_STALL_RUNS     runs (BENCH_RUNS; quick 1)
STALL_SECONDS=$(knob BENCH_TTY_STALL_SECONDS 600 30)
STALL_RUNS=$(knob BENCH_TTY_STALL_RUNS "$RUNS" 1)

measure_tty_stalls() {
    local r p k=0 notes='' l="$WORK/stalls-list"
    rm -f "$l".*
    for ((r = 1; r <= STALL_RUNS; r++)); do
        progress "kelvor tty 960 bytes/s, $STALL_SECONDS s, stopped 30 ms each second, run $r of $STALL_RUNS"
        p="$WORK/stalls-$r"
        kelvor_feed "$p" "$STALL_SECONDS" 250 headless --rate 960 --seed "$r" \
            --stall-pid-file "$p.pid" --stall-ms 30 --stall-every 1000
        if [ "$END" = escape ] && [ -n "$WAITING" ]; then
            k=$((k + 1))
            keep "$l.waiting" "$WAITING"
        else
            notes="$notes; run $r: $(describe_end "$p")"
        fi
        collect "$l" "$p.stats" COM1_forgiven_ms
        collect "$l" "$p.feed" stalls
        rm -f "$p.sent" "$p.cap"
    done
    figure "tty_stalls 960 bytes/s, $STALL_SECONDS s, 30 ms stop each second: ended by Escape, no byte lost or changed: $k of $STALL_RUNS runs${notes} (goal: $STALL_RUNS of $STALL_RUNS)"
    figure "tty_stalls, characters still waiting 250 ms after the stream's end: $(spread "$l.waiting" %d '') (goal: a few)"
    figure "tty_stalls, forgiven: $(spread "$l.COM1_forgiven_ms" %.1f ms); stops: $(spread "$l.stalls" %d '') (goal: for information)"
}
