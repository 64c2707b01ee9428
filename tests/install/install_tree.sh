#!/usr/bin/env bash
# `cmake --install` with a prefix and DESTDIR puts both programs, both man
# pages (compressed) and the README, copyright file and changelog where they
# belong, and the installed programs run.
set -euo pipefail
: "${BUILD_DIR:?}"
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest" cmake --install "$BUILD_DIR" --prefix /opt/pc-test >/dev/null
for f in bin/kelvor bin/orvane bin/orvane-runs share/man/man1/kelvor.1.gz share/man/man1/orvane.1.gz \
         share/man/man1/orvane-runs.1.gz \
         share/doc/kelvor-orvane/README.md.gz share/doc/kelvor-orvane/copyright share/doc/kelvor-orvane/changelog.gz; do
    [ -e "$dest/opt/pc-test/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
[ -x "$dest/opt/pc-test/bin/orvane" ] || { echo "FAIL: orvane not executable"; exit 1; }
out=$("$dest/opt/pc-test/bin/orvane" </dev/null)
[ "$out" = $'\norvane [com] [number of trials] [msec between trials]' ] || { echo "FAIL: installed orvane printed: $out"; exit 1; }
for page in kelvor orvane; do
    text=$(MANWIDTH=100 man -l "$dest/opt/pc-test/share/man/man1/$page.1.gz" 2>/dev/null || true)
    for word in PC_COM1 PC_KEYS PC_TRACE PC_DISPLAY PC_SNAPSHOT PC_CLOCK PC_CAPTURE PC_TRANSCRIPT PC_SCALE \
                "EXIT STATUS" KEYS WINDOW; do
        grep -q -- "$word" <<<"$text" || { echo "FAIL: $page(1) does not mention $word"; exit 1; }
    done
done
echo ok
