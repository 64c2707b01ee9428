# tty_cpu: kelvor's processor use at 9600 baud from a tty, in a window.
#   BENCH_TTY_CPU_SECONDS  length of each run (60; quick 10)
CPU_SECONDS=$(knob BENCH_TTY_CPU_SECONDS 60 10)

measure_tty_cpu() {
    need_xvfb
    local r p k=0 notes='' l="$WORK/cpu-list"
    rm -f "$l".*
    for ((r = 1; r <= RUNS; r++)); do
        progress "kelvor tty 960 bytes/s in a window, $CPU_SECONDS s, run $r of $RUNS"
        p="$WORK/cpu-$r"
        kelvor_feed "$p" "$CPU_SECONDS" 1000 window --rate 960 --seed "$r"
        if [ "$END" = escape ] && [ "$COUNTED" = 1 ]; then k=$((k + 1)); else notes="$notes; run $r: $(describe_end "$p")"; fi
        keep "$l.cpu" "$(cpu_use "$p")"
        rm -f "$p.sent" "$p.cap"
    done
    figure "tty_cpu kelvor 960 bytes/s from a tty in a window, CPU use: $(spread "$l.cpu" %.2f '% of one core') (goal: < 3 %)"
    figure "tty_cpu, ended by Escape with every byte counted: $k of $RUNS runs${notes} (goal: $RUNS of $RUNS)"
}
