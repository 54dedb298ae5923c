#!/usr/bin/env bash
# The converter's TIFF, PNG and PDF written on 1 and on 16 workers, read
# back by other software: libtiff's tifftopnm (also after libtiff's tiffcp
# has rewritten the file), netpbm's pngtopam and poppler's pdfimages must
# give the very image that went in; the TIFF has the strips of 64 rows that
# let the workers code it side by side; the multi-strip TIFF read back
# (ahead, on the workers) must encode to the same Intergraph file.
# usage: parallel_output_test.sh INGRRLE WORKDIR
set -euo pipefail
tool=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

for t in tifftopnm tiffinfo tiffcp pngtopam pdfimages python3; do
    command -v "$t" >/dev/null || { echo "SKIP: $t not installed"; exit 77; }
done

# NAME WIDTH HEIGHT PATTERN: 65 rows cross the 64-row strips; a PNG row of
# width 1003 is 127 bytes, so the 128 KB deflate blocks end inside rows.
cases="one_row 1000 1 noise
one_row_past_a_strip 777 65 drawing
block_boundary_inside_a_row 1003 2600 noise
all_white 3000 130 white
all_black 6000 70 black
width_not_a_multiple_of_8 1001 123 drawing"

make_pbm() {  # WIDTH HEIGHT PATTERN OUT
    python3 - "$@" <<'PY'
import sys
w, h, pattern, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
stride = (w + 7) // 8
seed = 12345
rows = bytearray()
for y in range(h):
    row = bytearray(stride)
    for x in range(w):
        if pattern == "noise":
            seed = (seed * 1103515245 + 12345) & 0xffffffff
            black = (seed >> 16) % 3 == 0
        elif pattern == "drawing":
            black = x % 97 == 0 or y % 61 == 0 or (x + y) % 211 < 2
        else:
            black = pattern == "black"
        if black:
            row[x // 8] |= 0x80 >> (x % 8)
    rows += row
with open(out, "wb") as f:
    f.write(b"P4\n%d %d\n" % (w, h) + bytes(rows))
PY
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

while read -r name width height pattern; do
    make_pbm "$width" "$height" "$pattern" "$work/$name.pbm"
    "$tool" encode -j 1 "$work/$name.pbm" "$work/$name.rle"
    for j in 1 16; do
        "$tool" decode -j "$j" "$work/$name.rle" "$work/$name.$j.tif"
        "$tool" decode -j "$j" "$work/$name.rle" "$work/$name.$j.png"
        tifftopnm -quiet "$work/$name.$j.tif" > "$work/$name.$j.tif.pbm"
        pngtopam "$work/$name.$j.png" > "$work/$name.$j.png.pbm"
        cmp -s "$work/$name.pbm" "$work/$name.$j.tif.pbm" || fail "$name -j $j: tifftopnm gives another image"
        cmp -s "$work/$name.pbm" "$work/$name.$j.png.pbm" || fail "$name -j $j: pngtopam gives another image"
        strips=$(tiffinfo -s "$work/$name.$j.tif" | sed -n 's/^ *\([0-9]*\) Strips:$/\1/p')
        [ "$strips" = $(((height + 63) / 64)) ] || fail "$name -j $j: $strips strips, not one per 64 rows"
        tiffcp -c none "$work/$name.$j.tif" "$work/$name.$j.raw.tif"
        cmp -s "$work/$name.pbm" <(tifftopnm -quiet "$work/$name.$j.raw.tif") ||
            fail "$name -j $j: tiffcp -c none of the TIFF gives another image"
        # PDF: one Group 4 stream whose bands were coded apart and joined.
        "$tool" decode -j "$j" "$work/$name.rle" "$work/$name.$j.pdf"
        pdfimages -png "$work/$name.$j.pdf" "$work/$name.$j.pdfimage"
        cmp -s "$work/$name.pbm" <(pngtopam "$work/$name.$j.pdfimage-000.png") ||
            fail "$name -j $j: pdfimages gives another image"
        # Back through the TIFF reader: strips decoded ahead on the workers.
        "$tool" encode -j "$j" "$work/$name.$j.tif" "$work/$name.$j.rle"
        cmp -s "$work/$name.rle" "$work/$name.$j.rle" || fail "$name -j $j: the TIFF encodes to another file"
    done
    cmp -s "$work/$name.1.tif" "$work/$name.16.tif" || fail "$name: -j 1 and -j 16 wrote different TIFFs"
    cmp -s "$work/$name.1.png" "$work/$name.16.png" || fail "$name: -j 1 and -j 16 wrote different PNGs"
    if command -v tiffcmp >/dev/null; then
        tiffcmp "$work/$name.1.tif" "$work/$name.16.tif" >/dev/null || fail "$name: tiffcmp finds the TIFFs differ"
    fi
done <<< "$cases"

# A sheet large enough to be saved in bands (its rows over 4 MB), of noise
# with a width not a multiple of 8 and random bits past it: encoded from
# its PBM on 16 workers, the rows read a band at a time, and from its
# inverse with --invert, it is the file one save of the whole writes.
python3 -c 'import random, sys
width, height = 8001, 4400
with open(sys.argv[1], "wb") as f:
    f.write(b"P4\n%d %d\n" % (width, height) + random.Random(38).randbytes((width + 7) // 8 * height))' "$work/large.pbm"
"$tool" encode -j 1 "$work/large.pbm" "$work/large.rle"
"$tool" encode -j 16 "$work/large.pbm" "$work/large.16.rle"
cmp -s "$work/large.rle" "$work/large.16.rle" || fail "large: -j 1 and -j 16 encode the PBM to different files"
"$tool" decode --invert --format pbm "$work/large.rle" - > "$work/large.inverted.pbm"
"$tool" encode --invert -j 16 "$work/large.inverted.pbm" "$work/large.twice.rle"
cmp -s "$work/large.rle" "$work/large.twice.rle" || fail "large: encode --invert -j 16 of its inverse is another file"

[ "$failures" -eq 0 ] && echo "all parallel outputs read back exactly"
exit $((failures > 0))
