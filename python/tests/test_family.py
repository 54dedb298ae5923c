"""Files of every data type the layer reads: numpy arrays of the file's own
sample type and shape, at the checksums GDAL's tests expected of its old
driver, the info record naming the type, and Pillow's modes."""

from __future__ import annotations

import io
from typing import Any, Tuple

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import ingrrle
import ingrrle.pillow  # noqa: F401 - registers the plugin
from conftest import sample

# file, pixels' data type, shape and dtype read gives, colour model, and
# the band whose checksum the samples' README gives (0 first) with it.
SAMPLES = [
    ("8bit_pal.cot", 2, (20, 20), np.uint8, "palette", 0, (4855,)),
    ("8bit_rgb.cot", 28, (20, 20, 3), np.uint8, "rgb", 1, (4855,)),
    ("frmt02.cot", 2, (150, 200), np.uint8, "grey", 0, (26968,)),
    ("frmt10.cot", 10, (100, 150), np.uint8, "grey", 0, (47031,)),
    ("frmt27.cot", 27, (100, 150, 3), np.uint8, "rgb", 1, (45616,)),
    ("frmt28.cot", 28, (100, 150, 3), np.uint8, "rgb", 1, (45616,)),
    ("frmt29.cot", 29, (150, 200), np.uint8, "grey", 0, (26968,)),
    ("frmt30.cot", 30, (150, 200), np.uint8, "grey", 0, (29718,)),
    # A lossy decode's checksum depends on the JPEG library.
    ("frmt31.cot", 31, (150, 200, 3), np.uint8, "rgb", 0, (11466, 11095)),
    ("uint32.cot", 4, (20, 20), np.int32, "grey", 0, (4672,)),
]
IDS = [case[0] for case in SAMPLES]

# Pillow's mode for each colour model of 8-bit samples.
PILLOW_MODES = {"grey": "L", "palette": "P", "rgb": "RGB"}

# GDAL's checksum of a band (GDALChecksumImage): integer values, each taken
# modulo the next of these primes in turn, summed in 16 bits.
CHECKSUM_PRIMES = np.array([7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43], dtype=np.int64)


def gdal_checksum(band: np.ndarray) -> int:
    values = band.astype(np.int64).reshape(-1)
    primes = CHECKSUM_PRIMES[np.arange(values.size) % CHECKSUM_PRIMES.size]
    return int(np.fmod(values, primes).sum() & 0xFFFF)  # C's remainder keeps the sign


def band_of(image: np.ndarray, index: int) -> np.ndarray:
    return image if image.ndim == 2 else image[:, :, index]


def test_the_checksum_is_gdals_on_the_bitonal_sample():
    """The helper against the one figure the layer has always read."""
    assert gdal_checksum(ingrrle.read(sample("frmt09.cot"))) == 23035


@pytest.mark.parametrize("name, code, shape, dtype, colour, band, checksums", SAMPLES, ids=IDS)
def test_read_gives_the_files_samples_at_gdals_checksum(name, code, shape, dtype, colour, band, checksums):
    image = ingrrle.read(sample(name))
    assert image.shape == shape
    assert image.dtype == np.dtype(dtype)
    assert image.flags.c_contiguous
    assert gdal_checksum(band_of(image, band)) in checksums


@pytest.mark.parametrize("name, code, shape, dtype, colour, band, checksums", SAMPLES, ids=IDS)
def test_info_names_the_type_from_the_layers_table(name, code, shape, dtype, colour, band, checksums):
    header = ingrrle.info(sample(name))
    entry = ingrrle.data_type(code)
    assert entry is not None and (entry.reads_tiles if header.tiled else entry.reads)
    assert header.pixel_type == code
    assert (header.type_name, header.compression) == (entry.name, entry.compression)
    assert header.colour == colour
    assert header.shape == shape and header.dtype == np.dtype(dtype)
    assert not header.bitonal
    assert (header.colour_table is not None) == (colour == "palette")
    assert header.tiled == (header.data_type == 65)


@pytest.mark.parametrize("rows", [1, 7, 64])
@pytest.mark.parametrize("name", IDS)
def test_bands_rows_and_file_objects_give_the_whole_read(name, rows):
    whole = ingrrle.read(sample(name))
    with ingrrle.open(sample(name)) as reader:
        np.testing.assert_array_equal(np.concatenate(list(reader.bands(rows))), whole)
        reader.rewind()
        np.testing.assert_array_equal(np.stack(list(reader)), whole)
    with open(sample(name), "rb") as f:
        np.testing.assert_array_equal(ingrrle.read(io.BytesIO(f.read())), whole)


@pytest.mark.parametrize("compressed, plain", [("frmt29.cot", "frmt02.cot"), ("frmt27.cot", "frmt28.cot")])
def test_compressed_samples_hold_their_uncompressed_twins_values(compressed, plain):
    np.testing.assert_array_equal(ingrrle.read(sample(compressed)), ingrrle.read(sample(plain)))


def test_palette_sample_carries_its_colour_table():
    header = ingrrle.info(sample("8bit_pal.cot"))
    indices = ingrrle.read(sample("8bit_pal.cot"))
    assert header.colour_table is not None
    assert int(indices.max()) < len(header.colour_table)
    assert all(len(entry) == 3 and all(0 <= c <= 255 for c in entry) for entry in header.colour_table)


@pytest.mark.parametrize("read", [lambda path: ingrrle.read(path, packed=True),
                                  lambda path: ingrrle.open(path).read(1, packed=True)])
def test_packed_rows_are_refused_for_samples(read):
    with pytest.raises(ingrrle.FormatError, match="packed rows are for bitonal files; this one holds 8-bit"):
        read(sample("frmt02.cot"))


def test_the_bitonal_sample_stays_bool():
    header = ingrrle.info(sample("frmt09.cot"))
    assert header.bitonal and header.colour == "bitonal" and header.dtype == np.bool_
    assert header.type_name == ingrrle.data_type(9).name
    assert header.shape == (135, 189)


def test_data_types_are_the_layers_table():
    table = ingrrle.data_types()
    codes = [entry.code for entry in table]
    assert len(codes) == len(set(codes))
    for entry in table:
        assert ingrrle.data_type(entry.code) is entry
        assert entry.name and entry.compression
    assert ingrrle.data_type(9).reads and ingrrle.data_type(9).colour == "bitonal"
    assert ingrrle.data_type(28).samples_per_pixel == 3
    assert ingrrle.data_type(12345) is None


# ---- Pillow ------------------------------------------------------------------

EIGHT_BIT = [case for case in SAMPLES if case[3] is np.uint8]


@pytest.mark.parametrize("name, code, shape, dtype, colour, band, checksums", EIGHT_BIT,
                         ids=[case[0] for case in EIGHT_BIT])
def test_pillow_opens_eight_bit_files_in_their_mode(name, code, shape, dtype, colour, band, checksums):
    with Image.open(sample(name)) as image:
        assert image.format == ingrrle.pillow.FORMAT
        assert image.mode == PILLOW_MODES[colour]
        assert image.size == (shape[1], shape[0])
        pixels = np.asarray(image)
    np.testing.assert_array_equal(pixels, ingrrle.read(sample(name)))


def test_pillow_gives_the_palette_of_a_palette_file():
    header = ingrrle.info(sample("8bit_pal.cot"))
    with Image.open(sample("8bit_pal.cot")) as image:
        image.load()
        palette = image.getpalette()
        assert palette is not None
        table = [tuple(palette[3 * i:3 * i + 3]) for i in range(len(header.colour_table or ()))]
        assert table == list(header.colour_table or ())
        rgb = np.asarray(image.convert("RGB"))
    indices = ingrrle.read(sample("8bit_pal.cot"))
    np.testing.assert_array_equal(rgb, np.array(header.colour_table, dtype=np.uint8)[indices])


def test_pillow_refuses_wider_samples_naming_the_type():
    entry = ingrrle.data_type(4)
    with pytest.raises(UnidentifiedImageError, match=r"data type 4 \(%s\).*ingrrle.read" % entry.name):
        Image.open(sample("uint32.cot"))
