# Where a program's processor time goes: one run under perf's sampling,
# its samples summed by the part of the stand-in PC each function belongs
# to. Sourced by bench/run.sh.

# The parts, in the order they are printed: a name, then the pattern (awk)
# that the functions of that part match, by their (demangled) names. The
# first part that matches takes the sample; what matches none is "other"
# (the C library's allocator and copies, the loader). Kernel functions are
# the kernel's unless a part claims them (the thread's processor time, read
# by a system call, is the clock's).
PROFILE_PARTS=(
    "clock" 'RealClock|TickTime|LineClock|ThreadTime|PassClock|monotonic_now|clock_gettime|thread_cpu_clock|posix_cpu_clock|task_sched_runtime|cpu_clock_sample'
    "each character's observers (trace, capture, health, counters)" 'on_line_event|PortObserver|PortReport|Counts::applied|SourceHealth|Capture|Trace::received|::heard|[Hh]ealth'
    "UART and port dispatch" 'Uart8250|SerialPort|Ports::|PortRouter|Machine::port_|^port_in|^port_out|read_lsr|read_com|Machine::get|charge_call'
    "tty line and pacer" 'TtyLine|TtyPacer|ParmrkDecoder|DeviceFeed|TtyReader|TtyDriver'
    "keyboard and end checks" 'KeyboardSource|ProgramEnd|kbhit|pending_end_signal|Transcript::settle|script_pending|check_end'
    "the wait loop" 'WaitLoop::|^ppoll|^__poll'
    "window (copy and present)" 'PictureBlit|SdlWindow|copy_changed_rows|SDL|libSDL|libX11|libxcb|libXext'
    "graphics kit" 'GraphicsKit|^putpixel|drawing'
    "kernel (reads, sleeps, wake-ups)" '\[k\]'
)

# profile_parts PREFIX: "SHARE PART" a line, shares in % of the samples of
# PREFIX.perf, each part of PROFILE_PARTS (and "other") in its order.
profile_parts() {
    local patterns=() i
    for ((i = 0; i < ${#PROFILE_PARTS[@]}; i += 2)); do patterns+=("${PROFILE_PARTS[i]}=${PROFILE_PARTS[i + 1]}"); done
    perf report -i "$1.perf" --no-children --sort dso,sym -g none --stdio --percent-limit 0 2>/dev/null |
        awk -v parts="$(printf '%s\n' "${patterns[@]}")" '
            BEGIN {
                n = split(parts, lines, "\n")
                for (i = 1; i <= n; i++) {
                    eq = index(lines[i], "=")
                    name[i] = substr(lines[i], 1, eq - 1)
                    pattern[i] = substr(lines[i], eq + 1)
                }
            }
            /^#/ || NF < 3 { next }
            {
                share = $1; sub(/%/, "", share)
                # the function: what follows the dso and the [.] or [k] mark
                what = $0; sub(/^[ \t]*[0-9.]+%[ \t]+/, "", what)
                dso = what; sub(/[ \t].*/, "", dso)
                kernel = what ~ /\[k\]/
                sym = what; sub(/^[^[]*\[[.k]\][ \t]+/, "", sym)
                # the last part is for the kernel: the others claim by name first
                part = 0
                for (i = 1; i < n && !part; i++)
                    if ((kernel ? sym : sym " " dso) ~ pattern[i]) part = i
                if (!part && kernel) part = n
                got[part] += share
            }
            END {
                for (i = 1; i <= n; i++) printf "%.1f %s\n", got[i], name[i]
                printf "%.1f other\n", got[0]
            }'
}

# profile_line PREFIX NS: the parts of PREFIX.perf as "part N ns (S %)",
# joined by "; ", N the share of NS (the run's nanoseconds a character).
profile_line() {
    local share part out=''
    while read -r share part; do
        [ "$(FMT=%.0f calc "$share * 10")" -gt 0 ] || continue
        out="${out:+$out; }$part $(FMT=%.0f calc "$share * $2 / 100") ns ($share %)"
    done < <(profile_parts "$1")
    printf '%s' "${out:-no samples}"
}
