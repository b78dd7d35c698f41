#!/bin/sh
# "make run": runs Pondel once on a node directory and shows what the run
# did: the console, the outbound, the traffic log and the new messages.
#   run-example.sh BUILD EXAMPLE DIR
# DIR is made from EXAMPLE only when it does not exist, so a second run
# works on what the first one left, as on a real node.
set -u
BUILD=$(cd "$1" && pwd)
EXAMPLE=$2
DIR=$3
PONDEL=$BUILD/pondel
DUMP=$BUILD/ftndump

heading() { printf '\n======== %s ========\n' "$*"; }

if [ -d "$DIR" ]; then
    heading "Run again on $DIR/ as the last run left it (make run-fresh starts over)"
else
    mkdir -p "$DIR" && cp -R "$EXAMPLE/." "$DIR/" && mkdir -p "$DIR/outbound"
    heading "New node in $DIR/, copied from $EXAMPLE/"
fi

STAMP=$(mktemp)
trap 'rm -f "$STAMP"' EXIT
TRAFFIC_BEFORE=0
[ -f "$DIR/traffic.log" ] && TRAFFIC_BEFORE=$(wc -c <"$DIR/traffic.log")
sleep 1  # file times below tell this run's files from older ones

if [ -n "$(find "$DIR/netmail" -maxdepth 1 -iname '*.msg' 2>/dev/null | head -1)" ]; then
    heading "What the run will do: pondel --explain netmail (a dry run, nothing changes)"
    (cd "$DIR" && "$PONDEL" --explain netmail -c pondel.cfg 2>&1 | tail -n +3)
fi

heading "Console: pondel -c pondel.cfg (in $DIR/)"
(cd "$DIR" && "$PONDEL" -c pondel.cfg)
echo "exit code: $?"

heading "Outbound ($DIR/outbound; * = written by this run)"
find "$DIR/outbound" -type f | sort | while read -r f; do
    mark=" "
    [ "$f" -nt "$STAMP" ] && mark="*"
    printf '%s %8d  %s\n' "$mark" "$(wc -c <"$f")" "${f#"$DIR"/}"
done
[ -n "$(find "$DIR/outbound" -type f)" ] || echo "(empty)"

CHANGED=$(find "$DIR/outbound" -type f -newer "$STAMP" | sort)
if [ -n "$CHANGED" ]; then
    for f in $CHANGED; do
        case $f in
        *.?lo) heading "Flow file ${f#"$DIR"/}"; cat "$f" ;;
        *.?ut|*.pkt) heading "Bundle ${f#"$DIR"/}"; "$DUMP" "$f" ;;
        esac
    done
fi

heading "Traffic log, this run's lines ($DIR/traffic.log)"
if [ -f "$DIR/traffic.log" ] && [ "$(wc -c <"$DIR/traffic.log")" -gt "$TRAFFIC_BEFORE" ]; then
    tail -c +"$((TRAFFIC_BEFORE + 1))" "$DIR/traffic.log"
else
    echo "(nothing routed)"
fi

heading "Messages written by this run"
NEW=$(find "$DIR" -path "$DIR/outbound" -prune -o -type f -iname '*.msg' -newer "$STAMP" -print | sort)
if [ -n "$NEW" ]; then
    # shellcheck disable=SC2086
    "$DUMP" $NEW
else
    echo "(none)"
fi

heading "Message bases in $DIR/"
for d in "$DIR"/*/; do
    n=$(find "$d" -maxdepth 1 -type f -iname '*.msg' | wc -l)
    [ "$n" -gt 0 ] || [ "${d%/}" = "$DIR/netmail" ] || continue
    printf '%-12s %d message(s)\n' "$(basename "$d")/" "$n"
done
