#!/usr/bin/env bash
# Installs what is missing of one set of packages, once: a second run finds
# everything present and does nothing.
#   run      what building and running the two programs needs (`make run`,
#            `make build-programs`, `make install`)
#   package  the run set and what building the Debian package needs (`make package`)
#   test     everything: the run and package sets and what the tests, the
#            sanitizer runs, the fuzzers, `make format` and `make lint` need
#            (`make test`, `make build`, CI)
set -euo pipefail

run=(cmake g++ make ninja-build pkg-config libpng-dev libsdl2-dev)
package=(dpkg-dev file)
test=(libgtest-dev libgmock-dev tmux xvfb xdotool x11-apps x11-utils imagemagick
      clang clang-format clang-tidy man-db
      libclang-rt-dev)  # libFuzzer and the sanitizer runtimes of the default clang

case "${1:-test}" in
    run) packages=("${run[@]}") ;;
    package) packages=("${run[@]}" "${package[@]}") ;;
    test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
    *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
