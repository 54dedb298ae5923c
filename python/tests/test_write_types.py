"""write(type=, tile=, colours=): every type the layer writes, its bytes
decoded here as the format lays them out, so that what Python hands the
layer is checked whichever types the layer reads back; and the arrays a
type cannot hold refused before anything is written."""

from __future__ import annotations

import io
import struct

import numpy as np
import pytest

import ingrrle
from conftest import drawing


def header_length(data: bytes) -> int:
    return struct.unpack_from("<H", data, 2)[0] * 2 + 4


def unpack_packets(data: bytes, at: int, count: int):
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


def stored_rows(data_type: int, data: bytes, at: int, shape, dtype):
    """The rows a strip or tile holds, as an array of the type's dtype."""
    height, width = shape[:2]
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
            marker, words, line, offset = struct.unpack_from("<HHHH", data, at)
            assert (marker, line, offset) == (0x5900, y + 1, 0)
            end, at, values = at + 4 + 2 * words, at + 8, []
            while at < end:
                value, count = struct.unpack_from("<HH", data, at)
                values += [value] * count
                at += 4
            rows.append(np.array(values, np.uint8))
        else:
            size = int(np.prod(shape[1:])) * np.dtype(dtype).itemsize
            rows.append(np.frombuffer(data[at:at + size], np.dtype(dtype).newbyteorder("<")).reshape(shape[1:]))
            at += size
    return np.array(rows).astype(dtype), at


GREY = (np.arange(41 * 19).reshape(19, 41) * 13 % 253).astype(np.uint8)
GREY[:, 5:20] = 200
COLOUR = np.dstack([GREY, GREY[::-1], 255 - GREY])

ARRAYS = [
    (2, GREY, np.uint8),
    (10, GREY, np.uint8),
    (29, GREY, np.uint8),
    (3, (GREY.astype(np.int16) - 90) * 120, np.int16),
    (3, GREY, np.int16),  # uint8 fits int16
    (4, GREY.astype(np.int32) * -70001, np.int32),
    (4, GREY.astype(np.uint16) * 250, np.int32),
    (5, GREY.astype(np.float32) / 7, np.float32),
    (6, GREY / 3.0, np.float64),
    (28, COLOUR, np.uint8),
    (27, COLOUR, np.uint8),
]


@pytest.mark.parametrize("data_type, array, dtype", ARRAYS)
def test_each_type_stores_the_arrays_values(data_type, array, dtype):
    out = io.BytesIO()
    ingrrle.write(out, array, type=data_type, dpi=150, geotransform=(10, 2, 0, 90, 0, -2))
    data = out.getvalue()
    assert struct.unpack_from("<H", data, 4)[0] == data_type
    assert struct.unpack_from("<II", data, 184) == (41, 19)
    assert struct.unpack_from("<h", data, 192)[0] == -150
    assert struct.unpack_from("<16d", data, 56)[3] == 11.0, "x of the first pixel's centre"
    rows, end = stored_rows(data_type, data, header_length(data), array.shape, dtype)
    assert end == len(data)
    np.testing.assert_array_equal(rows, array.astype(dtype))


@pytest.mark.parametrize("data_type, array, dtype", ARRAYS)
def test_each_type_is_written_in_cropped_tiles(scratch, data_type, array, dtype):
    path = scratch / "tiled.cot"
    ingrrle.write(path, array, type=data_type, tile=16)
    data = path.read_bytes()
    assert struct.unpack_from("<H", data, 4)[0] == 65
    at = header_length(data)
    assert struct.unpack_from("<HI", data, at + 18) [0] == data_type
    assert struct.unpack_from("<I", data, at + 120)[0] == 16
    for index, (ty, tx) in enumerate((ty, tx) for ty in range(2) for tx in range(3)):
        start, _, used = struct.unpack_from("<III", data, at + 128 + 12 * index)
        tile = array[16 * ty:16 * ty + 16, 16 * tx:16 * tx + 16]
        rows, end = stored_rows(data_type, data, at + start, tile.shape, dtype)
        assert end == at + start + used
        np.testing.assert_array_equal(rows, tile.astype(dtype))


def test_a_colour_table_goes_into_the_header():
    out = io.BytesIO()
    ingrrle.write(out, GREY % 3, type=2, colours=[(255, 255, 255), (200, 0, 0), (0, 0, 90)])
    data = out.getvalue()
    assert header_length(data) == 1536
    assert struct.unpack_from("<HHI", data, 532) == (1, 0, 3)
    assert data[768:777] == bytes([255, 255, 255, 200, 0, 0, 0, 0, 90])
    assert data[1536:] == (GREY % 3).tobytes()


def test_type_24_and_tiled_type_9_read_back_as_drawn(scratch):
    image = drawing(130, 70)
    ingrrle.write(scratch / "tiled.rle", image, tile=32)
    np.testing.assert_array_equal(ingrrle.read(scratch / "tiled.rle"), image)
    out = io.BytesIO()
    ingrrle.write(out, image, type=24)
    data = out.getvalue()
    assert struct.unpack_from("<H", data, 4)[0] == 24
    assert len(data) > 1024


MASK = (GREY % 2).astype(np.uint8)
PALETTE = [(255, 255, 255), (200, 0, 0)]
# Without type= or threshold=, the type that holds the array as it is.
DEFAULTS = {
    "bool": (GREY > 100, None, 9),
    "uint8 of 0 and 1 alone": (MASK, None, 9),
    "float64 of 0 and 1 alone": (MASK.astype(np.float64), None, 9),
    "uint8 of 0 and 1 with a colour table": (MASK, PALETTE, 2),
    "uint8": (GREY, None, 2),
    "uint8 with a colour table": (GREY % 2 + (GREY > 250), PALETTE + [(0, 0, 9)], 2),
    "int8": (GREY.astype(np.int8), None, 3),
    "int16": ((GREY.astype(np.int16) - 90) * 120, None, 3),
    "uint16": (GREY.astype(np.uint16) * 250, None, 4),
    "int32": (GREY.astype(np.int32) * -70001, None, 4),
    "float16": (GREY.astype(np.float16) / 4, None, 5),
    "float32": (GREY.astype(np.float32) / 7, None, 5),
    "uint32": (GREY.astype(np.uint32) * 16000000, None, 6),
    "float64": (GREY / 3.0, None, 6),
    "uint8 colour": (COLOUR, None, 28),
}


@pytest.mark.parametrize("array, colours, data_type", DEFAULTS.values(), ids=DEFAULTS.keys())
def test_the_default_type_holds_the_array_as_it_is(scratch, array, colours, data_type):
    path = scratch / "default.cot"
    ingrrle.write(path, array, colours=colours)
    info = ingrrle.info(path)
    assert info.data_type == data_type
    back = ingrrle.read(path)
    if data_type == 9:
        np.testing.assert_array_equal(back, array == 1 if array.dtype != np.bool_ else array)
    else:
        assert back.dtype == np.dtype(info.dtype)
        np.testing.assert_array_equal(back, array)
        assert info.colour_table == (tuple(map(tuple, colours)) if colours else None)


DEFAULT_REFUSALS = {
    "int64": (GREY.astype(np.int64) * 3, "no data type holds grey samples of int64"),
    "uint64": (GREY.astype(np.uint64) * 3, "no data type holds grey samples of uint64"),
    "uint16 colour": (COLOUR.astype(np.uint16), r"colour is stored as uint8 \(type 28\)"),
    "float colour": (COLOUR / 2.0, "no data type holds colour samples of float64"),
    "four samples a pixel": (np.dstack([COLOUR, GREY]), r"\(height, width, 3\) for colour"),
    "bool colour": (COLOUR > 9, "a bool image is bitonal"),
    "complex": (GREY.astype(np.complex64), "bool or numeric"),
}


@pytest.mark.parametrize("array, message", DEFAULT_REFUSALS.values(), ids=DEFAULT_REFUSALS.keys())
def test_an_array_no_type_holds_is_refused_saying_why(scratch, array, message):
    path = scratch / "refused.cot"
    with pytest.raises(ingrrle.FormatError, match=message):
        ingrrle.write(path, array)
    assert not path.exists()


@pytest.mark.parametrize("options, data_type", [({"threshold": 100}, 9), ({"type": 9}, 9),
                                                 ({"type": 24, "threshold": 100}, 24)])
def test_a_threshold_or_a_bitonal_type_makes_grey_bitonal(scratch, options, data_type):
    path = scratch / "bits.cit"
    ingrrle.write(path, GREY, **options)
    assert ingrrle.info(path).data_type == data_type
    np.testing.assert_array_equal(ingrrle.read(path), GREY < options.get("threshold", 128))


def test_a_threshold_for_a_type_of_samples_is_refused(scratch):
    with pytest.raises(ingrrle.FormatError, match="a threshold makes a bitonal image; type 2"):
        ingrrle.write(scratch / "refused.cot", GREY, type=2, threshold=100)
    assert not (scratch / "refused.cot").exists()


@pytest.mark.parametrize("data_type, array, message", [
    (2, GREY.astype(np.uint16), "cannot hold uint16"),
    (3, GREY.astype(np.uint16), "cannot hold uint16"),
    (4, GREY.astype(np.float32), "cannot hold float32"),
    (5, GREY.astype(np.int32), "cannot hold int32"),
    (6, GREY.astype(np.int64), "cannot hold int64"),  # float64 rounds above 2**53
    (2, GREY > 9, "cannot hold bool"),
    (28, GREY, "shape (height, width, 3)"),
    (2, COLOUR, "shape (height, width)"),
    (7, GREY, "data type 7 is not written"),
    (1, GREY, "data type 1 is not written"),
])
def test_an_array_the_type_cannot_hold_is_refused(scratch, data_type, array, message):
    path = scratch / "refused.cot"
    with pytest.raises(ingrrle.FormatError, match=message.replace("(", r"\(").replace(")", r"\)")):
        ingrrle.write(path, array, type=data_type)
    assert not path.exists()


@pytest.mark.parametrize("options, message", [
    ({"tile": 8}, "tiles of 8 pixels"),
    ({"type": 28, "colours": [(1, 2, 3)]}, "holds no colour table"),
    ({"type": 2, "colours": [(1, 2)]}, "colour table"),
])
def test_options_the_file_cannot_hold_are_refused(scratch, options, message):
    array = COLOUR if options.get("type") == 28 else GREY
    path = scratch / "refused.cot"
    with pytest.raises(ingrrle.FormatError, match=message):
        ingrrle.write(path, array, **options)
    assert not path.exists()


@pytest.mark.parametrize("options", [{"type": 24}, {"type": 24, "tile": 32}, {"tile": 16}, {"type": 9}])
def test_bitonal_types_read_back_as_drawn(scratch, options):
    image = drawing(130, 70)
    path = scratch / "bits.cit"
    ingrrle.write(path, image, dpi=300, geotransform=(0, 1, 0, 70, 0, -1), **options)
    np.testing.assert_array_equal(ingrrle.read(path), image)
    info = ingrrle.info(path)
    assert info.dpi == 300
    assert info.geotransform == pytest.approx((0, 1, 0, 70, 0, -1))
