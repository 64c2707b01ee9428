#!/usr/bin/env bash
# Installs what the build and the tests need, once: a second run finds everything
# present and does nothing. Shared by `make run`, `make test` and CI.
set -euo pipefail

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libpng-dev libsdl2-dev tmux xvfb xdotool x11-apps x11-utils imagemagick clang man-db
          libclang-rt-dev)  # libFuzzer and the sanitizer runtimes of the default clang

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
