#!/usr/bin/env bash
# kelvor's histogram in a real window, fed through a pseudo-terminal by a
# USB-like source at 1 MB/s in 4 KiB writes, several runs in a row: each
# enters the histogram and takes Space resets without an overrun, receives
# every byte sent, and its window keeps presenting frames. The bounds are a
# live window's, far below what the benchmark asks (30 a second), so that a
# loaded machine does not fail a sound program; a window starved to a frame
# a second does fail.
source "$(dirname "$0")/xvfb_lib.bash"
FEED=$BUILD_DIR/pty_feed
[ -x "$FEED" ] || fail "$FEED is not built (make build builds it)"
# The feeder of the run under way is ended by its PID on every way out.
FEED_PID=
trap '[ -n "$FEED_PID" ] && kill "$FEED_PID" 2>/dev/null; cleanup' EXIT
start_xvfb

RUNS=3
STREAM_S=3
# From the port set raw: 100 ms, one byte for the text phase, 1 s, then the
# stream; the histogram is entered at once (the Escape waits for the first
# byte), and left 1.5 s after the stream.
ESC_MS=5600
MIN_FRAMES_PER_S=5

for ((r = 1; r <= RUNS; r++)); do
    p="$WORK/run-$r"
    "$FEED" --rate 1000000 --chunk 4096 --seconds "$STREAM_S" --delay 100 --lead 1000 \
        --hold 10000 --seed "$r" --out "$p.sent" --summary "$p.feed" --raw-timeout 30 \
        >"$p.slave" 2>"$p.feed.err" &
    FEED_PID=$!
    slave=
    for ((i = 0; i < 200; i++)); do
        slave=$(head -n1 "$p.slave" 2>/dev/null || true)
        [ -n "$slave" ] && break
        sleep 0.05
    done
    [ -n "$slave" ] || fail "run $r: the feeder gave no pseudo-terminal: $(cat "$p.feed.err")"
    keys=esc
    for t in 1700 2200 2700 3200 3700; do keys="$keys, space@$t"; done
    status=0
    PC_DISPLAY=window PC_COM1="$slave" PC_KEYS="$keys, esc@$ESC_MS" PC_STATS="$p.stats" \
        timeout -k 5 120 "$BUILD_DIR/kelvor" 1 </dev/null >"$p.out" 2>"$p.err" || status=$?
    wait "$FEED_PID" || fail "run $r: the feeder failed: $(cat "$p.feed.err")"
    FEED_PID=
    [ "$status" = 0 ] || fail "run $r: kelvor ended with status $status: $(cat "$p.err")"
    stat() { awk -v n="$1" '$1 == n { print $2 }' "$p.stats"; }
    [ "$(stat COM1_overruns)" = 0 ] || fail "run $r: $(stat COM1_overruns) overruns: $(cat "$p.stats")"
    sent=$(wc -c <"$p.sent")
    [ "$(stat COM1_received)" = "$sent" ] ||
        fail "run $r: $(stat COM1_received) bytes received of $sent sent: $(cat "$p.stats")"
    # The window is there from the histogram's entry (within the first
    # second) to the Escape.
    awk -v f="$(stat frames)" -v s="$(stat run_seconds)" -v m="$MIN_FRAMES_PER_S" \
        'BEGIN { exit !(f >= m * (s - 1)) }' ||
        fail "run $r: $(stat frames) frames in $(stat run_seconds) s: the window was starved"
done
echo ok
