#!/usr/bin/env bash
# Inputs of encode made by other software: multi-page TIFFs from libtiff's
# tiffcp, refused or picked page by page; PGM, PPM and PAM from netpbm's own
# writers, binary and plain, 8 and 16 bits, each thresholded exactly as the
# same image written as a PNG by netpbm's pnmtopng.
# Usage: encode_inputs_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
for program in tiffcp pgmramp ppmpat pamdepth pamtopnm pamtopam pnmtopng pamstack prlimit; do
    if ! command -v $program >/dev/null; then
        echo "$program is not installed (scripts/install-deps tests): skipped"
        exit 77
    fi
done
. "$(dirname "$0")/../support/check_lib.sh"
cd "$work" || exit 1

# The image an encoded file holds, as a PBM.
image_of() { "$tool" decode --format pbm "$1" -; }
same_image() { cmp -s <(image_of "$1") <(image_of "$2"); }

# ---- Multi-page TIFF ------------------------------------------------------------
"$make_example" drawing a.rle 500 300
"$make_example" drawing b.rle 320 640
"$make_example" small c.rle
for sheet in a b c; do "$tool" decode "$sheet.rle" "$sheet.tif" && "$tool" decode "$sheet.rle" "$sheet.pbm"; done
tiffcp a.tif b.tif c.tif multi.tif

"$tool" encode multi.tif multi.rle 2> multi.err
check "a multi-page TIFF is refused: exit 1" test $? -eq 1
check "the refusal names the page count" grep -q "^multi.tif: a TIFF of 3 pages; encode one with --page N, or each with --all-pages" multi.err
check "a refused multi-page TIFF leaves nothing" test ! -e multi.rle
for page in 1 2 3; do
    sheet=$(echo a b c | cut -d' ' -f$page)
    "$tool" encode --page $page multi.tif "page$page.rle"
    check "--page $page takes page $page" cmp -s <(image_of "page$page.rle") "$sheet.pbm"
done
"$tool" encode --page 4 multi.tif page4.rle 2> page4.err
check "--page past the last is refused" grep -q "multi.tif: has 3 pages, no page 4" page4.err
check "--page past the last leaves nothing" test ! -e page4.rle
"$tool" encode -q --all-pages multi.tif all.rle
for page in 1 2 3; do
    sheet=$(echo a b c | cut -d' ' -f$page)
    check "--all-pages: all-$page.rle is page $page" cmp -s <(image_of "all-$page.rle") "$sheet.pbm"
done
check "--all-pages writes nothing else" test ! -e all.rle -a ! -e all-4.rle
"$tool" encode -q --all-pages -o pages multi.tif a.tif
check "--all-pages with -o: NAME-N.rle for each page" test -s pages/multi-1.rle -a -s pages/multi-3.rle -a -s pages/a-1.rle
check "--all-pages with -o: a one-page TIFF is NAME-1.rle" test ! -e pages/a-2.rle
"$tool" encode --page 1 a.tif one.rle
check "--page 1 of a one-page TIFF" cmp -s <(image_of one.rle) a.pbm
"$tool" encode --page 2 a.pbm two.rle 2> two.err
check "--page 2 of a PBM is refused" grep -q "a.pbm: has 1 page, no page 2" two.err
"$tool" encode --page 2 --all-pages multi.tif x.rle 2> /dev/null
check "--page and --all-pages together are a usage error" test $? -eq 2

# ---- PGM, PPM and PAM from netpbm ----------------------------------------------
pgmramp -diag 300 200 > ramp.pgm                 # P5, maxval 255
ppmpat -g2 -color=rgb:20/80/f0,rgb:f0/e0/10 240 160 > colour.ppm 2>/dev/null ||
    ppmpat -g2 240 160 > colour.ppm              # P6
pamdepth 65535 ramp.pgm > ramp16.pgm             # 16-bit samples
pamdepth 65535 colour.ppm > colour16.ppm
pamdepth 15 ramp.pgm > ramp15.pgm                # a maxval that is no power of 256
pamtopnm -plain ramp.pgm > plain.pgm 2>/dev/null || pnmtoplainpnm ramp.pgm > plain.pgm
pamtopnm -plain colour.ppm > plain.ppm 2>/dev/null || pnmtoplainpnm colour.ppm > plain.ppm
pamtopam < colour.ppm > colour.pam               # P7, RGB
pamtopam < ramp.pgm > grey.pam                   # P7, GRAYSCALE
check "netpbm wrote each kind" test "$(head -c 2 ramp.pgm)$(head -c 2 colour.ppm)$(head -c 2 plain.pgm)$(head -c 2 plain.ppm)$(head -c 2 colour.pam)" = "P5P6P2P3P7"
# The reference of each: the same image as a PNG, netpbm's pnmtopng.
declare -A reference=([ramp.pgm]=ramp.pgm [ramp16.pgm]=ramp16.pgm [ramp15.pgm]=ramp15.pgm [plain.pgm]=ramp.pgm
                      [colour.ppm]=colour.ppm [colour16.ppm]=colour16.ppm [plain.ppm]=colour.ppm
                      [colour.pam]=colour.ppm [grey.pam]=ramp.pgm)
for input in "${!reference[@]}"; do
    pnmtopng "${reference[$input]}" > "ref-$input.png" 2>/dev/null
    for threshold in 128 60 200; do
        "$tool" encode --threshold $threshold "$input" "$input-$threshold.rle" &&
            "$tool" encode --threshold $threshold "ref-$input.png" "ref-$input-$threshold.rle"
        check "$input at threshold $threshold: the PNG's pixels" same_image "$input-$threshold.rle" "ref-$input-$threshold.rle"
    done
done
# Not all black or all white: the threshold cuts the ramp.
check "the ramp is cut by the threshold" test "$(image_of ramp.pgm-128.rle | tail -c +12 | tr -d '\000\377' | wc -c)" -gt 0
# Transparency laid on white, as for PNG: a grey-and-alpha PAM.
pgmramp -tb 300 200 > alpha.pgm
pamstack -tupletype=GRAYSCALE_ALPHA ramp.pgm alpha.pgm > greyalpha.pam 2>/dev/null
pnmtopng -alpha=alpha.pgm ramp.pgm > ref-alpha.png 2>/dev/null
"$tool" encode greyalpha.pam greyalpha.rle && "$tool" encode ref-alpha.png ref-alpha.rle
check "grey and alpha PAM: alpha laid on white, as the PNG's" same_image greyalpha.rle ref-alpha.rle
differs() { ! same_image "$@"; }
check "grey and alpha PAM: the alpha changes the image" differs greyalpha.rle ramp.pgm-128.rle
cp ramp.pgm scan.dat
"$tool" encode scan.dat scan.rle
check "a PGM is known by its content, not its name" same_image scan.rle ramp.pgm-128.rle

# Damaged and hostile headers: refused with why, nothing allocated for them.
printf 'P5\n2000000000 2000000000\n255\nxx' > huge.pgm
# (Rows of 2e9 samples would take 2 GB; two workers' stacks fit in 300 MB.)
# (Under the sanitizers, whose shadow memory no ceiling admits, without it.)
ceiling=(prlimit --as=300000000)
[ -n "${INGRRLE_TEST_NO_CEILINGS:-}" ] && ceiling=() && echo "note: memory ceilings not applied under a sanitizer"
refused_in_300mb() { "${ceiling[@]}" "$tool" encode -j 2 "$1" "$2" 2> "$3"; test $? -eq 1; }
check "a header claiming rows longer than the file is refused in 300 MB" refused_in_300mb huge.pgm huge.rle huge.err
check "...and says why" grep -q "huge.pgm: header claims rows of 2000000000 samples, more than the file's" huge.err
printf 'P5\n4 4\n70000\n' > maxval.pgm
"$tool" encode maxval.pgm maxval.rle 2> maxval.err
check "a maxval over 65535 is refused" grep -q "maxval" maxval.err
head -c 2000 ramp.pgm > cut.pgm
"$tool" encode cut.pgm cut.rle 2> cut.err
check "a raster cut short is refused" grep -q "cut.pgm: PGM, PPM or PAM raster ends early" cut.err
check "a refused PGM leaves nothing" test ! -e cut.rle -a ! -e huge.rle -a ! -e maxval.rle
printf 'P2\n2 1\n255\n0 999\n' > badplain.pgm
"$tool" encode badplain.pgm badplain.rle 2> badplain.err
check "a plain sample over maxval is refused" grep -q "bad or missing sample" badplain.err
report
