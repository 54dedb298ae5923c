"""CreateCopy with TYPE, TILED and BLOCKSIZE: the file's bytes decoded here
as the format lays them out (samples little-endian, colour rows red then
green then blue, tiles cropped at the edges behind their directory), so
that what GDAL writes is checked whichever types the layer reads back."""

import os
import struct
import subprocess

import numpy as np
import pytest
from osgeo import gdal


def last_error():
    return gdal.GetLastErrorMsg()


def mem_source(array, colours=None, nbits=None):
    """A MEM dataset of array ((h, w) one band, (h, w, 3) three)."""
    bands = 1 if array.ndim == 2 else array.shape[2]
    height, width = array.shape[:2]
    gdal_type = gdal.GetDataTypeByName({"uint8": "Byte", "int16": "Int16", "uint16": "UInt16", "int32": "Int32",
                                        "uint32": "UInt32", "float32": "Float32",
                                        "float64": "Float64"}[array.dtype.name])
    ds = gdal.GetDriverByName("MEM").Create("", width, height, bands, gdal_type)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray(array if bands == 1 else array[:, :, b])
    if colours:
        table = gdal.ColorTable()
        for i, colour in enumerate(colours):
            table.SetColorEntry(i, colour)
        ds.GetRasterBand(1).SetColorTable(table)
    if nbits:
        ds.GetRasterBand(1).SetMetadataItem("NBITS", str(nbits), "IMAGE_STRUCTURE")
    ds.SetGeoTransform([1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5])
    return ds


def copy_bytes(driver, vsimem, source, options):
    """The file CreateCopy writes (whether or not the layer reads it back)."""
    path = vsimem + "/copy.cot"
    driver.CreateCopy(path, source, options=options)
    handle = gdal.VSIFOpenL(path, "rb")
    assert handle is not None, last_error()
    gdal.VSIFSeekL(handle, 0, 2)
    size = gdal.VSIFTellL(handle)
    gdal.VSIFSeekL(handle, 0, 0)
    data = gdal.VSIFReadL(1, size, handle)
    gdal.VSIFCloseL(handle)
    return data


def header_length(data):
    return struct.unpack_from("<H", data, 2)[0] * 2 + 4


def unpack_packets(data, at, count):
    out = bytearray()
    while len(out) < count:
        head = struct.unpack_from("b", data, at)[0]
        at += 1
        if head > 0:
            out += data[at:at + head]
            at += head
        else:
            out += bytes([data[at]]) * -head
            at += 1
    assert len(out) == count
    return bytes(out), at


def decode_rows(data_type, data, at, width, height, dtype):
    """Rows of a strip or tile, back as an array of dtype."""
    rows = []
    for y in range(height):
        if data_type == 29:
            row, at = unpack_packets(data, at, width)
            rows.append(np.frombuffer(row, np.uint8))
        elif data_type == 27:
            planes = []
            for _ in range(3):
                plane, at = unpack_packets(data, at, width)
                planes.append(np.frombuffer(plane, np.uint8))
            rows.append(np.stack(planes, axis=1))
        elif data_type == 10:
            assert struct.unpack_from("<HHHH", data, at)[0] == 0x5900
            words = struct.unpack_from("<H", data, at + 2)[0]
            end = at + 4 + 2 * words
            at += 8
            values = []
            while at < end:
                value, count = struct.unpack_from("<HH", data, at)
                values += [value] * count
                at += 4
            rows.append(np.array(values, np.uint8))
        else:
            samples = 3 if data_type == 28 else 1
            size = width * samples * np.dtype(dtype).itemsize
            row = np.frombuffer(data[at:at + size], np.dtype(dtype).newbyteorder("<")).astype(dtype)
            rows.append(row.reshape(width, 3) if samples == 3 else row)
            at += size
    return np.array(rows), at


GREY = (np.arange(37 * 23).reshape(23, 37) * 7 % 251).astype(np.uint8)
GREY[:, :10] = 17  # a run of equal values

COPIES = [
    # source, options, type written, samples as stored
    (GREY, [], 2, np.uint8),
    (GREY, ["TYPE=10"], 10, np.uint8),
    (GREY, ["TYPE=29"], 29, np.uint8),
    (GREY, ["TYPE=5"], 5, np.float32),  # 8-bit values held by a wider type
    ((GREY.astype(np.int16) - 100) * 100, [], 3, np.int16),
    (GREY.astype(np.uint16) * 250, [], 4, np.int32),
    (GREY.astype(np.int32) * 100003, [], 4, np.int32),
    (GREY.astype(np.float32) / 8, [], 5, np.float32),
    (GREY.astype(np.float64) / 3, [], 6, np.float64),
    (np.dstack([GREY, GREY[::-1], 255 - GREY]), [], 28, np.uint8),
    (np.dstack([GREY, GREY[::-1], 255 - GREY]), ["TYPE=27"], 27, np.uint8),
]


@pytest.mark.parametrize("array, options, data_type, dtype", COPIES)
def test_each_type_holds_the_sources_values(driver, vsimem, array, options, data_type, dtype):
    data = copy_bytes(driver, vsimem, mem_source(array), options + ["RESOLUTION=300"])
    assert struct.unpack_from("<H", data, 4)[0] == data_type
    assert struct.unpack_from("<II", data, 184) == (37, 23)
    assert struct.unpack_from("<h", data, 192)[0] == -300
    matrix = struct.unpack_from("<16d", data, 56)
    assert (matrix[0], matrix[3]) == (0.5, 1000.25), "the geotransform in the matrix, at the first pixel's centre"
    rows, end = decode_rows(data_type, data, header_length(data), 37, 23, dtype)
    assert end == len(data)
    assert np.array_equal(rows, array.astype(dtype))


@pytest.mark.parametrize("array, options, data_type, dtype", COPIES)
def test_each_type_is_tiled_with_cropped_edge_tiles(driver, vsimem, array, options, data_type, dtype):
    data = copy_bytes(driver, vsimem, mem_source(array), options + ["TILED=YES", "BLOCKSIZE=16"])
    assert struct.unpack_from("<H", data, 4)[0] == 65
    at = header_length(data)
    assert struct.unpack_from("<H", data, at + 18)[0] == data_type
    assert struct.unpack_from("<I", data, at + 120)[0] == 16
    for ty in range(2):
        for tx in range(3):
            start, allocated, used = struct.unpack_from("<III", data, at + 128 + 12 * (ty * 3 + tx))
            width, height = min(16, 37 - 16 * tx), min(16, 23 - 16 * ty)
            tile, end = decode_rows(data_type, data, at + start, width, height, dtype)
            assert end == at + start + used
            assert np.array_equal(tile, array[16 * ty:16 * ty + height, 16 * tx:16 * tx + width].astype(dtype))


def test_a_palette_source_keeps_its_colour_table(driver, vsimem):
    colours = [(250, 250, 250, 255), (0, 0, 200, 255), (255, 255, 0, 255)]
    index = np.array([[0, 1, 2, 1, 0]], dtype=np.uint8)
    data = copy_bytes(driver, vsimem, mem_source(index, colours=colours), [])
    assert struct.unpack_from("<H", data, 4)[0] == 2
    assert header_length(data) == 1536
    assert struct.unpack_from("<HHI", data, 532) == (1, 0, 3)
    assert data[768:777] == bytes([250, 250, 250, 0, 0, 200, 255, 255, 0])
    assert data[1536:] == index.tobytes()


def test_a_one_bit_source_is_type_9_and_24_on_request(driver, vsimem):
    bits = (np.indices((20, 30)).sum(axis=0) % 3 == 0).astype(np.uint8)
    data = copy_bytes(driver, vsimem, mem_source(bits, nbits=1), [])
    assert struct.unpack_from("<H", data, 4)[0] == 9
    data = copy_bytes(driver, vsimem, mem_source(bits, nbits=1), ["TYPE=24"])
    assert struct.unpack_from("<H", data, 4)[0] == 24
    assert data[-3:] != b"\0\0\0", "a Group 4 stream of coded rows"


@pytest.mark.parametrize("array, options, message", [
    (GREY.astype(np.uint16) * 250, ["TYPE=3"], "cannot hold the source's UInt16"),
    (GREY.astype(np.float32), ["TYPE=4"], "cannot hold the source's Float32"),
    (GREY, ["TYPE=28"], "holds three colour bands"),
    (np.dstack([GREY] * 3), ["TYPE=2"], "holds one band"),
    (GREY, ["TYPE=7"], "TYPE=7"),
    (GREY, ["TYPE=grey"], "TYPE=grey"),
    (GREY, ["BLOCKSIZE=64"], "TILED=YES"),
    (GREY, ["TILED=YES", "BLOCKSIZE=8"], "BLOCKSIZE=8"),
    (GREY.astype(np.float32), ["TYPE=2"], "cannot hold"),
])
def test_a_type_that_cannot_hold_the_source_is_refused(driver, vsimem, array, options, message):
    path = vsimem + "/refused.cot"
    assert driver.CreateCopy(path, mem_source(array), options=options) is None
    assert message in last_error()
    assert gdal.VSIStatL(path) is None


def test_the_creation_options_list_every_type_written(driver):
    options = driver.GetMetadataItem(gdal.DMD_CREATIONOPTIONLIST)
    for name in ("TYPE", "TILED", "BLOCKSIZE"):
        assert "name='%s'" % name in options
    for code in (2, 3, 4, 5, 6, 9, 10, 24, 27, 28, 29):
        assert "<Value>%d</Value>" % code in options


@pytest.mark.parametrize("options", [["TYPE=24"], ["TYPE=24", "TILED=YES", "BLOCKSIZE=48"], ["TILED=YES"],
                                     ["TYPE=9", "TILED=YES", "BLOCKSIZE=16"]])
def test_bitonal_copies_read_back_as_the_source(driver, vsimem, options):
    bits = ((np.indices((70, 101)).sum(axis=0) % 5 == 0) | (np.arange(101) > 80)).astype(np.uint8)
    path = vsimem + "/bits.cit"
    copy = driver.CreateCopy(path, mem_source(bits, nbits=1), options=options + ["RESOLUTION=200"])
    assert copy is not None, last_error()
    copy = None
    ds = gdal.Open(path)
    back = np.frombuffer(ds.GetRasterBand(1).ReadRaster(buf_type=gdal.GDT_Byte), np.uint8).reshape(70, 101)
    assert np.array_equal(back, bits)
    assert ds.GetGeoTransform() == pytest.approx((1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5))
    assert ds.GetMetadataItem("RESOLUTION") == "200"
    # And back again, from the file just written.
    again = driver.CreateCopy(vsimem + "/again.rle", ds, options=["TYPE=9"])
    assert again is not None, last_error()
    assert np.array_equal(
        np.frombuffer(again.GetRasterBand(1).ReadRaster(buf_type=gdal.GDT_Byte), np.uint8).reshape(70, 101), bits)


# ---- GDAL's old INGR driver as a second reader, where it is built -----------
#
# INGRRLE_OLD_INGR_DRIVER names a folder holding GDAL's removed Intergraph
# driver built as a plugin (gdal_INGR.so) outside the project; without it
# these tests skip. That driver read every type written here but tiled
# type 9, which it is known to get wrong.

OLD_DRIVER = os.environ.get("INGRRLE_OLD_INGR_DRIVER")

ORACLE_COPIES = [(array, options, data_type) for array, options, data_type, _ in COPIES] + [
    ((np.indices((23, 37)).sum(axis=0) % 3 == 0).astype(np.uint8), ["TYPE=24"], 24),
    ((np.indices((23, 37)).sum(axis=0) % 3 == 0).astype(np.uint8), ["TYPE=9"], 9),
]


def read_by_old_driver(path, work):
    """The file's bands as the old driver reads them, through a TIFF copy
    made in a process of its own (the driver lives in another plugin
    folder)."""
    tif = os.path.join(work, "oracle.tif")
    env = dict(os.environ, GDAL_DRIVER_PATH=OLD_DRIVER, GDAL_ENABLE_DEPRECATED_DRIVER_INGR="YES")
    result = subprocess.run(["gdal_translate", "-q", "-if", "INGR", "-of", "GTiff", path, tif], env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    array = gdal.Open(tif).ReadAsArray()
    return np.moveaxis(array, 0, 2) if array.ndim == 3 else array


@pytest.mark.skipif(not OLD_DRIVER, reason="INGRRLE_OLD_INGR_DRIVER is not set: GDAL's old driver is not built")
@pytest.mark.parametrize("tiled", [False, True])
@pytest.mark.parametrize("array, options, data_type", ORACLE_COPIES)
def test_the_old_driver_reads_every_copy_as_its_source(driver, work, array, options, data_type, tiled):
    if tiled and data_type == 9:
        pytest.skip("the old driver is wrong on tiled type 9")
    path = os.path.join(work, "copy.cot")
    source = mem_source(array, nbits=1 if data_type in (9, 24) else None)
    driver.CreateCopy(path, source, options=options + (["TILED=YES", "BLOCKSIZE=16"] if tiled else []))
    back = read_by_old_driver(path, work)
    if data_type in (9, 24):
        back = (back != 0).astype(np.uint8)
    assert np.array_equal(back.astype(np.float64), array.astype(np.float64))
