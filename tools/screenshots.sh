#!/usr/bin/env bash
# Takes the README's screenshots: both programs in a real window on an X server
# of their own (Xvfb), on a seeded simulated source.  Usage: tools/screenshots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
source tests/window/xvfb_lib.bash
start_xvfb

# kelvor: the histogram after some seconds of bytes at 115200 baud.
PC_COM1=sim:seed=2026,baud=115200 PC_KEYS="esc@400, ctrl-c@9000" "$BUILD_DIR/kelvor" 1 </dev/null >/dev/null 2>&1 &
APP_PID=$!
id=$(wait_window kelvor)
sleep 6
screenshot "$id" docs/kelvor.png
wait "$APP_PID" || true

# orvane: a walk of 3000 trials, then its report.
PC_COM1=sim:seed=7 PC_KEYS="enter@500, ctrl-c@9000" "$BUILD_DIR/orvane" 1 3000 1 </dev/null >/dev/null 2>&1 &
APP_PID=$!
id=$(wait_window orvane)
sleep 7
screenshot "$id" docs/orvane.png
wait "$APP_PID" || true
APP_PID=
echo "docs/kelvor.png docs/orvane.png"
