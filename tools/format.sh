#!/usr/bin/env bash
# The project's own C++ files (tracked, or new and not ignored) against
# .clang-format: `make format` rewrites them in place, `make format-check`
# lists those that differ and fails when there is one.
#   tools/format.sh fix|check
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format not found (tools/install-deps.sh test installs it)" >&2; exit 1; }

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort -u)
case "${1:-}" in
    fix)
        printf '%s\0' "${files[@]}" | xargs -0 -r clang-format -i --style=file
        ;;
    check)
        differ=()
        for f in "${files[@]}"; do
            [ -f "$f" ] || continue
            clang-format --style=file "$f" | cmp -s - "$f" || differ+=("$f")
        done
        if [ ${#differ[@]} -gt 0 ]; then
            printf '%s\n' "${differ[@]}"
            echo "format-check: ${#differ[@]} of ${#files[@]} files differ from .clang-format (make format rewrites them)" >&2
            exit 1
        fi
        echo "format-check: ${#files[@]} files as .clang-format has them"
        ;;
    *) echo "usage: tools/format.sh fix|check" >&2; exit 2 ;;
esac
