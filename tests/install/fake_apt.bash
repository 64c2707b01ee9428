# Stand-ins for dpkg-query, apt-get and sudo, first on PATH, for the tests of
# tools/install-deps.sh and of what calls it; sourced.
#   $FAKE/status     what the fake dpkg knows: lines "PACKAGE WANT STATE"
#                    (e.g. "cmake install installed", "g++ hold installed",
#                    one line per architecture), read by dpkg-query -W with
#                    the ${Package}, ${db:Status-Want}, ${db:Status-Status}
#                    and ${Status} fields
#   $FAKE/calls      every apt-get and dpkg-query call, a line each
#   $FAKE/locked     a number N: the next N apt-get calls find apt's lock held
#   $FAKE/broken     when present, apt-get fails as for an unknown package
# FAKE_IN=DIR puts them in DIR/fake, for a script whose scratch directory
# (and EXIT trap) is already there; otherwise they get one of their own.
set -euo pipefail
if [ -n "${FAKE_IN:-}" ]; then
    FAKE=$FAKE_IN/fake
    mkdir "$FAKE"
else
    FAKE=$(mktemp -d)
    trap 'rm -rf "$FAKE"' EXIT
fi
mkdir "$FAKE/bin"
: >"$FAKE/status"
: >"$FAKE/calls"

cat >"$FAKE/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE/calls"
locked=$(cat "$FAKE/locked" 2>/dev/null || echo 0)
if [ "$locked" -gt 0 ]; then
    echo $((locked - 1)) >"$FAKE/locked"
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100
fi
if [ -e "$FAKE/broken" ]; then
    echo "E: Unable to locate package ${*: -1}" >&2
    exit 100
fi
echo "fake apt-get: done"
EOF

cat >"$FAKE/bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
echo "dpkg-query $*" >>"$FAKE/calls"
format='${Package}\n' status=0 names=()
while [ $# -gt 0 ]; do
    case $1 in
        -W | --show) ;;
        -f | --showformat) format=$2; shift ;;
        -f* ) format=${1#-f} ;;
        --showformat=*) format=${1#--showformat=} ;;
        -*) echo "fake dpkg-query: unknown option $1" >&2; exit 2 ;;
        *) names+=("$1") ;;
    esac
    shift
done
[ "${format:0:1}" = = ] && format=${format:1}
for name in "${names[@]}"; do
    found=0
    while read -r package want state; do
        [ "$package" = "$name" ] || continue
        found=1
        line=${format//'${Package}'/$package}
        line=${line//'${db:Status-Want}'/$want}
        line=${line//'${db:Status-Status}'/$state}
        line=${line//'${Status}'/$want ok $state}
        printf '%b' "$line"
    done <"$FAKE/status"
    [ "$found" -eq 1 ] || { echo "dpkg-query: no packages found matching $name" >&2; status=1; }
done
exit "$status"
EOF

cat >"$FAKE/bin/sudo" <<'EOF'
#!/usr/bin/env bash
exec "$@"
EOF

chmod +x "$FAKE/bin/"*
export FAKE PATH="$FAKE/bin:$PATH"
