#!/usr/bin/env bash
# ingrrle.exe under Wine against the Linux converter of the same commit:
# the same bytes for every conversion of a table of images, the same
# messages and exit statuses for refused files and usage errors; the user's
# files kept safe, with Windows' own semantics (names in other letter case
# are one file, read-only and hidden marks honoured); Windows file names
# (spaces, non-Latin letters, drive letters, UNC and \\?\ paths, \ and /),
# as inputs, outputs and output folders; a batch on four threads; Ctrl-C
# from the console.
# Usage: windows_tool_test.sh WINE_RUN INGRRLE_EXE CONSOLE_INTERRUPT NATIVE_BUILD SAMPLES_DIR WORK_DIR PIPE_READER
set -u
wine_run=$1 exe=$2 console_interrupt=$3 native_build=$4 samples=$5 work=$6 pipe_reader=$7
native=$native_build/converter/cli/ingrrle
make_example=$native_build/examples/make_example
make_dithered=$native_build/tests/converter/make_dithered
for program in "$native" "$make_example" "$make_dithered"; do
    if [ ! -x "$program" ]; then
        echo "skipped: no $program (build the default preset first; scripts/test does)"
        exit 77
    fi
done
. "$(dirname "$0")/../support/check_lib.sh"
# Wine takes the arguments and the file names in the locale's encoding.
export LC_ALL=C.UTF-8
# PDF creation dates from the same clock on both sides.
export SOURCE_DATE_EPOCH=1700000000
win() { "$wine_run" "$exe" "$@"; }
# The Windows form of a path here, as Wine maps it (drive Z: is /).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# --- the images --------------------------------------------------------------
in=$work/in
mkdir -p "$in"
"$make_example" small "$in/small.rle" || exit 1
"$make_example" drawing "$in/drawing.rle" 1203 777 || exit 1
"$make_example" drawing "$in/wide.rle" 5003 61 || exit 1
"$make_dithered" "$in/dither.pbm" 999 1001 || exit 1
"$native" encode --dpi 400 "$in/dither.pbm" "$in/dither.rle" || exit 1
images=(small drawing wide dither)
if [ -f "$samples/frmt09.cot" ]; then
    cp "$samples/frmt09.cot" "$in/sample.rle"
    cp "$samples/frmt09t.cot" "$in/tiled.rle"
    # Group 4: decoded, and copied into TIFF and PDF, byte for byte alike.
    cp "$samples/frmt24.cit" "$in/sample24.rle"
    images+=(sample tiled sample24)
else
    echo "note: no samples in $samples; the table runs on generated images only"
fi
# Encoder inputs of every kind the converter reads: 1-bit and greyscale PNG,
# Group 4 and uncompressed TIFF, P4 and P1 PBM.
"$native" decode "$in/drawing.rle" "$in/drawing.png" && "$native" decode "$in/drawing.rle" "$in/drawing.tif" &&
    printf 'P1\n5 2\n10101\n0 1 1 1 0\n' > "$in/plain.pbm" || exit 1
python3 - "$in/grey.png" <<'EOF' || exit 1
import struct, sys, zlib
width, height = 97, 41
rows = b"".join(b"\0" + bytes((x * 7 + y * 13) % 256 for x in range(width)) for y in range(height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
EOF

# --- the same bytes ----------------------------------------------------------
# Both converters run in the same folder on the same relative names, so
# that what they print may be compared too.
stdin_file=/dev/null  # what both read as standard input
same_run() {  # same_run LABEL OUTPUTS|- ARGS...: both exit alike, print alike, write alike
    local label=$1 outputs=$2 output
    shift 2
    [ "$outputs" = - ] && outputs=""
    local status_linux status_windows
    (cd "$in" && "$native" "$@" < "$stdin_file" > "$work/linux.out" 2> "$work/linux.err")
    status_linux=$?
    mkdir -p "$work/linux"
    for output in $outputs; do
        [ -e "$in/$output" ] && mv "$in/$output" "$work/linux/$output"
    done
    (cd "$in" && win "$@" < "$stdin_file" > "$work/windows.out" 2> "$work/windows.err")
    status_windows=$?
    check "$label: exit status $status_windows, Linux $status_linux" test "$status_windows" -eq "$status_linux"
    check "$label: the same standard output" cmp -s "$work/linux.out" "$work/windows.out"
    check "$label: the same messages" cmp -s "$work/linux.err" "$work/windows.err"
    cmp -s "$work/linux.err" "$work/windows.err" || diff "$work/linux.err" "$work/windows.err" | head -5
    for output in $outputs; do
        if [ -e "$work/linux/$output" ]; then
            check "$label: the same $output" cmp -s "$work/linux/$output" "$in/$output"
        else
            check "$label: no $output, as on Linux" test ! -e "$in/$output"
        fi
        rm -f "$in/$output" "$work/linux/$output"
    done
}
for image in "${images[@]}"; do
    for format in png tif pbm pdf; do
        same_run "decode $image to $format" "out.$format" decode "$image.rle" "out.$format"
    done
    same_run "decode $image at 150 dpi to pdf" out.pdf decode --dpi 150 "$image.rle" out.pdf
    same_run "decode $image to tif on one worker" out.tif decode -j 1 "$image.rle" out.tif
    same_run "decode $image to uncompressed tif" out.tif decode --compression none "$image.rle" out.tif
done
# Grey, colour, palette and grid samples: each format's bytes, or its
# refusal, alike; their previews and what info says of them.
for sample in 8bit_pal 8bit_rgb frmt02 frmt10 frmt27 frmt28 frmt29 frmt30 frmt31 uint32; do
    [ -f "$samples/$sample.cot" ] || continue
    cp "$samples/$sample.cot" "$in/$sample.cot"
    for format in png tif pnm pdf; do
        same_run "decode $sample to $format" "out.$format" decode "$sample.cot" "out.$format"
    done
    same_run "decode $sample to uncompressed tif" out.tif decode --compression none "$sample.cot" out.tif
    same_run "a preview of $sample" out.png decode --preview 9 "$sample.cot" out.png
    same_run "info --json of $sample" - info --json "$sample.cot"
done
for input in drawing.png drawing.tif grey.png dither.pbm plain.pbm; do
    same_run "encode $input" out.rle encode "$input" out.rle
    same_run "encode $input at threshold 60, 72 dpi" out.rle encode --threshold 60 --dpi 72 "$input" out.rle
done
# Georeferencing: a world file beside the input, GeoTIFF tags (a tie point
# and scale, or a whole transformation when the image is turned) and a
# world file beside the output, and the GeoTIFF read back.
cp "$in/drawing.png" "$in/placed.png"
printf '0.25\n0\n0\n-0.25\n1000.125\n4999.875\n' > "$in/placed.wld"
cp "$in/drawing.png" "$in/turned.png"
printf '0.2\n0.1\n0.1\n-0.2\n500000.5\n4100000.25\n' > "$in/turned.pgw"
for image in placed turned; do
    same_run "encode $image.png with its world file" out.rle encode "$image.png" out.rle
    "$native" encode "$in/$image.png" "$in/$image.rle" 2>/dev/null
    same_run "decode $image to GeoTIFF" out.tif decode "$image.rle" out.tif
    same_run "decode $image to PNG with a world file" "out.png out.wld" decode --world-file "$image.rle" out.png
    same_run "info --json of $image" - info --json "$image.rle"
    "$native" decode "$in/$image.rle" "$in/$image-geo.tif"
    same_run "encode $image's GeoTIFF" out.rle encode "$image-geo.tif" out.rle
done
same_run "decode --no-georef" out.tif decode --no-georef placed.rle out.tif
# GeoTIFFs with a key directory, written by GDAL: the tie point on the
# pixel's corner (area) and on its centre (point).
if command -v gdal_translate >/dev/null; then
    for kind in Area Point; do
        gdal_translate -q -of GTiff -co COMPRESS=CCITTFAX4 -a_ullr 1000 5000 1075.25 4805.75 \
            -mo AREA_OR_POINT=$kind "$in/drawing.tif" "$in/gdal-$kind.tif" &&
            same_run "encode GDAL's GeoTIFF, pixel is $kind" out.rle encode "gdal-$kind.tif" out.rle
    done
else
    echo "note: no gdal_translate; GeoTIFFs with keys are not compared"
fi
same_run "info of every image" - info "${images[@]/%/.rle}"
same_run "info --json of every image" - info --json "${images[@]/%/.rle}"
# Standard input and output carry bytes (no text-mode translation).
for format in png tif pbm pdf; do
    stdin_file=$in/drawing.rle same_run "decode standard input to standard output as $format" - \
        decode --format "$format" - -
done
stdin_file=$in/dither.pbm same_run "encode standard input to standard output" - encode - -
stdin_file=$in/grey.png same_run "encode standard input to a file" out.rle encode - out.rle

# Refusals and usage errors: the same words and statuses.
head -c 3000 "$in/drawing.rle" > "$in/truncated.rle"
head -c 200 "$in/drawing.rle" > "$in/cut-header.rle"
cp "$in/drawing.rle" "$in/tall.rle"
printf '\x40\x42\x0f\x00' | dd of="$in/tall.rle" bs=1 seek=188 conv=notrunc status=none
cp "$in/drawing.rle" "$in/group4.rle"
printf '\x18\x00' | dd of="$in/group4.rle" bs=1 seek=4 conv=notrunc status=none
printf 'GIF89a\x01\x00\x01\x00\x00\x00\x00;' > "$in/picture.gif"
: > "$in/empty.rle"
mkdir -p "$in/folder.rle"
for refused in truncated cut-header tall group4 empty folder missing; do
    same_run "decode of $refused.rle" out.png decode "$refused.rle" out.png
done
same_run "info of refused files" - info truncated.rle cut-header.rle tall.rle group4.rle empty.rle folder.rle missing.rle
same_run "info --json of refused files" - info --json truncated.rle group4.rle folder.rle missing.rle
same_run "encode of a GIF" out.rle encode picture.gif out.rle
same_run "encode of an Intergraph file" out.rle encode drawing.rle out.rle
same_run "no arguments" -
same_run "--version" - --version
same_run "help" - --help
same_run "decode --help" - decode --help
same_run "unknown option" - decode --frobnicate drawing.rle out.png
same_run "unknown command" - convert drawing.rle
same_run "-j out of range" - decode -j 0 drawing.rle out.png
same_run "--dpi out of range" - encode --dpi 40000 plain.pbm out.rle
same_run "encode to .png" - encode plain.pbm out.png
same_run "decode to an unknown extension" - decode drawing.rle out.gif
same_run "--format against the name" - decode --format tif drawing.rle out.png
stdin_file=$in/drawing.rle same_run "standard input with -o" - decode -o . -

# --- a batch on four threads -------------------------------------------------
mkdir -p "$work/batch"
for i in 1 2 3 4 5 6 7 8; do cp "$in/${images[$((i % ${#images[@]}))]}.rle" "$work/batch/sheet-$i.rle"; done
cp "$in/truncated.rle" "$work/batch/broken.rle"
for side in linux windows; do
    mkdir -p "$work/batch/$side"
    if [ $side = linux ]; then run=("$native"); else run=(win); fi
    (cd "$work/batch" && "${run[@]}" decode -j 4 --format tif -o "$side" sheet-*.rle broken.rle > /dev/null 2> "$side.err")
    echo "exit $?" >> "$work/batch/$side.err"
done
check "batch on four threads: the same messages and status" cmp -s "$work/batch/linux.err" "$work/batch/windows.err"
check "batch on four threads: the summary" grep -q "8 converted, 1 failed" "$work/batch/windows.err"
check "batch on four threads: the same files" diff -r "$work/batch/linux" "$work/batch/windows"
check "batch on four threads: nothing for the broken file" test ! -e "$work/batch/windows/broken.tif"

# --- an archive tree ---------------------------------------------------------
# A tree with a nested and a Cyrillic folder mirrored into an output folder
# not yet there, with a report; then rerun to skip what is done.
tree=$work/tree
mkdir -p "$tree/archive/2019/ноябрь" "$tree/archive/2020"
cp "$in/drawing.rle" "$tree/archive/2019/a.rle"
cp "$in/small.rle" "$tree/archive/2019/ноябрь/a.rle"
cp "$in/dither.rle" "$tree/archive/2020/b.rle"
cp "$in/truncated.rle" "$tree/archive/2020/broken.rle"
cp "$in/plain.pbm" "$tree/archive/2020/not-a-sheet.pbm"
for side in linux windows; do
    if [ $side = linux ]; then run=("$native"); else run=(win); fi
    (cd "$tree" && "${run[@]}" decode -r -j 2 -o "made/$side" --report "$side.jsonl" archive > /dev/null 2> "$side.err")
    echo "exit $?" >> "$tree/$side.err"
    (cd "$tree" && "${run[@]}" decode -r --skip-existing -o "made/$side" --report "$side.jsonl" archive > /dev/null 2> "$side.again")
done
# (Windows names the files it found with its own separator.)
check "tree: the same messages and status" cmp -s "$tree/linux.err" <(tr '\\' / < "$tree/windows.err")
check "tree: the summary, the file of another kind skipped" grep -q "3 converted, 1 failed, 1 skipped" "$tree/windows.err"
check "tree: the same files in the same mirrored folders" diff -r "$tree/made/linux" "$tree/made/windows"
check "tree: the Cyrillic folder mirrored" test -s "$tree/made/windows/2019/ноябрь/a.png"
check "tree: the rerun skips what was converted" grep -q "0 converted, 1 failed, 4 skipped" "$tree/windows.again"
check "tree: the reports agree and hold the files' digests" python3 - "$tree" <<'PY'
import hashlib, json, os, sys
tree = sys.argv[1]
def entries(side):
    return [json.loads(line) for line in open(os.path.join(tree, side + ".jsonl"), encoding="utf-8")]
def same_form(entry, side):
    # Names as both sides give them: Windows' separators and the side's folder aside.
    return json.dumps({key: value.replace("\\", "/").replace("made/" + side, "made/SIDE")
                       if key in ("input", "output") and value else value for key, value in entry.items()}, sort_keys=True)
linux, windows = entries("linux"), entries("windows")
assert sorted(same_form(e, "linux") for e in linux) == sorted(same_form(e, "windows") for e in windows), (linux, windows)
for entry in windows:
    if entry["status"] == "converted":
        data = open(os.path.join(tree, entry["output"].replace("\\", "/")), "rb").read()
        assert entry["sha256"] == hashlib.sha256(data).hexdigest() and entry["outputSize"] == len(data), entry
assert sorted(e["status"] for e in windows) == ["converted"] * 3 + ["failed"] * 2 + ["skipped"] * 5, windows
PY
# The report as a log here too: a tail a run left unfinished is cut back
# through the handle that may only append, and a report that is an input
# or an output is refused before anything is converted.
printf '{"input":"old"}\n{"inp' > "$tree/cut.jsonl"
(cd "$tree" && win decode -o made/cut archive/2019/a.rle --report cut.jsonl 2> cut.err)
check "report: a cut tail is cut back and told" grep -q "the report's last line was cut short (5 bytes" "$tree/cut.err"
check "report: whole lines after it" python3 -c '
import json, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
assert lines[-1] == b"" and json.loads(lines[0]) == {"input": "old"} and json.loads(lines[1])["status"] == "converted"
assert len(lines) == 3, lines' "$tree/cut.jsonl"
for refused in 'archive\2019\a.rle' 'made\refused\a.png' 'MADE\Refused\A.PNG'; do
    (cd "$tree" && win decode -o made/refused archive/2019/a.rle --report "$refused" 2> refused.err)
    status=$?
    check "report: $refused refused, status 2 (got $status)" test $status -eq 2
    check "report: $refused refused, saying why" grep -q "it is the .* of archive.2019.a.rle\|it is the input" "$tree/refused.err"
done
check "report: nothing converted when refused" test -z "$(find "$tree/made/refused" -type f)"

# --- the user's files ----------------------------------------------------------
# Each case runs in a folder of its own, whose every file is compared
# before and after: nothing may change but the outputs the case names.
snapshot() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }
head -c 4096 /dev/urandom > "$work/precious"
case_index=0
keeps() {  # keeps LABEL STATUS MESSAGE SETUP ARGS...: status, message, and no file changed
    local label=$1 status=$2 message=$3 setup=$4
    shift 4
    case_index=$((case_index + 1))
    local dir=$work/case-$case_index
    mkdir "$dir"
    (cd "$dir" && I=$in P=$work/precious && eval "$setup") || { check "$label: setup" false; return; }
    local before
    before=$(snapshot "$dir")
    (cd "$dir" && win "$@" < /dev/null > /dev/null 2> "$work/case.err")
    local actual=$?
    check "$label: exit status $actual, expected $status" test "$actual" -eq "$status"
    check "$label: says '$message'" grep -qF -- "$message" "$work/case.err"
    check "$label: every file as it was" test "$before" = "$(snapshot "$dir")"
    chattr -R -i "$dir" 2>/dev/null
    chmod -R u+w "$dir"
    rm -rf "$dir"
}
for format in png tif pbm pdf; do
    keeps "failed decode over an old out.$format" 1 "ends before the last row" \
        'cp $I/truncated.rle in.rle; cp $P out.'$format decode in.rle "out.$format"
    keeps "implausible height over an old out.$format" 1 "claims 1000000 rows" \
        'cp $I/tall.rle in.rle; cp $P out.'$format decode in.rle "out.$format"
done
keeps "failed encode over an old out.rle" 1 "PBM raster ends early" \
    "printf 'P4\n64 64\n\xff\xff' > in.pbm; cp \$P out.rle" encode in.pbm out.rle
keeps "output is the input by name" 1 "is the input" 'cp $I/drawing.rle img.png' decode img.png img.png
keeps "output is the input in other letter case" 1 "is the input" 'cp $I/drawing.rle img.png' decode img.png IMG.PNG
keeps "output is the input by a drive-letter path" 1 "is the input" \
    'cp $I/drawing.rle img.png' decode img.png "$(windows_path "$work")\\case-$((case_index + 1))\\img.png"
keeps "batch in which an output is its input" 1 "is the input" \
    'mkdir d; cp $I/drawing.rle d/x.png' decode -o d 'd\x.png'
keeps "colliding batch" 2 "would all be written to" \
    'mkdir a b out; cp $I/drawing.rle a/x.rle; cp $I/drawing.rle b/x.rle; cp $P out/x.png' decode -o out 'a\x.rle' b/x.rle
keeps "decode to a folder" 1 "is a folder" 'cp $I/drawing.rle in.rle; mkdir out.png' decode in.rle out.png
# Names that differ only in letter case are one file on Windows: outputs
# that would be written to one are a collision, refused before anything is
# made (the report included); the same names go each to their own file on
# Linux, so these are Windows' own.
keeps "outputs in other letter case collide" 2 'inputs low.rle, LOW.rle would all be written to out\low.png' \
    'cp $I/small.rle low.rle; cp $I/small.rle LOW.rle' decode -o out low.rle LOW.rle
keeps "outputs in other letter case collide over an old file" 2 "would all be written to out\\low.png" \
    'cp $I/small.rle low.rle; cp $I/small.rle LOW.rle; mkdir out; cp $P out/low.png' decode -o out low.rle LOW.rle
keeps "encode outputs in other letter case collide" 2 "would all be written to out\\Plan.rle" \
    'cp $I/grey.png Plan.png; cp $I/drawing.tif PLAN.tif' encode -o out Plan.png PLAN.tif
keeps "trees whose files differ in letter case collide, with a report" 2 \
    'inputs a\low.rle, b\LOW.rle would all be written to out\low.png' \
    'mkdir a b; cp $I/small.rle a/low.rle; cp $I/small.rle b/LOW.rle' decode -r -o out --report r.jsonl a b
keeps "trees whose folders differ in letter case collide" 2 "would all be written to out\\Plans\\x.png" \
    'mkdir -p a/Plans b/plans; cp $I/small.rle a/Plans/x.rle; cp $I/small.rle b/plans/x.rle' decode -r -o out a b
# A device (NUL, \\.\NUL) is written directly, as /dev/null is on Linux:
# by a writer that seeks through a spool; no temporary file beside it.
for format in pbm tif pdf; do
    keeps "decode to NUL as $format" 0 "in.rle -> NUL" 'cp $I/small.rle in.rle' decode -v --format $format in.rle NUL
done
keeps "decode to \\\\.\\NUL" 0 'in.rle -> \\.\NUL' 'cp $I/small.rle in.rle' decode -v --format png in.rle '\\.\NUL'
keeps "encode to NUL" 0 "in.png -> NUL" 'cp $I/grey.png in.png' encode -v in.png NUL
# What reaches a device is what Linux writes to a pipe: for every format,
# decode and encode, spooled or not.
piped() {  # piped LABEL INPUT ARGS... (the output last, given as the pipe)
    local label=$1 input=$2
    shift 2
    (cd "$in" && "$native" "$@" - < /dev/null > "$work/linux.piped" 2> /dev/null)
    local answer
    answer=$(cd "$in" && "$wine_run" "$pipe_reader" '\\.\pipe\ingrrle-test' "$(windows_path "$work/windows.piped")" \
        "$(windows_path "$exe")" "$@" '\\.\pipe\ingrrle-test' 2> "$work/piped.err" | tr -d '\r')
    check "$label: a pipe's reader takes it whole ($answer)" test "$answer" = "exit 0"
    check "$label: the bytes Linux writes" cmp -s "$work/linux.piped" "$work/windows.piped"
    rm -f "$work/linux.piped" "$work/windows.piped"
}
for format in png tif pbm pdf; do
    piped "decode to a named pipe as $format" drawing.rle decode --format "$format" drawing.rle
done
piped "encode to a named pipe" grey.png encode grey.png
# A file marked read-only (Wine marks one without write permission) is
# refused as on Linux, never replaced.
keeps "read-only output" 1 "in.rle: ro.png: is read-only" \
    'cp $I/small.rle in.rle; cp $P ro.png; chmod a-w ro.png' decode in.rle ro.png
keeps "read-only output of a batch" 1 "in.rle: out\\in.tif: is read-only" \
    'cp $I/small.rle in.rle; mkdir out; cp $P out/in.tif; chmod a-w out/in.tif' decode --format tif -o out in.rle
keeps "read-only output of an encode" 1 "is read-only" \
    'cp $I/grey.png in.png; cp $P in.rle; chmod a-w in.rle' encode in.png in.rle
# A folder the converter may not write in (root ignores permissions, so as
# root the folder is made immutable instead).
if mkdir "$work/ro-probe" && { chattr +i "$work/ro-probe" 2>/dev/null || chmod a-w "$work/ro-probe"; } &&
    ! touch "$work/ro-probe/x" 2>/dev/null; then
    keeps "read-only folder" 1 "cannot create a temporary file beside the output" \
        'mkdir ro; cp $I/drawing.rle in.rle; cp $P ro/out.png; chattr +i ro 2>/dev/null || chmod a-w ro' \
        decode in.rle 'ro\out.png'
else
    echo "note: no way to make a read-only folder here; that case is not run"
fi
chattr -i "$work/ro-probe" 2>/dev/null
chmod u+w "$work/ro-probe" 2>/dev/null

# Ctrl-C while conversions are under way: the temporary files go, old
# outputs stay, and the status is an interrupt's (130). Standard input's
# scratch copy goes to Windows' temporary folder, which must be left as it
# was too.
"$make_dithered" "$in/a0.pbm" 13248 18720 && "$native" encode "$in/a0.pbm" "$in/a0.rle" || exit 1
# The images above each fit in one deflate piece; an A0 sheet's PNG is
# hundreds, each compressed on its own and joined.
same_run "decode an A0 dither to png" out.png decode a0.rle out.png
windows_temp=$("$wine_run" cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')
windows_temp=$("$wine_run" winepath -u "$windows_temp" 2>/dev/null)
[ -d "$windows_temp" ] || { check "Windows' temporary folder ($windows_temp) is known" false; windows_temp=$work; }
interrupted() {  # interrupted LABEL TEMPORARIES SETUP STDIN|- ARGS...
    local label=$1 temporaries=$2 setup=$3 stdin=$4
    shift 4
    case_index=$((case_index + 1))
    local dir=$work/case-$case_index
    mkdir "$dir"
    (cd "$dir" && I=$in P=$work/precious && eval "$setup") || { check "$label: setup" false; return; }
    local before temp_before
    before=$(snapshot "$dir")
    temp_before=$(snapshot "$windows_temp")
    [ "$stdin" = - ] || stdin=$(windows_path "$stdin")
    local answer
    answer=$(cd "$dir" && "$wine_run" "$console_interrupt" "$(windows_path "$dir")" "$temporaries" "$stdin" \
        "$(windows_path "$exe")" "$@" 2> "$work/case.err" | tr -d '\r')
    check "$label: ended by the interrupt with status 130 ($answer)" test "$answer" = "exit 130"
    [ "$answer" = "exit 130" ] || head -c 600 "$work/case.err"
    check "$label: every file as it was" test "$before" = "$(snapshot "$dir")"
    check "$label: nothing left in Windows' temporary folder" test "$temp_before" = "$(snapshot "$windows_temp")"
    rm -rf "$dir"
}
cp "$in/a0.rle" "$in/a0-copy.rle"
interrupted "Ctrl-C during a decode to TIFF over an old file" 1 'cp $P out.tif' - decode -j 1 "$(windows_path "$in/a0.rle")" out.tif
interrupted "Ctrl-C during a decode to PNG" 1 : - decode -j 1 "$(windows_path "$in/a0.rle")" out.png
interrupted "Ctrl-C during an encode over an old file" 1 'cp $P out.rle' - encode -j 1 "$(windows_path "$in/a0.pbm")" out.rle
interrupted "Ctrl-C while two workers convert" 2 'cp $P a0.tif' - \
    decode -j 2 --format tif -o . "$(windows_path "$in/a0.rle")" "$(windows_path "$in/a0-copy.rle")"
interrupted "Ctrl-C during a decode from standard input" 1 'cp $P out.pdf' "$in/a0.rle" decode -j 1 - out.pdf

# A whole conversion replaces the old file, and leaves no temporary file.
mkdir "$work/replace"
cp "$work/precious" "$work/replace/out.png"
(cd "$work/replace" && win decode "$in/drawing.rle" out.png)
(cd "$in" && "$native" decode drawing.rle "$work/replace/expected.png")
check "a whole conversion replaces the old output" cmp -s "$work/replace/out.png" "$work/replace/expected.png"
check "nothing else is left beside it" test "$(ls -A "$work/replace" | tr '\n' ' ')" = "expected.png out.png "
# The replaced file's marks stay with its name (as its mode does on Linux):
# a hidden file stays hidden, and a plain one does not take the temporary
# file's (Wine shows a name starting with "." as hidden).
marks() { (cd "$work/replace" && "$wine_run" attrib "$1" 2>/dev/null | tr -d '\r' | cut -c1-12 | tr -d ' '); }
cp "$work/precious" "$work/replace/hidden.png"
(cd "$work/replace" && "$wine_run" attrib +h hidden.png && win decode "$in/drawing.rle" hidden.png)
check "a hidden output is replaced" cmp -s "$work/replace/hidden.png" "$work/replace/expected.png"
check "a hidden output stays hidden ($(marks hidden.png))" test "$(marks hidden.png)" = AH
check "a plain output stays plain ($(marks out.png))" test "$(marks out.png)" = A

# --- Windows names ---------------------------------------------------------------
# An extension is the name's, not that of a folder on the way: a name
# without one takes --format's, and its pages are numbered after the name.
dotted=$work/dotted
mkdir -p "$dotted/maps.2019"
(cd "$in" && "$native" decode small.rle drawing.rle "$dotted/two.tif" && "$native" decode --format pbm small.rle "$dotted/small.pbm")
(cd "$dotted" && win decode --format pbm "$(windows_path "$in/small.rle")" 'maps.2019\plan')
check "a name with no extension in a folder with a dot takes --format's" cmp -s "$dotted/maps.2019/plan" "$dotted/small.pbm"
(cd "$dotted" && win encode -q --all-pages two.tif 'maps.2019\scan')
check "the pages of a name with no extension, in a folder with a dot" \
    test -s "$dotted/maps.2019/scan-1" -a -s "$dotted/maps.2019/scan-2"
names=$work/names
mkdir -p "$names/Планы и чертежи" "$names/図面 2026"
greek="Δρόμος αρ. 7.rle" cjk="図面 2026/第一 版.rle"
cp "$in/drawing.rle" "$names/$greek"
cp "$in/sample.rle" "$names/$cjk" 2>/dev/null || cp "$in/small.rle" "$names/$cjk"
(cd "$names" && win info --json "$greek" "$cjk" "nowhere ü.rle" > "$work/names.json")
check "info --json gives Unicode names in UTF-8" python3 -c '
import json, sys
entries = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))
assert [e["file"] for e in entries] == sys.argv[2:], entries
assert entries[0]["ok"] and entries[1]["ok"] and not entries[2]["ok"], entries
assert not any("fileBytes" in e for e in entries), entries' "$work/names.json" "$greek" "$cjk" "nowhere ü.rle"
(cd "$names" && win decode "$greek" "Планы и чертежи/Дорога 😀.tif")
(cd "$in" && "$native" decode drawing.rle "$work/names-expected.tif")
check "a name with spaces, Greek, Cyrillic and an emoji" cmp -s "$names/Планы и чертежи/Дорога 😀.tif" "$work/names-expected.tif"
(cd "$names" && win decode -q -o "$(windows_path "$names")\\Планы и чертежи" "$greek" "${cjk//\//\\}")
check "batch by drive letter and backslashes into a Cyrillic folder" \
    test -s "$names/Планы и чертежи/Δρόμος αρ. 7.png" -a -s "$names/Планы и чертежи/第一 版.png"
(cd "$names" && win decode -v "$(windows_path "$names")/$greek" "//?/$(windows_path "$names")\\back.pbm" 2> "$work/names.err")
check "extended-length (\\\\?\\) path" test -s "$names/back.pbm"
check "-v names the files as given" grep -qF "$(windows_path "$names")/$greek -> //?/$(windows_path "$names")\\back.pbm" "$work/names.err"
# Wildcards, which no Windows shell expands, are the program's to expand;
# a path rooted at / is a path, not a Windows-style option.
(cd "$names" && win info '*.rle' 'nothing*.zzz' > "$work/glob.out" 2> "$work/glob.err")
check "a wildcard is expanded" grep -qF "$greek: 1203 x 777" "$work/glob.out"
check "a wildcard matching nothing stays as given" grep -qF "nothing*.zzz: cannot open: No such file or directory" "$work/glob.err"
(cd "$work" && win info "$names/$greek" > "$work/rooted.out")
check "a path rooted at /" grep -qF "$names/$greek: 1203 x 777" "$work/rooted.out"
# A share, \\server\share, as Wine maps one (dosdevices/unc/SERVER/SHARE).
unc_root=${WINE_BUILD_DIR:?the build folder of the Wine prefix}/wine-prefix/dosdevices/unc/fileserver
mkdir -p "$unc_root" && ln -sfn "$names" "$unc_root/drawings"
(cd "$work" && win decode '\\fileserver\drawings\Δρόμος αρ. 7.rle' '//fileserver/drawings/unc.png')
check "UNC paths, both separators" test -s "$names/unc.png"
(cd "$work" && win info '\\fileserver\drawings\Δρόμος αρ. 7.rle' > "$work/unc.txt")
check "info names a UNC path as given" grep -qF '\\fileserver\drawings\Δρόμος αρ. 7.rle: 1203 x 777' "$work/unc.txt"
# Every one of those forms is an output folder too, the folders under it
# made as needed and its root (a drive, a share, a \\?\ prefix) never
# taken for one: LABEL|FOLDER|where the output lands under $names.
drive_root=$WINE_BUILD_DIR/wine-prefix/dosdevices/y:
ln -sfn "$names" "$drive_root"
long=\\\\?\\$(windows_path "$names")
folder_forms=(
    "extended-length, folders to make|$long"'\made\long|made/long'
    "extended-length, the folder there|$long|."
    "extended-length with a last \\|$long"'\made\long\|made/long'
    'UNC, folders to make|\\fileserver\drawings\made\unc\deep|made/unc/deep'
    'UNC with /|//fileserver/drawings/made/slash/|made/slash'
    'UNC, the share itself|\\fileserver\drawings|.'
    'UNC, the share with a last \|\\fileserver\drawings\|.'
    'extended-length UNC|\\?\UNC\fileserver\drawings\made\xunc|made/xunc'
    'extended-length UNC, the share itself|\\?\UNC\fileserver\drawings|.'
    'a drive'"'"'s root|Y:\|.'
    'a drive'"'"'s folders to make|Y:\made\drive|made/drive'
    'a drive'"'"'s current folder, and /|y:made/relative|made/relative'
)
for entry in "${folder_forms[@]}"; do
    IFS='|' read -r label form landed <<< "$entry"
    (cd "$work" && win decode -q -o "$form" "$(windows_path "$in/small.rle")" 2> "$work/form.err")
    check "output folder, $label ($form)" test -s "$names/$landed/small.png"
    [ -s "$names/$landed/small.png" ] || head -3 "$work/form.err"
    rm -f "$names/$landed/small.png"
done
rm -f "$unc_root/drawings" "$drive_root"
check "no temporary file is left anywhere" test -z "$(find "$work" -name '.*.tmp')"

report
