# firstrun: a new user's first `make run`, a fresh clone of the committed
# tree, the packages present, the time until kelvor's prompt shows in a
# terminal; then the size of the Debian package `make package` makes there.

measure_firstrun() {
    local clone="$WORK/clone" sock="bench-$$" start end i shown=
    local top
    top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
    progress "first run: a fresh clone of $top, make run"
    git clone -q "$top" "$clone"
    start=$(date +%s.%N)
    tmux -L "$sock" -f /dev/null new-session -d -s t -x 100 -y 30 \
        "cd '$clone' && env -u DISPLAY PC_COM1=sim make run >'$WORK/firstrun.log' 2>&1; sleep 60"
    for ((i = 0; i < 1200; i++)); do
        if grep -q '^press escape to exit' "$WORK/firstrun.log" 2>/dev/null; then shown=1; break; fi
        sleep 0.05
    done
    end=$(date +%s.%N)
    tmux -L "$sock" kill-server 2>/dev/null || true
    if [ -n "$shown" ]; then
        figure "first run, make run in a fresh clone to kelvor's prompt: $(FMT=%.1f calc "$end - $start") s (goal: <= 20 s)"
    else
        figure "first run: no prompt within 60 s ($(tail -n1 "$WORK/firstrun.log")) (goal: <= 20 s)"
    fi
    if make -C "$clone" package >"$WORK/package.log" 2>&1; then
        local deb
        deb=$(ls "$clone"/build/package/*.deb)
        figure "package $(basename "$deb"): $(stat -c %s "$deb") bytes (goal: for information)"
    else
        figure "package: make package failed: $(tail -n1 "$WORK/package.log") (goal: a package)"
    fi
}
