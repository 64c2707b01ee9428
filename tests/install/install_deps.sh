#!/usr/bin/env bash
# tools/install-deps.sh asks dpkg first and runs apt-get only for what is
# missing: nothing when all is there (a held package counts as there, one
# removed with its configuration kept does not, an architecture of it
# installed is enough); while apt's lock is held it says so and waits; apt's
# own error ends it with apt's words; without root or sudo it names the
# command instead. Against stand-ins for dpkg-query and apt-get
# (fake_apt.bash), and once against this machine's real dpkg.
set -euo pipefail
: "${SOURCE_DIR:?}"
source "$(dirname "$0")/fake_apt.bash"
fail() { echo "FAIL: $*" >&2; exit 1; }
script=$SOURCE_DIR/tools/install-deps.sh
run_set=(cmake g++ make ninja-build pkg-config libpng-dev libsdl2-dev)

# status_with EDIT...: the run set installed, then each EDIT ("PACKAGE WANT
# STATE", or "-PACKAGE" for one dpkg never heard of) on top.
status_with() {
    local p
    for p in "${run_set[@]}"; do echo "$p install installed"; done >"$FAKE/status"
    for edit in "$@"; do
        case $edit in
            -*) sed -i "/^${edit#-} /d" "$FAKE/status" ;;
            *) sed -i "/^${edit%% *} /d" "$FAKE/status"; echo "$edit" >>"$FAKE/status" ;;
        esac
    done
}
# The apt-get calls made, one line each.
apt_calls() { grep '^apt-get' "$FAKE/calls" || true; }
install_of() { printf 'apt-get update -qq\napt-get install -y -qq --no-install-recommends %s' "$1"; }

# Table: what dpkg knows (edits, ';'-separated) | the packages apt-get must
# be asked to install ('' for no apt-get at all).
while IFS='|' read -r edits wanted; do
    IFS=';' read -r -a list <<<"$edits"
    status_with "${list[@]}"
    : >"$FAKE/calls"
    status=0
    out=$("$script" run 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "with '$edits' install-deps ended with $status: $out"
    if [ -z "$wanted" ]; then
        [ -z "$(apt_calls)" ] || fail "with '$edits' apt-get was called: $(apt_calls)"
        [ -z "$out" ] || fail "with '$edits' nothing to install, yet it said: $out"
    else
        [ "$(apt_calls)" = "$(install_of "$wanted")" ] ||
            fail "with '$edits' apt-get was called as: $(apt_calls) (expected an install of $wanted alone)"
        grep -qx "installing: $wanted" <<<"$out" || fail "with '$edits' it did not say what it installs: $out"
    fi
done <<'TABLE'
|
-libsdl2-dev|libsdl2-dev
g++ hold installed|
pkg-config deinstall config-files|pkg-config
libpng-dev install half-installed|libpng-dev
-cmake;make purge not-installed|cmake make
TABLE

# One package installed for one architecture and not for the other.
status_with
echo "libpng-dev install not-installed" >>"$FAKE/status"
: >"$FAKE/calls"
"$script" run >/dev/null 2>&1 || fail "install-deps failed with libpng-dev installed for one architecture"
[ -z "$(apt_calls)" ] || fail "libpng-dev installed for one architecture was installed again: $(apt_calls)"

# apt busy elsewhere: said once, waited for, then the install goes on.
status_with -libsdl2-dev
: >"$FAKE/calls"
echo 2 >"$FAKE/locked"
out=$("$script" run 2>&1) || fail "install-deps did not wait for apt's lock: $out"
[ "$(grep -c 'waiting for apt' <<<"$out")" -eq 1 ] || fail "the wait for apt's lock was not said once: $out"
grep -q 'held by process 4242' <<<"$out" || fail "the wait does not say who holds apt: $out"
[ "$(apt_calls | grep -c 'update')" -eq 3 ] || fail "apt-get update was not tried again until the lock was free: $(apt_calls)"
apt_calls | tail -n1 | grep -qx 'apt-get install -y -qq --no-install-recommends libsdl2-dev' ||
    fail "libsdl2-dev was not installed after the wait: $(apt_calls)"

# apt's own failure: its words, and a failing status, no waiting.
: >"$FAKE/calls"
touch "$FAKE/broken"
status=0
out=$("$script" run 2>&1) || status=$?
rm "$FAKE/broken"
[ "$status" -ne 0 ] || fail "install-deps succeeded though apt-get failed: $out"
grep -q 'Unable to locate package' <<<"$out" || fail "apt-get's error was not shown: $out"
! grep -q 'waiting' <<<"$out" || fail "an apt error that is no lock was waited on: $out"

# Not root and no sudo: the command to run, and nothing tried.
limited=$FAKE/limited
mkdir "$limited"
for tool in bash grep sed head sleep env; do ln -s "$(command -v "$tool")" "$limited/$tool"; done
ln -s "$FAKE/bin/dpkg-query" "$limited/dpkg-query"
ln -s "$FAKE/bin/apt-get" "$limited/apt-get"
printf '#!/bin/sh\necho 1000\n' >"$limited/id"
chmod +x "$limited/id"
: >"$FAKE/calls"
status=0
out=$(PATH=$limited "$limited/bash" "$script" run 2>&1) || status=$?
[ "$status" -ne 0 ] || fail "install-deps without root or sudo succeeded: $out"
grep -q 'as root: apt-get install libsdl2-dev' <<<"$out" || fail "without root or sudo it did not give the command: $out"
[ -z "$(apt_calls)" ] || fail "without root or sudo apt-get was still called: $(apt_calls)"

# This machine's real dpkg, which has every set (the tests were built after
# `tools/install-deps.sh test`): its answers are read right, so no apt-get.
rm "$FAKE/bin/dpkg-query"
: >"$FAKE/calls"
for set in run package test; do
    out=$("$script" "$set" 2>&1) || fail "install-deps $set with the real dpkg failed: $out"
    [ -z "$(apt_calls)" ] || fail "with everything installed, install-deps $set called $(apt_calls)"
done
echo ok
