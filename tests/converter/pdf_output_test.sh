#!/usr/bin/env bash
# PDF output, checked by other software's readers only: qpdf finds the file
# sound; poppler lists exactly one 1-bit Group 4 image of the drawing's size
# at its resolution, extracts exactly the drawing, sizes the page by that
# resolution, and renders the foreground black.
# Usage: pdf_output_test.sh INGRRLE MAKE_EXAMPLE SAMPLES_DIR WORK_DIR
set -u
tool=$1 make_example=$2 samples=$3 work=$4
for program in qpdf pdfimages pdfinfo pdftoppm pngtopam python3; do
    if ! command -v "$program" >/dev/null; then
        echo "$program is not installed (scripts/install-deps tests): skipped"
        exit 77
    fi
done
. "$(dirname "$0")/../support/check_lib.sh"

# Stores DPI in the header's device resolution (bytes 192 and 193, a
# negative value for dots per inch); 0 leaves the file without one.
set_dpi() {  # set_dpi FILE DPI
    [ "$2" -eq 0 ] && return 0
    local word=$((65536 - $2))
    printf "\\$(printf %03o $((word & 255)))\\$(printf %03o $((word >> 8)))" |
        dd of="$1" bs=1 seek=192 conv=notrunc status=none
}

# What the readers say, in numbers the checks compare.
black_share() {  # black_share PBM: the share of set bits in a P4 file's rows
    python3 - "$1" <<'EOF'
import sys
data = open(sys.argv[1], 'rb').read()
magic, size, rows = data.split(b'\n', 2)
width, height = map(int, size.split())
print(int.from_bytes(rows, 'big').bit_count() / (width * height))
EOF
}
user_unit() {  # user_unit PDF: the first page's /UserUnit, 1 when it has none
    qpdf --json=2 "$1" | python3 -c '
import json, sys
pdf = json.load(sys.stdin)
page = pdf["qpdf"][1]["obj:" + pdf["pages"][0]["object"]]["value"]
print(page.get("/UserUnit", 1))'
}
holds() {  # holds PYTHON-EXPRESSION
    python3 -c "import sys; sys.exit(0 if ($1) else 1)"
}
near() {  # near A B TOLERANCE
    holds "abs(($1) - ($2)) <= $3"
}

# label | width height | the file's dpi (0: none) | decode options | the page's dpi
# The default for a file without a resolution is 300 dpi, as the help says.
rows=(
"one row | 500 1 | 300 | | 300"
"a width that is not a multiple of 8 | 1001 77 | 200 | | 200"
"an A0 sheet at 400 dpi | 13248 18720 | 400 | | 400"
"a file without a resolution | 640 480 | 0 | | 300"
"--dpi over the file's own | 1001 77 | 200 | --dpi 150 | 150"
"a page of exactly 200 inches | 80000 16 | 400 | | 400"
"a page over 200 inches | 100000 300 | 400 | | 400"
)
n=0
for row in "${rows[@]}"; do
    IFS='|' read -r label size file_dpi options dpi <<<"$row"
    label=$(echo $label) file_dpi=$(echo $file_dpi) dpi=$(echo $dpi)
    read -r width height <<<"$size"
    n=$((n + 1)) dir="$work/case$n"
    mkdir "$dir"
    "$make_example" drawing "$dir/in.rle" "$width" "$height" && set_dpi "$dir/in.rle" "$file_dpi" &&
        "$tool" decode "$dir/in.rle" "$dir/drawing.pbm" &&
        "$tool" decode $options "$dir/in.rle" "$dir/out.pdf"
    check "$label: decodes to PDF" test -s "$dir/out.pdf" || continue

    check "$label: qpdf --check finds it sound" qpdf --check "$dir/out.pdf" >/dev/null

    # A reader may count ppi in points or in the page's units (poppler
    # does); /UserUnit is the ratio between them.
    unit=$(user_unit "$dir/out.pdf")
    images=$(pdfimages -list "$dir/out.pdf" | tail -n +3)
    check "$label: exactly one image" test "$(printf '%s\n' "$images" | grep -c .)" -eq 1
    read -r _ _ type w h color comp bpc enc _ _ _ xppi yppi _ <<<"$images"
    check "$label: the image is ${width} x ${height}, 1 bit, ccitt" \
        test "$type $w $h $color $comp $bpc $enc" = "image $width $height gray 1 1 ccitt"
    check "$label: the image at $dpi dpi (ppi $xppi $yppi, unit $unit)" \
        holds "any(abs($xppi - $dpi * u) <= 0.5 and abs($yppi - $dpi * u) <= 0.5 for u in (1, $unit))"

    pdfimages -png "$dir/out.pdf" "$dir/image"
    check "$label: pdfimages gives back exactly the drawing" \
        cmp -s <(pngtopam "$dir/image-000.png") "$dir/drawing.pbm"

    info=$(pdfinfo "$dir/out.pdf")
    read -r page_w _ page_h _ <<<"$(printf '%s\n' "$info" | sed -n 's/^Page size: *//p')"
    check "$label: the page is the image at $dpi dpi ($page_w x $page_h, unit $unit)" \
        near "($page_w - $width / $dpi * 72 / $unit) ** 2 + ($page_h - $height / $dpi * 72 / $unit) ** 2" 0 0.001
    over=$(python3 -c "print(1 if max($width, $height) / $dpi * 72 > 14400 else 0)")
    if [ "$over" = 1 ]; then
        check "$label: a unit larger than a point" holds "$unit > 1"
        check "$label: PDF 1.6, for /UserUnit" grep -q '^PDF version: *1.6$' <<<"$info"
    else
        check "$label: no /UserUnit" test "$unit" = 1
        check "$label: PDF 1.4" grep -q '^PDF version: *1.4$' <<<"$info"
    fi
    check "$label: produced by ingrrle and dated" \
        grep -qE '^Producer: *ingrrle [0-9]+\.[0-9]+\.[0-9]+' <<<"$info"
    check "$label: a creation date" grep -qE '^CreationDate: *[A-Z][a-z]{2} ' <<<"$info"

    # Rendered on the image's own pixel grid, foreground is black: the
    # share of black pixels is the drawing's (inverted, it would be the rest).
    pdftoppm -mono -r "$(python3 -c "print($dpi * $unit)")" "$dir/out.pdf" "$dir/render"
    drawn=$(black_share "$dir/drawing.pbm") rendered=$(black_share "$dir/render-1.pbm")
    check "$label: rendered black where the drawing is ($rendered against $drawn)" near "$rendered" "$drawn" 0.005
    check "$label: the drawing has foreground to render" holds "$drawn > 0.01"
    rm -rf "$dir"
done

# A batch to PDF: one file, one page each.
mkdir -p "$work/batch" "$work/pdfs"
"$make_example" drawing "$work/batch/one.rle" 300 200
"$make_example" drawing "$work/batch/two.rle" 123 45
"$tool" decode -j 2 --format pdf -o "$work/pdfs" "$work/batch/one.rle" "$work/batch/two.rle" 2>/dev/null
for name in one two; do
    check "batch: $name.pdf is sound" qpdf --check "$work/pdfs/$name.pdf" >/dev/null
    check "batch: $name.pdf has one page" grep -q '^Pages: *1$' <(pdfinfo "$work/pdfs/$name.pdf")
done

# The creation date is SOURCE_DATE_EPOCH where it is set, as reproducible
# builds use it (so that a conversion can be compared byte for byte), and
# the time of the conversion otherwise; pdfinfo reads it (-isodates).
"$make_example" drawing "$work/dated.rle" 300 200
created() { pdfinfo -isodates "$1" | sed -n 's/^CreationDate: *//p'; }
for epoch in 0 1700000000 4102444799; do
    SOURCE_DATE_EPOCH=$epoch "$tool" decode "$work/dated.rle" "$work/dated-$epoch.pdf"
    expected=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%S)
    check "SOURCE_DATE_EPOCH=$epoch: created $expected ($(created "$work/dated-$epoch.pdf"))" \
        test "$(created "$work/dated-$epoch.pdf")" = "${expected}Z"
done
sleep 1
SOURCE_DATE_EPOCH=1700000000 "$tool" decode "$work/dated.rle" "$work/dated-again.pdf"
check "SOURCE_DATE_EPOCH: a second later, the same bytes" cmp -s "$work/dated-1700000000.pdf" "$work/dated-again.pdf"
before=$(date -u +%s)
for setting in unset "" "soon" "12x"; do
    if [ "$setting" = unset ]; then
        env -u SOURCE_DATE_EPOCH "$tool" decode "$work/dated.rle" "$work/dated-now.pdf"
    else
        SOURCE_DATE_EPOCH=$setting "$tool" decode "$work/dated.rle" "$work/dated-now.pdf"
    fi
    made=$(date -u -d "$(created "$work/dated-now.pdf")" +%s)
    check "SOURCE_DATE_EPOCH $setting: the time of the conversion" test "$made" -ge "$before" -a "$made" -le "$(date -u +%s)"
done

# A real file: its expected image comes back out of the PDF.
if [ -f "$samples/frmt09.cot" ] && [ -f "$samples/frmt09.expected.pbm" ]; then
    "$tool" decode "$samples/frmt09.cot" "$work/sample.pdf" && pdfimages -png "$work/sample.pdf" "$work/sample"
    check "sample: qpdf --check finds it sound" qpdf --check "$work/sample.pdf" >/dev/null
    check "sample: pdfimages gives back the expected image" \
        cmp -s <(pngtopam "$work/sample-000.png" | pamtopnm -plain) <(pamtopnm -plain "$samples/frmt09.expected.pbm")
else
    echo "samples not found in $samples: the sample check is skipped"
fi

report
