# usb: kelvor's histogram fed by fast USB-like devices, in a window and
# headless, beside the least a program can do with the same stream
# (min_reader: poll, read, count into 256 counters): processor use, frames
# a second in the window, every byte and no overrun, and the ratio to the
# minimal reader. docs/benchmarks.md's table of USB sources comes from here. A fast
# source fills the histogram's 640 pixels a value within seconds (1 MB/s: in
# 0.16 s), after which the picture no longer changes; kelvor is given Space,
# as someone watching would press it, each time the picture is nearly full
# (at most every 2 s), so that the window has something to show throughout.
#   BENCH_USB_SECONDS  length of each stream (60; quick 8)
#   BENCH_USB_RATES    RATE:WRITE_SIZE in bytes/s and bytes
#                      ("960:1 44000:64 400000:1024 1000000:4096")
USB_SECONDS=$(knob BENCH_USB_SECONDS 60 8)
USB_RATES=$(knob BENCH_USB_RATES "960:1 44000:64 400000:1024 1000000:4096")

# usb_goal RATE DISPLAY: what kelvor's processor use must stay under.
usb_goal() {
    case "$1:$2" in
        960:window) echo "goal: <= 2.5 %" ;;
        44000:window) echo "goal: <= 4 times the minimal reader" ;;
        1000000:window) echo "goal: <= 30 %" ;;
        *) echo "for information" ;;
    esac
}

# usb_keys RATE: Escape into the histogram, Space whenever a stream at RATE
# has nearly filled the picture, Escape after the stream (ESC_MS).
usb_keys() {
    local every t keys=esc
    every=$(FMT=%.0f calc "640 * 256 * 900 / $1")
    [ "$every" -gt 2000 ] && every=2000
    for ((t = START_MS + every; t < ESC_MS; t += every)); do keys="$keys, space@$t"; done
    echo "$keys, esc@$ESC_MS"
}

measure_usb() {
    need_xvfb
    local spec rate chunk display r p k notes l="$WORK/usb-list" stream_s reader_s
    reader_s=$(FMT=%.3f calc "($START_MS + $USB_SECONDS * 1000 + 1000) / 1000")
    for spec in $USB_RATES; do
        rate=${spec%%:*} chunk=${spec#*:}
        rm -f "$l".*
        for ((r = 1; r <= RUNS; r++)); do
            progress "min_reader tty $rate bytes/s in writes of $chunk, $USB_SECONDS s, run $r of $RUNS"
            p="$WORK/usb-min-$rate-$r"
            feed_run $((USB_SECONDS + 60)) "$p" --seconds "$USB_SECONDS" --delay 100 --lead "$LEAD_MS" \
                --chunk "$chunk" --rate "$rate" --seed "$r" -- -- "$BUILD_DIR/min_reader" "$reader_s"
            if [ "$RC" = 0 ] && [ "$(stat_of COM1_received "$p.stats")" = "$(stat -c %s "$p.sent")" ]; then
                keep "$l.min" "$(cpu_use "$p")"
            else
                progress "min_reader run $r: exit $RC, $(stat_of COM1_received "$p.stats") of $(stat -c %s "$p.sent") bytes"
            fi
            rm -f "$p.sent" "$p.cap"
        done
        figure "usb $rate bytes/s ($chunk-byte writes), minimal reader, CPU use: $(spread "$l.min" %.2f '% of one core') (for comparison)"
        local min_median
        min_median=$(median <"$l.min" 2>/dev/null || true)
        for display in window headless; do
            k=0 notes=''
            rm -f "$l.cpu" "$l.fps" "$l.COM1_overruns" "$l.ratio" "$l.max_frame_latency_ms"
            for ((r = 1; r <= RUNS; r++)); do
                progress "kelvor tty $rate bytes/s in writes of $chunk, $display, $USB_SECONDS s, run $r of $RUNS"
                p="$WORK/usb-$rate-$display-$r"
                ESC_MS=$(FMT=%.0f calc "$START_MS + $USB_SECONDS * 1000 + 1000")
                feed_run $((USB_SECONDS + 60)) "$p" --seconds "$USB_SECONDS" --delay 100 --lead "$LEAD_MS" \
                    --hold 10000 --rate "$rate" --chunk "$chunk" --seed "$r" -- \
                    PC_DISPLAY="$display" PC_KEYS="$(usb_keys "$rate")" -- "$BUILD_DIR/kelvor" 1
                judge_kelvor "$p" "$ESC_MS"
                [ "$FEED_RC" = 0 ] || END="the feeder failed, exit $FEED_RC ($(tail -n1 "$p.feed.err"))"
                if [ "$END" = escape ] && [ "$COUNTED" = 1 ] && [ "$(stat_of COM1_overruns "$p.stats")" = 0 ]; then
                    k=$((k + 1))
                else
                    notes="$notes; run $r: $(describe_end "$p")"
                fi
                feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
                keep "$l.cpu" "$(cpu_use "$p")"
                collect "$l" "$p.stats" COM1_overruns
                if [ -n "$min_median" ]; then keep "$l.ratio" "$(FMT=%.2f calc "$(cpu_use "$p") / $min_median")"; fi
                # The window is there from the histogram's entry to the Escape.
                stream_s=$(FMT=%.3f calc "$(stat_of run_seconds "$p.stats") - $START_MS / 1000")
                if [ "$display" = window ]; then
                    keep "$l.fps" "$(FMT=%.1f calc "$(stat_of frames "$p.stats") / $stream_s")"
                    collect "$l" "$p.stats" max_frame_latency_ms
                fi
                rm -f "$p.sent" "$p.cap"
            done
            figure "usb $rate bytes/s, kelvor $display, CPU use: $(spread "$l.cpu" %.2f '% of one core') ($(usb_goal "$rate" "$display"))"
            figure "usb $rate bytes/s, kelvor $display, CPU use over the minimal reader's: $(spread "$l.ratio" %.1f times) (for information)"
            if [ "$display" = window ]; then
                figure "usb $rate bytes/s, kelvor window, frames presented: $(spread "$l.fps" %.1f 'a second') (goal: >= 30)"
                figure "usb $rate bytes/s, kelvor window, longest from a change to its frame: $(spread "$l.max_frame_latency_ms" %.1f ms) (for information)"
            fi
            figure "usb $rate bytes/s, kelvor $display, every byte counted and no overrun: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
        done
    done
}
