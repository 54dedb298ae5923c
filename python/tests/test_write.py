"""Writing: round trips for the shapes that matter, numeric arrays reduced
by the converter's threshold, and writes that fail without costing the old
file or leaving anything behind."""

from __future__ import annotations

import errno
import io
import os

import numpy as np
import pytest

import ingrrle
from ingrrle import _core
from conftest import drawing

SHAPES = {
    "one pixel, black": np.ones((1, 1), dtype=bool),
    "one pixel, white": np.zeros((1, 1), dtype=bool),
    "width not a multiple of 8": drawing(17, 13),
    "a row wider than 65535": drawing(3, 70001),
    "a long black run past 65535": np.ones((2, 140000), dtype=bool),
    "all white": np.zeros((31, 100), dtype=bool),
    "all black": np.ones((31, 100), dtype=bool),
    "mixed, many rows": drawing(700, 258),
}


@pytest.mark.parametrize("image", SHAPES.values(), ids=SHAPES.keys())
def test_write_then_read_gives_back_the_array(scratch, image):
    path = scratch / "image.rle"
    ingrrle.write(path, image)
    np.testing.assert_array_equal(ingrrle.read(path), image)
    np.testing.assert_array_equal(ingrrle.read(path, packed=True), np.packbits(image, axis=1))
    assert ingrrle.info(path).shape == image.shape
    assert os.listdir(scratch) == ["image.rle"]  # no temporary file left


def test_views_and_non_contiguous_arrays_are_written_as_they_look(scratch):
    image = drawing(60, 90)
    path = scratch / "view.rle"
    view = image[5:50:2, ::-3]
    ingrrle.write(path, view)
    np.testing.assert_array_equal(ingrrle.read(path), view)


def test_numeric_arrays_are_black_below_the_threshold(scratch):
    grey = np.array([[0, 127, 128, 255, 64, 200, 127, 1, 250]], dtype=np.uint8)
    path = scratch / "grey.rle"
    ingrrle.write(path, grey, type=9)  # without type=9 uint8 is stored as type 2
    np.testing.assert_array_equal(ingrrle.read(path)[0], grey[0] < 128)
    ingrrle.write(path, grey.astype(np.float64) / 255.0, threshold=0.5)
    np.testing.assert_array_equal(ingrrle.read(path)[0], grey[0] / 255.0 < 0.5)
    ingrrle.write(path, grey.astype(np.int32), threshold=65)
    np.testing.assert_array_equal(ingrrle.read(path)[0], grey[0] < 65)


MASK = np.array([[0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0]])
ZERO_ONE_SOURCES = {
    "uint8 mask": MASK.astype(np.uint8),
    "int16 mask": MASK.astype(np.int16),
    "int64 mask": MASK.astype(np.int64),
    "float32 mask": MASK.astype(np.float32),
    "float64 mask": MASK.astype(np.float64),
    "all 1": np.ones((3, 20), dtype=np.uint8),
    "all 0": np.zeros((3, 20), dtype=np.uint8),
    "a mask of many bands": (drawing(300, 40) * 1).astype(np.uint8),
}


@pytest.mark.parametrize("source", ZERO_ONE_SOURCES.values(), ids=ZERO_ONE_SOURCES.keys())
@pytest.mark.parametrize("threshold", [128, 0, 256])
def test_arrays_of_0_and_1_are_masks_with_1_black(scratch, source, threshold):
    path = scratch / "mask.rle"
    ingrrle.write(path, source, threshold=threshold)
    np.testing.assert_array_equal(ingrrle.read(path), source == 1)


GREY_NOT_MASKS = {
    "a 2 among 0 and 1": np.array([[0, 1, 2, 1, 0]], dtype=np.uint8),
    "a -1 among 0 and 1": np.array([[0, 1, -1, 1, 0]], dtype=np.int16),
    "a half among 0 and 1": np.array([[0.0, 1.0, 0.5, 1.0]], dtype=np.float64),
    "a NaN among 0 and 1": np.array([[0.0, 1.0, np.nan, 1.0]], dtype=np.float64),
}


@pytest.mark.parametrize("source", GREY_NOT_MASKS.values(), ids=GREY_NOT_MASKS.keys())
def test_any_other_value_makes_the_array_grey_levels(scratch, source):
    path = scratch / "grey.rle"
    ingrrle.write(path, source, threshold=1)
    np.testing.assert_array_equal(ingrrle.read(path), source < 1)


def test_resolution_is_stored(scratch):
    path = scratch / "dpi.rle"
    ingrrle.write(path, drawing(10, 10), dpi=400)
    assert ingrrle.info(path).dpi == pytest.approx(400)
    ingrrle.write(path, drawing(10, 10))
    assert ingrrle.info(path).dpi is None


GEOTRANSFORMS = {
    "scale only": (0.0, 2.0, 0.0, 0.0, 0.0, 2.0),
    "negative y scale": (1000.0, 0.25, 0.0, 5000.0, 0.0, -0.25),
    "rotation": (-12.5, 0.001, 0.0002, 51.25, 0.0003, -0.001),
    "large false easting": (32512345.25, 0.1, 0.0, 5712345.75, 0.0, -0.1),
}


@pytest.mark.parametrize("geotransform", GEOTRANSFORMS.values(), ids=GEOTRANSFORMS.keys())
def test_geotransform_is_stored_in_the_matrix_and_given_back(scratch, geotransform):
    path = scratch / "geo.rle"
    ingrrle.write(path, drawing(10, 12), geotransform=geotransform)
    found = ingrrle.info(path)
    assert found.geotransform == pytest.approx(geotransform, rel=1e-14, abs=1e-12)
    # beside the matrix, whose translation is the first pixel's centre
    assert found.matrix is not None
    assert found.matrix[3] == pytest.approx(geotransform[0] + geotransform[1] / 2)
    assert found.matrix[7] == pytest.approx(geotransform[3] + geotransform[5] / 2)


def test_without_a_geotransform_none_is_given(scratch):
    path = scratch / "plain.rle"
    ingrrle.write(path, drawing(10, 12))
    assert ingrrle.info(path).geotransform is None and ingrrle.info(path).matrix is None
    ingrrle.write(path, drawing(10, 12), geotransform=(0, 1, 0, 0, 0, 1))  # GDAL's "none"
    assert ingrrle.info(path).geotransform is None


BAD_GEOTRANSFORMS = {
    "five numbers": (0, 1, 0, 0, 0),
    "seven numbers": (0, 1, 0, 0, 0, -1, 0),
    "not numbers": ("a", 1, 0, 0, 0, -1),
    "not a sequence": 5,
    "infinite": (float("inf"), 1, 0, 0, 0, -1),
    "not a number": (0, float("nan"), 0, 0, 0, -1),
    "folds the image onto a line": (0, 1, 1, 0, 1, 1),
}


@pytest.mark.parametrize("geotransform", BAD_GEOTRANSFORMS.values(), ids=BAD_GEOTRANSFORMS.keys())
def test_unusable_geotransforms_are_refused_and_nothing_is_written(scratch, geotransform):
    with pytest.raises(ingrrle.FormatError, match="geotransform"):
        ingrrle.write(scratch / "bad.rle", drawing(4, 4), geotransform=geotransform)
    assert os.listdir(scratch) == []


def test_write_to_a_file_object(scratch):
    image = drawing(21, 300)
    out = io.BytesIO()
    ingrrle.write(out, image)
    assert out.getvalue()[:6] == bytes([0x08, 0x09, 0xFE, 0x01, 0x09, 0x00])
    out.seek(0)
    np.testing.assert_array_equal(ingrrle.read(out), image)


BAD_ARRAYS = {
    "1-D": np.zeros(5, dtype=bool),
    "3-D of 4 samples": np.zeros((2, 2, 4), dtype=np.uint8),
    "3-D of bool": np.zeros((2, 2, 3), dtype=bool),
    "4-D": np.zeros((2, 2, 3, 1), dtype=np.uint8),
    "no rows": np.zeros((0, 5), dtype=bool),
    "no columns": np.zeros((5, 0), dtype=bool),
    "no rows of grey": np.zeros((0, 5), dtype=np.uint8),
    "strings": np.array([["a", "b"]]),
}


@pytest.mark.parametrize("array", BAD_ARRAYS.values(), ids=BAD_ARRAYS.keys())
def test_unwritable_arrays_are_refused_and_nothing_is_written(scratch, array):
    with pytest.raises(ingrrle.FormatError):
        ingrrle.write(scratch / "bad.rle", array)
    assert os.listdir(scratch) == []


class Interrupted(Exception):
    pass


def test_a_failed_write_keeps_the_old_file_and_leaves_nothing(scratch):
    path = scratch / "keep.rle"
    old = drawing(300, 120, seed=1)
    ingrrle.write(path, old)
    before = path.read_bytes()

    def fails_half_way(first, last):
        if first >= 150:
            raise Interrupted("stopped at row %d" % first)
        return np.packbits(np.ones((last - first, 120), dtype=bool), axis=1)

    with pytest.raises(Interrupted, match="stopped at row"):
        _core.write_rows(path, 120, 300, fails_half_way)
    assert path.read_bytes() == before
    assert os.listdir(scratch) == ["keep.rle"]
    # The layer is none the worse: the next write goes through.
    ingrrle.write(path, ~old)
    np.testing.assert_array_equal(ingrrle.read(path), ~old)


def test_a_band_of_the_wrong_shape_stops_the_write(scratch):
    path = scratch / "shape.rle"
    with pytest.raises(ValueError, match="came out as"):
        _core.write_rows(path, 64, 10, lambda first, last: np.zeros((last - first, 3), dtype=np.uint8))
    assert os.listdir(scratch) == []


def test_file_system_failures_are_os_errors_with_errno(scratch):
    with pytest.raises(ingrrle.FileError) as caught:
        ingrrle.write(scratch / "no such folder" / "x.rle", drawing(4, 4))
    assert isinstance(caught.value, OSError) and isinstance(caught.value, ingrrle.Error)
    assert caught.value.errno == errno.ENOENT
    assert caught.value.code < 0 and caught.value.message
    assert "no such folder" in str(caught.value)
    (scratch / "folder.rle").mkdir()
    with pytest.raises(ingrrle.Error):
        ingrrle.write(scratch / "folder.rle", drawing(4, 4))
    assert os.listdir(scratch) == ["folder.rle"]  # nothing new beside it
    assert (scratch / "folder.rle").is_dir()
