#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each for a bounded
# time from its seed corpus; fails when one of them finds a crash, a hang or a
# broken invariant. FUZZ_SECONDS per target (default 15), FUZZ_BUILD, JOBS;
# CMAKE_FLAGS are passed on to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-15}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${JOBS:-$(nproc)}
cxx=${FUZZ_CXX:-clang++}

command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (tools/install-deps.sh installs clang)" >&2; exit 1; }
# shellcheck disable=SC2086  # CMAKE_FLAGS is a list of flags
tools/configure.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" -DPC_FUZZ=ON ${CMAKE_FLAGS:-}
cmake --build "$build" -j "$jobs" --target fuzzers

failed=()
for seeds in fuzz/corpus/*/; do
    name=$(basename "$seeds")
    target="$build/fuzz/fuzz_$name"
    [ -x "$target" ] || { echo "fuzz: no target for corpus $name" >&2; failed+=("$name"); continue; }
    # New inputs go to a corpus of the build's own; the seeds stay as they are.
    corpus="$build/corpus/$name"
    artifacts="$build/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    log="$build/fuzz-$name.log"
    echo "fuzz: $name for ${seconds}s"
    if "$target" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $name /" || true
    else
        echo "fuzz: $name FAILED; the input that shows it is in $artifacts/, the log in $log:" >&2
        grep -E -A12 'ERROR|fuzz check failed|runtime error|Timeout|crash-|timeout-|leak-|oom-' "$log" | head -40 >&2
        failed+=("$name")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failed: ${failed[*]}" >&2
    echo "fuzz: replay one with: $build/fuzz/fuzz_<name> $build/artifacts/<name>/<file>" >&2
    exit 1
fi
echo "fuzz: all targets ran ${seconds}s without a finding"
