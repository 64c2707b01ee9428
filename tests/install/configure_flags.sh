#!/usr/bin/env bash
# tools/configure.sh, which `make` runs before every build: a change of the
# cmake flags reaches an existing build tree (a dropped flag too), the same
# flags leave it alone, and a tree is configured again when it must have its
# tests and has none.
set -euo pipefail
: "${SOURCE_DIR:?}"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
configure() { "$SOURCE_DIR/tools/configure.sh" "$@" 2>&1; }
cached() { sed -n "s/^$1:[A-Z]*=//p" "$tree/CMakeCache.txt"; }

out=$(configure "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_WERROR=ON)
grep -q "^configured $tree" <<<"$out" || fail "a new tree was not configured: $out"
[ "$(cached PC_WERROR)" = ON ] || fail "PC_WERROR is $(cached PC_WERROR) after -DPC_WERROR=ON"

out=$(configure "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPC_WERROR=ON)
[ -z "$out" ] || fail "the same flags configured the tree again: $out"

# Table: flags -> variable -> value it must then have.
while IFS='|' read -r flags name value; do
    # shellcheck disable=SC2086
    configure "$tree" $flags >/dev/null || fail "configure with '$flags' failed"
    [ "$(cached "$name")" = "$value" ] || fail "after '$flags' $name is '$(cached "$name")', expected '$value'"
done <<'TABLE'
-DCMAKE_BUILD_TYPE=RelWithDebInfo|PC_WERROR|OFF
-DCMAKE_BUILD_TYPE=Debug -DPC_WERROR=ON|CMAKE_BUILD_TYPE|Debug
-DCMAKE_BUILD_TYPE=Debug -DPC_WERROR=ON|PC_WERROR|ON
-DCMAKE_BUILD_TYPE=Debug -DPC_WERROR:BOOL=OFF|PC_WERROR|OFF
TABLE

# A tree that lost its tests (googletest was missing then) is configured again
# when the tests are wanted.
sed -i 's/^PC_TESTS:INTERNAL=ON$/PC_TESTS:INTERNAL=OFF/' "$tree/CMakeCache.txt"
out=$(configure "$tree" -DCMAKE_BUILD_TYPE=Debug -DPC_WERROR:BOOL=OFF)
[ -z "$out" ] || fail "a tree without tests was configured again though no tests were asked for: $out"
out=$(configure --tests "$tree" -DCMAKE_BUILD_TYPE=Debug -DPC_WERROR:BOOL=OFF)
grep -q "^configured $tree" <<<"$out" || fail "--tests did not configure a tree without tests: $out"
[ "$(cached PC_TESTS)" = ON ] || fail "the tests are still left out"
echo ok
