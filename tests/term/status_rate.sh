#!/usr/bin/env bash
# A headless run's status line says what arrives: a device followed far
# beyond its 9600-baud port (44 kB/s through a pseudo-terminal) shows the
# bytes a second that came in over the last second, within a few percent of
# what was sent, not the port's 960 B/s nor the pace it is followed at.
source "$(dirname "$0")/tmux_lib.bash"
FEED=$BUILD_DIR/pty_feed
[ -x "$FEED" ] || fail "$FEED is not built (make build builds it)"
FEED_PID=
trap '[ -n "$FEED_PID" ] && kill "$FEED_PID" 2>/dev/null; tmux -L "$SOCK" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
start_shell
tmux -L "$SOCK" pipe-pane -o -t t "cat >> $WORK/raw"
"$FEED" --rate 44000 --chunk 64 --seconds 6 --delay 100 --lead 1000 --hold 3000 \
    --summary "$WORK/feed" --raw-timeout 30 >"$WORK/slave" 2>"$WORK/feed.err" &
FEED_PID=$!
slave=
for ((i = 0; i < 200; i++)); do
    slave=$(head -n1 "$WORK/slave" 2>/dev/null || true)
    [ -n "$slave" ] && break
    sleep 0.05
done
[ -n "$slave" ] || fail "the feeder gave no pseudo-terminal: $(cat "$WORK/feed.err")"
type_line "PC_DISPLAY=headless PC_COM1=$slave PC_KEYS=esc PC_STOP=9 $BUILD_DIR/kelvor 1 >/dev/null; echo STATUS=\$?"
wait_for 'STATUS=0$' 40
wait "$FEED_PID" || fail "the feeder failed: $(cat "$WORK/feed.err")"
FEED_PID=
sent=$(awk '$1 == "sent" { print $2 }' "$WORK/feed")
rate=$(awk '$1 == "rate" { print $2 }' "$WORK/feed")
# Each status line written: its bytes and its rate in bytes a second. Those
# written while the stream ran, a second from either end, say its rate.
grep -aoE 'kelvor 0:00:0[0-9] - COM1: [0-9]+ bytes, [0-9.]+ [kM]?B/s' "$WORK/raw" |
    awk '{ r = $7; if ($8 == "kB/s") r *= 1e3; if ($8 == "MB/s") r *= 1e6; print $5, r }' \
        >"$WORK/shown"
awk -v sent="$sent" -v rate="$rate" '$1 > rate && $1 < sent - rate { print $2 }' "$WORK/shown" |
    sort -n >"$WORK/inside"
n=$(wc -l <"$WORK/inside")
[ "$n" -ge 3 ] || fail "$n status lines while the stream ran: $(cat "$WORK/shown")"
median=$(awk -v n="$n" 'NR == int((n + 1) / 2) { print }' "$WORK/inside")
awk -v m="$median" -v r="$rate" 'BEGIN { exit !(m > 0.97 * r && m < 1.03 * r) }' ||
    fail "the status line showed $median B/s (of $(tr '\n' ' ' <"$WORK/inside")) for $rate B/s sent"
echo "ok: $median B/s shown for $rate B/s sent ($(tr "\n" " " <"$WORK/inside"))"
