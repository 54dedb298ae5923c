#!/usr/bin/env bash
# End-to-end checks of the ingrrle tool, which reaches the module only
# through its shared library, as a host does.
# Usage: tool_test.sh INGRRLE MAKE_EXAMPLE SAMPLES_DIR WORK_DIR
set -u
tool=$1 make_example=$2 samples=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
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

# Every format round-trips a bilevel image bit for bit.
"$make_example" drawing "$work/drawing.rle" 1203 777
"$tool" decode "$work/drawing.rle" "$work/drawing.pbm"
for ext in png tif pbm; do
    "$tool" decode "$work/drawing.rle" "$work/drawing.$ext" &&
        "$tool" encode "$work/drawing.$ext" "$work/drawing-$ext.rle" &&
        "$tool" decode "$work/drawing-$ext.rle" "$work/drawing-$ext.pbm"
    check "$ext round trip" cmp -s "$work/drawing.pbm" "$work/drawing-$ext.pbm"
done

# Batches: every good file converted, the bad one reported by name, exit 1.
mkdir -p "$work/batch-in" "$work/batch-out"
cp "$work/example.rle" "$work/batch-in/one.rle"
cp "$work/drawing.rle" "$work/batch-in/two.rle"
head -c 300 "$work/drawing.rle" > "$work/batch-in/bad.rle"
"$tool" decode -j 3 --format tif -o "$work/batch-out" "$work/batch-in/"*.rle 2> "$work/batch.err"
check "batch with a bad file exits 1" test $? -eq 1
check "batch converts the good files" test -s "$work/batch-out/one.tif" -a -s "$work/batch-out/two.tif"
check "batch leaves no output for the bad file" test ! -e "$work/batch-out/bad.tif"
check "batch names the bad file and why" grep -q "bad.rle: ends inside its header" "$work/batch.err"
check "batch ends with a summary" grep -q "2 converted, 1 failed" "$work/batch.err"
"$tool" encode -o "$work/batch-out" "$work/batch-out/one.tif" "$work/batch-out/two.tif"
check "batch encode" test -s "$work/batch-out/one.rle" -a -s "$work/batch-out/two.rle"

json_has() {  # json_has FILE PYTHON-CONDITION-ON-entries
    python3 -c 'import json, sys; entries = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$@"
}
"$tool" info --json "$work/example.rle" > "$work/example.json"
check "info --json" json_has "$work/example.json" 'entries[0]["width"] == 32 and entries[0]["height"] == 8'
check "info --json: no resolution is null" json_has "$work/example.json" 'entries[0]["dpi"] is None'
check "info --json: orientation as stored" json_has "$work/example.json" \
    'entries[0]["orientation"] == 0 and entries[0]["orientationName"] == "upper left, vertical"'
check "info --json reports refusals" grep -q '"ok": false' <("$tool" info --json "$work/truncated.rle")
# Outputs get the permissions any new file gets under the umask, not a
# temporary file's private ones.
for mask in 022 027; do
    rm -f "$work/masked.png"
    (umask $mask && "$tool" decode "$work/example.rle" "$work/masked.png")
    expected=$(printf '%o' $((0666 & ~8#$mask)))
    check "output made under umask $mask has mode $expected" test "$(stat -c %a "$work/masked.png")" = "$expected"
done

# JSON for every name: quotes, control characters, and bytes that are not
# UTF-8 (shown as U+FFFD, with the exact bytes in "fileBytes").
odd_names=("$work/quote\"back\\slash.rle" "$work/tab$(printf '\t')line$(printf '\001').rle" "$work/latin1-$(printf '\351').rle"
           "$work/cut-$(printf '\342\202').rle" "$work/caf$(printf '\303\251').rle")
for name in "${odd_names[@]}"; do cp "$work/example.rle" "$name"; done
"$tool" info --json "${odd_names[@]}" "$work/truncated.rle" > "$work/odd.json"
check "info --json is valid JSON for any file name" python3 -c '
import json, sys
names = [n.encode("utf-8", "surrogateescape") for n in sys.argv[2:]]
entries = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))  # strict UTF-8
assert len(entries) == len(names) + 1, entries
for entry, name in zip(entries, names):
    exact = bytes.fromhex(entry["fileBytes"]) if "fileBytes" in entry else entry["file"].encode("utf-8")
    assert exact == name, (entry, name)
    assert entry["ok"] and entry["width"] == 32, entry
assert not entries[-1]["ok"] and "error" in entries[-1]
' "$work/odd.json" "${odd_names[@]}"
for command in info decode encode; do
    check "$command --help" grep -q "usage: ingrrle $command" <("$tool" "$command" --help)
done
check "unknown option is a usage error" test "$("$tool" decode --bogus a b >/dev/null 2>&1; echo $?)" -eq 2
printf 'P4\n16 4\n\xff' > "$work/short.pbm"
check "encode of a damaged input fails" refused "$tool" encode "$work/short.pbm" "$work/short.rle"
check "and leaves no output" test ! -e "$work/short.rle"

if [ -f "$samples/frmt09.cot" ]; then
    check "info on the real sample" grep -q "189 x 135, 1 bit, image size 3240, Run Length" <("$tool" info "$samples/frmt09.cot")
    check "info names the tiles" grep -q "189 x 135, .*, tiled, 2 x 2 tiles of 128 pixels" <("$tool" info "$samples/frmt09t.cot")
    "$tool" decode "$samples/frmt09t.cot" "$work/tiled.pbm"
    check "tiled sample decodes to the expected PBM" cmp -s "$work/tiled.pbm" "$samples/frmt09.expected.pbm"
    check "Group 4 sample refused" refused "$tool" info "$samples/frmt24.cit"
    "$tool" decode "$samples/frmt09.cot" "$work/sample.pbm"
    check "sample decodes to the expected PBM" cmp -s "$work/sample.pbm" "$samples/frmt09.expected.pbm"
    "$tool" encode "$samples/frmt09.expected.pbm" "$work/sample.rle" && "$tool" decode "$work/sample.rle" "$work/sample-back.pbm"
    check "expected PBM survives encode and decode" cmp -s "$work/sample-back.pbm" "$samples/frmt09.expected.pbm"
    for ext in png tif; do
        "$tool" decode "$samples/frmt09.cot" "$work/sample.$ext" && "$tool" encode "$work/sample.$ext" "$work/sample-$ext.rle" &&
            "$tool" decode "$work/sample-$ext.rle" "$work/sample-$ext.pbm"
        check "sample through $ext" cmp -s "$work/sample-$ext.pbm" "$samples/frmt09.expected.pbm"
    done
else
    echo "skipping sample checks: $samples not found"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
