#!/usr/bin/env bash
# Checks the user's documents against each other: every link of README.md and
# docs/*.md leads to a file that is there and, with a #part, to a heading of
# it (named as the web view names headings); every PC_ setting the settings
# page names is in both programs' man pages, which are the settings'
# reference; and the README stays a short guide (README_LIMIT bytes).
#
# usage: tools/check-docs.sh [SOURCE_DIR]; prints each fault, status 1 if any.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
limit=${README_LIMIT:-12800}
faults=0
fault() { echo "check-docs: $*" >&2; faults=$((faults + 1)); }

# anchors FILE: the anchor of each heading, one a line: lower case, blanks
# made hyphens, anything but letters, digits, hyphens and underscores dropped.
anchors() {
    sed -n 's/^#\{1,6\} \+//p' "$1" | tr '[:upper:]' '[:lower:]' |
        sed -e 's/[^a-z0-9 _-]//g' -e 's/ /-/g'
}

declare -A heads  # file -> its anchors, worked out once
for doc in README.md docs/*.md; do
    dir=$(dirname "$doc")
    # Every (target) after a ]: inline links and images.
    while IFS= read -r target; do
        case $target in http://* | https://* | mailto:*) continue ;; esac
        path=${target%%#*}
        part=
        [[ $target == *"#"* ]] && part=${target#*#}
        file=$doc
        [ -n "$path" ] && file=$dir/$path
        if [ ! -e "$file" ]; then
            fault "$doc: the link ($target) leads to no file ($file)"
            continue
        fi
        [ -n "${heads[$file]+x}" ] || heads[$file]=$(anchors "$file")
        if [ -n "$part" ] && ! grep -qxF -- "$part" <<<"${heads[$file]}"; then
            fault "$doc: the link ($target) names no heading of $file"
        fi
    done < <(grep -o '\]([^)]*)' "$doc" | sed 's/^\](\(.*\))$/\1/')
done

# The settings the settings page's table lists, each in both man pages.
# shellcheck disable=SC2016  # the backquotes are markdown, not a command
settings=$(grep -o '^| `PC_[A-Z0-9_]*`\(, `PC_[A-Z0-9_]*`\)*' docs/settings.md | grep -o 'PC_[A-Z0-9_]*' | sort -u)
[ -n "$settings" ] || fault "docs/settings.md lists no PC_ setting in its table"
for setting in $settings; do
    for page in man/kelvor.1 man/orvane.1; do
        grep -q "$setting\([^A-Z0-9_]\|$\)" "$page" || fault "$page does not name $setting, which docs/settings.md lists"
    done
done

size=$(wc -c <README.md)
[ "$size" -le "$limit" ] ||
    fault "README.md is $size bytes, more than $limit: move the details to docs/ and link them"

[ "$faults" -eq 0 ] || { echo "check-docs: $faults fault(s)" >&2; exit 1; }
