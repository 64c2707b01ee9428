#!/usr/bin/env bash
# Tries out the Debian package that `make package` made, as a user would meet
# it: its control data declares the libraries the programs need, it carries
# both programs (stripped) and both man pages, and the programs unpacked into
# a scratch root run from there: orvane's usage text, and a headless run of
# each that leaves a snapshot.
#   tools/check-package.sh [BUILD]
set -euo pipefail
build=${1:-build}
debs=("$build"/package/*.deb)
[ -f "${debs[0]}" ] || { echo "check-package: no package in $build/package (make package makes it)" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsdl2 libpng16; do
    grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kelvor usr/bin/orvane usr/share/man/man1/kelvor.1 usr/share/man/man1/orvane.1; do
    [ -f "$root/$f" ] || fail "$f is not in the package"
done
for p in kelvor orvane; do
    file "$root/usr/bin/$p" | grep -q ', stripped' || fail "$p is not stripped: $(file "$root/usr/bin/$p")"
done

# The programs' environment: only what the test gives them.
run() { env -i PATH=/usr/bin:/bin HOME="$root" "$@"; }

out=$(run "$root/usr/bin/orvane" </dev/null 2>"$root/err") || fail "orvane's usage text ended with status $?"
[ "$out" = $'\norvane [com] [number of trials] [msec between trials]' ] || fail "orvane printed: $out"

status=0
run PC_DISPLAY=headless PC_CLOCK=virtual PC_COM1=sim:seed=3 PC_SNAPSHOT="$root/kelvor.png" \
    PC_KEYS='a,b,esc,esc@2000' "$root/usr/bin/kelvor" 1 </dev/null >"$root/kelvor.out" 2>"$root/err" || status=$?
[ "$status" -eq 0 ] || fail "kelvor ended with status $status: $(cat "$root/err")"
grep -q 'press escape to exit' "$root/kelvor.out" || fail "kelvor printed: $(cat "$root/kelvor.out")"
status=0
run PC_DISPLAY=headless PC_CLOCK=virtual PC_COM1=sim:seed=3 PC_SNAPSHOT="$root/orvane.png" \
    PC_KEYS='enter,x@wait' "$root/usr/bin/orvane" 1 100 1 </dev/null >/dev/null 2>"$root/err" || status=$?
[ "$status" -eq 0 ] || fail "orvane ended with status $status: $(cat "$root/err")"
for shot in kelvor orvane; do
    [ "$(head -c 8 "$root/$shot.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "the $shot run left no PNG snapshot"
done
echo "check-package: $(basename "$deb") ($(stat -c %s "$deb") bytes) installs and runs"
