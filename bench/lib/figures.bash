# The bench's figures: progress on stderr, one figure a line on stdout, and
# the arithmetic behind them (values of a stats file, medians and ranges of
# several runs). Sourced by bench/run.sh.

progress() { echo "bench: $*" >&2; }
figure() { echo "$*"; }

# stat_of NAME FILE: the value of one "name value" line of PC_STATS, empty if missing.
stat_of() { awk -v n="$1" '$1 == n { print $2; exit }' "$2" 2>/dev/null || true; }

# keep LIST VALUE: one run's figure as a line of the file LIST, for spread;
# nothing when VALUE is empty (the run did not give it).
keep() { if [ -n "$2" ]; then echo "$2" >>"$1"; fi; }
# collect LIST FILE NAME...: keeps each NAME's value in the "name value" file
# FILE (PC_STATS, the feeder's summary) in LIST.NAME.
collect() {
    local l=$1 f=$2 n
    shift 2
    for n; do keep "$l.$n" "$(stat_of "$n" "$f")"; done
}

# calc EXPR: floating-point arithmetic (awk), printed with the format in FMT.
calc() { awk "BEGIN { printf \"${FMT:-%.3f}\", $1 }"; }
# holds CONDITION: true if the floating-point comparison holds.
holds() { awk "BEGIN { exit !($1) }"; }

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit; print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# spread FILE FMT UNIT: the numbers in FILE (one a line) as "MEDIAN UNIT, median
# of N runs, range MIN-MAX UNIT", each printed with FMT.
spread() {
    local m lo hi n u=${3:+ $3}
    if ! [ -s "$1" ]; then printf 'none (no run gave it)'; return; fi
    read -r m lo hi n < <(sort -g "$1" | awk '{ v[NR] = $1 } END {
        print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR], NR }')
    if [ "$n" = 1 ]; then
        printf "$2%s, 1 run" "$m" "$u"
    else
        printf "$2%s, median of %d runs, range $2-$2%s" "$m" "$u" "$n" "$lo" "$hi" "$u"
    fi
}

