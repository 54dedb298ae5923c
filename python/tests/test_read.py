"""Reading: the sample against its expected image, whole and streamed reads
of one file agreeing, and the info record."""

from __future__ import annotations

import io

import numpy as np
import pytest

import ingrrle
from conftest import drawing, read_pbm, sample


def test_sample_equals_its_expected_image():
    expected = read_pbm(sample("frmt09.expected.pbm"))
    image = ingrrle.read(sample("frmt09.cot"))
    assert image.dtype == np.bool_
    assert image.shape == expected.shape == (135, 189)
    assert image.flags.c_contiguous
    np.testing.assert_array_equal(image, expected)
    packed = ingrrle.read(sample("frmt09.cot"), packed=True)
    assert packed.dtype == np.uint8 and packed.shape == (135, 24)
    np.testing.assert_array_equal(packed, np.packbits(expected, axis=1))


def test_group4_sample_equals_its_type_9_twin():
    expected = read_pbm(sample("frmt09.expected.pbm"))
    np.testing.assert_array_equal(ingrrle.read(sample("frmt24.cit")), expected)
    np.testing.assert_array_equal(ingrrle.read(sample("frmt24.cit"), packed=True), np.packbits(expected, axis=1))
    with open(sample("frmt24.cit"), "rb") as f:
        np.testing.assert_array_equal(ingrrle.read(f), expected)
    header, twin = ingrrle.info(sample("frmt24.cit")), ingrrle.info(sample("frmt09.cot"))
    assert header.data_type == 24 and not header.tiled
    assert (header.width, header.height, header.dpi) == (twin.width, twin.height, twin.dpi)


def test_sample_info():
    header = ingrrle.info(sample("frmt09.cot"))
    assert (header.width, header.height) == (189, 135)
    assert header.shape == (135, 189)
    assert header.line_headers is True
    assert header.data_type == 9 and not header.tiled
    with pytest.raises(AttributeError):
        header.width = 1  # frozen


def test_tiled_sample_reads_as_the_strip_image():
    expected = read_pbm(sample("frmt09.expected.pbm"))
    path = sample("frmt09t.cot")
    header = ingrrle.info(path)
    assert header.tiled and header.data_type == 65
    assert (header.tile_size, header.tiles_across, header.tiles_down) == (128, 2, 2)
    assert (header.width, header.height) == (189, 135)
    np.testing.assert_array_equal(ingrrle.read(path), expected)
    np.testing.assert_array_equal(ingrrle.read(path, packed=True), np.packbits(expected, axis=1))


@pytest.mark.parametrize("band", [1, 17, 128])
def test_tiled_sample_in_bands_across_the_tile_rows(band):
    expected = read_pbm(sample("frmt09.expected.pbm"))
    with ingrrle.open(sample("frmt09t.cot")) as reader:
        np.testing.assert_array_equal(np.concatenate(list(reader.bands(band))), expected)
        reader.rewind()
        np.testing.assert_array_equal(np.stack(list(reader)), expected)


def test_tiled_sample_from_a_file_object():
    expected = read_pbm(sample("frmt09.expected.pbm"))
    with open(sample("frmt09t.cot"), "rb") as f:
        np.testing.assert_array_equal(ingrrle.read(io.BytesIO(f.read())), expected)


def _written(scratch, image):
    path = scratch / "drawing.rle"
    ingrrle.write(path, image)
    return path


@pytest.mark.parametrize("band", [1, 7, 64, 1000])
def test_streamed_bands_and_rows_equal_the_whole_read(scratch, band):
    image = drawing(150, 301)
    path = _written(scratch, image)
    with ingrrle.open(path) as reader:
        assert reader.info.shape == image.shape
        bands = list(reader.bands(band))
        assert all(len(b) == band for b in bands[:-1])
        np.testing.assert_array_equal(np.concatenate(bands), image)
        assert reader.next_row == 150
        reader.rewind()
        np.testing.assert_array_equal(np.concatenate(list(reader.bands(band, packed=True))), np.packbits(image, axis=1))
        reader.rewind()
        rows = list(reader)
        assert len(rows) == 150 and rows[0].shape == (301,)
        np.testing.assert_array_equal(np.stack(rows), image)


def test_reader_reads_in_order_and_refuses_past_the_end(scratch):
    image = drawing(40, 77)
    with ingrrle.open(_written(scratch, image)) as reader:
        np.testing.assert_array_equal(reader.read(10), image[:10])
        assert reader.next_row == 10
        np.testing.assert_array_equal(reader.read(30, packed=True), np.packbits(image[10:], axis=1))
        with pytest.raises(ingrrle.FormatError, match="1 rows asked for, 0 left"):
            reader.read(1)
        np.testing.assert_array_equal(reader.read_image(), np.zeros((0, 77), dtype=bool))
    assert reader.closed
    with pytest.raises(ValueError, match="closed"):
        reader.read(1)
    reader.close()  # a second close is harmless


def test_read_into_a_wider_stride(scratch):
    image = drawing(20, 50)
    with ingrrle.open(_written(scratch, image)) as reader:
        rows = np.full((20, 16), 0xAA, dtype=np.uint8)
        reader.read_packed_into(rows)
    np.testing.assert_array_equal(rows[:, :7], np.packbits(image, axis=1))
    assert (rows[:, 7:] == 0xAA).all()  # nothing written past the row


def test_read_from_a_file_object(scratch):
    image = drawing(33, 95)
    data = io.BytesIO(_written(scratch, image).read_bytes())
    assert ingrrle.info(data).shape == (33, 95)
    data.seek(0)
    np.testing.assert_array_equal(ingrrle.read(data), image)


class NoCallsFile(io.FileIO):
    """An open file that fails any read or seek through Python: what is
    read of it must go through its descriptor."""

    def readinto(self, buffer):
        raise AssertionError("read through Python")

    def read(self, size=-1):
        raise AssertionError("read through Python")

    def seek(self, offset, whence=io.SEEK_SET):
        raise AssertionError("seek through Python")


@pytest.mark.parametrize("rows", [33, 3000])  # one load, and bands on every core
def test_an_open_file_is_read_through_its_descriptor(scratch, rows):
    image = drawing(rows, 2000)
    path = _written(scratch, image)
    with NoCallsFile(path, "r") as f:
        assert ingrrle.info(f).shape == image.shape
        np.testing.assert_array_equal(ingrrle.read(f), image)
        with ingrrle.open(f) as reader:
            np.testing.assert_array_equal(reader.read(rows // 2), image[: rows // 2])
    with open(path, "rb") as f:
        f.seek(700)
        np.testing.assert_array_equal(ingrrle.read(f), image)
        assert f.tell() == 700, "the file object's position stays where it was"


def test_readers_on_several_threads_at_once(scratch):
    # ctypes lets go of the interpreter lock during each call, so the
    # layer's readers really run side by side here.
    from concurrent.futures import ThreadPoolExecutor

    images = [drawing(120 + 7 * i, 500 + 13 * i, seed=i) for i in range(6)]
    paths = []
    for i, image in enumerate(images):
        paths.append(scratch / f"t{i}.rle")
        ingrrle.write(paths[-1], image)

    def read_back(i):
        for _ in range(5):
            np.testing.assert_array_equal(ingrrle.read(paths[i]), images[i])
        with ingrrle.open(paths[i]) as reader:
            return np.concatenate(list(reader.bands(17)))

    with ThreadPoolExecutor(6) as pool:
        results = list(pool.map(read_back, range(6)))
    for image, result in zip(images, results):
        np.testing.assert_array_equal(result, image)


def test_exit_with_a_stream_reader_left_open():
    # The layer's decoding thread calls back into Python for the stream's
    # bytes: the interpreter must still end cleanly with such a reader open.
    import os
    import subprocess
    import sys
    from pathlib import Path

    code = (
        "import io, numpy as np, ingrrle\n"
        "data = io.BytesIO()\n"
        "ingrrle.write(data, np.eye(3000, 500, dtype=bool))\n"
        "data.seek(0)\n"
        "reader = ingrrle.open(data)\n"
        "reader.read(10)\n"
        "print('left open')\n"
    )
    env = dict(os.environ, PYTHONPATH=str(Path(__file__).resolve().parents[1]), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "left open"


def test_the_default_pixel_budget_takes_an_a0_sheet_at_600_dpi():
    # A0 is 841 x 1189 mm.
    a0_at_600 = round(841 / 25.4 * 600) * round(1189 / 25.4 * 600)
    assert a0_at_600 <= ingrrle.default_max_pixels() < 2 * a0_at_600


@pytest.mark.parametrize("packed", [False, True])
def test_read_refuses_an_image_over_its_pixel_budget_before_allocating(scratch, packed):
    image = drawing(10, 100)
    path = scratch / "budget.rle"
    ingrrle.write(path, image)
    with pytest.raises(ingrrle.ResourceError) as refused:
        ingrrle.read(path, packed=packed, max_pixels=999)
    assert refused.value.code == -1006
    assert "image of 100 x 10 pixels is over the limit of 999 pixels" in str(refused.value)
    assert str(path) in str(refused.value)
    for budget in (1000, 0, None):  # just enough, no limit, the default
        read = ingrrle.read(path, packed=packed, max_pixels=budget)
        np.testing.assert_array_equal(read, np.packbits(image, axis=1) if packed else image)


@pytest.mark.parametrize("packed", [False, True])
def test_a_readers_whole_image_is_held_to_the_pixel_budget(scratch, packed):
    # Reader.read_image sizes its array from the header as read does: the
    # rows left are weighed first, by the default budget unless told.
    image = drawing(10, 100)
    path = scratch / "budget.rle"
    ingrrle.write(path, image)
    cases = [(0, 999, "100 x 10"), (3, 699, "100 x 7")]  # rows read first, budget, the image refused
    for skipped, budget, refused_size in cases:
        with ingrrle.open(path) as reader:
            reader.read(skipped)
            with pytest.raises(ingrrle.ResourceError, match=f"image of {refused_size} pixels is over the limit"):
                reader.read_image(packed=packed, max_pixels=budget)
            read = reader.read_image(packed=packed, max_pixels=budget + 1)
        expected = image[skipped:]
        np.testing.assert_array_equal(read, np.packbits(expected, axis=1) if packed else expected)


def test_the_tiled_sample_is_held_to_the_pixel_budget():
    path = sample("frmt09t.cot")
    info = ingrrle.info(path)
    pixels = info.width * info.height
    with pytest.raises(ingrrle.ResourceError, match="over the limit"):
        ingrrle.read(path, max_pixels=pixels - 1)
    assert ingrrle.read(path, max_pixels=pixels).shape == (info.height, info.width)
