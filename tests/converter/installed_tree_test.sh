#!/usr/bin/env bash
# Installs the build into a scratch prefix, copies that prefix elsewhere and
# removes the original, then runs the installed converter from a third
# folder with no library path set: it must find its libraries through its
# own run path, and no build path may survive in what was installed.
# usage: installed_tree_test.sh BUILD_DIR WORK_DIR
set -u
build=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
cp -a "$work/prefix" "$work/moved"
rm -rf "$work/prefix"
root=$work/moved

for f in bin/ingrrle share/man/man1/ingrrle.1 include/ingrrle.h; do
    [ -e "$root/$f" ] || fail "$f is not installed"
done
ls "$root"/lib*/libingrrle.so >/dev/null 2>&1 || fail "libingrrle.so is not installed"
for f in "$root"/lib*/libingrrle_host.so; do
    [ -f "$f" ] || { fail "libingrrle_host.so is not installed"; continue; }
    [ -e "$root/include/ingrrle_host.h" ] || fail "include/ingrrle_host.h is not installed"
    missing=$(env -u LD_LIBRARY_PATH ldd "$f" | grep "not found")
    [ -z "$missing" ] || fail "the installed host layer does not find: $missing"
done

for f in "$root"/lib*/libingrrle_convert.so; do
    [ -f "$f" ] || { fail "libingrrle_convert.so is not installed"; continue; }
    [ -e "$root/include/ingrrle_convert.h" ] || fail "include/ingrrle_convert.h is not installed"
    missing=$(env -u LD_LIBRARY_PATH ldd "$f" | grep "not found")
    [ -z "$missing" ] || fail "the installed converter library does not find: $missing"
done

# Run paths: relative to the program, nothing from the build tree.
for f in "$root"/bin/* "$root"/lib*/*.so; do
    [ -f "$f" ] || continue
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p; s/.*(RPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
    *"$build"*|*/build/*) fail "$(basename "$f") keeps a build path in its run path: $runpath" ;;
    esac
done
grep -rlF "$build" "$root" && fail "files above name the build folder"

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
