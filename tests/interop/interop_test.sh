#!/usr/bin/env bash
# Files written by the module read by GDAL to the same pixels, and files
# written by GDAL loaded by the module to the pixels GDAL was given.
# Usage: interop_test.sh INGRRLE MAKE_EXAMPLE SAMPLES_DIR WORK_DIR
set -u
tool=$1 make_example=$2 samples=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
    echo "skipping: node is missing (apt-get install nodejs npm, or scripts/install-deps tests)"
    exit 77
fi
if [ ! -d "$here/node_modules/gdal-js" ]; then
    echo "skipping: gdal-js is not installed (npm ci --prefix tests/interop, which scripts/test runs)"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT

# Images of many sizes: drawings with full-width black frame rows, so that
# wide images hold runs far beyond 65535 (and GDAL's own split at 32767).
images=()
for size in "1 1" "7 3" "64 2" "189 135" "1000 61" "32767 3" "32768 3" "65535 3" "65536 3" "70001 4" "140000 2"; do
    set -- $size
    name="drawing-$1x$2"
    "$make_example" drawing "$work/$name.rle" "$1" "$2" && "$tool" decode "$work/$name.rle" "$work/$name.pbm" || exit 1
    images+=("$name")
done
if [ -f "$samples/frmt09.expected.pbm" ]; then
    cp "$samples/frmt09.expected.pbm" "$work/sample.pbm"
    images+=(sample)
fi

steps=()
for name in "${images[@]}"; do
    "$tool" encode "$work/$name.pbm" "$work/$name.ours.rle" || exit 1
    steps+=(read "$work/$name.ours.rle" "$work/$name.gdal-read.pbm" write "$work/$name.pbm" "$work/$name.gdal.rle")
done
node "$here/gdal_interop.js" "${steps[@]}" || { echo "GDAL failed"; exit 1; }

passes=0 failures=0
for name in "${images[@]}"; do
    if cmp -s "$work/$name.pbm" "$work/$name.gdal-read.pbm"; then passes=$((passes + 1)); else
        echo "FAIL: GDAL reads our $name differently"; failures=$((failures + 1)); fi
    if "$tool" decode "$work/$name.gdal.rle" "$work/$name.back.pbm" && cmp -s "$work/$name.pbm" "$work/$name.back.pbm"; then
        passes=$((passes + 1)); else echo "FAIL: we read GDAL's $name differently"; failures=$((failures + 1)); fi
done
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
