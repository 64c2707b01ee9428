#!/usr/bin/env bash
# clang-tidy over the sources of the stand-in PC, the programs, the bench
# helper, the tests and the fuzz targets, with the checks .clang-tidy chooses
# (and says why; tests/.clang-tidy turns off those that do not fit test code),
# from the build tree's compile_commands.json. Prints every finding; fails
# when there is one.
#   tools/lint.sh [BUILD]     (JOBS: files checked at once)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${JOBS:-$(nproc)}
command -v clang-tidy >/dev/null || { echo "lint: clang-tidy not found (tools/install-deps.sh test installs it)" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "lint: no $build/compile_commands.json (make lint configures it)" >&2; exit 1; }

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
    'pc/*.cpp' 'combine/*.cpp' 'serial/*.cpp' 'screen/*.cpp' 'monitor/*.cpp' 'experiment/*.cpp' 'bench/*.cpp' \
    'tests/*.cpp' 'fuzz/*.cpp' | sort -u)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
# One clang-tidy per file; a finding is an error, so a file with one fails.
printf '%s\0' "${files[@]}" |
    xargs -0 -r -P "$jobs" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' >"$out" 2>&1 || status=$?
# Each finding once (a header's come once for every source that includes it),
# without clang-tidy's count of the warnings it left out.
findings=$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$out" | sed -e "s|^$PWD/||" -e "s/,-warnings-as-errors\]$/]/" | sort -u || true)
if [ "$status" -ne 0 ]; then
    if [ -n "$findings" ]; then
        echo "$findings"
        echo "lint: $(wc -l <<<"$findings") finding(s) in ${#files[@]} files" >&2
    else
        cat "$out" >&2
        echo "lint: clang-tidy failed" >&2
    fi
    exit 1
fi
echo "lint: ${#files[@]} files, no finding"
