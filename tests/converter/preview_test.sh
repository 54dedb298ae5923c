#!/usr/bin/env bash
# Previews (decode --preview N): greyscale PNGs read back by Pillow and held,
# within one grey level, to an area-averaging reduction numpy computes from
# the sheet's own PBM; the longer side N, thin lines kept as grey.
# Usage: preview_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
if ! /usr/bin/python3 -c 'import numpy, PIL' 2>/dev/null; then
    echo "Debian's python3 with numpy and Pillow is not installed (scripts/install-deps tests): skipped"
    exit 77
fi
. "$(dirname "$0")/../support/check_lib.sh"
cd "$work" || exit 1

# compare_preview SHEET.pbm PREVIEW.png SIDE [inverted]: the preview's size
# and every pixel against numpy's reduction of the sheet.
compare_preview() {
    /usr/bin/python3 - "$@" <<'EOF'
import sys
import numpy as np
from PIL import Image

def read_pbm(path):
    data = open(path, "rb").read()
    magic, width, height, raster = data.split(maxsplit=3)
    width, height = int(width), int(height)
    rows = np.frombuffer(raster, np.uint8).reshape(height, (width + 7) // 8)
    return np.unpackbits(rows, axis=1)[:, :width].astype(bool)  # True for black

sheet = read_pbm(sys.argv[1])
side = int(sys.argv[3])
inverted = len(sys.argv) > 4
height, width = sheet.shape
longer = max(width, height)
if longer <= side:
    size = (width, height)
else:
    size = (max(1, round(width * side / longer)), max(1, round(height * side / longer)))
preview = np.asarray(Image.open(sys.argv[2]))
assert Image.open(sys.argv[2]).mode == "L", Image.open(sys.argv[2]).mode
assert preview.shape == (size[1], size[0]), (preview.shape, size)
# Each preview pixel: the mean whiteness of its box of whole pixels, the
# boxes' bounds at i * source // target.
xs = np.arange(size[0]) * width // size[0]
ys = np.arange(size[1]) * height // size[1]
white = (~sheet).astype(np.float64)
sums = np.add.reduceat(np.add.reduceat(white, ys, axis=0), xs, axis=1)
areas = np.outer(np.diff(np.append(ys, height)), np.diff(np.append(xs, width)))
expected = 255 * sums / areas
if inverted:
    expected = 255 - expected
worst = np.abs(preview.astype(np.float64) - expected).max()
assert worst <= 1.0, f"a preview pixel is {worst} grey levels off"
EOF
}

"$make_example" drawing drawing.rle 3000 2000
"$make_example" drawing odd.rle 1203 777
"$make_example" small small.rle
# Rows of more than 16 KB: counted along the preview's column bounds, not
# through a map as wide as the sheet.
"$make_example" drawing wide.rle 140003 60
for sheet in drawing odd small wide; do "$tool" decode "$sheet.rle" "$sheet.pbm"; done

for entry in "drawing 256" "drawing 1000" "odd 100" "odd 1000" "odd 1203" "small 64" "small 7" "drawing 1" \
             "wide 100" "wide 30000" "wide 60000"; do
    set -- $entry
    "$tool" decode --preview "$2" "$1.rle" "$1-$2.png"
    check "preview of $1 at $2: area averages within one grey level" compare_preview "$1.pbm" "$1-$2.png" "$2"
    # Counted on one thread or on the workers, by bytes or by columns: the same bytes.
    "$tool" decode -j 1 --preview "$2" "$1.rle" "$1-$2-j1.png"
    check "preview of $1 at $2: the same bytes on one thread" cmp -s "$1-$2.png" "$1-$2-j1.png"
done
"$tool" decode --invert --preview 300 drawing.rle inverted.png
check "an inverted preview swaps black and white" compare_preview drawing.pbm inverted.png 300 inverted

# A line one pixel wide on a sheet reduced 20 times shows as grey, not lost.
printf 'P1\n400 40\n' > line.pbm
/usr/bin/python3 -c '
rows = ["0" * 400] * 40
rows[21] = "1" * 400
print("\n".join(" ".join(r) for r in rows))' >> line.pbm
"$tool" encode line.pbm line.rle && "$tool" decode --preview 20 line.rle line.png
check "a thin line is grey in the preview" /usr/bin/python3 -c '
import numpy as np, sys
from PIL import Image
p = np.asarray(Image.open("line.png"))
assert p.shape == (2, 20), p.shape
assert (p[1] == 242).all() and (p[0] == 255).all(), p  # 19 of 20 rows white'
check "and matches the reduction" compare_preview <("$tool" decode --format pbm line.rle -) line.png 20

# Over a tree: one preview per sheet, mirrored.
mkdir -p tree/2019 tree/2020 && cp drawing.rle tree/2019/a.rle && cp odd.rle tree/2020/b.rle
"$tool" decode -q -r --preview 128 -o previews tree
check "one preview per sheet of a tree" test -s previews/2019/a.png -a -s previews/2020/b.png
check "each is its own sheet's" compare_preview odd.pbm previews/2020/b.png 128
"$tool" decode -q -j 1 --preview 500 drawing.rle j1.png && "$tool" decode -q -j 8 --preview 500 drawing.rle j8.png
check "the same bytes whatever -j" cmp -s j1.png j8.png

# Only PNG files.
"$tool" decode --preview 100 drawing.rle drawing-preview.tif 2> tif.err
check "--preview to a TIFF is a usage error" test $? -eq 2
"$tool" decode --preview 100 --format pdf -o out drawing.rle 2> pdf.err
check "--preview with --format pdf is a usage error" test $? -eq 2
"$tool" decode --preview 0 drawing.rle zero.png 2> zero.err
check "--preview 0 is a usage error" test $? -eq 2
check "nothing written by a usage error" test ! -e drawing-preview.tif -a ! -e out -a ! -e zero.png
report
