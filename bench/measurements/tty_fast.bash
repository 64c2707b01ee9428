# tty_fast: fast USB devices. kelvor must count every byte with no overrun;
# orvane's trial must read a fresh byte.
#   BENCH_TTY_FAST_SECONDS   length of each of kelvor's runs (60; quick 5)
#   BENCH_TTY_FAST_RATES     RATE:WRITE_SIZE in bytes/s and bytes, blank separated
#                            ("44000:64 400000:1024 1000000:4096")
#   BENCH_TTY_FRESH_SECONDS  length of each of orvane's runs (BENCH_TTY_FAST_SECONDS; quick 12)
#   BENCH_TTY_FRESH_STALLS   MS:EVERY_MS, the stops of orvane by the feeder in the
#                            second set of runs, as a busy desktop stalls it (15:170)
FAST_SECONDS=$(knob BENCH_TTY_FAST_SECONDS 60 5)
FAST_RATES=$(knob BENCH_TTY_FAST_RATES "44000:64 400000:1024 1000000:4096")
FRESH_SECONDS=$(knob BENCH_TTY_FRESH_SECONDS "$FAST_SECONDS" 12)
FRESH_STALLS=$(knob BENCH_TTY_FRESH_STALLS 15:170)

measure_tty_fast() {
    local spec rate chunk r p k notes l="$WORK/fast-list"
    for spec in $FAST_RATES; do
        rate=${spec%%:*} chunk=${spec#*:}
        k=0 notes=''
        rm -f "$l".*
        for ((r = 1; r <= RUNS; r++)); do
            progress "kelvor tty $rate bytes/s in writes of $chunk, $FAST_SECONDS s, run $r of $RUNS"
            p="$WORK/fast-$rate-$r"
            kelvor_feed "$p" "$FAST_SECONDS" 1000 headless --rate "$rate" --chunk "$chunk" --seed "$r"
            if [ "$END" = escape ] && [ "$COUNTED" = 1 ] && [ "$(stat_of COM1_overruns "$p.stats")" = 0 ]; then
                k=$((k + 1))
            else
                notes="$notes; run $r: $(describe_end "$p")"
            fi
            feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
            collect "$l" "$p.stats" COM1_overruns
            keep "$l.share" "$(FMT=%.1f calc "$CAPTURED * 100 / ($SENT > 0 ? $SENT : 1)")"
            rm -f "$p.sent" "$p.cap"
        done
        figure "tty_fast $rate bytes/s ($chunk-byte writes), $FAST_SECONDS s, every byte counted and no overrun: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
        figure "tty_fast $rate bytes/s, overruns: $(spread "$l.COM1_overruns" %d '') (goal: 0)"
        figure "tty_fast $rate bytes/s, share of the bytes sent that the port delivered: $(spread "$l.share" %.1f %) (goal: 100 %)"
    done
    tty_fresh ''
    tty_fresh "${FRESH_STALLS%%:*}" "${FRESH_STALLS#*:}"
}

# The age of the byte an orvane trial reads from a 44 kB/s device that sends
# 0x00 and 0xFF in blocks of 2 s: after each switch, the time until a trial
# first reads the new value (an upper bound of the trial's byte age, one trial
# period of 1 ms coarse). The trace counts from the machine's start; it is put
# on the feeder's clock by the moment the port was set raw (the trace's "port"
# line, the feeder's 100-us looks at the pty). A stall of the host leaves
# the line behind the device; the byte must be fresh again soon after, so
# the runs are made a second time with orvane stopped now and then.
# tty_fresh [STALL_MS EVERY_MS]
FRESH_BLOCK_MS=2000
tty_fresh() {
    local r p trials ages="$WORK/fresh-ages" notes='' n stalls=() label=''
    if [ -n "$1" ]; then
        label=", stopped $1 ms every $2 ms"
    fi
    : >"$ages"
    trials=$(FMT=%.0f calc "($FRESH_SECONDS - 1.5) * 900")
    for ((r = 1; r <= RUNS; r++)); do
        progress "orvane tty 44000 bytes/s in writes of 64, blocks of 0x00 and 0xFF$label, $FRESH_SECONDS s, run $r of $RUNS"
        p="$WORK/fresh-$r"
        if [ -n "$1" ]; then stalls=(--stall-pid-file "$p.pid" --stall-ms "$1" --stall-every "$2"); fi
        feed_run $((FRESH_SECONDS + 60)) "$p" --rate 44000 --chunk 64 --seconds "$FRESH_SECONDS" --delay 500 \
            --switch "$FRESH_BLOCK_MS" "${stalls[@]}" --hold 10000 -- \
            PC_DISPLAY=headless PC_TRACE="$p.trace" PC_KEYS='enter@1000, x@wait' -- "$BUILD_DIR/orvane" 1 "$trials" 1
        if [ "$RC" != 0 ]; then
            notes="$notes; run $r: exit $RC ($(tail -n1 "$p.err"))"
            continue
        fi
        n=$(awk '
            function hex(s,   i, v) { v = 0; s = tolower(substr(s, 3)); for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
            FNR == 1 { file++ }
            file == 1 && $1 == "raw" { offset_ns = ($2 + $3) / 2 }
            file == 1 && $1 == "switch" { ns++; st[ns] = $4; sv[ns] = $3 }
            file == 2 && $2 == "port" && $3 == "COM1" && !port { port = $1 * 1000 }
            file == 2 && $2 == "in" && $3 == "0x3F8" { nt++; tt[nt] = $1 * 1000; tv[nt] = hex($4) }
            END {
                off = offset_ns - port
                j = 1; found = 0
                for (i = 2; i <= ns; i++) {
                    # switches inside the trials only, with a trial after the next one
                    if (st[i] + 0 < tt[1] + off || (i < ns ? st[i + 1] : st[i] + 2e9) > tt[nt] + off) continue
                    while (j <= nt && tt[j] + off < st[i]) j++
                    for (k = j; k <= nt && tv[k] != sv[i]; k++) ;
                    if (k > nt) continue
                    printf "%.3f\n", (tt[k] + off - st[i]) / 1e6 >> "'"$ages"'"
                    found++
                }
                print found + 0
            }' "$p.log" "$p.trace")
        [ "$n" -gt 0 ] || notes="$notes; run $r: no switch during the trials"
        feed_kept "$p" || notes="$notes; run $r: the feeder could not keep the rate ($(stat_of rate "$p.feed") bytes/s)"
        rm -f "$p.trace" "$p.sent" "$p.cap"
    done
    local m mx cnt
    read -r m mx cnt < <(sort -g "$ages" | awk '{ v[NR] = $1 } END {
        if (NR) print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], NR; else print "none none 0" }')
    if [ "$cnt" != 0 ]; then m=$(FMT=%.1f calc "$m") mx=$(FMT=%.1f calc "$mx"); fi
    figure "tty_fast orvane 44000 bytes/s$label, trial byte age after a switch: median $m ms, max $mx ms over $cnt switches in $RUNS runs${notes} (goal: <= 20 ms)"
}
