#!/usr/bin/env bash
# The user's documents hold together (tools/check-docs.sh): every link of the
# README and docs/ leads somewhere, the man pages name every setting the
# settings page lists, and the README stays short. Then the checker itself
# on a copy with one fault of each kind, which it must report.
set -euo pipefail
: "${SOURCE_DIR:?}"
fail() { echo "FAIL: $*" >&2; exit 1; }
check=$SOURCE_DIR/tools/check-docs.sh
"$check" "$SOURCE_DIR" || fail "the documents do not hold together (above)"

copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/docs" "$copy/man"
cp "$SOURCE_DIR"/README.md "$copy/"
cp "$SOURCE_DIR"/docs/*.md "$SOURCE_DIR"/docs/*.png "$copy/docs/"
cp "$SOURCE_DIR"/man/*.1 "$copy/man/"
cp -r "$SOURCE_DIR/tools" "$copy/"
"$copy/tools/check-docs.sh" "$copy" || fail "the copy itself does not pass"

# Table: file % the sed edit that breaks it % what the checker must say.
while IFS='%' read -r file edit says; do
    cp "$copy/$file" "$copy/$file.orig"
    sed -i "$edit" "$copy/$file"
    out=$("$copy/tools/check-docs.sh" "$copy" 2>&1) && fail "'$edit' on $file passed"
    grep -qF -- "$says" <<<"$out" || fail "'$edit' on $file: expected \"$says\", got: $out"
    mv "$copy/$file.orig" "$copy/$file"
done <<'TABLE'
README.md%s|(docs/files.md)|(docs/file.md)|%leads to no file
README.md%s|(docs/settings.md#serial-devices)|(docs/settings.md#serial-device)|%names no heading
docs/files.md%s|^## Trace$|## Tracing|%names no heading
docs/settings.md%s|(#sources)|(#source)|%names no heading
man/orvane.1%s/PC_DEVICE_ROOT/PC_DEVICE_TREE/%man/orvane.1 does not name PC_DEVICE_ROOT
man/kelvor.1%s/PC_COM2/PC_COMS/g%man/kelvor.1 does not name PC_COM2
TABLE

for _ in $(seq 400); do echo 'A line of padding for the README.'; done >>"$copy/README.md"
out=$("$copy/tools/check-docs.sh" "$copy" 2>&1) && fail "a README of $(wc -c <"$copy/README.md") bytes passed"
grep -qF "README.md is" <<<"$out" || fail "a long README: got $out"
echo "docs: links, settings and the README's size checked"
