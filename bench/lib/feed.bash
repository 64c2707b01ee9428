# The tty line through a pseudo-terminal that pty_feed plays: one run of a
# program against the feeder, and how a kelvor run of it ended. Sourced by
# bench/run.sh.
#
# In a kelvor run the feeder waits for kelvor to set the port up, sends one
# byte for its text phase (the scripted Escape, already waiting, takes it
# into the histogram), pauses a second, then sends the stream; kelvor's
# Escape ends the histogram some time after the stream's end. So the capture
# must equal what was sent, byte for byte, and no overrun is the program's own.
LEAD_MS=1000   # the pause after the text phase's byte
START_MS=1100  # from the port's set-up to the stream: --delay 100 and the lead

FEED="$BUILD_DIR/pty_feed"
# The feeder of the run under way, ended by its PID on every way out (bench_cleanup).
FEED_PID=

# feed_run LIMIT_S PREFIX FEEDER_OPTIONS... -- ENV... -- PROGRAM ARGS...: a run
# of PROGRAM with COM1 on the far end of a pty that pty_feed plays (with the
# options given, plus --out PREFIX.sent --summary PREFIX.feed --log PREFIX.log;
# --stall-pid-file PREFIX.pid stops the program itself, whose PID is written
# there). The program's port delivers into PREFIX.cap (PC_CAPTURE) and its
# figures go to PREFIX.stats. Sets RC (the program's) and FEED_RC.
feed_run() {
    local limit=$1 p=$2 n
    shift 2
    n=$(before_dashes "$@")
    local feed_args=("${@:1:n}")
    shift $((n + 1))
    n=$(before_dashes "$@")
    local env_args=("${@:1:n}")
    shift $((n + 1))
    rm -f "$p".{sent,cap,stats,feed,log,pid,slave,trace,feed.err}
    "$FEED" "${feed_args[@]}" --out "$p.sent" --summary "$p.feed" --log "$p.log" \
        --raw-timeout 20 >"$p.slave" 2>"$p.feed.err" &
    FEED_PID=$!
    local i slave=
    for ((i = 0; i < 100; i++)); do
        slave=$(head -n1 "$p.slave" 2>/dev/null || true)
        [ -n "$slave" ] && break
        sleep 0.05
    done
    if [ -z "$slave" ]; then
        kill "$FEED_PID" 2>/dev/null || true
        wait "$FEED_PID" 2>/dev/null || true
        FEED_PID='' RC=-1 FEED_RC=-1
        return
    fi
    # The shell's PID is the program's once it has exec'd it.
    # shellcheck disable=SC2016
    run "$limit" "$p" PC_COM1="$slave" PC_CAPTURE="$p.cap" PC_STATS="$p.stats" "${env_args[@]}" -- \
        sh -c 'echo $$ >"$0"; exec "$@"' "$p.pid" "$@"
    FEED_RC=0
    wait "$FEED_PID" || FEED_RC=$?
    FEED_PID=
}

# judge_kelvor PREFIX ESC_MS: how a kelvor run of feed_run ended, scripted to
# end its histogram by Escape at ESC_MS. Sets
#   END       escape (at its time, exit 0), early (a line error ended the
#             histogram before the Escape) or a text for anything else;
#   SENT, CAPTURED  bytes the feeder sent, bytes the port delivered;
#   COUNTED   1 when the port delivered exactly what was sent (the feeder
#             starts after the port is set up, so byte for byte from the first);
#   WAITING   bytes sent but not yet delivered at the end, when what was
#             delivered is the start of what was sent; empty when they differ;
#   DIFFER    where they first differ, if they do.
judge_kelvor() {
    local p=$1 esc_ms=$2 run_s
    run_s=$(stat_of run_seconds "$p.stats")
    run_s=${run_s:-0}
    if [ "$RC" = 0 ] && holds "$run_s * 1000 >= $esc_ms"; then
        END=escape
    elif [ "$RC" = 0 ]; then
        END="early"
    else
        END="exit $RC ($(tail -n1 "$p.err" 2>/dev/null))"
    fi
    SENT=$(stat -c %s "$p.sent" 2>/dev/null || echo 0)
    CAPTURED=$(stat -c %s "$p.cap" 2>/dev/null || echo 0)
    COUNTED=0 WAITING='' DIFFER=''
    if cmp -s "$p.sent" "$p.cap"; then
        COUNTED=1 WAITING=0
    elif [ "$CAPTURED" -lt "$SENT" ] && cmp -s -n "$CAPTURED" "$p.sent" "$p.cap"; then
        WAITING=$((SENT - CAPTURED))
    else
        DIFFER=$(cmp "$p.sent" "$p.cap" 2>&1 | sed -n 's/.* differ: \(byte [0-9]*\).*/\1/p' || true)
        [ -n "$DIFFER" ] || DIFFER="the end of the capture (more delivered than sent)"
    fi
}

# The feeder's rate, as its summary tells it.
feed_kept() { [ "$(stat_of kept "$1.feed")" = 1 ]; }

# kelvor_feed PREFIX SECONDS AFTER_MS DISPLAY FEEDER_OPTIONS...: one kelvor
# run against the feeder, Escape AFTER_MS after the stream's planned end;
# sets ESC_MS and what judge_kelvor sets.
kelvor_feed() {
    local p=$1 seconds=$2 after=$3 display=$4
    shift 4
    ESC_MS=$(FMT=%.0f calc "$START_MS + $seconds * 1000 + $after")
    feed_run $((${seconds%.*} + 60)) "$p" --seconds "$seconds" --delay 100 --lead "$LEAD_MS" --hold 10000 "$@" -- \
        PC_DISPLAY="$display" PC_KEYS="esc, esc@$ESC_MS" -- "$BUILD_DIR/kelvor" 1
    judge_kelvor "$p" "$ESC_MS"
    [ "$FEED_RC" = 0 ] || END="the feeder failed, exit $FEED_RC ($(tail -n1 "$p.feed.err"))"
}

# describe_end: one run's end in a few words, from judge_kelvor's results.
describe_end() {
    local p=$1 run_s
    run_s=$(stat_of run_seconds "$p.stats")
    case "$END" in
        escape) ;;
        early) printf 'histogram ended by a line error %s s into the stream, %s overruns' \
                   "$(FMT=%.1f calc "${run_s:-0} - $START_MS / 1000")" "$(stat_of COM1_overruns "$p.stats")"
               return ;;
        *) printf '%s' "$END"; return ;;
    esac
    if [ "$COUNTED" = 1 ]; then printf 'every byte counted'
    elif [ -n "$WAITING" ]; then printf '%s bytes still waiting' "$WAITING"
    else printf 'capture differs from what was sent at %s' "$DIFFER"
    fi
}

