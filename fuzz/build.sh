#!/bin/sh
# Builds the libFuzzer targets (one per fuzz/*_fuzz.cpp) with clang++, ASan and UBSan
# against the project sources. Not part of the CMake build.
#
#   fuzz/build.sh [BUILD_DIR]        default BUILD_DIR: build-fuzz in the repository
#   CXX=clang++-14 JOBS=2 fuzz/build.sh
#
# Objects are rebuilt only when their source (or any header) is newer.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT=${1:-$ROOT/build-fuzz}
CXX=${CXX:-clang++}
JOBS=${JOBS:-2}

mkdir -p "$OUT/obj"
OUT=$(cd "$OUT" && pwd)

SAN="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
SHARED=$(cd "$ROOT/../shared" 2>/dev/null && pwd || echo "$ROOT/../shared")
CXXFLAGS="-std=c++20 -g -O1 -fno-omit-frame-pointer $SAN -Wall -Wno-unused-parameter -DSHARED_DIR=\"$SHARED\""
INCLUDES="-I$OUT -I$ROOT/msgapi"
for dir in "$ROOT"/src/*/; do INCLUDES="$INCLUDES -I$dir"; done

# The configuration grammar.
if [ ! -f "$OUT/cfgparser.cpp" ] || [ "$ROOT/src/config/cfgparser.y" -nt "$OUT/cfgparser.cpp" ]; then
    # The lexer includes "cfgparser.h", so the header gets that name.
    bison --defines="$OUT/cfgparser.h" -o "$OUT/cfgparser.cpp" "$ROOT/src/config/cfgparser.y"
fi

# Newest header: any change forces a rebuild of every object.
newest_header=$(ls -t "$ROOT"/src/*/*.h "$ROOT"/msgapi/*.h "$OUT/cfgparser.h" 2>/dev/null | head -n 1)

: > "$OUT/objects.list"
: > "$OUT/entries.list"
: > "$OUT/todo.list"
for src in "$ROOT"/src/*/*.cpp "$ROOT"/msgapi/*.cpp "$OUT/cfgparser.cpp"; do
    name=$(basename "$src" .cpp)
    [ "$name" = main ] && continue
    obj="$OUT/obj/$name.o"
    echo "$obj" >> "$OUT/objects.list"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ]; then
        echo "$src" >> "$OUT/todo.list"
    fi
done

# The project code and the entries get coverage instrumentation only; the
# fuzzer's main comes in at link time with the driver.
FUZZ_SOURCES=$(ls "$ROOT"/fuzz/*.cpp | grep -v '/driver\.cpp$')
for src in $FUZZ_SOURCES; do
    obj="$OUT/obj/fuzz-$(basename "$src" .cpp).o"
    echo "$obj" >> "$OUT/entries.list"
    if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ "$newest_header" -nt "$obj" ] ||
       [ -n "$(find "$ROOT/fuzz" -name '*.h' -newer "$obj")" ]; then
        echo "$src" >> "$OUT/todo.list"
    fi
done
if [ -s "$OUT/todo.list" ]; then
    export CXX CXXFLAGS INCLUDES OUT ROOT
    xargs -P "$JOBS" -I{} sh -c '
        case {} in "$ROOT"/fuzz/*) obj="$OUT/obj/fuzz-$(basename {} .cpp).o" ;; *) obj="$OUT/obj/$(basename {} .cpp).o" ;; esac
        echo "  CXX $(basename {})"
        $CXX $CXXFLAGS -fsanitize=fuzzer-no-link $INCLUDES -I"$ROOT/fuzz" -c {} -o "$obj"' \
        < "$OUT/todo.list"
fi
rm -f "$OUT/libpondelfuzz.a"
ar rcs "$OUT/libpondelfuzz.a" $(cat "$OUT/entries.list" "$OUT/objects.list")

for target in "$ROOT"/fuzz/*_fuzz.cpp; do
    name=$(basename "$target" _fuzz.cpp)
    echo "  LINK ${name}_fuzz"
    $CXX $CXXFLAGS -fsanitize=fuzzer -DFUZZ_TARGET="\"$name\"" $INCLUDES -I"$ROOT/fuzz" "$ROOT/fuzz/driver.cpp" \
        "$OUT/libpondelfuzz.a" -o "$OUT/${name}_fuzz"
done
echo "Targets in $OUT"
