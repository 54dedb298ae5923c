#!/usr/bin/env bash
# Builds examples/count_pixels.c as a user of the installed host layer
# would, once with pkg-config and once with CMake's find_package(ingrrle),
# and runs both on FILE: each prints "FILE: W x H, N black", which must be
# what the converter INGRRLE decodes of it (to PBM, counted here). PREFIX is the installation's prefix ("" for the system's own, as
# the Debian packages install it); for another prefix the programs get it
# as their run path, as a user of that prefix would give it.
# usage: build_against_host_layer.sh PREFIX SOURCE WORK_DIR FILE INGRRLE
# Prints the line the programs printed; status 0 when both built, ran and
# agreed with the converter.
set -u
prefix=$1 source=$(realpath "$2") work=$3 file=$4 ingrrle=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"

pc_env=() cmake_args=() rpath=()
if [ -n "$prefix" ]; then
    pc_env=(PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name ingrrle-host.pc | head -n 1)")")
    cmake_args=(-DCMAKE_PREFIX_PATH="$prefix")
    rpath=(-Wl,-rpath,"$(dirname "$(find "$prefix" -name 'libingrrle_host.so' | head -n 1)")")
fi

flags=$(env "${pc_env[@]}" pkg-config --cflags --libs ingrrle-host) || { echo "pkg-config knows no ingrrle-host"; exit 1; }
# shellcheck disable=SC2086  # the flags are words
cc -Wall -Werror "$source" $flags "${rpath[@]}" -o "$work/count_pixels_pc" ||
    { echo "cc with pkg-config's flags ($flags) failed"; exit 1; }
cmake -S "$here/consumer" -B "$work/cmake" -DCOUNT_PIXELS_SOURCE="$source" "${cmake_args[@]}" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 ||
    { cat "$work/cmake.log"; echo "find_package(ingrrle) and the build failed"; exit 1; }

by_pc=$(env -u LD_LIBRARY_PATH "$work/count_pixels_pc" "$file" 2>&1) || { echo "built with pkg-config: $by_pc"; exit 1; }
by_cmake=$(env -u LD_LIBRARY_PATH "$work/cmake/count_pixels" "$file" 2>&1) || { echo "built with CMake: $by_cmake"; exit 1; }
"$ingrrle" decode -q "$file" "$work/decoded.pbm" || { echo "$ingrrle decode $file failed"; exit 1; }
expected=$(python3 - "$work/decoded.pbm" <<'COUNT'
import sys
magic, size, pixels = open(sys.argv[1], "rb").read().split(b"\n", 2)
width, height = map(int, size.split())
print(f"{width} x {height}, {sum(bin(byte).count('1') for byte in pixels)} black")
COUNT
)
[ "$by_pc" = "$file: $expected" ] || { echo "built with pkg-config: '$by_pc', the converter decodes $expected"; exit 1; }
[ "$by_cmake" = "$by_pc" ] || { echo "built with CMake: '$by_cmake', with pkg-config: '$by_pc'"; exit 1; }
echo "$by_pc"
