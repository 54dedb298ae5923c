"""The Pillow plugin: mode "1" images with Pillow's colours (0 black, 255
white) both ways."""

from __future__ import annotations

import io

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import ingrrle
import ingrrle.pillow  # noqa: F401 - registers the format
from conftest import drawing, read_pbm, sample


def test_open_gives_mode_1_with_black_as_0():
    expected = read_pbm(sample("frmt09.expected.pbm"))
    with Image.open(sample("frmt09.cot")) as image:
        assert image.format == "INGRRLE"
        assert image.mode == "1"
        assert image.size == (189, 135)
        pixels = np.asarray(image.convert("L"))
    np.testing.assert_array_equal(pixels == 0, expected)
    np.testing.assert_array_equal(pixels == 255, ~expected)


def test_known_pixels_come_out_in_pillows_colours(scratch):
    image = np.zeros((9, 20), dtype=bool)
    image[2, 3] = image[8, 19] = image[0, 0] = True
    path = scratch / "dots.rle"
    ingrrle.write(path, image)
    with Image.open(path) as opened:
        assert opened.getpixel((3, 2)) == 0  # black
        assert opened.getpixel((19, 8)) == 0
        assert opened.getpixel((0, 0)) == 0
        assert opened.getpixel((4, 2)) == 255  # white
        assert opened.getpixel((0, 8)) == 255


def test_save_of_a_mode_1_image_stores_black_as_foreground(scratch):
    picture = Image.new("1", (67, 30), 255)
    for xy in [(0, 0), (66, 29), (8, 3), (9, 3), (40, 17)]:
        picture.putpixel(xy, 0)
    path = scratch / "saved.rle"
    picture.save(path)
    black = ingrrle.read(path)
    assert black.shape == (30, 67)
    assert black.sum() == 5
    assert black[0, 0] and black[29, 66] and black[3, 8] and black[3, 9] and black[17, 40]
    with Image.open(path) as reopened:
        assert list(reopened.getdata()) == list(picture.getdata())


def test_save_of_greyscale_uses_the_threshold(scratch):
    grey = np.array([[0, 100, 127, 128, 200, 255]], dtype=np.uint8)
    path = scratch / "grey.rle"
    Image.fromarray(grey, "L").save(path)
    np.testing.assert_array_equal(ingrrle.read(path)[0], grey[0] < 128)
    Image.fromarray(grey, "L").save(path, threshold=201)
    np.testing.assert_array_equal(ingrrle.read(path)[0], grey[0] < 201)


def test_large_image_round_trip_through_pillow_and_dpi(scratch):
    image = drawing(600, 1001)
    source = scratch / "in.cot"
    ingrrle.write(source, image, dpi=300)
    with Image.open(source) as opened:
        assert opened.info["dpi"] == pytest.approx((300, 300))
        opened.save(scratch / "out.cot")
    np.testing.assert_array_equal(ingrrle.read(scratch / "out.cot"), image)
    assert ingrrle.info(scratch / "out.cot").dpi == pytest.approx(300)


def test_open_and_save_through_file_objects(scratch):
    picture = Image.new("1", (12, 5), 255)
    picture.putpixel((11, 4), 0)
    buffer = io.BytesIO()
    picture.save(buffer, format="INGRRLE")
    buffer.seek(0)
    with Image.open(buffer) as reopened:
        assert reopened.size == (12, 5)
        assert reopened.getpixel((11, 4)) == 0 and reopened.getpixel((0, 0)) == 255


def test_a_group4_file_opens_as_its_type_9_twin():
    with Image.open(sample("frmt24.cit")) as group4, Image.open(sample("frmt09.cot")) as twin:
        assert group4.format == "INGRRLE" and group4.mode == "1"
        assert group4.tobytes() == twin.tobytes()
    expected = read_pbm(sample("frmt09.expected.pbm"))
    with Image.open(sample("frmt24.cit")) as group4:
        assert (np.asarray(group4) == 0).tolist() == expected.tolist()


def test_other_files_are_not_claimed(scratch):
    # An Intergraph file of a data type not read: Pillow's own error, with the reason.
    complex_type = bytearray(sample("frmt09.cot").read_bytes())
    complex_type[4] = 7
    (scratch / "complex.cot").write_bytes(bytes(complex_type))
    with pytest.raises(UnidentifiedImageError, match=r"Intergraph raster of data type 7 \(complex\), which is not read"):
        Image.open(scratch / "complex.cot")
    png = scratch / "plain.png"
    Image.new("1", (4, 4), 0).save(png)
    with Image.open(png) as opened:
        assert opened.format == "PNG"


def test_a_damaged_file_raises_the_packages_error(scratch):
    path = scratch / "cut.rle"
    ingrrle.write(path, drawing(40, 40))
    path.write_bytes(path.read_bytes()[:-9])
    with Image.open(path) as opened:
        with pytest.raises(ingrrle.Error):
            opened.load()
