#!/usr/bin/env bash
# End-to-end checks of the ingrrle tool, which reaches the module only
# through its shared library, as a host does.
# Usage: tool_test.sh INGRRLE MAKE_EXAMPLE SAMPLES_DIR WORK_DIR VERSION IMAGE_RESOLUTION
set -u
tool=$1 make_example=$2 samples=$3 work=$4 version=$5 resolution=$6
. "$(dirname "$0")/../support/check_lib.sh"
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
    /usr/bin/python3 -c 'import json, sys; entries = json.load(open(sys.argv[1])); sys.exit(0 if eval(sys.argv[2]) else 1)' "$@"
}
"$tool" info --json "$work/example.rle" > "$work/example.json"
check "info --json" json_has "$work/example.json" 'entries[0]["width"] == 32 and entries[0]["height"] == 8'
check "info --json: no resolution is null" json_has "$work/example.json" 'entries[0]["dpi"] is None'
check "info --json: orientation as stored" json_has "$work/example.json" \
    'entries[0]["orientation"] == 0 and entries[0]["orientationName"] == "upper left, vertical"'
"$tool" info --json "$work/truncated.rle" > "$work/truncated.json"
check "info --json reports refusals" json_has "$work/truncated.json" 'not entries[0]["ok"] and "header" in entries[0]["error"]'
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

# --- the version ---------------------------------------------------------
check "--version says the project's version" test "$("$tool" --version)" = "ingrrle $version"
check "--version exits 0" "$tool" --version
check "the usage lists --version" grep -q -- "--version" <("$tool" --help)

# --- resolution, both ways --------------------------------------------------
# Each row: LABEL | COMMANDS (in the row's folder; $T is the tool, $R the
# resolution reader, $W the work folder) | what they must print.
"$resolution" make-png "$work/scan300.png" 300
"$resolution" make-png "$work/scan72.png" 72
resolution_rows=(
"PNG at 300 dpi to rle: info | \$T encode \$W/scan300.png a.rle && \$T info a.rle | 300 dpi"
"PNG at 300 dpi to rle: info --json | \$T encode \$W/scan300.png a.rle && \$T info --json a.rle | \"dpi\":300,"
"PNG 300 dpi, rle, PNG | \$T encode \$W/scan300.png a.rle && \$T decode a.rle b.png && \$R read b.png | 300 300"
"PNG 300 dpi, rle, TIFF | \$T encode \$W/scan300.png a.rle && \$T decode a.rle b.tif && \$R read b.tif | 300 300"
"PNG 300 dpi, rle, PNG on one worker | \$T encode \$W/scan300.png a.rle && \$T decode -j 1 a.rle b.png && \$R read b.png | 300 300"
"PNG 300 dpi, rle, TIFF, rle, TIFF | \$T encode \$W/scan300.png a.rle && \$T decode a.rle b.tif && \$T encode b.tif c.rle && \$T decode c.rle d.tif && \$R read d.tif | 300 300"
"PNG at 72 dpi is kept, not taken for none | \$T encode \$W/scan72.png a.rle && \$T decode a.rle b.png && \$R read b.png | 72 72"
"no resolution: info says none | \$T encode \$W/plain.pbm a.rle && \$T info a.rle | Run Length, orientation"
"no resolution: JSON null | \$T encode \$W/plain.pbm a.rle && \$T info --json a.rle | \"dpi\":null"
"no resolution stays none in PNG | \$T encode \$W/plain.pbm a.rle && \$T decode a.rle b.png && \$R read b.png | none"
"no resolution stays none in TIFF | \$T encode \$W/plain.pbm a.rle && \$T decode a.rle b.tif && \$R read b.tif | none"
"no resolution through PNG stays none | \$T encode \$W/plain.pbm a.rle && \$T decode a.rle b.png && \$T encode b.png c.rle && \$T info --json c.rle | \"dpi\":null"
"encode --dpi sets one | \$T encode --dpi 400 \$W/plain.pbm a.rle && \$T info a.rle | 400 dpi"
"encode --dpi overrides the PNG's | \$T encode --dpi 600 \$W/scan300.png a.rle && \$T decode a.rle b.tif && \$R read b.tif | 600 600"
"decode --dpi overrides in PNG | \$T encode \$W/scan300.png a.rle && \$T decode --dpi 150 a.rle b.png && \$R read b.png | 150 150"
"decode --dpi overrides in TIFF | \$T encode \$W/scan300.png a.rle && \$T decode --dpi 150 a.rle b.tif && \$R read b.tif | 150 150"
"decode --dpi sets one where there is none | \$T encode \$W/plain.pbm a.rle && \$T decode --dpi 200 a.rle b.png && \$R read b.png | 200 200"
"encode --dpi beyond the header is a usage error | \$T encode --dpi 40000 \$W/plain.pbm a.rle; echo status \$? | status 2"
"encode --dpi 0 is a usage error | \$T encode --dpi 0 \$W/plain.pbm a.rle 2>&1 | --dpi must be a number from 1 to 32767"
)
index=0
for row in "${resolution_rows[@]}"; do
    index=$((index + 1))
    IFS='|' read -r label commands expected <<< "$row"
    label=$(echo $label) expected=${expected# }
    dir=$work/resolution-$index
    mkdir "$dir"
    output=$(cd "$dir" && T=$tool R=$resolution W=$work && eval "$commands" 2>&1)
    check "resolution: $label (got: $output)" grep -qF -- "$expected" <<< "$output"
    rm -rf "$dir"
done

# --- georeferencing -----------------------------------------------------------
# geo.rle is placed by the world file beside the PBM it is encoded from:
# first pixel's corner at (1000, 5000), steps of 0.25, rows running south.
cp "$work/plain.pbm" "$work/geo.pbm"
printf '0.25\n0\n0\n-0.25\n1000.125\n4999.875\n' > "$work/geo.wld"
"$tool" encode "$work/geo.pbm" "$work/geo.rle"
"$tool" encode "$work/plain.pbm" "$work/plain-nogeo.rle"
geo_rows=(
"info shows origin and pixel size | \$T info \$W/geo.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
"info says nothing of a file without | \$T info \$W/plain-nogeo.rle | orientation 4 (upper left, horizontal)"
"info --json gives the geotransform | \$T info --json \$W/geo.rle | \"geotransform\":[1000.0,0.25,0.0,5000.0,0.0,-0.25]"
"info --json: null without | \$T info --json \$W/plain-nogeo.rle | \"geotransform\":null"
"GeoTIFF and back | \$T decode \$W/geo.rle a.tif && \$T encode a.tif b.rle && \$T info b.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
"GeoTIFF on one worker and back | \$T decode -j 1 \$W/geo.rle a.tif && \$T encode a.tif b.rle && \$T info b.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
"decode --no-georef: a plain TIFF | \$T decode --no-georef \$W/geo.rle a.tif && \$T encode a.tif b.rle && \$T info --json b.rle | \"geotransform\":null"
"--world-file beside a PNG | \$T decode --world-file \$W/geo.rle a.png && cat a.wld | 0.25 0 0 -0.25 1000.125 4999.875"
"--world-file beside a PBM | \$T decode --world-file \$W/geo.rle a.pbm && cat a.wld | 0.25 0 0 -0.25 1000.125 4999.875"
"PNG and its world file back | \$T decode --world-file \$W/geo.rle a.png && \$T encode a.png b.rle && \$T info b.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
"--world-file in a batch | mkdir out && \$T decode -q --world-file -o out \$W/geo.rle \$W/plain-nogeo.rle && ls out | geo.png geo.wld plain-nogeo.png"
"no world file unasked | \$T decode \$W/geo.rle a.png; test -e a.wld; echo status \$? | status 1"
"no world file where nothing is placed | \$T decode --world-file \$W/plain-nogeo.rle a.png; test -e a.wld; echo status \$? | status 1"
"--world-file with a TIFF is a usage error | \$T decode --world-file \$W/geo.rle a.tif 2> err; echo status \$?; head -n 1 err | status 2 ingrrle decode: --world-file is for PNG, PBM, PGM, PPM and PAM outputs; TIFF carries the georeferencing in its GeoTIFF tags"
"--world-file with a PDF is a usage error | \$T decode --world-file \$W/geo.rle a.pdf; echo status \$? | status 2"
"--world-file to standard output is a usage error | \$T decode --world-file \$W/geo.rle - > a.png; echo status \$? | status 2"
"--world-file with --no-georef is a usage error | \$T decode --world-file --no-georef \$W/geo.rle a.png; echo status \$? | status 2"
"a world file that is the input is refused | cp \$W/geo.rle a.rle && ln -s a.rle b.wld && \$T decode --world-file a.rle b.png 2>&1; echo status \$?; ls | the output b.wld is the input a.rle (the same file under another name); nothing was written status 1 a.rle b.wld"
"encode --no-georef leaves the world file out | cp \$W/geo.pbm g.pbm && cp \$W/geo.wld g.wld && \$T encode --no-georef g.pbm g.rle && \$T info --json g.rle | \"geotransform\":null"
"encode takes a .pmw too | cp \$W/geo.pbm g.pbm && cp \$W/geo.wld g.pmw && \$T encode g.pbm g.rle && \$T info g.rle | origin (1000, 5000)"
"a damaged world file is refused by name | cp \$W/geo.pbm g.pbm && echo 0.25 > g.wld && \$T encode g.pbm g.rle 2>&1; echo status \$?; ls | g.wld: not a world file (six numbers, one a line, expected); --no-georef leaves it out status 1 g.pbm g.wld"
"standard input has nothing beside it | \$T encode - a.rle < \$W/geo.pbm && \$T info --json a.rle | \"geotransform\":null"
"a GeoTIFF on standard output | \$T decode --format tif \$W/geo.rle - > a.tif && \$T encode a.tif b.rle && \$T info b.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
"a GeoTIFF from standard input | \$T decode \$W/geo.rle a.tif && \$T encode - b.rle < a.tif && \$T info b.rle | origin (1000, 5000), pixel size (0.25, -0.25)"
)
index=0
for row in "${geo_rows[@]}"; do
    index=$((index + 1))
    IFS='|' read -r label commands expected <<< "$row"
    label=$(echo $label) expected=$(echo $expected)
    dir=$work/geo-$index
    mkdir "$dir"
    output=$(cd "$dir" && T=$tool W=$work && eval "$commands" 2>&1)
    check "georeferencing: $label (got: $output)" test "$(echo $output | grep -oF -- "$expected")" = "$expected"
    rm -rf "$dir"
done

# --- standard input and output ---------------------------------------------
# Each row: LABEL | COMMAND, run with standard input from IN through a pipe
# (- for none) and standard output to a file | IN | WHAT=REF: the file WHAT
# (stdout for standard output; else a path in the work folder) must equal
# REF, made from files. $TMPDIR is a folder of its own, empty after each row.
"$tool" encode "$work/scan300.png" "$work/scan300.rle"
for ext in png tif pbm; do "$tool" decode "$work/drawing.rle" "$work/drawing-ref.$ext"; done
"$tool" encode "$work/drawing.pbm" "$work/drawing-ref.rle"
stdio_rows=(
"decode - to a file | decode - \$W/out.png | drawing.rle | out.png=drawing-ref.png"
"decode - to a TIFF file | decode - \$W/out.tif | drawing.rle | out.tif=drawing-ref.tif"
"decode a file to - (PNG by default) | decode \$W/drawing.rle - | - | stdout=drawing-ref.png"
"decode a file to - as TIFF | decode --format tif \$W/drawing.rle - | - | stdout=drawing-ref.tif"
"decode - to - as PBM | decode --format pbm - - | drawing.rle | stdout=drawing-ref.pbm"
"decode - to - as TIFF | decode --format tif - - | drawing.rle | stdout=drawing-ref.tif"
"encode - to a file | encode - \$W/out.rle | drawing.pbm | out.rle=drawing-ref.rle"
"encode a file to - | encode \$W/drawing.pbm - | - | stdout=drawing-ref.rle"
"encode - to - | encode - - | drawing.pbm | stdout=drawing-ref.rle"
"encode - to - keeps 300 dpi | encode - - | scan300.png | stdout=scan300.rle"
"info - | info - | example.rle | stdout=example-info.txt"
)
"$tool" info "$work/example.rle" | sed "s#^$work/example.rle:#standard input:#" > "$work/example-info.txt"
mkdir -p "$work/tmp"
for row in "${stdio_rows[@]}"; do
    IFS='|' read -r label command input expected <<< "$row"
    label=$(echo $label) input=$(echo $input) expected=$(echo $expected)
    command=${command//\$W/$work}
    read -r -a args <<< "$command"
    what=${expected%%=*} reference=$work/${expected#*=}
    rm -f "$work/out.png" "$work/out.tif" "$work/out.rle" "$work/stdout"
    [ "$input" = "-" ] && from=/dev/null || from=$work/$input
    cat "$from" | TMPDIR=$work/tmp "$tool" "${args[@]}" > "$work/stdout"
    check "stdio: $label exits 0" test "${PIPESTATUS[1]}" -eq 0
    check "stdio: $label gives what files give" cmp -s "$work/$what" "$reference"
    [ "$what" = "stdout" ] || check "stdio: $label writes nothing to standard output" test ! -s "$work/stdout"
    check "stdio: $label leaves nothing in TMPDIR" test -z "$(ls -A "$work/tmp")"
done
TMPDIR=$work/tmp "$tool" decode --format pdf "$work/drawing.rle" - > "$work/stdout.pdf"
check "stdio: PDF to - is a whole PDF" test "$(head -c 5 "$work/stdout.pdf")" = "%PDF-" -a "$(tail -c 6 "$work/stdout.pdf" | tr -d '\n')" = "%%EOF"
check "stdio: info - twice names standard input twice" test "$(TMPDIR=$work/tmp "$tool" info - - < "$work/example.rle" | grep -c "^standard input: 32 x 8")" -eq 2
check "stdio: info - twice over a pipe" test "$(cat "$work/example.rle" | "$tool" info - - | grep -c "^standard input: 32 x 8")" -eq 2
check "stdio: a refused standard input is named so" grep -q "^standard input: .*ends before the last row" \
    <(head -c 3000 "$work/drawing.rle" | TMPDIR=$work/tmp "$tool" decode - "$work/out.tif" 2>&1)
check "stdio: and nothing is left" test ! -e "$work/out.tif" -a -z "$(ls -A "$work/tmp")"
check "stdio: a refused input writes no TIFF to standard output" test -z "$(head -c 3000 "$work/drawing.rle" |
    TMPDIR=$work/tmp "$tool" decode --format tif - - 2>/dev/null)"
check "stdio: - with -o is a usage error" test "$("$tool" decode -o "$work" - < "$work/drawing.rle" >/dev/null 2>&1; echo $?)" -eq 2
check "stdio: a --format against the name is a usage error" \
    test "$("$tool" decode --format tif "$work/drawing.rle" "$work/out.png" >/dev/null 2>&1; echo $?)" -eq 2
check "stdio: TMPDIR is left empty" test -z "$(ls -A "$work/tmp")"

# --- -q and -v ----------------------------------------------------------------
# Each row: LABEL | OPTIONS | inputs (in the work folder) | standard error
# must contain | must not contain (- for nothing)
mkdir -p "$work/quiet-in"
cp "$work/example.rle" "$work/quiet-in/one.rle"
cp "$work/drawing.rle" "$work/quiet-in/two.rle"
head -c 300 "$work/drawing.rle" > "$work/quiet-in/bad.rle"
# Each row: LABEL | OPTIONS (- none) | INPUTS | standard error must say
# (- for nothing at all) | must not say (- no such check)
report_rows=(
"a batch ends with a summary | - | one.rle two.rle | 2 converted, 0 failed | ->"
"-q: nothing at all | -q | one.rle two.rle | - | -"
"--quiet: nothing at all | --quiet | one.rle two.rle | - | -"
"-q: errors still shown | -q | one.rle bad.rle | bad.rle: ends inside its header | converted"
"-v: each file named | -v | one.rle two.rle | quiet-in/two.rle -> | of 2 done"
"-v: the first file too | -v | one.rle two.rle | quiet-in/one.rle -> | -"
"--verbose: and the summary | --verbose | one.rle two.rle | 2 converted, 0 failed | -"
"-v: a failed file is not named converted | -v | one.rle bad.rle | bad.rle: ends inside its header | bad.rle ->"
"-v: one file | -v | one.rle | quiet-in/one.rle -> | converted,"
"one file: no summary | - | one.rle | - | -"
)
for row in "${report_rows[@]}"; do
    IFS='|' read -r label options inputs wanted unwanted <<< "$row"
    label=$(echo $label) options=$(echo $options) wanted=${wanted# } wanted=${wanted% } unwanted=$(echo $unwanted)
    [ "$options" = "-" ] && options=
    rm -rf "$work/quiet-out" && mkdir "$work/quiet-out"
    files=()
    for f in $inputs; do files+=("$work/quiet-in/$f"); done
    if [ "${#files[@]}" -eq 1 ]; then
        "$tool" decode $options "${files[0]}" "$work/quiet-out/one.png" 2> "$work/report.err"
    else
        "$tool" decode $options -o "$work/quiet-out" "${files[@]}" 2> "$work/report.err"
    fi
    if [ "$wanted" = "-" ]; then
        check "report: $label: nothing on standard error ($(cat "$work/report.err"))" test ! -s "$work/report.err"
    else
        check "report: $label: says '$wanted'" grep -qF -- "$wanted" "$work/report.err"
    fi
    [ "$unwanted" = "-" ] || check "report: $label: does not say '$unwanted'" bash -c '! grep -qF -- "$1" "$2"' _ "$unwanted" "$work/report.err"
done
check "-q and -v together are a usage error" test "$("$tool" decode -q -v a b >/dev/null 2>&1; echo $?)" -eq 2

if [ -f "$samples/frmt09.cot" ]; then
    check "info on the real sample" grep -q "189 x 135, 1 bit, image size 3240, Run Length" <("$tool" info "$samples/frmt09.cot")
    check "info names the tiles" grep -q "189 x 135, .*, tiled, 2 x 2 tiles of 128 pixels" <("$tool" info "$samples/frmt09t.cot")
    "$tool" decode "$samples/frmt09t.cot" "$work/tiled.pbm"
    check "tiled sample decodes to the expected PBM" cmp -s "$work/tiled.pbm" "$samples/frmt09.expected.pbm"
    check "info shows the sample's orientation" grep -q "orientation 6 (lower left, horizontal)" <("$tool" info "$samples/frmt09.cot")
    check "info --json shows the sample's orientation" json_has <("$tool" info --json "$samples/frmt09.cot") \
        'entries[0]["orientation"] == 6 and entries[0]["orientationName"] == "lower left, horizontal"'
    "$tool" decode "$samples/frmt09.cot" "$work/sample-oriented.tif"
    check "no Orientation tag in the TIFF" test "$("$resolution" read "$work/sample-oriented.tif")" = "none"
    "$tool" encode "$work/sample-oriented.tif" "$work/sample-oriented.rle" &&
        "$tool" decode "$work/sample-oriented.rle" "$work/sample-oriented.pbm"
    check "rows stay in the stored order through TIFF" cmp -s "$work/sample-oriented.pbm" "$samples/frmt09.expected.pbm"
    # The Group 4 sample is the same drawing: every output, and its own
    # coded data copied into TIFF and PDF.
    check "info names the Group 4 sample's type" \
        grep -q "189 x 135, 1 bit, image size 3240, CCITT Group 4 (data type 24)" <("$tool" info "$samples/frmt24.cit")
    check "info --json gives the Group 4 sample's type" json_has <("$tool" info --json "$samples/frmt24.cit") \
        'entries[0]["dataType"] == 24 and entries[0]["dataTypeName"] == "CCITT Group 4" and entries[0]["compression"] == "CCITT Group 4"'
    "$tool" decode "$samples/frmt24.cit" "$work/group4.pbm"
    check "Group 4 sample decodes to the expected PBM" cmp -s "$work/group4.pbm" "$samples/frmt09.expected.pbm"
    for ext in png tif; do
        "$tool" decode "$samples/frmt24.cit" "$work/group4.$ext" && "$tool" encode "$work/group4.$ext" "$work/group4-$ext.rle" &&
            "$tool" decode "$work/group4-$ext.rle" "$work/group4-$ext.pbm"
        check "Group 4 sample through $ext" cmp -s "$work/group4-$ext.pbm" "$samples/frmt09.expected.pbm"
    done
    "$tool" decode "$samples/frmt24.cit" "$work/group4.pdf"
    check "Group 4 sample's stream copied into the PDF" grep -qa "/CCITTFaxDecode" "$work/group4.pdf"
    "$tool" decode --preview 64 "$samples/frmt24.cit" "$work/group4-preview.png" &&
        "$tool" decode --preview 64 "$samples/frmt09.cot" "$work/type9-preview.png"
    check "Group 4 sample's preview is its twin's" cmp -s "$work/group4-preview.png" "$work/type9-preview.png"
    "$tool" decode "$samples/frmt24.cit" "$samples/frmt09.cot" "$work/twins.pdf"
    check "a set of the sample and its Group 4 twin" test -s "$work/twins.pdf"
    mkdir -p "$work/g4-tree/sheets" && cp "$samples/frmt24.cit" "$samples/frmt09.cot" "$work/g4-tree/sheets/"
    "$tool" decode -q -r --format pbm -o "$work/g4-tree-out" "$work/g4-tree"
    check "a tree's Group 4 file is decoded with the rest" cmp -s "$work/g4-tree-out/sheets/frmt24.pbm" "$samples/frmt09.expected.pbm"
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

report
