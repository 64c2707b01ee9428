#!/usr/bin/env bash
# At the highest simulated rate, with a trace, a capture and the figures
# asked for, SIGTERM ends the program as it ends at any rate: status 143,
# every byte the port delivered in the capture and counted in the figures.
# (How soon is a benchmark figure: bench/run.sh "signal".)
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must name the build directory}"
WORK=$(mktemp -d)
pid=''
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# what, keys, program and arguments
while read -r what keys program args; do
    [ -n "$what" ] || continue
    dir="$WORK/$what"
    mkdir "$dir"
    PC_COM1=sim:seed=1,baud=10000000 PC_DISPLAY=headless PC_KEYS="$keys" PC_TRACE="$dir/trace" \
        PC_CAPTURE="$dir/capture" PC_STATS="$dir/stats" "$BUILD_DIR/$program" $args \
        </dev/null >"$dir/out" 2>"$dir/err" &
    pid=$!
    sleep 1.5
    kill -TERM "$pid"
    # A hang guard only: the run ends within tens of ms.
    for ((i = 0; i < 200; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$pid" 2>/dev/null && fail "$what: still running 10 s after SIGTERM"
    status=0
    wait "$pid" || status=$?
    pid=''
    [ "$status" = 143 ] || fail "$what: status $status, expected 143: $(cat "$dir/err")"
    received=$(awk '$1 == "COM1_received" { print $2 }' "$dir/stats")
    size=$(stat -c %s "$dir/capture")
    [ -n "$received" ] && [ "$received" -gt 100000 ] || fail "$what: the figures say $received bytes"
    [ "$size" = "$received" ] || fail "$what: capture of $size bytes, $received received"
    grep -q ' end SIGTERM$' "$dir/trace" || fail "$what: the trace does not end with the signal"
    rx=$(grep -c ' rx COM1 ' "$dir/trace")
    [ "$rx" = "$received" ] || fail "$what: $rx bytes traced, $received received"
done <<TABLE
kelvor-waits-for-a-key  a@60000  kelvor 1
orvane-trials           enter    orvane 1 100000 1
TABLE
echo ok
