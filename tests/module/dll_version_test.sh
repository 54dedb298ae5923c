#!/usr/bin/env bash
# The DLL's version resource carries the project's version, as numbers and
# as text.
# usage: dll_version_test.sh WINDRES DLL VERSION
set -u
windres=$1 dll=$2 version=$3
resource=$("$windres" -i "$dll" -O rc 2>&1) || { echo "FAIL: no resources in $dll: $resource"; exit 1; }
IFS=. read -r major minor patch <<<"$version"
failures=0
for want in "FILEVERSION $major, $minor, $patch, 0" "PRODUCTVERSION $major, $minor, $patch, 0" \
            "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
            "\"OriginalFilename\", \"ingrrle.dll\""; do
    printf '%s\n' "$resource" | grep -qF -- "$want" || { echo "FAIL: version resource lacks $want"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] && echo "version resource: $version"
[ "$failures" -eq 0 ]
