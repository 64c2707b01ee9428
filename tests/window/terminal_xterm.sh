#!/usr/bin/env bash
# kelvor's histogram drawn by PC_DISPLAY=terminal in a real terminal
# emulator (xterm, under Xvfb): a screenshot shows yellow bars in the
# character lines where the counts put them, as long as the counts say, and
# none in the histogram's other lines. The xterm is 100 x 40 cells: the
# picture is 200 x 150 dots from the top left, a dot 3.2 pixels of the
# picture, a character line 4 dots. Four values are counted, each the value
# whose row a dot row shows in a line that no grid line crosses (lines 2,
# 7, 12, 17: a cell shows two colours, and there the grid's red would be
# the second).
source "$(dirname "$0")/xvfb_lib.bash"
command -v xterm >/dev/null || fail "xterm is not installed (tools/install-deps.sh installs it)"
fc-list 2>/dev/null | grep -q 'DejaVu Sans Mono' || fail "DejaVu Sans Mono is not installed (tools/install-deps.sh)"
start_xvfb 1280x1024

# Character line | value (the picture row dot row 4 line + 1 shows) | count.
bars="2 30 400
7 94 100
12 158 550
17 222 250"
items="@200 65 @1200"
while read -r line value count; do items="$items $value*$count"; done <<<"$bars"

cat >"$WORK/run" <<RUN
PC_DISPLAY=terminal PC_COM1='script:$items' PC_KEYS='esc@300, esc@30000' \
    "$BUILD_DIR/kelvor" 1 2>"$WORK/err.txt"
echo \$? >"$WORK/status"
RUN
xterm -T kelvor-xterm -geometry 100x40 -b 0 -fa 'DejaVu Sans Mono' -fs 10 -bg black -fg white \
    -xrm 'XTerm*scrollBar: false' -e sh "$WORK/run" &
APP_PID=$!
id=$(wait_window kelvor-xterm)
# The bytes are in 2.6 s into the run; a second more for the last frame.
sleep 5
screenshot "$id" "$WORK/shot.png"
kill "$APP_PID" 2>/dev/null || true
wait "$APP_PID" 2>/dev/null || true
APP_PID=

# The yellow pixels' rightmost column in each character line (-1: none).
read -r width height < <(identify -format '%w %h\n' "$WORK/shot.png")
cell_w=$((width / 100)) cell_h=$((height / 40))
convert "$WORK/shot.png" -depth 8 txt:- |
    awk -F'[ ,:()]+' -v ch="$cell_h" '
        /^#/ { next }
        { x = $1; y = $2; r = $3; g = $4; b = $5
          if (r > 180 && g > 180 && b < 120) { line = int(y / ch); if (x > right[line] || !(line in right)) right[line] = x } }
        END { for (l = 0; l < 40; l++) print l, (l in right ? right[l] : -1) }' >"$WORK/right"

# Where the bar of `count` pixels ends: its last dot is the last whose
# picture column ((2 dx + 1) 640 / 400, rounded down) is within the bar.
while read -r line value count; do
    dx=0
    while [ $(((2 * (dx + 1) + 1) * 16 / 10)) -le "$count" ]; do dx=$((dx + 1)); done
    expected=$(((2 * dx + 1) * cell_w / 4))
    got=$(awk -v l="$line" '$1 == l { print $2 }' "$WORK/right")
    [ "$got" -ge 0 ] || fail "line $line (value $value, $count counts): no yellow in the screenshot"
    diff=$((got - expected))
    [ "${diff#-}" -le "$cell_w" ] ||
        fail "line $line (value $value, $count counts): the bar ends at x $got, expected about $expected (cell $cell_w px wide)"
done <<<"$bars"
# No bar in the histogram's other lines (0-19; the text below it is red).
counted=" $(cut -d' ' -f1 <<<"$bars" | tr '\n' ' ')"
for ((line = 0; line < 20; line++)); do
    case "$counted" in *" $line "*) continue ;; esac
    got=$(awk -v l="$line" '$1 == l { print $2 }' "$WORK/right")
    [ "$got" = -1 ] || fail "line $line shows yellow up to x $got, where no value was counted"
done
echo ok
