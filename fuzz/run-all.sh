#!/bin/sh
# Runs every fuzz target (or those in FUZZ_TARGETS) one after the other for
# FUZZ_SECONDS each, prints the executions and findings per target, and
# fails when any target found a crash, a leak, a time-out or ran out of memory.
#
#   FUZZ_SECONDS=60 FUZZ_TARGETS="address packet" fuzz/run-all.sh
#
# Logs and findings: BUILD_DIR/run-TARGET/{log,artifacts/}.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-fuzz}
SECONDS_=${FUZZ_SECONDS:-60}
TARGETS=${FUZZ_TARGETS:-$(cd "$ROOT/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')}

failed=""
total=0
printf '%-10s %12s %8s %s\n' target executions exec/s findings
for t in $TARGETS; do
    work="$BUILD/run-$t"
    mkdir -p "$work/artifacts"
    before=$(ls "$work/artifacts" | wc -l)
    BUILD_DIR="$BUILD" "$ROOT/fuzz/run.sh" "$t" "$SECONDS_" > "$work/log" 2>&1
    rc=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/log" | tail -n 1)
    found=$(( $(ls "$work/artifacts" | wc -l) - before ))
    total=$((total + ${execs:-0}))
    printf '%-10s %12s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$found"
    # Our own run log, one line per run, for the totals.
    echo "$(date -u +%FT%TZ) $t ${SECONDS_}s executions=${execs:-0} findings=$found rc=$rc" >> "$BUILD/fuzz-runs.log"
    if [ "$rc" != 0 ] || [ "$found" != 0 ]; then
        failed="$failed $t"
        grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$work/log" | head -n 8 | sed 's/^/    /'
    fi
done
echo "total executions: $total"
if [ -n "$failed" ]; then
    echo "findings in:$failed (see $BUILD/run-TARGET/artifacts/)"
    exit 1
fi
