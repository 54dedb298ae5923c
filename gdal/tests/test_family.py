"""The samples of every data type the driver reads, as GDAL's users meet
them: band count, data type, colour interpretation, colour table, block
reads, and the checksums GDAL's own tests expected of its old driver."""

import os
import random
import re
import struct

import numpy as np
import pytest
from osgeo import gdal

from test_ingrrle import last_error, run_tool

RGB = (gdal.GCI_RedBand, gdal.GCI_GreenBand, gdal.GCI_BlueBand)
GREY = (gdal.GCI_GrayIndex,)
PALETTE = (gdal.GCI_PaletteIndex,)

# file, size, GDAL data type, what each band is, (band, checksum) pairs
# from the samples' README, tiled or not.
SAMPLES = [
    ("8bit_pal.cot", (20, 20), gdal.GDT_Byte, PALETTE, {1: (4855,)}, False),
    ("8bit_rgb.cot", (20, 20), gdal.GDT_Byte, RGB, {2: (4855,)}, False),
    ("frmt02.cot", (200, 150), gdal.GDT_Byte, GREY, {1: (26968,)}, False),
    ("frmt10.cot", (150, 100), gdal.GDT_Byte, GREY, {1: (47031,)}, False),
    ("frmt27.cot", (150, 100), gdal.GDT_Byte, RGB, {2: (45616,)}, False),
    ("frmt28.cot", (150, 100), gdal.GDT_Byte, RGB, {2: (45616,)}, False),
    ("frmt29.cot", (200, 150), gdal.GDT_Byte, GREY, {1: (26968,)}, False),
    ("frmt30.cot", (200, 150), gdal.GDT_Byte, GREY, {1: (29718,)}, True),
    # A lossy decode's checksum depends on the JPEG library.
    ("frmt31.cot", (200, 150), gdal.GDT_Byte, RGB, {1: (11466, 11095)}, True),
    ("uint32.cot", (20, 20), gdal.GDT_Int32, GREY, {1: (4672,)}, False),
]
SAMPLE_IDS = [case[0] for case in SAMPLES]

# Files of the same picture, one compressed, one not: the same values.
TWINS = [("frmt29.cot", "frmt02.cot"), ("frmt27.cot", "frmt28.cot")]

NUMPY_TYPES = {gdal.GDT_Byte: np.uint8, gdal.GDT_Int16: np.int16, gdal.GDT_UInt16: np.uint16,
               gdal.GDT_Int32: np.int32, gdal.GDT_UInt32: np.uint32, gdal.GDT_Float32: np.float32,
               gdal.GDT_Float64: np.float64}


def sample_path(samples, name):
    path = os.path.join(samples, name)
    if not os.path.isfile(path):
        pytest.skip("%s is not among the samples in %s" % (name, samples))
    return path


def band_values(band, x=0, y=0, width=None, height=None):
    width = band.XSize if width is None else width
    height = band.YSize if height is None else height
    data = band.ReadRaster(x, y, width, height)
    return np.frombuffer(data, dtype=NUMPY_TYPES[band.DataType]).reshape(height, width)


def image_values(ds):
    return np.stack([band_values(ds.GetRasterBand(b)) for b in range(1, ds.RasterCount + 1)], axis=-1)


@pytest.mark.parametrize("name, size, data_type, interpretations, checksums, tiled", SAMPLES, ids=SAMPLE_IDS)
def test_sample_bands_types_and_checksums(driver, samples, name, size, data_type, interpretations, checksums,
                                          tiled):
    ds = gdal.Open(sample_path(samples, name))
    assert ds is not None, last_error()
    assert ds.GetDriver().ShortName == "INGRRLE"
    assert (ds.RasterXSize, ds.RasterYSize) == size
    assert ds.RasterCount == len(interpretations)
    for number, interpretation in enumerate(interpretations, start=1):
        band = ds.GetRasterBand(number)
        assert band.DataType == data_type, "band %d" % number
        assert band.GetColorInterpretation() == interpretation, "band %d" % number
        assert band.GetMetadataItem("NBITS", "IMAGE_STRUCTURE") is None
        assert (band.GetColorTable() is not None) == (interpretation == gdal.GCI_PaletteIndex)
    for number, expected in checksums.items():
        assert ds.GetRasterBand(number).Checksum() in expected, "band %d" % number
    assert ds.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE") == ("PIXEL" if ds.RasterCount > 1 else None)
    with open(ds.GetDescription(), "rb") as f:
        code = struct.unpack("<H", f.read(6)[4:6])[0]
    assert ds.GetMetadataItem("DATA_TYPE").startswith("%d (" % code) != tiled
    assert (ds.GetMetadataItem("FILE_DATA_TYPE") == "65 (tiled)") == tiled


@pytest.mark.parametrize("name, size, data_type, interpretations, checksums, tiled", SAMPLES, ids=SAMPLE_IDS)
def test_debian_gdalinfo_checksums_every_sample(driver, samples, name, size, data_type, interpretations,
                                                checksums, tiled):
    result = run_tool("gdalinfo", "-checksum", sample_path(samples, name))
    assert result.returncode == 0, result.stderr
    assert "Driver: INGRRLE/" in result.stdout
    band_texts = result.stdout.split("\nBand ")[1:]
    assert len(band_texts) == len(interpretations)
    for number, expected in checksums.items():
        found = re.search(r"Checksum=(\d+)", band_texts[number - 1])
        assert found and int(found.group(1)) in expected, band_texts[number - 1]


def test_palette_sample_gives_its_colour_table(driver, samples):
    ds = gdal.Open(sample_path(samples, "8bit_pal.cot"))
    table = ds.GetRasterBand(1).GetColorTable()
    assert table is not None and table.GetCount() > 1
    values = band_values(ds.GetRasterBand(1))
    assert int(values.max()) < table.GetCount(), "every value indexes the table"
    entries = {table.GetColorEntry(int(i)) for i in np.unique(values)}
    assert len(entries) > 1 and all(entry[3] == 255 for entry in entries)


@pytest.mark.parametrize("compressed, plain", TWINS)
def test_compressed_sample_holds_its_uncompressed_twins_values(driver, samples, compressed, plain):
    one = gdal.Open(sample_path(samples, compressed))
    other = gdal.Open(sample_path(samples, plain))
    assert np.array_equal(image_values(one), image_values(other))


@pytest.mark.parametrize("name", SAMPLE_IDS)
def test_blocks_rows_and_a_whole_read_agree(driver, samples, name):
    """Blocks, rows in any order, windows and the dataset's interleaved read
    give the values of one read of each band."""
    ds = gdal.Open(sample_path(samples, name))
    whole = image_values(ds)
    width, height = ds.RasterXSize, ds.RasterYSize
    for number in range(1, ds.RasterCount + 1):
        band = ds.GetRasterBand(number)
        block_width, block_height = band.GetBlockSize()
        dtype = NUMPY_TYPES[band.DataType]
        for by in reversed(range((height + block_height - 1) // block_height)):
            for bx in range((width + block_width - 1) // block_width):
                block = np.frombuffer(band.ReadBlock(bx, by), dtype=dtype).reshape(block_height, block_width)
                rows = min(block_height, height - by * block_height)
                columns = min(block_width, width - bx * block_width)
                expected = whole[by * block_height:by * block_height + rows,
                                 bx * block_width:bx * block_width + columns, number - 1]
                assert np.array_equal(block[:rows, :columns], expected), "band %d block %d, %d" % (number, bx, by)
        order = list(range(height))
        random.Random(number).shuffle(order)
        for y in order[:20]:
            assert np.array_equal(band_values(band, 0, y, width, 1)[0], whole[y, :, number - 1]), "row %d" % y
        window = band_values(band, width // 3, height // 4, width // 2, height // 2)
        assert np.array_equal(window, whole[height // 4:height // 4 + height // 2,
                                            width // 3:width // 3 + width // 2, number - 1])
    dtype = NUMPY_TYPES[ds.GetRasterBand(1).DataType]
    interleaved = ds.ReadRaster(0, 0, width, height, buf_pixel_space=ds.RasterCount * np.dtype(dtype).itemsize,
                                buf_band_space=np.dtype(dtype).itemsize)
    assert np.array_equal(np.frombuffer(interleaved, dtype=dtype).reshape(whole.shape), whole)


def test_tiled_sample_blocks_are_its_rows_of_tiles(driver, samples):
    ds = gdal.Open(sample_path(samples, "frmt30.cot"))
    block_width, block_height = ds.GetRasterBand(1).GetBlockSize()
    assert block_width == ds.RasterXSize
    assert 1 < block_height <= ds.RasterYSize


def test_other_buffer_types_convert_the_values(driver, samples):
    """GDAL's own conversion, past the driver's straight copy."""
    ds = gdal.Open(sample_path(samples, "uint32.cot"))
    band = ds.GetRasterBand(1)
    as_float = np.frombuffer(band.ReadRaster(buf_type=gdal.GDT_Float64), dtype=np.float64)
    assert np.array_equal(as_float, band_values(band).reshape(-1).astype(np.float64))


def test_the_bitonal_sample_keeps_its_one_bit_palette(driver, samples):
    ds = gdal.Open(sample_path(samples, "frmt09.cot"))
    assert ds.RasterCount == 1
    assert ds.GetMetadataItem("DATA_TYPE") == "9 (run-length bitonal)"
    assert ds.GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE") == "run-length"
    assert ds.GetRasterBand(1).GetMetadataItem("NBITS", "IMAGE_STRUCTURE") == "1"


# ---- what is refused ---------------------------------------------------------

# Data type codes put into a copy of a sample's header: types the format
# names that the layer has no pixel layout for are refused saying so.
UNREADABLE_TYPES = [(7, "complex"), (8, "double-precision complex")]


@pytest.mark.parametrize("code, name", UNREADABLE_TYPES)
def test_a_type_without_a_reader_is_claimed_and_refused_naming_it(driver, samples, work, code, name):
    path = os.path.join(work, "other.cot")
    with open(sample_path(samples, "frmt02.cot"), "rb") as f:
        data = bytearray(f.read())
    data[4:6] = struct.pack("<H", code)
    with open(path, "wb") as f:
        f.write(data)
    assert gdal.IdentifyDriver(path).ShortName == "INGRRLE"
    assert gdal.Open(path) is None
    message = last_error()
    assert path in message
    assert "data type %d (%s)" % (code, name) in message
