#!/usr/bin/env bash
# Small files that claim vast images, each converted to every format it
# takes at -j 1, 4 and 64 under a ceiling on the address space (so that no
# run can take the machine's memory), each within its budget: peak memory
# at most 32 MB plus 8 of its rows. Files of very wide rows convert; tiled
# files and images that must be decoded whole beyond the pixel budget are
# refused with a message naming the file, status 1, nothing left behind.
# Then batches in which such files sit among sound ones: the sound ones are
# converted, the summary is printed, no temporary file is left, also where
# the budget is lifted and an allocation fails.
# Usage: tool_hostile_inputs_test.sh INGRRLE MAKE_HOSTILE_INPUTS MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_hostile=$2 make_example=$3 work=$4
. "$(dirname "$0")/../support/check_lib.sh"
mkdir "$work/in" "$work/out" || exit 1
"$make_hostile" "$work/in" || exit 1
empty_folder() { [ -z "$(ls -A "$1")" ]; }

MB=$((1024 * 1024))
# The address space a run may take: thread stacks (8 MB each) and the
# program's libraries besides the budget, but far less than the gigabytes
# that memory grown with the width or with the header's claims would take.
ceiling() { echo $((800 * MB + $1 * 10 * MB)); }

# Runs the tool under the ceiling for -j $1 and a limit on the size of the
# files it writes (no output here passes 200 MB; a sparse tiled file decoded
# in full would write 80 GB), its peak resident memory in KB into
# $work/peak and its standard error into $work/err; returns its status.
run_bounded() {
    local jobs=$1; shift
    /usr/bin/time -o "$work/peak" -f %M prlimit --as="$(ceiling "$jobs")" --fsize=$((512 * MB)) "$tool" "$@" \
        2> "$work/err"
}

while IFS=$'\t' read -r name outputs row_bytes refusal; do
    budget_kb=$(((32 * MB + 8 * row_bytes) / 1024))
    # (preview: a PNG of 100 pixels a side, whose counts are the preview's
    # size, not the sheet's.)
    if [ "$outputs" = rle ]; then targets="rle"; else targets="png tif pbm pdf preview"; fi
    if [ "$outputs" = all ]; then
        # A probe reads the header (and a tiled file's directory) alone.
        run_bounded 1 info "$work/in/$name" > /dev/null
        status=$?
        check "info $name: status 0 (got $status: $(cat "$work/err"))" test "$status" -eq 0
        check "info $name: peak $(tail -n 1 "$work/peak") KB within 32 MB" test "$(tail -n 1 "$work/peak")" -le 32768
    fi
    if [ "$outputs" = header ]; then
        # Refused by the probe itself, before anything is sized from the header.
        run_bounded 1 info "$work/in/$name" > /dev/null
        status=$?
        check "info $name: status 1 (got $status)" test "$status" -eq 1
        check "info $name: the message says '$refusal' ($(cat "$work/err"))" grep -qF -- "$refusal" "$work/err"
        check "info $name: peak $(tail -n 1 "$work/peak") KB within 32 MB" test "$(tail -n 1 "$work/peak")" -le 32768
    fi
    for jobs in 1 4 64; do
        for ext in $targets; do
            label="$name to $ext, -j $jobs"
            out="$work/out/result.$ext"
            [ "$ext" = preview ] && out="$work/out/result.preview.png"
            if [ "$ext" = rle ]; then
                run_bounded "$jobs" encode -j "$jobs" "$work/in/$name" "$out"
            elif [ "$ext" = preview ]; then
                run_bounded "$jobs" decode -j "$jobs" --preview 100 "$work/in/$name" "$out"
            else
                run_bounded "$jobs" decode -j "$jobs" "$work/in/$name" "$out"
            fi
            status=$?
            peak=$(tail -n 1 "$work/peak")
            check "$label: no crash ($(grep -m1 -E 'terminate|bad_alloc|Abort' "$work/err"))" \
                test -z "$(grep -E 'terminate|bad_alloc|Abort' "$work/err")"
            check "$label: peak ${peak} KB within ${budget_kb} KB" test "$peak" -le "$budget_kb"
            if [ "$refusal" = - ]; then
                check "$label: converted (status $status: $(cat "$work/err"))" test "$status" -eq 0
                check "$label: the output alone is left" test "$(ls -A "$work/out")" = "$(basename "$out")"
            else
                check "$label: status 1 (got $status)" test "$status" -eq 1
                check "$label: the message names the file and says '$refusal' ($(cat "$work/err"))" \
                    grep -qF "$work/in/$name: " "$work/err"
                check "$label: the message says '$refusal'" grep -qF -- "$refusal" "$work/err"
                check "$label: nothing left in the output folder" empty_folder "$work/out"
            fi
            rm -rf "${work:?}/out" && mkdir "$work/out"
        done
    done
done < "$work/in/cases.txt"

# The pixel budget is the user's to move: a small one refuses a sound
# interlaced PNG that the default takes, 0 lifts it.
"$make_example" small "$work/small.rle" || exit 1
"$tool" decode "$work/small.rle" "$work/small.png" && python3 - "$work/small.png" <<'PY' || exit 1
# Rewrites the 32 x 8 PNG as an interlaced 8-bit grey one through zlib alone.
import struct, sys, zlib
path = sys.argv[1]
width, height = 32, 8
rows = [bytes([0] * width) if y in (0, height - 1) else bytes([0] + [255] * (width - 2) + [0]) for y in range(height)]
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
data = b""
for x0, y0, dx, dy in passes:
    for y in range(y0, height, dy):
        line = rows[y][x0::dx]
        if line:
            data += b"\0" + line
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 1))
png += chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")
open(path, "wb").write(png)
PY
"$tool" encode --max-pixels 255 "$work/small.png" "$work/out/small.rle" 2> "$work/err"
check "--max-pixels 255 refuses 256 pixels (status $?)" grep -qF "over the limit of 255 pixels" "$work/err"
check "--max-pixels 255: nothing left" empty_folder "$work/out"
"$tool" encode --max-pixels 256 "$work/small.png" "$work/out/small.rle"
check "--max-pixels 256 takes 256 pixels (status $?)" test -s "$work/out/small.rle"
"$tool" encode --max-pixels 0 "$work/small.png" "$work/out/small0.rle"
check "--max-pixels 0 lifts the limit (status $?)" cmp -s "$work/out/small.rle" "$work/out/small0.rle"
"$tool" encode --max-pixels -1 "$work/small.png" "$work/out/bad.rle" 2> "$work/err"
check "--max-pixels -1 is a usage error (status $?)" grep -qF -- "--max-pixels must be" "$work/err"
rm -rf "${work:?}/out" && mkdir "$work/out"

# Batches: the hostile files among sound ones.
mkdir "$work/batch"
for i in 1 2 3 4 5 6; do cp "$work/small.rle" "$work/batch/sound$i.rle"; done
cp "$work/in/unstored-tiles.cot" "$work/in/wide-row.rle" "$work/batch/"
run_bounded 4 decode -j 4 --format tif -o "$work/out" "$work/batch"/*
status=$?
check "decode batch: status 1 (got $status)" test "$status" -eq 1
check "decode batch: the summary ($(tail -n 1 "$work/err"))" grep -qx "7 converted, 1 failed, 0 skipped" "$work/err"
check "decode batch: the sound files and the wide one converted" \
    test "$(ls -A "$work/out" | tr '\n' ' ')" = "sound1.tif sound2.tif sound3.tif sound4.tif sound5.tif sound6.tif wide-row.tif "
check "decode batch: the tiled file's refusal" grep -qF "unstored-tiles.cot: tiled file: image of" "$work/err"
rm -rf "${work:?}/out" "$work/batch" && mkdir "$work/out" "$work/batch"

# With the budget lifted, the whole-image readers' allocations of 10^10
# pixels fail under the ceiling, or their claims are refused by the file's
# size: each is that file's failure alone.
for i in 1 2 3 4 5 6; do cp "$work/small.png" "$work/batch/sound$i.png"; done
cp "$work/in/interlaced.png" "$work/in/sixteen-bit.tif" "$work/batch/"
run_bounded 4 encode -j 4 --max-pixels 0 -o "$work/out" "$work/batch"/*
status=$?
check "encode batch, no budget: status 1 (got $status)" test "$status" -eq 1
check "encode batch, no budget: no crash" test -z "$(grep -E 'terminate|bad_alloc' "$work/err")"
check "encode batch, no budget: the summary ($(tail -n 1 "$work/err"))" grep -qx "6 converted, 2 failed, 0 skipped" "$work/err"
# (The interlaced PNG's rows would need more compressed bytes than it
# holds: with the budget lifted, that refuses it before the allocation.)
check "encode batch, no budget: the TIFF out of memory, named" grep -qF "sixteen-bit.tif: out of memory" "$work/err"
check "encode batch, no budget: the PNG weighed against its bytes" \
    grep -qF "interlaced.png: header claims" "$work/err"
check "encode batch, no budget: the sound files alone converted, no temporary file" \
    test "$(ls -A "$work/out" | tr '\n' ' ')" = "sound1.rle sound2.rle sound3.rle sound4.rle sound5.rle sound6.rle "

report
