#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test under them: `make test-asan`, or tools/test-asan.sh [BUILD].
# The programs the tests start inherit the sanitizer settings made here.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-asan}
jobs=${JOBS:-$(nproc)}
# shellcheck disable=SC2086  # CMAKE_FLAGS is a list of flags
tools/configure.sh --tests "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_SANITIZE=ON ${CMAKE_FLAGS:-}
cmake --build "$build" -j "$jobs"

# Every report goes to a file of its own as well, so that one from a program
# whose error output a test swallows still fails the run. A sanitizer ends a
# process with 23, a status no test expects of the programs (they use 0,
# 78, 86, 129, 130, 143 and 255).
reports="$(cd "$build" && pwd)/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="exitcode=23:detect_leaks=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="exitcode=23:halt_on_error=1:print_stacktrace=1"
# Leaks of system libraries only, by name (see the file).
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan-suppressions.txt:print_suppressions=0"
# The GL driver unloads itself before the leak checker reports, so its leaks
# cannot be told by library name: the window's surface is never shown
# through GL here, whatever a user's SDL settings say.
export SDL_FRAMEBUFFER_ACCELERATION=0

# Every test runs once, and a failure fails the run: a real-time test
# (labelled `realtime` in tests/CMakeLists.txt: pseudo-terminals, line rates,
# timed terminal and window scripts) waits for what it looks for rather
# than for a fixed time, so the instrumented programs' slowness is no reason
# to try one again. They run after the others. A sanitizer report fails the
# run all the same.
# The tests labelled `realtime_full_speed` feed a line faster than the instrumented
# programs, several times slower per character, can take it (1 MB/s): their
# overruns would be the sanitizers' cost, not a fault; the plain build runs them.
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE realtime) || status=$?
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 -L realtime -LE full_speed) ||
    status=$?

if compgen -G "$reports/*" >/dev/null; then
    echo "test-asan: sanitizer reports in $reports:" >&2
    for f in "$reports"/*; do
        echo "--- $f" >&2
        head -n 60 "$f" >&2
    done
    status=1
fi
exit "$status"
