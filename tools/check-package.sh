#!/usr/bin/env bash
# Tries out the Debian package that `make package` made, as a user (and
# lintian) would meet it: lintian finds no error and no warning; its control
# data declares the libraries the programs need and a maintainer the README
# names; it carries both programs (stripped), both man pages and, in
# /usr/share/doc/PACKAGE, the README, the copyright file and the changelog
# (its newest entry the package's version), each compressed file made
# reproducibly (gzip -9n); the README's size for it is the real one; and the
# programs unpacked into a scratch root run from there: orvane's usage text,
# and a headless run of each that leaves a snapshot.
#   tools/check-package.sh [BUILD]
set -euo pipefail
build=${1:-build}
debs=("$build"/package/*.deb)
[ -f "${debs[0]}" ] || { echo "check-package: no package in $build/package (make package makes it)" >&2; exit 1; }
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "check-package: FAIL: $*" >&2; exit 1; }

command -v lintian >/dev/null || fail "lintian is not installed (tools/install-deps.sh package installs it)"
# lintian warns that it runs as root; its findings are on stdout.
findings=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || {
    printf '%s\n' "$findings" >&2
    fail "lintian finds errors or warnings in $(basename "$deb") (above)"
}

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
maintainer=$(dpkg-deb -f "$deb" Maintainer)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libsdl2 libpng16; do
    grep -q "$lib" <<<"$depends" || fail "Depends does not name $lib: $depends"
done
dpkg-deb -x "$deb" "$root"
doc=usr/share/doc/$package
for f in usr/bin/kelvor usr/bin/orvane usr/bin/orvane-runs usr/share/man/man1/kelvor.1.gz \
         usr/share/man/man1/orvane.1.gz usr/share/man/man1/orvane-runs.1.gz \
         "$doc/copyright" "$doc/changelog.gz" "$doc/README.md.gz"; do
    [ -f "$root/$f" ] || fail "$f is not in the package"
done
# gzip -9n: no name, no time stamp (the same sources, the same bytes), and
# "maximum compression" in the header.
for f in usr/share/man/man1/kelvor.1.gz usr/share/man/man1/orvane.1.gz "$doc/changelog.gz" "$doc/README.md.gz"; do
    header=$(head -c 10 "$root/$f" | od -An -tx1 | tr -d ' \n')
    [ "${header:0:6}" = 1f8b08 ] || fail "$f is not gzip: $header"
    [ "${header:6:10}" = 0000000000 ] || fail "$f has a name or time stamp in it (gzip -n): $header"
    [ "${header:16:2}" = 02 ] || fail "$f is not compressed with -9: $header"
done
for page in kelvor orvane orvane-runs; do
    MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | grep -q "^NAME" ||
        fail "man cannot read the packaged $page(1)"
done
grep -q '^Format: https\?://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\?$' "$root/$doc/copyright" ||
    fail "the copyright file is not machine-readable: $(head -n1 "$root/$doc/copyright")"
grep -q '^License: Expat$' "$root/$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
log() { zcat "$root/$doc/changelog.gz" | dpkg-parsechangelog -l - -S "$1"; }
[ "$(log Version)" = "$version" ] || fail "the changelog's newest entry is $(log Version), the package $version"
[ "$(log Maintainer)" = "$maintainer" ] || fail "the changelog is signed by $(log Maintainer), the package's maintainer is $maintainer"
address=$(sed -n 's/.*<\(.*\)>.*/\1/p' <<<"$maintainer")
readme=$(zcat "$root/$doc/README.md.gz")
grep -qF "$address" <<<"$readme" || fail "the README does not name the maintainer's address $address"
# The README's "about N KB (M KB installed)" for this package, within a fifth.
sizes=$(grep -oE 'about [0-9]+ KB \([0-9]+ KB installed\)' <<<"$readme" | head -n1)
[ -n "$sizes" ] || fail "the README gives no \"about N KB (M KB installed)\" for the package"
said=$(sed -E 's/^about ([0-9]+) KB.*/\1/' <<<"$sizes")
said_installed=$(sed -E 's/.*\(([0-9]+) KB installed\)$/\1/' <<<"$sizes")
real=$((($(stat -c %s "$deb") + 512) / 1024))
real_installed=$(dpkg-deb -f "$deb" Installed-Size)
near() { [ $(($1 * 5)) -ge $(($2 * 4)) ] && [ $(($1 * 5)) -le $(($2 * 6)) ]; }
if ! near "$said" "$real" || ! near "$said_installed" "$real_installed"; then
    fail "the README says the package is $sizes; it is about $real KB ($real_installed KB installed)"
fi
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
echo "check-package: $(basename "$deb") ($(stat -c %s "$deb") bytes, $real_installed KB installed) passes lintian, installs and runs"
