"""Files the layer must refuse: each raises ingrrle.Error of the right kind
with a message that says what is wrong, and the library goes on working."""

from __future__ import annotations

import errno
import io

import numpy as np
import pytest

import ingrrle
from conftest import drawing, read_pbm, sample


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


def _of_a_type_not_read(folder):
    """The sample with data type 7 (complex), which the layer does not read."""
    data = bytearray(sample("frmt09.cot").read_bytes())
    data[4] = 7
    path = folder / "complex.cot"
    path.write_bytes(bytes(data))
    return path


def test_a_file_of_a_type_not_read_is_refused_saying_what_it_is(scratch, good):
    path = _of_a_type_not_read(scratch)
    for call in (ingrrle.read, ingrrle.info, ingrrle.open):
        with pytest.raises(ingrrle.FormatError) as caught:
            call(path)
        assert isinstance(caught.value, ValueError)
        assert "data type 7" in caught.value.message, caught.value.message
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


def test_a_folder_is_refused_as_the_file_systems_failure(scratch, good):
    calls = {
        "read": ingrrle.read,
        "info": ingrrle.info,
        "open": lambda path: ingrrle.open(path).close(),
        "convert": lambda path: ingrrle.convert(path, scratch / "out.png"),
    }
    for name, call in calls.items():
        with pytest.raises(ingrrle.FileError) as caught:
            call(scratch)
        assert caught.value.errno == errno.EISDIR, name
        assert "is a folder" in caught.value.message, (name, caught.value.message)
    assert not (scratch / "out.png").exists()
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


# ---- damaged files, case by case ---------------------------------------------


def _set(data: bytes, offset: int, value: bytes) -> bytes:
    return data[:offset] + value + data[offset + len(value) :]


def _words(*values: int) -> bytes:
    return b"".join(v.to_bytes(2, "little") for v in values)


SAMPLE_HEADER = 10752  # bytes before the sample's first line header

# name: (file the damage starts from, how it is damaged)
DAMAGES = {
    "empty": ("written", lambda d: b""),
    "two bytes": ("written", lambda d: d[:2]),
    "header length past the end": ("written", lambda d: _set(d, 2, _words(0xFFFE))),
    "header length odd": ("written", lambda d: _set(d, 2, _words(0x0101))),
    "width zero": ("written", lambda d: _set(d, 184, bytes(4))),
    "height zero": ("written", lambda d: _set(d, 188, bytes(4))),
    "width all ones": ("written", lambda d: _set(d, 184, b"\xff" * 4)),
    "height all ones": ("written", lambda d: _set(d, 188, b"\xff" * 4)),
    "runs all 0xff": ("written", lambda d: d[:1024] + b"\xff" * (len(d) - 1024)),
    "runs all zero": ("written", lambda d: d[:1024] + bytes(len(d) - 1024)),
    "runs replaced by text": ("written", lambda d: d[:1024] + b"not a run " * 50),
    "data type 65 with no tile directory": ("written", lambda d: _set(d, 4, _words(65))[:1030]),
    "data type 65 over run data": ("written", lambda d: _set(d, 4, _words(65))),
    "line header marker broken": ("sample", lambda d: _set(d, SAMPLE_HEADER, _words(0x1234))),
    "line header word count zero": ("sample", lambda d: _set(d, SAMPLE_HEADER + 2, _words(0))),
    "line header word count huge": ("sample", lambda d: _set(d, SAMPLE_HEADER + 2, _words(0xFFFF))),
    "line number out of order": ("sample", lambda d: _set(d, SAMPLE_HEADER + 4, _words(77))),
    "sample cut inside a line": ("sample", lambda d: d[: SAMPLE_HEADER + 61]),
    "tiled sample cut in its directory": ("tiled", lambda d: d[: 10752 + 40]),
    "tiled sample, directory zeroed": ("tiled", lambda d: _set(d, 10752, bytes(200))),
}


def _every_reading(path):
    """Each way the package reads a file; what each gives back."""
    yield "info", lambda: ingrrle.info(path).shape
    yield "read", lambda: ingrrle.read(path).shape
    yield "read packed", lambda: ingrrle.read(path, packed=True).shape
    yield "file object", lambda: ingrrle.read(io.BytesIO(path.read_bytes())).shape

    def open_file():
        with open(path, "rb") as f:
            return (ingrrle.info(f).shape, ingrrle.read(f).shape)

    yield "open file", open_file

    def bands():
        with ingrrle.open(path) as reader:
            rows = sum(len(band) for band in reader.bands(7))
            reader.rewind()
            return (rows, sum(1 for _ in reader))

    yield "bands", bands

    def pillow():
        from PIL import Image

        import ingrrle.pillow  # noqa: F401 - registers the format

        with Image.open(path) as image:
            image.load()
            return (image.height, image.width)

    yield "pillow", pillow


@pytest.mark.parametrize("name", DAMAGES.keys())
def test_a_damaged_file_is_an_error_or_an_image_never_a_crash(scratch, good, name):
    origin, damage = DAMAGES[name]
    base = {"written": good[0], "sample": None, "tiled": None}[origin]
    if base is None:
        base = sample("frmt09.cot" if origin == "sample" else "frmt09t.cot")
    path = scratch / "damaged.rle"
    path.write_bytes(damage(base.read_bytes()))
    outcomes = {}
    for how, call in _every_reading(path):
        try:
            outcomes[how] = call()
        except ingrrle.Error as failure:
            assert failure.message and failure.code < 0, how
            assert str(path) in str(failure) or how in ("file object", "pillow"), (how, str(failure))
            outcomes[how] = "error"
        except Exception as failure:  # Pillow's own word for a file no plugin takes
            assert how == "pillow" and type(failure).__name__ == "UnidentifiedImageError", (how, repr(failure))
            outcomes[how] = "error"
    # A file that reads at all reads the same every way.
    images = {how: shape for how, shape in outcomes.items() if shape != "error" and how != "bands"}
    if "read" in images:
        assert images["read"] == images["info"], outcomes
        assert outcomes["file object"] == images["read"], outcomes
        assert outcomes["pillow"] == images["read"], outcomes
    _still_works(good)


def test_a_reader_that_met_damage_fails_the_same_way_again(scratch, good):
    # The rows before the damage come out right, the read that meets it
    # fails, and the reader neither crashes nor makes up rows afterwards.
    path, image = good
    data = path.read_bytes()
    damaged = scratch / "half.rle"
    damaged.write_bytes(data[: 1024 + (len(data) - 1024) // 2])
    with ingrrle.open(damaged) as reader:
        for attempt in range(3):
            rows = []
            with pytest.raises(ingrrle.FormatError):
                for band in reader.bands(3):
                    rows.append(band)
            assert rows, attempt
            np.testing.assert_array_equal(np.concatenate(rows), image[: sum(len(b) for b in rows)])
            with pytest.raises(ingrrle.Error):
                reader.read(1)
            reader.rewind()
    _still_works(good)


def _open_descriptors():
    import os

    return len(os.listdir("/proc/self/fd"))


def test_failures_leave_no_file_open(scratch, good):
    if not __import__("os").path.isdir("/proc/self/fd"):
        pytest.skip("no /proc/self/fd to count open files")
    cut = _truncated(scratch, good, -7)
    not_read = _of_a_type_not_read(scratch)
    failures = [
        lambda: ingrrle.read(cut),
        lambda: ingrrle.info(scratch),
        lambda: ingrrle.read(scratch / "absent.rle"),
        lambda: ingrrle.read(not_read),
        lambda: ingrrle.write(scratch / "no folder" / "x.rle", good[1]),
        lambda: ingrrle.write(scratch, good[1]),
        lambda: list(ingrrle.open(cut).bands(4)),
    ]
    _still_works(good)
    before = _open_descriptors()
    for _ in range(20):
        for call in failures:
            with pytest.raises(ingrrle.Error):
                call()
    import gc

    gc.collect()  # readers left to the collector, as the last case leaves one
    assert _open_descriptors() == before
    _still_works(good)


# ---- tiled files broken in their tiles ----------------------------------------

TILED_HEADER = 10752  # the tiled sample's header; its tile directory follows


def _tile_data_at(data: bytes, tile: int) -> int:
    item = TILED_HEADER + 128 + 12 * tile
    return TILED_HEADER + int.from_bytes(data[item : item + 4], "little")


def test_a_tile_broken_in_the_second_row_of_tiles(scratch, good):
    """The first run of tile 2 (column 0, row 1) one pixel longer: its line
    passes the tile's width. Reads of the whole image fail naming the tile;
    a reader gives the 128 rows of the first row of tiles and then fails."""
    data = sample("frmt09t.cot").read_bytes()
    at = _tile_data_at(data, 2)
    path = scratch / "tile2.cot"
    path.write_bytes(_set(data, at, _words(int.from_bytes(data[at : at + 2], "little") + 1)))
    for call in (ingrrle.read, lambda p: ingrrle.read(p, packed=True)):
        with pytest.raises(ingrrle.FormatError) as caught:
            call(path)
        assert "tile 2 (column 0, row 1" in caught.value.message, caught.value.message
        assert str(path) in str(caught.value)
    expected = read_pbm(sample("frmt09.expected.pbm"))
    with ingrrle.open(path) as reader:
        np.testing.assert_array_equal(reader.read(128), expected[:128])
        with pytest.raises(ingrrle.FormatError) as caught:
            reader.read(7)
        assert "past its width" in caught.value.message, caught.value.message
    _still_works(good)


def test_a_tiled_directory_with_tile_size_zero(scratch, good):
    data = sample("frmt09t.cot").read_bytes()
    path = scratch / "size0.cot"
    path.write_bytes(_set(data, TILED_HEADER + 120, bytes(4)))
    for call in (ingrrle.info, ingrrle.read, ingrrle.open):
        with pytest.raises(ingrrle.FormatError) as caught:
            call(path)
        assert "tile size 0" in caught.value.message, caught.value.message
    _still_works(good)
