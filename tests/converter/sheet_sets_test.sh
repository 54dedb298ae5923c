#!/usr/bin/env bash
# Sets of sheets: several inputs decoded into one PDF or one multi-page
# TIFF, read back by qpdf, poppler and libtiff, every page's pixels exact.
# Usage: sheet_sets_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
for program in qpdf pdfimages pdfinfo tiffinfo tiffsplit pngtopam pamtopnm pnminvert tifftopnm prlimit; do
    if ! command -v $program >/dev/null; then
        echo "$program is not installed (scripts/install-deps tests): skipped"
        exit 77
    fi
done
. "$(dirname "$0")/../support/check_lib.sh"
cd "$work" || exit 1

# Three sheets of different sizes and resolutions, in an order that is not
# their names'.
"$make_example" drawing c.rle 900 700
"$make_example" drawing a.rle 1600 1200
"$make_example" small b.rle
for sheet in c a b; do "$tool" decode "$sheet.rle" "$sheet.pbm"; done
sheets=(c.rle a.rle b.rle)
plain() { pamtopnm -plain "$@"; }

"$tool" decode -q "${sheets[@]}" set.pdf
check "a set to PDF: exit 0" test $? -eq 0
pdf_sound() { qpdf --check "$1" >/dev/null; }
check "qpdf finds the set's PDF sound" pdf_sound set.pdf
check "pdfinfo: one page per sheet" grep -qE "^Pages: +3$" <(pdfinfo set.pdf)
# Each page is its sheet at its own size: pixels / 300 dpi x 72 points.
pages=$(pdfinfo -f 1 -l 3 set.pdf | sed -nE 's/^Page +([0-9]+) size: +([0-9.]+) x ([0-9.]+) pts.*/\1 \2 \3/p' | tr '\n' ';')
check "pdfinfo: each page its sheet's size, in order" test "$pages" = "1 216 168;2 384 288;3 7.68 1.92;"
pdfimages -png set.pdf page
for i in 0 1 2; do
    sheet=${sheets[$i]%.rle}
    check "PDF page $((i + 1)) is exactly $sheet" cmp -s <(pngtopam page-00$i.png | plain) <(plain "$sheet.pbm")
done

"$tool" decode -q "${sheets[@]}" set.tif
check "a set to TIFF: exit 0" test $? -eq 0
check "tiffinfo: three Group 4 pages" test "$(tiffinfo set.tif 2>/dev/null | grep -c 'Compression Scheme: CCITT Group 4')" -eq 3
check "tiffinfo: pages numbered 0-3 to 2-3" test "$(tiffinfo set.tif 2>/dev/null | sed -nE 's/.*Page Number: (.*)/\1/p' | tr '\n' ' ')" = "0-3 1-3 2-3 "
tiffsplit set.tif part- >/dev/null
for i in 0 1 2; do
    sheet=${sheets[$i]%.rle}
    part=$(printf 'part-aa%s.tif' "$(printf "\\$(printf '%03o' $((97 + i)))")")
    check "TIFF page $((i + 1)) is exactly $sheet" cmp -s <(tifftopnm "$part" 2>/dev/null | plain) <(plain "$sheet.pbm")
done

# Also at one worker and many: the same bytes.
SOURCE_DATE_EPOCH=1700000000 "$tool" decode -q -j 1 "${sheets[@]}" j1.pdf
SOURCE_DATE_EPOCH=1700000000 "$tool" decode -q -j 8 "${sheets[@]}" j8.pdf
check "a set's PDF: the same bytes at -j 1 and -j 8" cmp -s j1.pdf j8.pdf
"$tool" decode -q -j 1 "${sheets[@]}" j1.tif && "$tool" decode -q -j 8 "${sheets[@]}" j8.tif
check "a set's TIFF: the same bytes at -j 1 and -j 8" cmp -s j1.tif j8.tif

# --dpi stands for every sheet's resolution; --invert for every page.
"$tool" decode -q --dpi 100 --invert "${sheets[@]}" set100.pdf
check "--dpi sizes every page" test "$(pdfinfo -f 1 -l 1 set100.pdf | sed -nE 's/^Page +1 size: +([0-9.]+) x ([0-9.]+) pts.*/\1 \2/p')" = "648 504"
pdfimages -png set100.pdf inv
check "--invert: every page swapped" cmp -s <(pngtopam inv-002.png | pnminvert | plain) <(plain b.pbm)

# A sheet that fails: the set is not written, an old file of its name stays.
head -c 300 a.rle > broken.rle
printf 'old set' > kept.pdf
"$tool" decode c.rle broken.rle b.rle kept.pdf 2> broken.err
check "a broken sheet fails the set: exit 1" test $? -eq 1
check "the broken sheet is named first, with why" grep -q "^broken.rle: ends inside its header" <(head -n 1 broken.err)
check "the other sheets: not written, because of it" \
    test "$(sed -n '2,3s/^\([a-z.]*\): not written: kept.pdf is made only of every sheet, and broken.rle failed$/\1/p' broken.err | tr '\n' ' ')" = "c.rle b.rle "
check "the old file of the set's name is kept" test "$(cat kept.pdf)" = "old set"
check "no temporary file is left" test -z "$(find . -name '.*.tmp')"
# A sheet named as the set's output (inputs are known by their content):
# refused before anything is written.
cp c.rle sheet.pdf
"$tool" decode sheet.pdf b.rle sheet.pdf 2> self.err
check "a set whose output is one of its sheets: exit 1" test $? -eq 1
check "a set whose output is one of its sheets: said" grep -q "the output sheet.pdf is the input sheet.pdf" self.err
check "a set whose output is one of its sheets: the sheet kept" cmp -s sheet.pdf c.rle
"$tool" decode c.rle b.rle b.rle 2> self.err
check "several inputs to a type-9 name are a usage error" test $? -eq 2
"$tool" decode c.rle b.rle set.png 2> png.err
check "several inputs to a PNG are a usage error" test $? -eq 2
check "the usage error says what would do" grep -q "name the output .tif, .tiff or .pdf for a set of sheets" png.err
"$tool" encode c.pbm b.pbm out.rle 2> encode.err
check "encode takes one input to one output" test $? -eq 2

# Resumed: a set whose output is there already is skipped as a whole.
"$tool" decode --skip-existing "${sheets[@]}" set.pdf 2> skip.err
check "--skip-existing skips a set already made" grep -q "0 converted, 0 failed, 3 skipped" skip.err

# More sheets than the process may keep open (each is kept from its check
# to its last row while the limit allows): the set is made all the same.
many=()
for i in $(seq 1 120); do many+=(b.rle); done
(ulimit -n 48 && "$tool" decode -q "${many[@]}" many.pdf)
check "a set of more sheets than open files allowed: exit 0" test $? -eq 0
check "a set of more sheets than open files allowed: every page" grep -qE "^Pages: +120$" <(pdfinfo many.pdf)

# Memory stays as for one sheet however many sheets: twenty A0 sheets in
# a PDF under an address-space ceiling that one A0 sheet fits in.
"$make_example" drawing a0.rle 9933 14043
a0s=()
for i in $(seq 1 20); do a0s+=(a0.rle); done
# Peak resident memory is compared, not address space: each worker thread
# may reserve an arena of its own, which a ceiling on address space counts
# however little of it is used. (A generous ceiling still stops a runaway;
# under the sanitizers, whose shadow memory no ceiling admits, none.)
ceiling=(prlimit --as=2000000000)
[ -n "${INGRRLE_TEST_NO_CEILINGS:-}" ] && ceiling=() && echo "note: memory ceilings not applied under a sanitizer"
peak_kb() { /usr/bin/time -f %M -o peak.txt "${ceiling[@]}" "$tool" "$@" && tail -n 1 peak.txt; }
one_kb=$(peak_kb decode -q -j 4 a0.rle one.pdf)
check "one A0 sheet converts (peak ${one_kb:-?} KB)" test -n "$one_kb"
twenty_kb=$(peak_kb decode -q -j 4 "${a0s[@]}" twenty.pdf)
check "twenty A0 sheets in one PDF convert (peak ${twenty_kb:-?} KB)" test -n "$twenty_kb"
# (A sanitizer's quarantine keeps what is freed for a while: its peak grows
# with the work done, so the comparison is for the plain build.)
if [ -z "${INGRRLE_TEST_NO_CEILINGS:-}" ]; then
    check "twenty A0 sheets in one PDF take no more than one and 32 MB (${twenty_kb:-?} KB against ${one_kb:-?} KB)" \
        test "${twenty_kb:-0}" -le $(( ${one_kb:-0} + 32768 ))
fi
check "the twenty-page PDF has twenty pages" grep -qE "^Pages: +20$" <(pdfinfo twenty.pdf)
report
