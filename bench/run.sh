#!/usr/bin/env bash
# The benchmarks of the two programs on the stand-in PC: orvane's pacing (in a
# window, and how exactly its pauses are kept) and headroom, kelvor's long run and highest line rate, and the tty line through
# pseudo-terminals played by pty_feed (steady device, stalled host, fast USB
# devices, processor use). Prints one figure a line, "name: value unit (goal)",
# on stdout; progress goes to stderr. A figure of several runs is their median
# and range; a rate or an end is reported as kept in k of n runs.
#
# usage: bench/run.sh BUILD_DIR
# BENCH_QUICK=1 makes every run short and fewer, for trying the script out.
# BENCH_RUNS: runs behind each figure (5; quick 3).
# BENCH_ONLY picks some of the measurements, by name; by default all of them,
# in the order of MEASUREMENTS below. Each is a file of its own,
# bench/measurements/NAME.bash, that defines measure_NAME and starts with the
# durations and sizes it takes (BENCH_ settings, each with its default and its
# quick one). The helpers they share are in bench/lib/.
# shellcheck source-path=SCRIPTDIR
set -euo pipefail

MEASUREMENTS="firstrun pacing pauses headroom soak rates signal tty_steady tty_stalls tty_fast tty_cpu trace health usb"

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
BUILD_DIR=$(cd "$1" && pwd)
export BUILD_DIR
for program in kelvor orvane pty_feed min_reader term_sink; do
    [ -x "$BUILD_DIR/$program" ] || { echo "$0: $BUILD_DIR/$program is not built" >&2; exit 2; }
done
BENCH=$(dirname "$0")

# The Xvfb start-up, WORK and the clean-up at exit are shared with the window tests.
# shellcheck source=../tests/window/xvfb_lib.bash
source "$BENCH/../tests/window/xvfb_lib.bash"
# shellcheck source=lib/figures.bash
source "$BENCH/lib/figures.bash"
# shellcheck source=lib/runs.bash
source "$BENCH/lib/runs.bash"
# shellcheck source=lib/profile.bash
source "$BENCH/lib/profile.bash"
# shellcheck source=lib/feed.bash
source "$BENCH/lib/feed.bash"

# Busy processes and the feeder are ended by their PIDs on every way out.
bench_cleanup() {
    stop_busy
    if [ -n "$FEED_PID" ]; then kill "$FEED_PID" 2>/dev/null || true; fi
    cleanup
}
trap bench_cleanup EXIT

# shellcheck disable=SC2034  # the measurements' runs
RUNS=$(knob BENCH_RUNS 5 3)

for measurement in $MEASUREMENTS; do
    # shellcheck source=/dev/null
    source "$BENCH/measurements/$measurement.bash"
done
for measurement in $MEASUREMENTS; do
    if [[ " ${BENCH_ONLY:-$MEASUREMENTS} " == *" $measurement "* ]]; then "measure_$measurement"; fi
done
