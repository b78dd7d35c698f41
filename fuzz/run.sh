#!/bin/sh
# Runs one fuzz target for a bounded time inside a private mount namespace
# in which only its work directory can be written (the configuration reader
# may open any path a fuzzed file names), /dev holding just null, zero and
# urandom. No network is used.
#
#   fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]
#   BUILD_DIR=... fuzz/run.sh config 180 -dict=...
#
# New corpus entries and crash files go to BUILD_DIR/run-TARGET/.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-fuzz}
TARGET=${1:?usage: fuzz/run.sh TARGET [SECONDS] [libFuzzer options...]}
SECONDS_=${2:-180}
[ $# -ge 2 ] && shift 2 || shift $#

BIN="$BUILD/${TARGET}_fuzz"
[ -x "$BIN" ] || { echo "no $BIN: run fuzz/build.sh first" >&2; exit 2; }
WORK="$BUILD/run-$TARGET"
mkdir -p "$WORK/corpus" "$WORK/tmp" "$WORK/artifacts" "$WORK/.dev"
WORK=$(cd "$WORK" && pwd)

# A dictionary of the reader's words, where there is one.
DICT="$ROOT/fuzz/$TARGET.dict"
case "$TARGET" in
    msgdir) DICT="$ROOT/fuzz/message.dict" ;;
    include) DICT="$ROOT/fuzz/config.dict" ;;
esac
DICT_OPTION=""
[ -f "$DICT" ] && DICT_OPTION="-dict=\"$DICT\""

CMD="\"$BIN\" -max_total_time=$SECONDS_ -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
-artifact_prefix=\"$WORK/artifacts/\" $DICT_OPTION $* \"$WORK/corpus\" \"$ROOT/fuzz/corpus/$TARGET\""

if [ "${FUZZ_NO_SANDBOX:-}" = 1 ]; then
    echo "warning: running without the read-only sandbox" >&2
    export TMPDIR="$WORK/tmp"
    cd "$TMPDIR" && eval exec "$CMD" < /dev/null
fi

exec unshare -m --propagation private sh -c '
    set -e
    work=$1; shift
    mount --bind "$work" "$work"
    mount -t tmpfs -o size=64k,mode=755 tmpfs "$work/.dev"
    for n in null zero urandom random; do
        touch "$work/.dev/$n"
        mount --bind "/dev/$n" "$work/.dev/$n"
    done
    mount --move "$work/.dev" /dev
    for m in $(awk "{print \$2}" /proc/self/mounts | sort -ru); do
        case "$m" in "$work"|/dev|/dev/*) continue ;; esac
        mount -o remount,bind,ro "$m" 2>/dev/null || true
    done
    export TMPDIR="$work/tmp"
    cd "$TMPDIR"
    eval exec "$@" < /dev/null
' sandbox "$WORK" "$CMD"
