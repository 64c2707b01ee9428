# usb: kelvor's histogram fed by fast USB-like devices, in a window and
# headless, beside the least a program can do with the same stream
# (min_reader: poll, read, count into 256 counters): processor use, frames
# a second in the window, every byte and no overrun, and the ratio to the
# minimal reader. docs/benchmarks.md's table of USB sources comes from here. A fast
# source fills the histogram's 640 pixels a value within seconds (1 MB/s: in
# 0.16 s), after which the picture no longer changes; kelvor is given Space,
# as someone watching would press it, each time the picture is nearly full
# (at most every 2 s), so that the window has something to show throughout.
# Each program's time is also given in nanoseconds a character received, and
# for kelvor in the window where they go: one more run under perf's sampling
# (lib/profile.bash), its samples shared out by the parts of the stand-in PC.
# In a terminal (PC_DISPLAY=terminal, on term_sink's pseudo-terminal of
# 80 x 24, and of 320 x 121 where the picture is one to one): kelvor's own
# processor use, the frames a second, and the bytes written to the terminal,
# a second on average and in the busiest second.
#   BENCH_USB_SECONDS  length of each stream (60; quick 8)
#   BENCH_USB_RATES    RATE:WRITE_SIZE in bytes/s and bytes, or RATE:MIN-MAX
#                      for writes of random sizes, as a USB device's packets
#                      ("960:1 44000:64 120000:1-512 400000:1024 1000000:4096")
#   BENCH_USB_PROFILE  0: no profiled run (1)
#   BENCH_USB_DISPLAYS the displays ("window headless terminal:80x24 terminal:320x121")
USB_DISPLAYS=$(knob BENCH_USB_DISPLAYS "window headless terminal:80x24 terminal:320x121")
USB_SECONDS=$(knob BENCH_USB_SECONDS 60 8)
USB_RATES=$(knob BENCH_USB_RATES "960:1 44000:64 120000:1-512 400000:1024 1000000:4096")
USB_PROFILE=$(knob BENCH_USB_PROFILE 1)

# usb_goal RATE DISPLAY cpu|ratio: what kelvor's processor use must stay
# under, in % of a core or in times the minimal reader's.
usb_goal() {
    case "$1:$2:$3" in
        960:window:cpu) echo "goal: <= 2.5 %" ;;
        44000:window:ratio | 120000:window:ratio) echo "goal: <= 2.5 times the minimal reader" ;;
        1000000:window:cpu) echo "goal: <= 10 %" ;;
        1000000:terminal*:cpu) echo "goal: <= the window's" ;;
        *) echo "for information" ;;
    esac
}

# ns_per_char PREFIX: a run's processor time (user and system) for each
# character its port received, in ns; on term_sink's terminal, kelvor's own.
ns_per_char() {
    local user sys received
    read -r _ user sys <"$1.time"
    if [ -s "$1.term" ]; then user=$(stat_of cpu_seconds "$1.term") sys=0; fi
    received=$(stat_of COM1_received "$1.stats")
    [ -n "$received" ] && [ "$received" -gt 0 ] || return 0
    FMT=%.0f calc "($user + $sys) * 1e9 / $received"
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
                keep "$l.min_ns" "$(ns_per_char "$p")"
            else
                progress "min_reader run $r: exit $RC, $(stat_of COM1_received "$p.stats") of $(stat -c %s "$p.sent") bytes"
            fi
            rm -f "$p.sent" "$p.cap"
        done
        figure "usb $rate bytes/s ($chunk-byte writes), minimal reader, CPU use: $(spread "$l.min" %.2f '% of one core') (for comparison)"
        figure "usb $rate bytes/s, minimal reader, processor time a character: $(spread "$l.min_ns" %.0f ns) (for comparison)"
        local min_median
        min_median=$(median <"$l.min" 2>/dev/null || true)
        for display in $USB_DISPLAYS; do
            k=0 notes=''
            rm -f "$l.cpu" "$l.ns" "$l.fps" "$l.COM1_overruns" "$l.ratio" "$l.max_frame_latency_ms" "$l.bytes" "$l.busiest"
            # A terminal: kelvor on term_sink's pseudo-terminal of that size.
            local sink=()
            [[ $display == terminal:* ]] && sink=("$BUILD_DIR/term_sink" "${display#terminal:}")
            for ((r = 1; r <= RUNS; r++)); do
                progress "kelvor tty $rate bytes/s in writes of $chunk, $display, $USB_SECONDS s, run $r of $RUNS"
                p="$WORK/usb-$rate-$display-$r"
                ESC_MS=$(FMT=%.0f calc "$START_MS + $USB_SECONDS * 1000 + 1000")
                feed_run $((USB_SECONDS + 60)) "$p" --seconds "$USB_SECONDS" --delay 100 --lead "$LEAD_MS" \
                    --hold 10000 --rate "$rate" --chunk "$chunk" --seed "$r" -- \
                    PC_DISPLAY="${display%%:*}" PC_KEYS="$(usb_keys "$rate")" -- \
                    "${sink[@]}" ${sink:+"$p.term"} "$BUILD_DIR/kelvor" 1
                judge_kelvor "$p" "$ESC_MS"
                [ "$FEED_RC" = 0 ] || END="the feeder failed, exit $FEED_RC ($(tail -n1 "$p.feed.err"))"
                if [ "$END" = escape ] && [ "$COUNTED" = 1 ] && [ "$(stat_of COM1_overruns "$p.stats")" = 0 ]; then
                    k=$((k + 1))
                else
                    notes="$notes; run $r: $(describe_end "$p")"
                fi
                feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
                # In a terminal, kelvor's own time (term_sink's is the terminal's).
                local cpu
                cpu=$(cpu_use "$p")
                [ -n "${sink[*]}" ] && cpu=$(FMT=%.2f calc "$(stat_of cpu_seconds "$p.term") * 100 / $(cut -d' ' -f1 "$p.time")")
                keep "$l.cpu" "$cpu"
                keep "$l.ns" "$(ns_per_char "$p")"
                collect "$l" "$p.stats" COM1_overruns
                if [ -n "$min_median" ]; then keep "$l.ratio" "$(FMT=%.2f calc "$cpu / $min_median")"; fi
                # The window is there from the histogram's entry to the Escape.
                stream_s=$(FMT=%.3f calc "$(stat_of run_seconds "$p.stats") - $START_MS / 1000")
                if [ "$display" != headless ]; then
                    keep "$l.fps" "$(FMT=%.1f calc "$(stat_of frames "$p.stats") / $stream_s")"
                    collect "$l" "$p.stats" max_frame_latency_ms
                fi
                if [ -n "${sink[*]}" ]; then
                    keep "$l.bytes" "$(FMT=%.1f calc "$(stat_of bytes "$p.term") / $stream_s / 1000")"
                    keep "$l.busiest" "$(FMT=%.1f calc "$(stat_of busiest_second "$p.term") / 1000")"
                fi
                rm -f "$p.sent" "$p.cap"
            done
            figure "usb $rate bytes/s, kelvor $display, CPU use: $(spread "$l.cpu" %.2f '% of one core') ($(usb_goal "$rate" "$display" cpu))"
            figure "usb $rate bytes/s, kelvor $display, CPU use over the minimal reader's: $(spread "$l.ratio" %.1f times) ($(usb_goal "$rate" "$display" ratio))"
            figure "usb $rate bytes/s, kelvor $display, processor time a character: $(spread "$l.ns" %.0f ns) (for information)"
            if [ "$display" = window ]; then
                figure "usb $rate bytes/s, kelvor window, frames presented: $(spread "$l.fps" %.1f 'a second') (goal: >= 30)"
                figure "usb $rate bytes/s, kelvor window, longest from a change to its frame: $(spread "$l.max_frame_latency_ms" %.1f ms) (for information)"
            fi
            if [ -n "${sink[*]}" ]; then
                figure "usb $rate bytes/s, kelvor $display, frames written: $(spread "$l.fps" %.1f 'a second') (goal: 20 to 30 while the picture changes)"
                figure "usb $rate bytes/s, kelvor $display, bytes written to the terminal: $(spread "$l.bytes" %.1f 'kB a second') (goal: <= 200)"
                figure "usb $rate bytes/s, kelvor $display, bytes written in the busiest second: $(spread "$l.busiest" %.1f kB) (goal: <= 200)"
            fi
            figure "usb $rate bytes/s, kelvor $display, every byte counted and no overrun: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
            if [ "$display" = window ] && [ "$USB_PROFILE" = 1 ]; then usb_profile "$rate" "$chunk" "$(median <"$l.ns" 2>/dev/null || true)"; fi
        done
    done
}

# usb_profile RATE CHUNK NS: one more kelvor run in the window under perf's
# sampling, and where its NS nanoseconds a character (the plain runs'
# median) go. Sampling slows the program a little; only the shares are used.
usb_profile() {
    local rate=$1 chunk=$2 ns=$3 p="$WORK/usb-profile-$1"
    if ! command -v perf >/dev/null; then
        figure "usb $rate bytes/s, kelvor window, where the time a character goes: not measured (perf is not installed) (for information)"
        return
    fi
    progress "kelvor tty $rate bytes/s in writes of $chunk, window, $USB_SECONDS s, under perf"
    ESC_MS=$(FMT=%.0f calc "$START_MS + $USB_SECONDS * 1000 + 1000")
    feed_run $((USB_SECONDS + 60)) "$p" --seconds "$USB_SECONDS" --delay 100 --lead "$LEAD_MS" \
        --hold 10000 --rate "$rate" --chunk "$chunk" --seed 1 -- \
        PC_DISPLAY=window PC_KEYS="$(usb_keys "$rate")" -- \
        perf record -q -F 1999 -o "$p.perf" -- "$BUILD_DIR/kelvor" 1
    if [ ! -s "$p.perf" ] || [ -z "$ns" ]; then
        figure "usb $rate bytes/s, kelvor window, where the time a character goes: not measured (perf record: $(tail -n1 "$p.err" 2>/dev/null)) (for information)"
        return
    fi
    figure "usb $rate bytes/s, kelvor window, where the $ns ns a character go: $(profile_line "$p" "$ns") (for information)"
    rm -f "$p.perf" "$p.sent" "$p.cap"
}
