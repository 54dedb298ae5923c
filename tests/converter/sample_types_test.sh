#!/usr/bin/env bash
# Decode of the grey, colour, palette and grid samples into every format,
# read back by GDAL (gdalinfo, gdal_translate), libtiff (tiffinfo) and
# poppler (pdfimages): the checksums GDAL's tests expected of these files,
# the sample type kept, a palette kept or expanded, refusals where a format
# cannot hold the samples, previews, sets and batches of mixed types, and
# info. Samples whose type the host layer does not read yet are skipped,
# each named.
# Usage: sample_types_test.sh INGRRLE SAMPLES_DIR WORK_DIR
set -u
tool=$1 samples=$2 work=$3
for program in gdalinfo gdal_translate tiffinfo pdfimages; do
    if ! command -v "$program" >/dev/null; then
        echo "$program is not installed (scripts/install-deps tests): skipped"
        exit 77
    fi
done
if [ ! -e "$samples/frmt02.cot" ]; then
    echo "the sample files are not at $samples: skipped"
    exit 77
fi
. "$(dirname "$0")/../support/check_lib.sh"
cd "$work" || exit 1

# The checksum GDAL gives band BAND of FILE.
checksum() { gdalinfo -checksum "$1" 2>/dev/null | sed -n 's/.*Checksum=\([0-9]*\).*/\1/p' | sed -n "${2}p"; }
band_count() { gdalinfo "$1" 2>/dev/null | grep -c '^Band '; }
band_type() { gdalinfo "$1" 2>/dev/null | sed -n 's/^Band 1 .*Type=\([A-Za-z0-9]*\),.*/\1/p'; }

# Whether the layer reads the sample: the decode's own refusal says not.
readable() {
    local file=$samples/$1.cot
    [ -e "$file" ] || file=$1.cot
    ! "$tool" info "$file" 2>&1 | grep -q "which is not read"
}

# sample | band checked | GDAL's checksum of it | bands | GDAL type | colour
# (frmt31's checksum is libjpeg-turbo's decode of its JPEG tiles.)
cases=(
    "8bit_pal|1|4855|1|Byte|Palette"
    "8bit_rgb|2|4855|3|Byte|Red"
    "frmt02|1|26968|1|Byte|Gray"
    "frmt28|2|45616|3|Byte|Red"
    "frmt27|2|45616|3|Byte|Red"
    "frmt29|1|26968|1|Byte|Gray"
    "frmt10|1|47031|1|Byte|Gray"
    "frmt30|1|29718|1|Byte|Gray"
    "frmt31|1|11466|3|Byte|Red"
    "uint32|1|4672|1|Int32|Gray"
)
skipped=()
for entry in "${cases[@]}"; do
    IFS='|' read -r name band sum bands type colour <<< "$entry"
    if ! readable "$name"; then
        skipped+=("$name")
        continue
    fi
    "$tool" decode -q "$samples/$name.cot" "$name.tif"
    check "$name to TIFF: GDAL's checksum" test "$(checksum "$name.tif" "$band")" = "$sum"
    check "$name to TIFF: $bands bands of $type" test "$(band_count "$name.tif")/$(band_type "$name.tif")" = "$bands/$type"
    [ -n "$colour" ] && check "$name to TIFF: $colour" grep -q "ColorInterp=$colour" <(gdalinfo "$name.tif")
    check "$name to TIFF: deflated with a predictor" \
        grep -q "Predictor: horizontal differencing" <(tiffinfo "$name.tif" 2>/dev/null)
    if [ "$type" = Byte ]; then
        for format in png pnm pdf; do
            "$tool" decode -q "$samples/$name.cot" "$name.$format"
            check "$name to $format: written" test -s "$name.$format"
        done
        check "$name to PNG: GDAL's checksum" test "$(checksum "$name.png" "$band")" = "$sum"
        if [ "$colour" = Palette ]; then
            # PPM and PDF values as the colour map gives them, as GDAL expands it.
            gdal_translate -q -expand rgb "$name.tif" expanded.tif
            check "$name to PPM: the colours of its values" \
                test "$(checksum "$name.pnm" 2)" = "$(checksum expanded.tif 2)"
            check "$name to PDF: an indexed colour space" grep -q " index " <(pdfimages -list "$name.pdf")
        else
            check "$name to PGM or PPM: GDAL's checksum" test "$(checksum "$name.pnm" "$band")" = "$sum"
            check "$name to PDF: 8-bit samples" grep -Eq " (gray|rgb) +[13] +8 " <(pdfimages -list "$name.pdf")
        fi
    else
        # A grid no picture format holds: refused, naming one that does,
        # and nothing left behind.
        for format in png pnm pdf; do
            "$tool" decode "$samples/$name.cot" "$name.$format" 2> err
            check "$name to $format is refused" grep -q "cannot hold signed 32-bit integer samples; use --format tif" err
            check "$name to $format leaves nothing" test ! -e "$name.$format"
        done
    fi
    "$tool" decode -q --preview 8 "$samples/$name.cot" "$name.preview.png"
    check "$name: a preview of its longer side" grep -q "Size is 8, " <(gdalinfo "$name.preview.png")
    previewBands=$([ "$colour" = Gray ] || [ "$type" != Byte ] && echo 1 || echo 3)
    check "$name: a preview, grey or colour" test "$(band_count "$name.preview.png")" = "$previewBands"
    "$tool" info --json "$samples/$name.cot" > info.json
    check "$name: info --json gives its bands and type" /usr/bin/python3 -c '
import json, sys
entry = json.load(open("info.json"))[0]
assert entry["bands"] == int(sys.argv[1]), entry
assert entry["sampleFormat"] == ("signed" if sys.argv[2] == "Int32" else "unsigned"), entry
assert (entry["colourTable"] is not None) == (sys.argv[3] == "Palette"), entry
' "$bands" "$type" "$colour"
done
for name in "${skipped[@]}"; do echo "$name: its data type is not read yet: skipped"; done

# A grid's preview is stretched over its range: its darkest and lightest
# pixels are black and white.
if readable uint32; then
    "$tool" decode -q --preview 20 "$samples/uint32.cot" stretched.png
    check "a grid's preview spans black to white" \
        grep -q "Minimum=0.000, Maximum=255.000" <(gdalinfo -stats stretched.png 2>/dev/null)
fi

# Grids made here, of the types no sample has (16-bit integers, 32- and
# 64-bit floats, values far apart, negative and fractional): the TIFF's
# samples, as GDAL reads them back raw, are the values stored.
/usr/bin/python3 - <<'EOF'
import struct
width, height = 37, 29
for code, fmt in ((3, "h"), (5, "f"), (6, "d")):
    header = bytearray(1024)
    struct.pack_into("<HHH", header, 0, 0x0908, len(header) // 2 - 2, code)
    struct.pack_into("<II", header, 184, width, height)
    header[194], header[511] = 4, 3
    values = [((x * 7919 + y * 104729) % 60001 - 30000) / (1 if code == 3 else 7.0)
              for y in range(height) for x in range(width)]
    data = struct.pack("<%d%s" % (len(values), fmt), *[int(v) if code == 3 else v for v in values])
    open("grid%d.cot" % code, "wb").write(bytes(header) + data)
    open("grid%d.expected" % code, "wb").write(data)
EOF
for code in 3 5 6; do
    if ! readable "grid$code"; then
        echo "grid$code: its data type is not read yet: skipped"
        continue
    fi
    "$tool" decode -q "grid$code.cot" "grid$code.tif"
    gdal_translate -q -of ENVI "grid$code.tif" "grid$code.raw"
    check "type $code to TIFF: the values stored" cmp -s "grid$code.raw" "grid$code.expected"
    "$tool" decode "grid$code.cot" "grid$code.png" 2> err
    check "type $code to PNG is refused, naming TIFF" grep -q "PNG cannot hold .*; use --format tif" err
    "$tool" decode -q --preview 37 "grid$code.cot" "grid$code.preview.png"
    check "type $code: its preview stretched black to white" \
        grep -q "Minimum=0.000, Maximum=255.000" <(gdalinfo -stats "grid$code.preview.png" 2>/dev/null)
done
check "type 5 to TIFF: the floating point predictor" grep -q "Predictor: floating point" <(tiffinfo grid5.tif 2>/dev/null)

# A set of sheets of three types: each TIFF page and each PDF page its own.
"$tool" decode -q "$samples/frmt09.cot" "$samples/frmt02.cot" "$samples/8bit_rgb.cot" set.tif
check "a mixed set: the grey page" test "$(checksum GTIFF_DIR:2:set.tif 1)" = 26968
check "a mixed set: the colour page" test "$(checksum GTIFF_DIR:3:set.tif 2)" = 4855
check "a mixed set: the bitonal page" grep -q "CCITT Group 4" <(tiffinfo set.tif 2>/dev/null)
"$tool" decode -q "$samples/frmt09.cot" "$samples/frmt02.cot" "$samples/8bit_pal.cot" set.pdf
check "a mixed PDF set: a page of each" test "$(pdfimages -list set.pdf | awk 'NR > 2 {print $6 "/" $8}' | tr '\n' ' ')" = \
    "gray/1 gray/8 index/8 "
"$tool" decode "$samples/frmt02.cot" "$samples/uint32.cot" refused.pdf 2> err
check "a set with a sheet PDF cannot hold names it" grep -q "uint32.cot: PDF cannot hold" err
check "a set refused leaves nothing" test ! -e refused.pdf

# A batch of several types: each converted or refused on its own, the
# report telling which.
mkdir batch
"$tool" decode -q --report report.jsonl -o batch "$samples/frmt09.cot" "$samples/frmt02.cot" "$samples/uint32.cot" 2> err
check "a mixed batch: the readable ones written" test -s batch/frmt09.png -a -s batch/frmt02.png
check "a mixed batch: the grid refused" grep -q "uint32.cot: PNG cannot hold" err
check "a mixed batch: the report says so" /usr/bin/python3 -c '
import json
lines = [json.loads(line) for line in open("report.jsonl")]
status = {line["input"].rsplit("/", 1)[-1]: line["status"] for line in lines}
assert status == {"frmt09.cot": "converted", "frmt02.cot": "converted", "uint32.cot": "failed"}, status
'
"$tool" decode --invert "$samples/frmt02.cot" inverted.png 2> err
check "--invert is for bitonal images" grep -q "invert swaps the black and white of bitonal images" err
report
