"""Files the layer must refuse: each raises ingrrle.Error of the right kind
with a message that says what is wrong, and the library goes on working."""

from __future__ import annotations

import errno
import io

import numpy as np
import pytest

import ingrrle
from conftest import drawing, sample


@pytest.fixture
def good(scratch):
    image = drawing(50, 70)
    path = scratch / "good.rle"
    ingrrle.write(path, image)
    return path, image


def _still_works(good):
    path, image = good
    np.testing.assert_array_equal(ingrrle.read(path), image)


def _truncated(scratch, good, keep):
    data = good[0].read_bytes()
    path = scratch / f"cut{keep}.rle"
    path.write_bytes(data[: keep if keep >= 0 else len(data) + keep])
    return path


def test_type_24_file_is_refused_saying_what_it_is(good):
    path = sample("frmt24.cit")
    for call in (ingrrle.read, ingrrle.info, ingrrle.open):
        with pytest.raises(ingrrle.FormatError) as caught:
            call(path)
        assert isinstance(caught.value, ValueError)
        assert "24" in caught.value.message, caught.value.message
        assert str(path) in str(caught.value)
    _still_works(good)


@pytest.mark.parametrize("keep", [0, 100, 535, 1030, -7, -1])
def test_truncated_files_are_refused(scratch, good, keep):
    path = _truncated(scratch, good, keep)
    with pytest.raises(ingrrle.FormatError) as caught:
        ingrrle.read(path)
    assert caught.value.code < 0 and caught.value.message
    assert str(path) in str(caught.value)
    _still_works(good)


def test_streamed_read_of_a_truncated_file_fails_on_the_missing_rows(scratch, good):
    path = _truncated(scratch, good, -7)
    # The layer may see the short file when it opens it or only when the
    # rows run out; either way no band past the damage comes back.
    seen = 0
    with pytest.raises(ingrrle.FormatError):
        with ingrrle.open(path) as reader:
            for band in reader.bands(5):
                seen += len(band)
    assert seen < 50
    _still_works(good)


def test_a_folder_is_refused(scratch, good):
    for call in (ingrrle.read, ingrrle.info):
        with pytest.raises(ingrrle.Error) as caught:
            call(scratch)
        assert "folder" in caught.value.message or "directory" in caught.value.message.lower(), caught.value.message
    _still_works(good)


def test_a_missing_file_is_an_os_error_with_errno(scratch, good):
    with pytest.raises(ingrrle.FileError) as caught:
        ingrrle.read(scratch / "absent.rle")
    assert isinstance(caught.value, OSError)
    assert caught.value.errno == errno.ENOENT
    assert "absent.rle" in str(caught.value)
    with pytest.raises(FileNotFoundError.__mro__[1]):  # plain OSError catches it
        ingrrle.info(scratch / "absent.rle")
    _still_works(good)


def test_a_path_with_a_nul_is_refused(good):
    with pytest.raises(ingrrle.FormatError, match="NUL"):
        ingrrle.read("bad\0name.rle")
    _still_works(good)


def test_damaged_files_never_crash_the_interpreter(scratch, good):
    # Every byte of a small file overwritten in turn, and random bursts: each
    # read either succeeds with the file's own shape or raises ingrrle.Error.
    data = bytearray(good[0].read_bytes())
    rng = np.random.default_rng(5)
    path = scratch / "damaged.rle"
    positions = list(range(0, 1100, 3)) + list(rng.integers(1024, len(data), 300))
    for position in positions:
        damaged = bytearray(data)
        damaged[position : position + 2] = rng.integers(0, 256, 2, dtype=np.uint8).tobytes()
        path.write_bytes(bytes(damaged))
        try:
            header = ingrrle.info(path)
            image = ingrrle.read(path)
        except ingrrle.Error:
            continue
        assert image.shape == header.shape
    _still_works(good)


@pytest.mark.parametrize("width, height", [(2**31 - 9, 300), (2**30, 100), (70000, 50)])
def test_a_header_claiming_more_pixels_than_the_file_holds(scratch, good, width, height):
    # Far more than memory holds, or simply more than the run data: either
    # way the package's error, never numpy's MemoryError or a crash.
    data = bytearray(good[0].read_bytes())
    data[184:188] = width.to_bytes(4, "little")
    data[188:192] = height.to_bytes(4, "little")
    path = scratch / "claims.rle"
    path.write_bytes(bytes(data))
    for packed in (False, True):
        with pytest.raises(ingrrle.Error) as caught:
            ingrrle.read(path, packed=packed)
        assert caught.value.message and str(path) in str(caught.value)
    _still_works(good)


class FailingFile(io.BytesIO):
    """A file object whose reads fail once `budget` bytes are gone."""

    def __init__(self, data: bytes, budget: int) -> None:
        super().__init__(data)
        self.budget = budget

    def readinto(self, buffer) -> int:
        if self.tell() >= self.budget:
            raise OSError("the device went away")
        return super().readinto(buffer[: max(0, self.budget - self.tell())] if len(buffer) else buffer)


@pytest.mark.parametrize("budget", [0, 600, 1100])
def test_a_file_object_that_fails_raises_its_own_error(good, budget):
    data = good[0].read_bytes()
    with pytest.raises(OSError, match="went away"):
        ingrrle.read(FailingFile(data, budget))
    _still_works(good)
