#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a program of one's own
# against its host layer (pkg-config and find_package); then copies that
# prefix elsewhere and removes the original, and runs the installed
# converter from a third folder with no library path set: it must find its
# libraries through its own run path, and no build path may survive in what
# was installed.
# usage: installed_tree_test.sh BUILD_DIR WORK_DIR SOURCE_DIR SAMPLES_DIR
set -u
build=$1 work=$2 source_dir=$3 samples=$4
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

# The development files work where they were installed (the pkg-config
# file names its prefix, as pkg-config wants).
printf 'P1\n8 3\n1 0 0 0 0 0 0 1\n0 1 1 1 1 1 1 0\n1 1 1 1 1 1 1 1\n' > "$work/in.pbm"
"$work/prefix/bin/ingrrle" encode "$work/in.pbm" "$work/in.rle" >/dev/null 2>&1 || fail "installed encode failed"
for file in "$work/in.rle" "$samples/frmt09.cot"; do
    [ -f "$file" ] || { echo "skipped $file: absent"; continue; }
    "$source_dir/tests/bridge/build_against_host_layer.sh" "$work/prefix" "$source_dir/examples/count_pixels.c" \
        "$work/consumer" "$file" "$work/prefix/bin/ingrrle" ||
        fail "a program built against the installed host layer"
done
grep -qx "prefix=$work/prefix" "$work"/prefix/lib*/pkgconfig/ingrrle-host.pc ||
    fail "ingrrle-host.pc does not name its prefix: $(cat "$work"/prefix/lib*/pkgconfig/ingrrle-host.pc)"
rm -rf "$work/consumer"

cp -a "$work/prefix" "$work/moved"
rm -rf "$work/prefix"
root=$work/moved

for f in bin/ingrrle share/man/man1/ingrrle.1 include/ingrrle.h; do
    [ -e "$root/$f" ] || fail "$f is not installed"
done
# The module and the stand-in kernel only in the private folder, out of the
# loader's search; the host layer by its SONAME.
for f in libingrrle.so libquillon.so; do
    ls "$root"/lib*/ingrrle/$f >/dev/null 2>&1 || fail "$f is not installed in lib/ingrrle"
    ls "$root"/lib*/$f >/dev/null 2>&1 && fail "$f is installed in lib/, not only in lib/ingrrle"
done
for f in "$root"/lib*/libingrrle_host.so.[0-9]; do
    [ -f "$f" ] || { fail "libingrrle_host.so.N is not installed"; continue; }
    soname=$(readelf -d "$f" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [ "$soname" = "$(basename "$f")" ] || fail "$(basename "$f") has the SONAME '$soname'"
    [ -e "${f%.[0-9]}" ] || fail "no libingrrle_host.so to link with"
    [ -e "$root/include/ingrrle_host.h" ] || fail "include/ingrrle_host.h is not installed"
    missing=$(env -u LD_LIBRARY_PATH ldd "$f" | grep "not found")
    [ -z "$missing" ] || fail "the installed host layer does not find: $missing"
done

for f in "$root"/lib*/ingrrle/libingrrle_convert.so; do
    [ -f "$f" ] || { fail "libingrrle_convert.so is not installed"; continue; }
    [ -e "$root/include/ingrrle_convert.h" ] || fail "include/ingrrle_convert.h is not installed"
    missing=$(env -u LD_LIBRARY_PATH ldd "$f" | grep "not found")
    [ -z "$missing" ] || fail "the installed converter library does not find: $missing"
done

# Run paths: relative to the program, nothing from the build tree.
for f in "$root"/bin/* "$root"/lib*/*.so* "$root"/lib*/*/*.so; do
    [ -f "$f" ] || continue
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
    *"$build"*|*/build/*) fail "$(basename "$f") keeps a build path in its run path: $runpath" ;;
    esac
done
grep -rlF "$build" "$root" | grep -v '/pkgconfig/ingrrle-host\.pc$' && fail "files above name the build folder"

mkdir -p "$work/elsewhere"
cd "$work/elsewhere" || exit 1
out=$(env -u LD_LIBRARY_PATH "$root/bin/ingrrle" --help 2>&1) || fail "installed ingrrle --help failed: $out"
printf '%s\n' "$out" | grep -qi "usage: ingrrle" || fail "installed ingrrle --help says: $out"

# A round trip through the installed programs and libraries.
printf 'P1\n8 3\n1 0 0 0 0 0 0 1\n0 1 1 1 1 1 1 0\n1 1 1 1 1 1 1 1\n' > in.pbm
env -u LD_LIBRARY_PATH "$root/bin/ingrrle" encode in.pbm out.rle >/dev/null 2>&1 || fail "installed encode failed"
env -u LD_LIBRARY_PATH "$root/bin/ingrrle" info out.rle | grep -q "8 x 3" || fail "installed info does not read back 8 x 3"

[ "$failures" -eq 0 ] && echo "installed tree runs from $PWD; no build paths"
[ "$failures" -eq 0 ]
