#!/usr/bin/env bash
# Installs what is missing of one set of packages, once: dpkg is asked first,
# and apt-get runs only for what it does not have, so a second run (or a
# machine that has everything) does nothing and never waits on apt.
#   run      what building and running the two programs needs (`make run`,
#            `make build-programs`, `make install`)
#   package  the run set and what building and checking the Debian package
#            needs (`make package`, tools/check-package.sh)
#   test     everything: the run and package sets and what the tests, the
#            sanitizer runs, the fuzzers, `make format` and `make lint` need
#            (`make test`, `make build`, CI)
# While another program holds apt's lock (an upgrade, a second install), it
# says so on a line and waits for it, up to 10 minutes.
set -euo pipefail

run=(cmake g++ make ninja-build pkg-config libpng-dev libsdl2-dev)
package=(dpkg-dev file lintian)
test=(libgtest-dev libgmock-dev tmux xvfb xdotool x11-apps x11-utils imagemagick
      xterm fonts-dejavu-core  # the terminal display in a terminal emulator, braille glyphs
      clang clang-format clang-tidy man-db
      libclang-rt-dev  # libFuzzer and the sanitizer runtimes of the default clang
      chromium         # renders orvane-runs' plot and page headless for their test
      socat python3-serial)  # the network sources' servers: raw TCP, RFC 2217

case "${1:-test}" in
    run) packages=("${run[@]}") ;;
    package) packages=("${run[@]}" "${package[@]}") ;;
    test) packages=("${run[@]}" "${package[@]}" "${test[@]}") ;;
    *) echo "usage: $0 [run|package|test]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null; then
    echo "install-deps: no dpkg here to ask; these are the Debian names of what is needed:" \
         "${packages[*]} (cmake says below what it cannot find)" >&2
    exit 0
fi

# One question for all: a line per package (per architecture) that dpkg
# knows, with its state; "installed" whatever its selection (a held one
# too). One dpkg has never heard of, or has only the configuration of, is
# missing.
installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    grep -qxF "$p installed" <<<"$installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
        echo "install-deps: missing: ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
        exit 1
    }
    sudo=(sudo)
fi

# apt-get with its output kept back; while apt's lock is held by another
# program, said once and tried again every 2 s.
wait_limit=600
apt() {
    local waited=0 status err
    while :; do
        status=0
        err=$("${sudo[@]}" apt-get "$@" 2>&1 >/dev/null) || status=$?
        [ "$status" -eq 0 ] && return 0
        if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock' <<<"$err"; then
            printf '%s\n' "$err" >&2
            return "$status"
        fi
        if [ "$waited" -ge "$wait_limit" ]; then
            echo "install-deps: apt is still busy after $((wait_limit / 60)) minutes: $(head -n1 <<<"$err")" >&2
            return "$status"
        fi
        [ "$waited" -eq 0 ] &&
            echo "install-deps: waiting for apt, busy in another program ($(head -n1 <<<"$err" | sed 's/^E: //'))" \
                 "- up to $((wait_limit / 60)) minutes, Ctrl-C stops" >&2
        sleep 2
        waited=$((waited + 2))
    done
}

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt update -qq
apt install -y -qq --no-install-recommends "${missing[@]}"
