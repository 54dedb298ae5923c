"""The INGRRLE driver as GDAL's users meet it: gdalinfo, gdal_translate and
osgeo.gdal, with the plugin loaded through GDAL_DRIVER_PATH."""

import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import threading
import zipfile

import numpy as np
import pytest
from osgeo import gdal

SAMPLE_CHECKSUM = 23035  # GDAL's own test suite's figure for frmt09.cot
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


# ---- images and files ------------------------------------------------------

def drawing(width, height, seed=9):
    """A bitonal drawing (1 = black) with frames, diagonals, filled blocks,
    random dots and a black last column, so that lines start and end on both
    colours."""
    rng = np.random.default_rng(seed)
    image = np.zeros((height, width), dtype=np.uint8)
    image[0, :] = image[-1, :] = 1
    image[:, 0] = image[:, -1] = 1
    for i in range(min(width, height)):
        image[i, i] = 1
        image[height - 1 - i, i] = 1
    image[height // 4:height // 2, width // 3:width // 2] = 1
    image[height // 2:, width * 2 // 3:] = rng.random((height - height // 2, width - width * 2 // 3)) < 0.3
    return image


def mem_dataset(pixels, geotransform=None, colours=None, nbits=None):
    height, width = pixels.shape
    ds = gdal.GetDriverByName("MEM").Create("", width, height, 1, gdal.GDT_Byte)
    band = ds.GetRasterBand(1)
    band.WriteRaster(0, 0, width, height, pixels.astype(np.uint8).tobytes())
    if geotransform:
        ds.SetGeoTransform(geotransform)
    if colours:
        table = gdal.ColorTable()
        for i, colour in enumerate(colours):
            table.SetColorEntry(i, colour)
        band.SetColorTable(table)
    if nbits:
        band.SetMetadataItem("NBITS", str(nbits), "IMAGE_STRUCTURE")
    return ds


def pixels_of(ds):
    band = ds.GetRasterBand(1)
    data = band.ReadRaster(0, 0, ds.RasterXSize, ds.RasterYSize, buf_type=gdal.GDT_Byte)
    return np.frombuffer(data, dtype=np.uint8).reshape(ds.RasterYSize, ds.RasterXSize)


def write_ingrrle(driver, path, pixels, options=None, **source):
    copy = driver.CreateCopy(path, mem_dataset(pixels, **source), options=options or [])
    assert copy is not None, gdal.GetLastErrorMsg()
    copy = None


def write_drawing(driver, path, bits, options=None, **source):
    """Writes a drawing of 0 and 1 as a one-bit source, taken as it is."""
    write_ingrrle(driver, path, bits, options, nbits=1, **source)


def read_pbm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = data.split(maxsplit=3)
    assert fields[0] == b"P4"
    width, height = int(fields[1]), int(fields[2])
    bits = np.frombuffer(fields[3][:((width + 7) // 8) * height], dtype=np.uint8)
    return np.unpackbits(bits.reshape(height, -1), axis=1)[:, :width]


def run_tool(*args):
    tool = shutil.which(args[0])
    if tool is None:
        pytest.skip("%s is not installed (Debian package gdal-bin)" % args[0])
    result = subprocess.run((tool,) + args[1:], capture_output=True, text=True, timeout=120)
    assert result.returncode >= 0, "%s was killed by signal %d" % (args[0], -result.returncode)
    return result


def last_error():
    return gdal.GetLastErrorMsg()


# ---- the sample -------------------------------------------------------------

def test_sample_size_checksum_nbits_and_colours(driver, samples):
    ds = gdal.Open(os.path.join(samples, "frmt09.cot"))
    assert ds is not None, last_error()
    assert ds.GetDriver().ShortName == "INGRRLE"
    assert (ds.RasterXSize, ds.RasterYSize, ds.RasterCount) == (189, 135, 1)
    band = ds.GetRasterBand(1)
    assert band.DataType == gdal.GDT_Byte
    assert band.GetBlockSize() == [189, 1]
    assert band.Checksum() == SAMPLE_CHECKSUM
    assert band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE") == "1"
    assert band.GetColorInterpretation() == gdal.GCI_PaletteIndex
    table = band.GetColorTable()
    assert table.GetCount() == 2
    assert table.GetColorEntry(0) == WHITE
    assert table.GetColorEntry(1) == BLACK
    assert ds.GetGeoTransform(can_return_null=True) is None
    assert ds.GetMetadataItem("ORIENTATION") is not None


def test_sample_pixels_are_the_expected_drawing(driver, samples):
    ds = gdal.Open(os.path.join(samples, "frmt09.cot"))
    expected = read_pbm(os.path.join(samples, "frmt09.expected.pbm"))
    assert np.array_equal(pixels_of(ds), expected)


def test_debian_gdalinfo_reads_the_sample(driver, samples):
    result = run_tool("gdalinfo", "-checksum", os.path.join(samples, "frmt09.cot"))
    assert result.returncode == 0, result.stderr
    assert "Driver: INGRRLE/Intergraph raster" in result.stdout
    assert "Checksum=%d" % SAMPLE_CHECKSUM in result.stdout
    assert "NBITS=1" in result.stdout


# ---- the tiled sample: the same drawing in 2 x 2 tiles of 128 pixels -------

def test_tiled_sample_reads_as_the_strip_sample(driver, samples):
    ds = gdal.Open(os.path.join(samples, "frmt09t.cot"))
    assert ds is not None, last_error()
    assert ds.GetDriver().ShortName == "INGRRLE"
    assert (ds.RasterXSize, ds.RasterYSize, ds.RasterCount) == (189, 135, 1)
    band = ds.GetRasterBand(1)
    assert band.GetBlockSize() == [189, 128], "one block per row of tiles"
    assert band.Checksum() == SAMPLE_CHECKSUM
    assert band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE") == "1"
    expected = read_pbm(os.path.join(samples, "frmt09.expected.pbm"))
    assert np.array_equal(pixels_of(ds), expected)
    # Through GDAL's blocks as well: the last one reaches past the image.
    for y in (134, 0, 128):
        block = np.frombuffer(band.ReadBlock(0, y // 128), dtype=np.uint8).reshape(128, 189)
        rows = min(128, 135 - (y // 128) * 128)
        assert np.array_equal(block[:rows], expected[(y // 128) * 128:(y // 128) * 128 + rows]), "block of row %d" % y


def test_tiled_sample_rows_in_any_order(driver, samples):
    """Rows across the tile boundary at 128, bottom first: each read that
    falls behind the decoded rows starts the tiles again from the top."""
    ds = gdal.Open(os.path.join(samples, "frmt09t.cot"))
    expected = read_pbm(os.path.join(samples, "frmt09.expected.pbm"))
    band = ds.GetRasterBand(1)
    for y in (134, 128, 127, 0, 129, 64):
        row = np.frombuffer(band.ReadRaster(0, y, 189, 1), dtype=np.uint8)
        assert np.array_equal(row, expected[y]), "row %d" % y


def test_tiled_sample_through_vsimem(driver, samples, vsimem):
    with open(os.path.join(samples, "frmt09t.cot"), "rb") as f:
        gdal.FileFromMemBuffer(vsimem + "/tiled.cot", f.read())
    ds = gdal.Open(vsimem + "/tiled.cot")
    assert ds is not None, last_error()
    assert ds.GetRasterBand(1).Checksum() == SAMPLE_CHECKSUM
    ds = None


def test_debian_gdalinfo_reads_the_tiled_sample(driver, samples):
    result = run_tool("gdalinfo", "-checksum", os.path.join(samples, "frmt09t.cot"))
    assert result.returncode == 0, result.stderr
    assert "Driver: INGRRLE/" in result.stdout
    assert "Size is 189, 135" in result.stdout
    assert "Checksum=%d" % SAMPLE_CHECKSUM in result.stdout


def test_gdalinfo_lists_the_creation_options(driver):
    result = run_tool("gdalinfo", "--format", "INGRRLE")
    assert result.returncode == 0, result.stderr
    assert "Extensions: rle cot" in result.stdout
    assert "Virtual IO" in result.stdout
    for option in ("THRESHOLD", "RESOLUTION"):
        assert "name=\"%s\"" % option in result.stdout


def test_identify_looks_at_the_header_not_the_name(driver, work):
    path = os.path.join(work, "drawing.dat")
    write_drawing(driver, path, drawing(40, 30))
    assert gdal.IdentifyDriver(path).ShortName == "INGRRLE"
    other = os.path.join(work, "other.rle")
    with open(other, "wb") as f:
        f.write(b"\x08\x09" + bytes(2000))
    identified = gdal.IdentifyDriver(other)
    assert identified is None or identified.ShortName != "INGRRLE"


# ---- Group 4 TIFF and back ----------------------------------------------------

@pytest.fixture(params=["sample", "drawing"])
def rle_file(request, driver, work):
    if request.param == "sample":
        return os.path.join(request.getfixturevalue("samples"), "frmt09.cot")
    path = os.path.join(work, "drawing.rle")
    write_drawing(driver, path, drawing(1001, 777), options=["RESOLUTION=400"],
                  geotransform=(1000.0, 0.25, 0, 5000.0, 0, -0.25))
    return path


def test_gdal_translate_to_group4_tiff_and_back(rle_file, work):
    tiff = os.path.join(work, "g4.tif")
    back = os.path.join(work, "back.rle")
    result = run_tool("gdal_translate", "-q", "-co", "COMPRESS=CCITTFAX4", rle_file, tiff)
    assert result.returncode == 0, result.stderr
    result = run_tool("gdal_translate", "-q", "-of", "INGRRLE", tiff, back)
    assert result.returncode == 0, result.stderr

    original, g4, again = gdal.Open(rle_file), gdal.Open(tiff), gdal.Open(back)
    assert g4.GetRasterBand(1).GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") == "CCITTFAX4" or \
        g4.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") == "CCITTFAX4"
    assert np.array_equal(pixels_of(g4), pixels_of(original))
    assert np.array_equal(pixels_of(again), pixels_of(original))
    assert again.GetGeoTransform(can_return_null=True) == original.GetGeoTransform(can_return_null=True)
    # the resolution rides along in the TIFF's metadata and comes back
    assert again.GetMetadataItem("RESOLUTION") == original.GetMetadataItem("RESOLUTION")


# ---- CreateCopy -------------------------------------------------------------

GEOTRANSFORMS = [
    (440720.0, 60.0, 0.0, 3751320.0, 0.0, -60.0),
    (-12.5, 0.001, 0.0002, 51.25, 0.0003, -0.001),  # rotated
]


@pytest.mark.parametrize("geotransform", GEOTRANSFORMS)
def test_create_copy_keeps_pixels_and_geotransform(driver, vsimem, geotransform):
    grey = (np.arange(300 * 200, dtype=np.uint32).reshape(200, 300) * 7 % 256).astype(np.uint8)
    path = vsimem + "/copy.rle"
    write_ingrrle(driver, path, grey, options=["RESOLUTION=400"], geotransform=geotransform)

    ds = gdal.Open(path)
    assert ds is not None, last_error()
    assert (ds.RasterXSize, ds.RasterYSize) == (300, 200)
    assert ds.GetGeoTransform() == pytest.approx(geotransform, rel=1e-12, abs=1e-9)
    assert np.array_equal(pixels_of(ds), (grey < 128).astype(np.uint8))
    assert ds.GetMetadataItem("RESOLUTION") == "400"
    assert ds.GetMetadataItem("ORIENTATION") == "Upper Left Horizontal"


ORIENTATION_BYTE = 194
MATRIX_OFFSET = 56

# A file written with the geotransform (100, 2, 0, 500, 0, -3) holds the
# matrix translation (101, 498.5) at the first pixel's centre and the scales
# (2, 3); the orientation says which way along the ground the pixels of a
# row (lower corners) and the rows (right-hand corners) run.
ORIENTATIONS = [
    (0, "Upper Left Vertical", (100.0, 2.0, 0.0, 500.0, 0.0, -3.0)),
    (1, "Upper Right Vertical", (100.0, 2.0, 0.0, 497.0, 0.0, 3.0)),
    (2, "Lower Left Vertical", (102.0, -2.0, 0.0, 500.0, 0.0, -3.0)),
    (3, "Lower Right Vertical", (102.0, -2.0, 0.0, 497.0, 0.0, 3.0)),
    (4, "Upper Left Horizontal", (100.0, 2.0, 0.0, 500.0, 0.0, -3.0)),
    (5, "Upper Right Horizontal", (100.0, 2.0, 0.0, 497.0, 0.0, 3.0)),
    (6, "Lower Left Horizontal", (102.0, -2.0, 0.0, 500.0, 0.0, -3.0)),
    (7, "Lower Right Horizontal", (102.0, -2.0, 0.0, 497.0, 0.0, 3.0)),
]


def patched(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


@pytest.mark.parametrize("code, name, geotransform", ORIENTATIONS)
def test_orientation_turns_the_matrix_into_the_geotransform(driver, work, code, name, geotransform):
    path = os.path.join(work, "oriented.rle")
    write_drawing(driver, path, drawing(40, 30), geotransform=(100.0, 2.0, 0, 500.0, 0, -3.0))
    patched(path, ORIENTATION_BYTE, bytes([code]))
    ds = gdal.Open(path)
    assert ds.GetMetadataItem("ORIENTATION") == name
    assert ds.GetGeoTransform() == geotransform


UNPLACING_MATRICES = {
    "identity": np.eye(4),
    "zero": np.zeros((4, 4)),
    "not a number": np.full((4, 4), np.nan),
    "a translation only": np.array([[0, 0, 0, 100], [0, 0, 0, 500], [0, 0, 1, 0], [0, 0, 0, 1]], dtype=float),
}


@pytest.mark.parametrize("matrix", UNPLACING_MATRICES)
def test_identity_or_zero_matrix_gives_no_geotransform(driver, work, matrix):
    path = os.path.join(work, "plain.rle")
    write_drawing(driver, path, drawing(40, 30), geotransform=(100.0, 2.0, 0, 500.0, 0, -3.0))
    values = UNPLACING_MATRICES[matrix]
    patched(path, MATRIX_OFFSET, values.astype("<f8").tobytes())
    assert gdal.Open(path).GetGeoTransform(can_return_null=True) is None


def test_copy_without_geotransform_has_none(driver, vsimem):
    path = vsimem + "/plain.rle"
    write_ingrrle(driver, path, drawing(64, 48) * 255)
    ds = gdal.Open(path)
    assert ds.GetGeoTransform(can_return_null=True) is None
    assert ds.GetMetadataItem("RESOLUTION") is None


@pytest.mark.parametrize("threshold, expected", [
    ("0", lambda grey: np.zeros_like(grey)),
    ("1", lambda grey: grey < 1),
    ("100", lambda grey: grey < 100),
    ("256", lambda grey: np.ones_like(grey)),
])
def test_threshold_decides_what_becomes_foreground(driver, vsimem, threshold, expected):
    grey = np.tile(np.arange(256, dtype=np.uint8), (3, 1))
    path = vsimem + "/t.rle"
    write_ingrrle(driver, path, grey, options=["THRESHOLD=" + threshold])
    assert np.array_equal(pixels_of(gdal.Open(path)), expected(grey).astype(np.uint8))


@pytest.mark.parametrize("colours, expected", [
    # A one-bit source is taken as it is when 0 is the lighter colour ...
    ([WHITE, BLACK], lambda bits: bits),
    (None, lambda bits: bits),
    # ... and turned round when 0 is the darker one, so that white stays
    # the background.
    ([BLACK, WHITE], lambda bits: 1 - bits),
])
def test_one_bit_sources(driver, vsimem, colours, expected):
    bits = drawing(77, 33)
    path = vsimem + "/bits.rle"
    write_ingrrle(driver, path, bits, colours=colours, nbits=1, options=["THRESHOLD=0"])
    assert np.array_equal(pixels_of(gdal.Open(path)), expected(bits))


# ---- sources of 0 and 1 alone: masks, rasterised shapes, numpy's 0/1 arrays --

ZERO_ONE_SOURCES = [
    (gdal.GDT_Byte, [0, 1, 1, 0, 1, 0, 0, 1], [0, 1, 1, 0, 1, 0, 0, 1]),
    (gdal.GDT_UInt16, [1, 0, 0, 1, 1, 1, 0, 0], [1, 0, 0, 1, 1, 1, 0, 0]),
    (gdal.GDT_Int16, [0, 1, -3, 1, 0, 0, 1, 0], [0, 1, 0, 1, 0, 0, 1, 0]),  # -3 clamps to 0
    (gdal.GDT_Float32, [0.0, 1.0, 0.4, 1.2, 0.0, 0.6, 1.0, 0.0], [0, 1, 0, 1, 0, 1, 1, 0]),  # rounded
    (gdal.GDT_Byte, [0] * 8, [0] * 8),
    (gdal.GDT_Byte, [1] * 8, [1] * 8),
]


@pytest.mark.parametrize("data_type, values, expected", ZERO_ONE_SOURCES)
@pytest.mark.parametrize("threshold", [None, "0", "256"])
def test_a_source_of_0_and_1_is_bitonal_with_1_foreground(driver, vsimem, data_type, values, expected, threshold):
    source = gdal.GetDriverByName("MEM").Create("", len(values), 2, 1, data_type)
    source.GetRasterBand(1).WriteArray(np.array([values, values[::-1]]))
    path = vsimem + "/mask.rle"
    options = ["THRESHOLD=" + threshold] if threshold else []
    assert driver.CreateCopy(path, source, options=options) is not None, last_error()
    assert pixels_of(gdal.Open(path)).tolist() == [expected, expected[::-1]]


def test_a_rasterised_shape_keeps_its_shape(driver, vsimem, work):
    # What gdal_rasterize -burn 1 gives: a Byte band of 0 and 1, no colour table.
    rasterised = os.path.join(work, "burnt.tif")
    ds = gdal.GetDriverByName("GTiff").Create(rasterised, 40, 30, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([0, 1, 0, 30, 0, -1])
    ds = None
    shape = os.path.join(work, "shape.geojson")
    with open(shape, "w") as f:
        json.dump({"type": "FeatureCollection", "features": [{
            "type": "Feature", "properties": {},
            "geometry": {"type": "Polygon", "coordinates": [[[5, 5], [35, 5], [35, 20], [5, 20], [5, 5]]]}}]}, f)
    result = run_tool("gdal_rasterize", "-burn", "1", "-l", "shape", shape, rasterised)
    assert result.returncode == 0, result.stderr
    burnt = pixels_of(gdal.Open(rasterised))
    assert 0 < burnt.sum() < burnt.size and set(np.unique(burnt)) == {0, 1}
    path = vsimem + "/shape.rle"
    assert driver.CreateCopy(path, gdal.Open(rasterised)) is not None, last_error()
    assert np.array_equal(pixels_of(gdal.Open(path)), burnt)


@pytest.mark.parametrize("values", [[0, 1, 2, 1], [0, 1, 255, 1]])
def test_any_other_value_keeps_the_threshold(driver, vsimem, values):
    source = gdal.GetDriverByName("MEM").Create("", len(values), 1, 1, gdal.GDT_Byte)
    source.GetRasterBand(1).WriteArray(np.array([values]))
    path = vsimem + "/grey.rle"
    assert driver.CreateCopy(path, source) is not None, last_error()
    assert pixels_of(gdal.Open(path)).tolist() == [[int(v < 128) for v in values]]


def test_rasterio_writes_a_0_and_1_array_as_drawn(driver, work):
    rasterio = pytest.importorskip("rasterio", reason="python3-rasterio is not installed")
    mask = drawing(61, 23)
    path = os.path.join(work, "rasterio.rle")
    with rasterio.open(path, "w", driver="INGRRLE", width=61, height=23, count=1, dtype="uint8") as out:
        out.write(mask, 1)
    with rasterio.open(path) as back:
        assert back.driver == "INGRRLE"
        assert np.array_equal(back.read(1), mask)
    assert np.array_equal(pixels_of(gdal.Open(path)), mask)


# ---- bounded blocks, whatever the tiling ----------------------------------

def unstored_tiled_file(width, height, tile):
    """A tiled file whose tiles are all left out (12 bytes a tile), laid out
    from the format alone: a 1024-byte header, a directory of 128 bytes and
    one zero item a tile."""
    header = bytearray(1024)
    struct.pack_into("<HHH", header, 0, 0x0908, 510, 65)
    struct.pack_into("<II", header, 184, width, height)
    header[194] = 4
    header[511] = 3
    tiles = ((width + tile - 1) // tile) * ((height + tile - 1) // tile)
    directory = bytearray(128 + 12 * tiles)
    struct.pack_into("<HHIHH", directory, 0, 1, 7, (len(directory) - 8) // 2, 1, 1)
    struct.pack_into("<H", directory, 18, 9)
    struct.pack_into("<I", directory, 120, tile)
    return bytes(header + directory)


@pytest.mark.parametrize("width, height, tile", [
    (524288, 1228800, 4096),  # 644 gigapixels in 461 KB
    (2000000, 300, 256),      # rows wider than the block bound
    (189, 135, 128),          # the sample's layout: one row of tiles a block
])
def test_blocks_stay_within_16_mb_for_any_tiling(driver, vsimem, width, height, tile):
    path = vsimem + "/tiles.cot"
    gdal.FileFromMemBuffer(path, unstored_tiled_file(width, height, tile))
    ds = gdal.Open(path)
    assert ds is not None, last_error()
    band = ds.GetRasterBand(1)
    block_width, block_height = band.GetBlockSize()
    assert block_width * block_height <= 16 << 20
    assert block_height == min(tile, height, (16 << 20) // block_width)
    across = (width + block_width - 1) // block_width
    # The last block across and down: background, reaching past the image.
    block = band.ReadBlock(across - 1, (height - 1) // block_height)
    assert len(block) == block_width * block_height and block.count(0) == len(block)
    assert band.ReadRaster(width - 5, height - 3, 5, 3) == bytes(15)


def test_ten_opens_of_a_sparse_tiled_file_cost_next_to_nothing(driver, work):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the address sanitizer's own memory is not the driver's")
    path = os.path.join(work, "sparse.cot")
    with open(path, "wb") as f:
        f.write(unstored_tiled_file(524288, 1228800, 4096))
    script = (
        "import resource, sys\n"
        "from osgeo import gdal\n"
        "gdal.UseExceptions()\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "kept = [gdal.Open(sys.argv[1]) for _ in range(10)]\n"
        "assert all(ds.RasterXSize == 524288 for ds in kept)\n"
        "print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    result = subprocess.run([sys.executable, "-c", script, path], capture_output=True, text=True,
                            env=dict(os.environ), timeout=120)
    assert result.returncode == 0, result.stderr
    grown_kb = int(result.stdout.split()[-1])
    assert grown_kb < 64 * 1024, "ten opens took %d KB more" % grown_kb


@pytest.mark.parametrize("data_type, values", [
    (gdal.GDT_UInt16, [0, 100, 127, 128, 300, 65535]),
    (gdal.GDT_Int16, [-5, 0, 127, 128, 200, 30000]),
    (gdal.GDT_Float32, [0.0, 0.5, 127.4, 127.6, 128.0, 1e6]),
])
def test_other_data_types_go_by_their_byte_values(driver, vsimem, data_type, values):
    # GDAL's own conversion to Byte (rounded, clamped to 0-255) comes
    # before the threshold.
    source = gdal.GetDriverByName("MEM").Create("", len(values), 1, 1, data_type)
    source.GetRasterBand(1).WriteArray(np.array([values]))
    path = vsimem + "/typed.rle"
    assert driver.CreateCopy(path, source) is not None, last_error()
    assert pixels_of(gdal.Open(path)).tolist() == [[1, 1, 1, 0, 0, 0]]


def test_palette_sources_go_by_luminance(driver, vsimem):
    colours = [(250, 250, 250, 255), (0, 0, 200, 255), (255, 255, 0, 255), (10, 10, 10, 0)]
    index = np.array([[0, 1, 2, 3]], dtype=np.uint8)
    path = vsimem + "/palette.rle"
    write_ingrrle(driver, path, index, colours=colours)
    # dark blue is black; yellow and transparent black laid on white are white
    assert pixels_of(gdal.Open(path)).tolist() == [[0, 1, 0, 0]]


@pytest.mark.parametrize("options, message", [
    (["THRESHOLD=257"], "THRESHOLD"),
    (["THRESHOLD=dark"], "THRESHOLD"),
    (["RESOLUTION=0"], "RESOLUTION"),
    (["RESOLUTION=40000"], "RESOLUTION"),
])
def test_bad_creation_options_are_refused(driver, vsimem, options, message):
    path = vsimem + "/bad.rle"
    assert driver.CreateCopy(path, mem_dataset(drawing(20, 10)), options=options) is None
    assert message in last_error()
    assert gdal.VSIStatL(path) is None


def test_copy_of_several_bands_is_refused(driver, vsimem):
    rgb = gdal.GetDriverByName("MEM").Create("", 10, 10, 3)
    path = vsimem + "/rgb.rle"
    assert driver.CreateCopy(path, rgb) is None
    assert "one band" in last_error()
    assert gdal.VSIStatL(path) is None


@pytest.mark.parametrize("cancel_at", [0.0, 0.5, 1.0])
@pytest.mark.parametrize("where", ["disk", "vsimem"])
def test_cancelled_copy_leaves_no_file(driver, work, vsimem, cancel_at, where):
    folder = work if where == "disk" else vsimem
    path = folder + "/cancelled.rle"
    calls = []

    def progress(done, message, data):
        calls.append(done)
        return 0 if done >= cancel_at else 1

    source = mem_dataset(drawing(2000, 1500))
    assert driver.CreateCopy(path, source, callback=progress) is None
    assert calls and calls[-1] >= cancel_at
    assert "User terminated" in last_error()
    assert gdal.VSIStatL(path) is None
    assert not (gdal.ReadDirRecursive(folder) or []), "left behind: %s" % gdal.ReadDirRecursive(folder)


@pytest.mark.parametrize("cancel", [False, True])
def test_copy_replaces_an_old_file_only_when_complete(driver, work, cancel):
    # GDAL deletes an existing target before a copy starts unless told not to;
    # told not to, the old file stays until the new one is complete.
    path = os.path.join(work, "sheet.rle")
    write_drawing(driver, path, drawing(50, 40))
    with open(path, "rb") as f:
        old = f.read()
    new = drawing(70, 20, seed=5)
    copy = driver.CreateCopy(path, mem_dataset(new, nbits=1), options=["QUIET_DELETE_ON_CREATE_COPY=NO"],
                             callback=lambda done, message, data: 0 if cancel else 1)
    copy = None
    assert os.listdir(work) == ["sheet.rle"]
    if cancel:
        with open(path, "rb") as f:
            assert f.read() == old
    else:
        assert np.array_equal(pixels_of(gdal.Open(path)), new)


def test_copy_reports_progress_to_the_end(driver, vsimem):
    calls = []
    copy = driver.CreateCopy(vsimem + "/q.rle", mem_dataset(drawing(2000, 1500)),
                             callback=lambda done, message, data: calls.append(done) or 1)
    assert copy is not None
    assert calls == sorted(calls) and calls[-1] == 1.0 and len(calls) > 2


# ---- reading in any order -----------------------------------------------------

@pytest.fixture
def tall_file(driver, vsimem):
    """A drawing far taller than the row cache (set small for the test)."""
    image = drawing(301, 700, seed=3)
    path = vsimem + "/tall.rle"
    write_drawing(driver, path, image)
    gdal.SetConfigOption("INGRRLE_CACHE_MB", "0.002")  # about 50 rows
    yield path, image
    gdal.SetConfigOption("INGRRLE_CACHE_MB", None)


def row_orders(height):
    rng = np.random.default_rng(1)
    return {
        "backwards": list(range(height - 1, -1, -1)),
        "shuffled": list(rng.permutation(height)),
        "strided": [y for start in range(7) for y in range(start, height, 7)],
    }


@pytest.mark.parametrize("order", ["backwards", "shuffled", "strided"])
@pytest.mark.parametrize("through", ["RasterIO", "blocks"])
def test_rows_read_in_any_order_come_out_right(tall_file, order, through):
    path, image = tall_file
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    width, height = ds.RasterXSize, ds.RasterYSize
    for y in row_orders(height)[order]:
        y = int(y)
        if through == "RasterIO":
            data = band.ReadRaster(0, y, width, 1)
        else:
            data = band.ReadBlock(0, y)
        assert np.array_equal(np.frombuffer(data, dtype=np.uint8), image[y]), "row %d" % y


def test_windows_and_scaled_reads(tall_file):
    path, image = tall_file
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    window = np.frombuffer(band.ReadRaster(13, 600, 250, 90), dtype=np.uint8).reshape(90, 250)
    assert np.array_equal(window, image[600:690, 13:263])
    # back up over the cache, into a buffer with gaps between the pixels
    spaced = band.ReadRaster(5, 10, 296, 5, buf_pixel_space=3, buf_line_space=3 * 296)
    assert np.array_equal(np.frombuffer(spaced, dtype=np.uint8)[::3].reshape(5, 296), image[10:15, 5:])
    wide = np.frombuffer(band.ReadRaster(0, 10, 301, 5, buf_type=gdal.GDT_Int16), dtype=np.int16)
    assert np.array_equal(wide.reshape(5, 301), image[10:15])
    # nearest neighbour takes the pixel under each output pixel's centre
    half = np.frombuffer(band.ReadRaster(0, 0, 300, 700, 150, 350), dtype=np.uint8).reshape(350, 150)
    assert np.array_equal(half, image[1:700:2, 1:300:2])


# ---- virtual files ------------------------------------------------------------

def test_reads_from_a_zip(driver, work):
    path = os.path.join(work, "drawing.rle")
    image = drawing(123, 45)
    write_drawing(driver, path, image)
    archive = os.path.join(work, "drawings.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(path, "sheets/drawing.rle")
    ds = gdal.Open("/vsizip/%s/sheets/drawing.rle" % archive)
    assert ds is not None, last_error()
    assert np.array_equal(pixels_of(ds), image)


class RangeServer(http.server.BaseHTTPRequestHandler):
    """Serves the files of one folder with the byte ranges /vsicurl/ asks for."""

    folder = None

    def do_HEAD(self):
        self.answer(body=False)

    def do_GET(self):
        self.answer(body=True)

    def answer(self, body):
        path = os.path.join(self.folder, os.path.basename(self.path))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        start, end, status = 0, len(data) - 1, 200
        ranges = self.headers.get("Range")
        if ranges and ranges.startswith("bytes="):
            first, _, last = ranges[len("bytes="):].partition("-")
            start, end, status = int(first), min(int(last or end), end), 206
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end + 1 - start))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        self.end_headers()
        if body:
            self.wfile.write(data[start:end + 1])

    def log_message(self, *args):
        pass


@pytest.fixture
def web_folder(work, monkeypatch):
    """A folder served over HTTP on the loopback address, for /vsicurl/."""
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    monkeypatch.setenv("no_proxy", "127.0.0.1")
    handler = type("Handler", (RangeServer,), {"folder": work})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    options = {"GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR", "GDAL_HTTP_TIMEOUT": "20", "GDAL_HTTP_MAX_RETRY": "0"}
    for key, value in options.items():
        gdal.SetConfigOption(key, value)
    try:
        yield work, "/vsicurl/http://127.0.0.1:%d" % server.server_address[1]
    finally:
        for key in options:
            gdal.SetConfigOption(key, None)
        server.shutdown()
        server.server_close()
        thread.join(10)


def test_reads_over_http(driver, web_folder):
    folder, url = web_folder
    image = drawing(517, 333, seed=4)
    write_drawing(driver, os.path.join(folder, "sheet.rle"), image, options=["RESOLUTION=200"],
                  geotransform=(10.0, 0.5, 0, 20.0, 0, -0.5))
    ds = gdal.Open(url + "/sheet.rle")
    assert ds is not None, last_error()
    assert ds.GetDriver().ShortName == "INGRRLE"
    assert np.array_equal(pixels_of(ds), image)
    assert ds.GetGeoTransform() == (10.0, 0.5, 0, 20.0, 0, -0.5)
    assert ds.GetMetadataItem("RESOLUTION") == "200"
    assert gdal.Open(url + "/absent.rle") is None


class CutServer(RangeServer):
    """Promises every byte asked for but sends none past CUT_AT, then hangs up,
    as a connection cut or timed out in the middle of a file does."""

    CUT_AT = 40000

    def answer(self, body):
        ranges = self.headers.get("Range")
        path = os.path.join(self.folder, os.path.basename(self.path))
        if not body or not ranges or not os.path.isfile(path):
            super().answer(body)
            return
        with open(path, "rb") as f:
            data = f.read()
        first, _, last = ranges[len("bytes="):].partition("-")
        start, end = int(first), min(int(last or len(data) - 1), len(data) - 1)
        self.send_response(206)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end + 1 - start))
        self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
        self.end_headers()
        self.wfile.write(data[start:max(start, min(end + 1, self.CUT_AT))])
        self.close_connection = True


def test_a_cut_connection_is_reported_as_a_read_failure_not_as_damage(driver, work, monkeypatch):
    monkeypatch.setenv("NO_PROXY", "127.0.0.1")
    handler = type("Handler", (CutServer,), {"folder": work})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    options = {"GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR", "GDAL_HTTP_TIMEOUT": "5", "GDAL_HTTP_MAX_RETRY": "0",
               "VSI_CACHE": "FALSE"}
    for key, value in options.items():
        gdal.SetConfigOption(key, value)
    try:
        image = drawing(1500, 1000, seed=6)
        write_drawing(driver, os.path.join(work, "sheet.rle"), image)
        assert os.path.getsize(os.path.join(work, "sheet.rle")) > 4 * CutServer.CUT_AT
        ds = gdal.Open("/vsicurl/http://127.0.0.1:%d/sheet.rle" % server.server_address[1])
        assert ds is not None, last_error()
        gdal.ErrorReset()
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        try:
            data = ds.GetRasterBand(1).ReadRaster()
        finally:
            gdal.PopErrorHandler()
        assert data is None
        assert "cannot read" in last_error() and "damaged" not in last_error(), last_error()
    finally:
        for key in options:
            gdal.SetConfigOption(key, None)
        server.shutdown()
        server.server_close()
        thread.join(10)


# Archives take a file in one forward pass and cannot rename one.
ARCHIVES = {
    "zip": ("/vsizip/%s/sheets.zip/sheets/drawing.rle", "sheets.zip"),
    "gzip": ("/vsigzip/%s/drawing.rle.gz", "drawing.rle.gz"),
}


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return z.namelist()


@pytest.mark.parametrize("archive", ARCHIVES.keys())
def test_copy_into_an_archive(driver, work, archive):
    pattern, stored = ARCHIVES[archive]
    path = pattern % work
    image = drawing(301, 211, seed=6)
    write_drawing(driver, path, image, options=["RESOLUTION=300"], geotransform=(5.0, 2.0, 0, 9.0, 0, -2.0))
    assert not [name for name in os.listdir(work) if name.endswith(".part")]
    if archive == "zip":
        assert zip_members(os.path.join(work, stored)) == ["sheets/drawing.rle"]
    ds = gdal.Open(path)
    assert ds is not None, last_error()
    assert np.array_equal(pixels_of(ds), image)
    assert ds.GetGeoTransform() == (5.0, 2.0, 0, 9.0, 0, -2.0)
    assert ds.GetMetadataItem("RESOLUTION") == "300"


@pytest.mark.parametrize("archive", ARCHIVES.keys())
def test_cancelled_copy_into_an_archive_leaves_nothing(driver, work, archive):
    pattern, stored = ARCHIVES[archive]
    if archive == "zip":  # an archive with a member already
        with zipfile.ZipFile(os.path.join(work, stored), "w") as z:
            z.writestr("readme.txt", "kept")
    before = sorted(os.listdir(work))
    copy = driver.CreateCopy(pattern % work, mem_dataset(drawing(900, 800)),
                             callback=lambda done, message, data: 0 if done >= 0.5 else 1)
    assert copy is None
    assert "User terminated" in last_error()
    assert sorted(os.listdir(work)) == before
    if archive == "zip":
        assert zip_members(os.path.join(work, stored)) == ["readme.txt"]
    assert not (gdal.ReadDirRecursive("/vsimem/") or [])


@pytest.mark.parametrize("archive", ARCHIVES.keys())
def test_copy_into_an_archive_that_cannot_be_made_is_refused(driver, work, archive):
    pattern, _ = ARCHIVES[archive]
    path = pattern % os.path.join(work, "no such folder")
    assert driver.CreateCopy(path, mem_dataset(drawing(60, 40))) is None
    assert path in last_error()
    assert os.listdir(work) == []
    assert not (gdal.ReadDirRecursive("/vsimem/") or [])  # the copy made in memory is gone too


# ---- files refused ------------------------------------------------------------

def test_update_access_is_refused(driver, work):
    path = os.path.join(work, "drawing.rle")
    write_drawing(driver, path, drawing(30, 20))
    assert gdal.Open(path, gdal.GA_Update) is None
    assert "read-only" in last_error()


def test_a_file_of_a_type_not_read_is_refused(driver, samples, work):
    # (claimed, so that the refusal says what the file is: see test_georeferencing)
    data = bytearray(open(os.path.join(samples, "frmt09.cot"), "rb").read())
    data[4] = 7  # complex, which the layer does not read
    path = os.path.join(work, "complex.cot")
    with open(path, "wb") as out:
        out.write(data)
    assert gdal.Open(path) is None
    assert "data type 7" in last_error()


def broken_copies(driver, folder):
    """Files made from a good one: cut short at several points, or with a run
    that carries a line past its width."""
    good = os.path.join(folder, "good.rle")
    write_drawing(driver, good, drawing(200, 150))
    with open(good, "rb") as f:
        data = f.read()
    cases = {
        "cut in the header": data[:300],
        "header only": data[:1024],
        "cut after a few rows": data[:1024 + 100],
        "cut before the last row": data[:-2],
        "run past the width": data[:1024] + b"\xff\x00" + data[1026:],
    }
    paths = {}
    for name, content in cases.items():
        path = os.path.join(folder, name.replace(" ", "-") + ".rle")
        with open(path, "wb") as f:
            f.write(content)
        paths[name] = path
    return paths


def test_damaged_files_are_refused_with_a_message(driver, work):
    for name, path in broken_copies(driver, work).items():
        gdal.ErrorReset()
        messages = []
        gdal.PushErrorHandler(lambda level, number, message: messages.append(message))
        try:
            ds = gdal.Open(path)
            if ds is not None:
                assert ds.GetDriver().ShortName == "INGRRLE", name
                checksum = ds.GetRasterBand(1).Checksum()
                assert gdal.GetLastErrorType() == gdal.CE_Failure, "%s: read without error (%d)" % (name, checksum)
            ds = None
        finally:
            gdal.PopErrorHandler()
        assert messages, name
        if name != "cut in the header":  # too short to be taken for one of ours
            # the driver's own report: the file and the module's reason
            assert any(m.startswith(path + ": ") and len(m) > len(path) + 10 for m in messages), (name, messages)


def test_damaged_files_do_not_crash_the_tools(driver, work):
    for name, path in broken_copies(driver, work).items():
        result = run_tool("gdalinfo", "-checksum", path)
        assert "ERROR" in result.stderr, name
        result = run_tool("gdal_translate", "-q", path, path + ".tif")
        assert result.returncode != 0 or "ERROR" in result.stderr, name


# ---- QGIS ---------------------------------------------------------------------

def test_qgis_process_reads_through_the_plugin(driver, work):
    # Debian's qgis_process wrapper passes an option that qgis_process itself
    # refuses (from /etc/default/qgis): call the program behind it.
    qgis = shutil.which("qgis_process.bin") or shutil.which("qgis_process")
    if qgis is None:
        pytest.skip("QGIS is not installed (Debian package qgis): qgis_process not checked")
    path = os.path.join(work, "drawing.rle")
    image = drawing(321, 123)
    write_drawing(driver, path, image)
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="offscreen")
    result = subprocess.run([qgis, "--json", "run", "native:rasterlayerstatistics", "--",
                             "INPUT=" + path, "BAND=1"], capture_output=True, text=True, env=env, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    statistics = json.loads(result.stdout)["results"]
    assert statistics["SUM"] == image.sum()
    assert (statistics["MIN"], statistics["MAX"]) == (0, 1)


# ---- outputs of every kind ------------------------------------------------------
# GDAL removes an old file at the target before a copy unless told not to;
# these copies keep it, so that what the driver does to the target shows.
KEEP_OLD = ["QUIET_DELETE_ON_CREATE_COPY=NO"]


def expected_copy(driver, work, image):
    path = os.path.join(work, "expected.rle")
    write_drawing(driver, path, image)
    with open(path, "rb") as f:
        data = f.read()
    os.unlink(path)
    return data


def copy_to(driver, path, image):
    copy = driver.CreateCopy(path, mem_dataset(image, nbits=1), options=KEEP_OLD)
    assert copy is not None or gdal.GetLastErrorMsg() == "", gdal.GetLastErrorMsg()
    copy = None


def hidden(folder):
    return [name for name in os.listdir(folder) if name.startswith(".")]


def test_copy_through_a_link_replaces_its_target_and_keeps_the_link(driver, work):
    image = drawing(90, 40)
    os.makedirs(os.path.join(work, "sub"))
    real = os.path.join(work, "sub", "real.rle")
    with open(real, "wb") as f:
        f.write(b"old")
    os.chmod(real, 0o640)
    os.symlink("sub/real.rle", os.path.join(work, "out.rle"))
    copy_to(driver, os.path.join(work, "out.rle"), image)
    assert os.readlink(os.path.join(work, "out.rle")) == "sub/real.rle"
    assert np.array_equal(pixels_of(gdal.Open(real)), image)
    assert os.stat(real).st_mode & 0o7777 == 0o640
    assert hidden(work) == [] and os.listdir(os.path.join(work, "sub")) == ["real.rle"]


@pytest.mark.parametrize("mode", [0o600, 0o755])
def test_copy_over_a_file_keeps_its_mode(driver, work, mode):
    path = os.path.join(work, "out.rle")
    with open(path, "wb") as f:
        f.write(b"old")
    os.chmod(path, mode)
    image = drawing(33, 21)
    copy_to(driver, path, image)
    assert os.stat(path).st_mode & 0o7777 == mode
    assert np.array_equal(pixels_of(gdal.Open(path)), image)


@pytest.mark.parametrize("length", [218, 255])
def test_copy_to_a_name_up_to_name_max(driver, work, length):
    path = os.path.join(work, "n" * (length - 4) + ".rle")
    image = drawing(33, 21)
    copy_to(driver, path, image)
    assert np.array_equal(pixels_of(gdal.Open(path)), image)
    assert hidden(work) == []


def test_copy_to_a_fifo_writes_it_and_keeps_it(driver, work):
    image = drawing(90, 40)
    expected = expected_copy(driver, work, image)
    fifo = os.path.join(work, "out.rle")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()), daemon=True)
    reader.start()
    copy = driver.CreateCopy(fifo, mem_dataset(image, nbits=1), options=KEEP_OLD)
    # A FIFO cannot be read back: the copy returned is the file as written.
    assert copy is not None, last_error()
    assert np.array_equal(pixels_of(copy), image)
    copy = None
    reader.join(20)
    assert got == [expected]
    assert os.path.exists(fifo) and os.stat(fifo).st_mode & 0o170000 == 0o010000
    assert hidden(work) == []


def test_gdal_translate_past_the_file_size_limit_leaves_nothing(driver, work):
    import resource

    source = os.path.join(work, "big.tif")
    gdal.GetDriverByName("GTiff").CreateCopy(source, mem_dataset(drawing(3000, 2000), nbits=1))
    out_folder = os.path.join(work, "out")
    os.makedirs(out_folder)
    tool = shutil.which("gdal_translate")
    if tool is None:
        pytest.skip("gdal_translate is not installed (Debian package gdal-bin)")

    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

    result = subprocess.run([tool, "-q", "-of", "INGRRLE", source, os.path.join(out_folder, "big.rle")],
                            capture_output=True, text=True, timeout=120, preexec_fn=limit)
    # gdal_translate leaves SIGXFSZ as it is: killed, or failed where it is
    # ignored; either way nothing is left, .part or otherwise.
    assert result.returncode != 0
    assert os.listdir(out_folder) == []
