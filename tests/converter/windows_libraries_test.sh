#!/usr/bin/env bash
# The libraries ingrrle.exe links, as scripts/windows-deps built them: each
# from a source no older than the one of any binary package of it this
# machine has installed (so none lacks a fix the Linux converter has),
# built from the tree of that very version, and named with that version in
# LIBRARIES.txt, the note that goes in the zip.
# Usage: windows_libraries_test.sh DEPS_PREFIX
set -u
prefix=$1 deps=$(dirname "$1")
work=$(mktemp -d)  # check_lib.sh makes and removes it
. "$(dirname "$0")/../support/check_lib.sh"
[ -s "$deps/VERSIONS" ] || { echo "FAIL: no $deps/VERSIONS: run scripts/windows-deps"; exit 1; }
check "five libraries built: $(tr '\n' ' ' < "$deps/VERSIONS")" \
    test "$(cut -d' ' -f1 "$deps/VERSIONS" | sort | tr '\n' ' ')" = "libdeflate libjpeg-turbo libpng1.6 tiff zlib "
dpkg-query -W -f='${db:Status-Abbrev} ${source:Package} ${source:Version} ${binary:Package} ${Version}\n' |
    awk '$1 ~ /^.i/ { print $2, $3, $4, $5 }' > "$work/installed"
while read -r source version; do
    binaries=0
    while read -r installed_source installed_version binary binary_version; do
        [ "$installed_source" = "$source" ] || continue
        binaries=$((binaries + 1))
        check "$source $version is no older than the installed $binary $binary_version" \
            dpkg --compare-versions "$version" ge "$installed_version"
    done < "$work/installed"
    check "some binary package of $source is installed, to compare with" test "$binaries" -gt 0
    changelog=$deps/src/$source-${version#*:}/debian/changelog
    check "$source was built from its $version tree ($changelog)" \
        test "$(dpkg-parsechangelog -l "$changelog" -S Version 2>/dev/null)" = "$version"
    check "LIBRARIES.txt names $source $version" \
        awk -v s="$source" -v v="$version" '$1 == s && $2 == v { found = 1 } END { exit !found }' "$prefix/LIBRARIES.txt"
done < "$deps/VERSIONS"
report
