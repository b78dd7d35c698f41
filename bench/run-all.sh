#!/usr/bin/env bash
# Runs every benchmark side by side with its peer and prints one table.
#   bench/run-all.sh BUILD_DIR [COUNT] [ROUNDS]
# Each benchmark runs on the disk (/tmp) and on a tmpfs (/dev/shm).
set -uo pipefail
build=$(cd "${1:?build directory}" && pwd)
count=${2:-100000}
rounds=${3:-3}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
dirs=(/tmp)
[ -d /dev/shm ] && dirs+=(/dev/shm)
status=0
for d in "${dirs[@]}"; do
  echo "== route, $d"
  "$build/route_bench" --count "$count" --rounds "$rounds" --dir "$d" --pondel "$build/pondel" | tee -a "$out" | grep -v '^row|' || status=1
  echo "== scan, $d"
  TMPDIR=$d "$build/scan_bench" "$build/pondel" "$count" "$rounds" | tee -a "$out" | grep -v '^row|' || status=1
  echo "== unpack, $d"
  TMPDIR=$d "$build/unpack_bench" "$count" 1000 "$build/pondel" | tee -a "$out" | grep -v '^row|' || status=1
done
echo
echo "msg/s: median of the rounds (route, scan), one run (unpack). vs peer: msg/s over the peer's (crashmail)."
echo "time/floor: the program's time over the floor's, a plain loop of the file operations the job needs."
printf '%-22s %-9s %-10s %12s %9s %13s %10s %12s\n' benchmark where program "msg/s" "peak MB" "syscalls/msg" "vs peer" "time/floor"
grep '^row|' "$out" | while IFS='|' read -r _ bench where who rate peak sys peer floor; do
  printf '%-22s %-9s %-10s %12s %9s %13s %10s %12s\n' "$bench" "$where" "$who" "$rate" "$peak" "$sys" "$peer" "$floor"
done
exit $status
