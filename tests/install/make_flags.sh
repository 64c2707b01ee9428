#!/usr/bin/env bash
# The Makefile hands CMAKE_FLAGS to every build tree it configures (the
# tests', the sanitizers' and the fuzzers'), and under CI=true adds
# -DPC_WERROR=ON to them even when CMAKE_FLAGS is given on make's command
# line; tools/configure.sh then configures a tree again whenever its flags
# changed (configure_flags.sh). Read from the commands `make -n` would run.
set -euo pipefail
: "${SOURCE_DIR:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The commands of one target, in a make of our own (not the one that may be
# running ctest), with no CI or CMAKE_FLAGS from outside but those given.
commands() {
    local target=$1 environment=$2 arguments=$3
    # shellcheck disable=SC2086  # each is a list of words
    env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS -u CI -u CMAKE_FLAGS $environment \
        make -n -C "$SOURCE_DIR" --no-print-directory BUILD=/nonexistent/build $arguments "$target"
}

# Table: target | environment | make's arguments | a flag that must reach the
# target's configure step | a flag that must not.
while IFS='|' read -r target environment arguments want unwanted; do
    setting="${environment:+environment $environment}${arguments:+ arguments $arguments}"
    out=$(commands "$target" "$environment" "$arguments") || fail "make -n $target with $setting failed"
    line=$(grep -E 'configure\.sh|test-asan\.sh|fuzz\.sh' <<<"$out" | tail -n1)
    [ -n "$line" ] || fail "make $target runs no configure step: $out"
    [ -z "$want" ] || grep -q -- "$want" <<<"$line" || fail "make $target with $setting does not pass $want: $line"
    [ -z "$unwanted" ] || ! grep -q -- "$unwanted" <<<"$line" || fail "make $target with $setting passes $unwanted: $line"
done <<'TABLE'
build||||-DPC_WERROR=ON
build|CI=true||-DPC_WERROR=ON|
build|CI=true CMAKE_FLAGS=-DPC_SANITIZE=OFF||-DPC_WERROR=ON|
build|CI=true CMAKE_FLAGS=-DPC_SANITIZE=OFF||-DPC_SANITIZE=OFF|
build|CI=true|CMAKE_FLAGS=-DPC_SANITIZE=OFF|-DPC_WERROR=ON|
build|CI=true|CMAKE_FLAGS=-DPC_SANITIZE=OFF|-DPC_SANITIZE=OFF|
build||CI=true CMAKE_FLAGS=-DPC_SANITIZE=OFF|-DPC_WERROR=ON|
build|CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug||-DCMAKE_BUILD_TYPE=Debug|-DPC_WERROR=ON
build-programs|CI=true||-DPC_WERROR=ON|
test-asan|CI=true||-DPC_WERROR=ON|
test-asan|CI=true|CMAKE_FLAGS=-DPC_SANITIZE=ON|-DPC_SANITIZE=ON|
fuzz|CI=true||-DPC_WERROR=ON|
fuzz||CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug|-DCMAKE_BUILD_TYPE=Debug|-DPC_WERROR=ON
lint|CI=true||-DPC_WERROR=ON|
bench|CI=true||-DPC_WERROR=ON|
TABLE
echo ok
