#!/usr/bin/env bash
# The tool decoding and encoding the real sample under valgrind: no invalid
# access, no uninitialised read, no leak.
# Usage: valgrind_test.sh VALGRIND INGRRLE SAMPLES_DIR WORK_DIR
set -u
valgrind=$1 tool=$2 samples=$3 work=$4
if [ ! -f "$samples/frmt09.cot" ]; then
    echo "skipping: $samples/frmt09.cot not found"
    exit 0
fi
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
vg=("$valgrind" -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect)
"${vg[@]}" "$tool" info "$samples/frmt09.cot" >/dev/null || exit 1
"${vg[@]}" "$tool" decode "$samples/frmt09.cot" "$work/sample.pbm" || exit 1
"${vg[@]}" "$tool" encode "$work/sample.pbm" "$work/sample.rle" || exit 1
"${vg[@]}" "$tool" decode "$work/sample.rle" "$work/back.pbm" || exit 1
cmp -s "$work/sample.pbm" "$work/back.pbm" || { echo "round trip differs"; exit 1; }
echo "valgrind: 4 runs clean"
