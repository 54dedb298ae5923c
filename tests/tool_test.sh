#!/usr/bin/env bash
# End-to-end checks of the ingrrle tool, which reaches the module only
# through its shared library, as a host does.
# Usage: tool_test.sh INGRRLE MAKE_EXAMPLE SAMPLES_DIR WORK_DIR
set -u
tool=$1 make_example=$2 samples=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
failures=0 passes=0
check() {  # check LABEL COMMAND...
    local label=$1; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $label"; failures=$((failures + 1)); fi
}
refused() { ! "$@" >/dev/null 2>&1; }

"$make_example" small "$work/example.rle"
check "info on the example" grep -q "32 x 8, 1 bit, image size 32, Run Length" <("$tool" info "$work/example.rle")
"$tool" decode "$work/example.rle" "$work/example.pbm"
check "example decodes to the drawn frame" cmp -s "$work/example.pbm" <(printf 'P4\n32 8\n\xff\xff\xff\xff\x80\x00\x00\x01\x81\xff\xff\x81\x81\xff\xff\x81\x81\xff\xff\x81\x80\x00\x00\x01\x80\x00\x00\x01\xff\xff\xff\xff')

head -c 500 "$work/example.rle" > "$work/truncated.rle"
check "truncated file is refused" refused "$tool" info "$work/truncated.rle"
check "truncated file names the file" grep -q "truncated.rle: " <("$tool" info "$work/truncated.rle" 2>&1)
head -c 1100 "$work/example.rle" > "$work/short-data.rle"
check "file ending early does not decode" refused "$tool" decode "$work/short-data.rle" "$work/short.pbm"
check "no output is left after a failed decode" test ! -e "$work/short.pbm"
check "missing file is refused" refused "$tool" info "$work/none.rle"

printf 'P1\n5 2\n10101\n0 1 1 1 0\n' > "$work/plain.pbm"
"$tool" encode "$work/plain.pbm" "$work/plain.rle" && "$tool" decode "$work/plain.rle" "$work/plain-back.pbm"
check "plain PBM encodes and decodes" cmp -s "$work/plain-back.pbm" <(printf 'P4\n5 2\n\xa8\x70')

if [ -f "$samples/frmt09.cot" ]; then
    check "info on the real sample" grep -q "189 x 135, 1 bit, image size 3240, Run Length" <("$tool" info "$samples/frmt09.cot")
    check "tiled sample refused" refused "$tool" info "$samples/frmt09t.cot"
    check "Group 4 sample refused" refused "$tool" info "$samples/frmt24.cit"
    "$tool" decode "$samples/frmt09.cot" "$work/sample.pbm"
    check "sample decodes to the expected PBM" cmp -s "$work/sample.pbm" "$samples/frmt09.expected.pbm"
    "$tool" encode "$samples/frmt09.expected.pbm" "$work/sample.rle" && "$tool" decode "$work/sample.rle" "$work/sample-back.pbm"
    check "expected PBM survives encode and decode" cmp -s "$work/sample-back.pbm" "$samples/frmt09.expected.pbm"
else
    echo "skipping sample checks: $samples not found"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
