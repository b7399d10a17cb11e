#!/bin/sh
# Builds the corpus into OUT with gcc -m32, then relabels each file as one of
# the DSP's (relabel.py).  Every product keeps its unrelabelled twin
# for nm and readelf, which do not know the DSP: OUT/i386/ holds them, under
# the same names.
#   OUT/v1.elf, OUT/v2.elf          linked images of builds 1 and 2
#   OUT/v1/*.o, OUT/v2/*.o          relocatable objects, one section per
#                                   function and variable
#   OUT/v1.a, OUT/v2.a              archives of those objects
# usage: build.sh OUT   (CC and PYTHON may name the compiler and python3)
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
CC=${CC:-gcc}
PYTHON=${PYTHON:-python3}
cflags="-m32 -Os -g -fno-pic -fno-common -ffreestanding
        -fno-asynchronous-unwind-tables -fno-stack-protector
        -ffunction-sections -fdata-sections"

mkdir -p "$out/i386"
for v in 1 2; do
    files="main filter mix"
    [ "$v" = 2 ] && files="$files eq"
    rm -rf "$out/v$v" "$out/i386/v$v"
    mkdir -p "$out/v$v" "$out/i386/v$v"
    objs=""
    for f in $files; do
        # Compiled from the source directory, so the DWARF names the file
        # relative to it and the compilation directory is the same for both builds.
        (cd "$here/src" && $CC $cflags -DCORPUS_BUILD=$v -c "$f.c" -o "$out/i386/v$v/$f.o")
        "$PYTHON" "$here/relabel.py" "$out/i386/v$v/$f.o" "$out/v$v/$f.o"
        objs="$objs $out/i386/v$v/$f.o"
    done
    $CC -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,-T,"$here/corpus.ld" \
        -Wl,--no-check-sections -o "$out/i386/v$v.elf" $objs
    "$PYTHON" "$here/relabel.py" "$out/i386/v$v.elf" "$out/v$v.elf"
    rm -f "$out/i386/v$v.a"
    ar rcD "$out/i386/v$v.a" $objs
    "$PYTHON" "$here/relabel.py" "$out/i386/v$v.a" "$out/v$v.a"
done
