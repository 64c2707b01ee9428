#!/usr/bin/env bash
# Configures a build tree when it has none yet or when the cmake flags differ
# from the ones it was last configured with; otherwise does nothing (the build
# itself notices changed CMakeLists). A flag dropped since last time is taken
# back (-DNAME=... gone: -UNAME, so the setting returns to its default).
#   tools/configure.sh [--tests] BUILD [CMAKE FLAGS...]   (--tests may stand anywhere)
# --tests: the tree must have its tests (googletest found); configured again
# when it was configured without them.
# A new tree uses Ninja where it is installed. cmake's own chatter goes to
# BUILD/configure.log; its warnings and errors show.
set -euo pipefail
cd "$(dirname "$0")/.."

want_tests=false
build=
flags=()
for a in "$@"; do
    if [ "$a" = --tests ]; then
        want_tests=true
    elif [ -z "$build" ]; then
        build=$a
    else
        flags+=("$a")
    fi
done
[ -n "$build" ] || { echo "usage: tools/configure.sh [--tests] BUILD [CMAKE FLAGS...]" >&2; exit 2; }
stamp="$build/configure-flags"
cache="$build/CMakeCache.txt"

# The name a flag -DNAME=V or -DNAME:TYPE=V sets, or nothing.
defined_name() {
    case "$1" in
        -D*=*) local n=${1#-D}; n=${n%%=*}; echo "${n%%:*}" ;;
    esac
}

tests_in_cache() { grep -q '^PC_TESTS:INTERNAL=ON$' "$cache" 2>/dev/null; }

new=$(printf '%s\n' "${flags[@]}")
old=
[ -f "$stamp" ] && old=$(cat "$stamp")
if [ -f "$cache" ] && [ -f "$stamp" ] && [ "$new" = "$old" ]; then
    if ! $want_tests || tests_in_cache; then exit 0; fi
fi

args=(-S . -B "$build")
if [ ! -f "$cache" ]; then
    command -v ninja >/dev/null && args+=(-G Ninja)
else
    # Settings that earlier flags made and the new ones no longer do.
    declare -A now_defined=()
    for f in "${flags[@]}"; do
        n=$(defined_name "$f")
        [ -n "$n" ] && now_defined[$n]=1
    done
    while IFS= read -r f; do
        n=$(defined_name "$f")
        [ -n "$n" ] && [ -z "${now_defined[$n]:-}" ] && args+=("-U$n")
    done <<<"$old"
fi

mkdir -p "$build"
rm -f "$stamp"
if ! cmake "${args[@]}" "${flags[@]}" >"$build/configure.log"; then
    echo "configure: cmake failed; its log is $build/configure.log" >&2
    exit 1
fi
printf '%s\n' "$new" >"$stamp"
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache")
echo "configured $build ($generator${flags[*]:+, ${flags[*]}})"
if ! tests_in_cache; then
    if $want_tests; then
        echo "configure: googletest was not found, so $build has no tests (tools/install-deps.sh test installs it)" >&2
        exit 1
    fi
    echo "configure: googletest not found: $build builds the programs only (make test installs what the tests need)"
fi
