"""ingrrle.convert: the program's conversion, through the converter's
library: the same images, the same refusals with the same messages, and
nothing left behind by a failure."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path
from typing import List, Optional

import numpy as np
import pytest
from PIL import Image

import ingrrle
from ingrrle import _convert
from conftest import drawing, read_pbm, sample

TOOL = os.environ.get("INGRRLE_TOOL")


def program(*arguments: str, cwd: Path) -> subprocess.CompletedProcess:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    return subprocess.run([TOOL, *arguments], cwd=cwd, capture_output=True, text=True, timeout=60)


def image_of(path: Path) -> np.ndarray:
    """A written image as bool, True for black, whatever its format."""
    if path.suffix == ".pbm":
        return read_pbm(path)
    with Image.open(path) as image:
        return ~np.asarray(image.convert("1"), dtype=bool)


def listing(folder: Path) -> List[str]:
    return sorted(p.name for p in folder.iterdir())


@pytest.fixture
def files(scratch: Path) -> Path:
    """A type-9 drawing, a PBM and a grey PNG to encode, and broken files."""
    ingrrle.write(scratch / "drawing.rle", drawing(301, 517), dpi=200)
    grey = (np.arange(64 * 90, dtype=np.uint32).reshape(64, 90) % 256).astype(np.uint8)
    Image.fromarray(grey, "L").save(scratch / "grey.png")
    cut = (scratch / "drawing.rle").read_bytes()[:700]
    (scratch / "cut.rle").write_bytes(cut)
    (scratch / "empty.png").write_bytes(b"")
    (scratch / "folder").mkdir()
    ingrrle.convert(scratch / "drawing.rle", scratch / "drawing.pbm")
    return scratch


@pytest.mark.parametrize("extension", ["png", "tif", "tiff", "pbm"])
def test_decoding_gives_the_programs_image(files: Path, extension: str) -> None:
    ours, theirs = files / f"ours.{extension}", files / f"theirs.{extension}"
    ingrrle.convert(files / "drawing.rle", ours)
    assert program("decode", "drawing.rle", theirs.name, cwd=files).returncode == 0
    assert np.array_equal(image_of(ours), image_of(theirs))
    assert np.array_equal(image_of(ours), ingrrle.read(files / "drawing.rle"))


@pytest.mark.parametrize("extension", ["png", "tif", "pbm", "pdf"])
def test_the_group4_sample_converts_as_the_program_converts_it(
    scratch: Path, monkeypatch: pytest.MonkeyPatch, extension: str
) -> None:
    # Its own Group 4 data copied into TIFF and PDF, decoded into the rest;
    # both PDFs made at the same time.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    ours, theirs = scratch / f"ours.{extension}", scratch / f"theirs.{extension}"
    ingrrle.convert(sample("frmt24.cit"), ours)
    assert program("decode", str(sample("frmt24.cit")), theirs.name, cwd=scratch).returncode == 0
    assert ours.read_bytes() == theirs.read_bytes()
    if extension == "pdf":
        assert b"/CCITTFaxDecode" in ours.read_bytes()
    else:
        assert np.array_equal(image_of(ours), read_pbm(sample("frmt09.expected.pbm")))


@pytest.mark.parametrize("extension", ["png", "tif", "pbm", "pdf"])
@pytest.mark.parametrize("invert", [False, True])
def test_decoding_gives_the_programs_bytes(
    scratch: Path, monkeypatch: pytest.MonkeyPatch, extension: str, invert: bool
) -> None:
    # Large enough for several deflate blocks and TIFF strips, so that the
    # way the work is split shows in the bytes if it differs.
    ingrrle.write(scratch / "big.rle", drawing(1500, 2400), dpi=300)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")  # the PDF's date
    ours, theirs = scratch / f"ours.{extension}", scratch / f"theirs.{extension}"
    ingrrle.convert(scratch / "big.rle", ours, invert=invert)
    flags = ["--invert"] if invert else []
    for jobs in ("1", "7"):
        assert program("decode", "-j", jobs, *flags, "big.rle", theirs.name, cwd=scratch).returncode == 0
        assert ours.read_bytes() == theirs.read_bytes(), f"-j {jobs}"
    expected = ingrrle.read(scratch / "big.rle")
    if extension != "pdf":
        assert np.array_equal(image_of(ours), ~expected if invert else expected)


def test_encoding_with_invert_gives_the_programs_bytes(files: Path) -> None:
    ingrrle.convert(files / "grey.png", files / "ours.rle", invert=True)
    assert program("encode", "--invert", "grey.png", "theirs.rle", cwd=files).returncode == 0
    assert (files / "ours.rle").read_bytes() == (files / "theirs.rle").read_bytes()
    ingrrle.convert(files / "grey.png", files / "plain.rle")
    assert np.array_equal(ingrrle.read(files / "ours.rle"), ~ingrrle.read(files / "plain.rle"))


def test_decoding_to_pdf_gives_a_page_the_images_size(files: Path) -> None:
    ingrrle.convert(files / "drawing.rle", files / "ours.pdf", dpi=100)
    data = (files / "ours.pdf").read_bytes()
    assert data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF")
    # 517 x 301 pixels at 100 dpi: 372.24 x 216.72 points.
    assert b"372.24 216.72" in data


@pytest.mark.parametrize(
    "source, threshold",
    [("drawing.pbm", 128), ("grey.png", 128), ("grey.png", 40), ("grey.png", 256)],
)
def test_encoding_gives_the_programs_file(files: Path, source: str, threshold: int) -> None:
    ingrrle.convert(files / source, files / "ours.rle", threshold=threshold)
    assert program("encode", "--threshold", str(threshold), source, "theirs.rle", cwd=files).returncode == 0
    assert np.array_equal(ingrrle.read(files / "ours.rle"), ingrrle.read(files / "theirs.rle"))


def test_format_overrides_the_outputs_name(files: Path) -> None:
    ingrrle.convert(files / "drawing.rle", files / "drawing.out", format="pbm")
    assert np.array_equal(read_pbm(files / "drawing.out"), ingrrle.read(files / "drawing.rle"))
    ingrrle.convert(files / "drawing.pbm", files / "again.data", format="rle")
    assert np.array_equal(ingrrle.read(files / "again.data"), ingrrle.read(files / "drawing.rle"))


def test_resolution_travels_through_png_and_can_be_set(files: Path) -> None:
    ingrrle.convert(files / "drawing.rle", files / "drawing.png")
    ingrrle.convert(files / "drawing.png", files / "kept.rle")
    assert ingrrle.info(files / "kept.rle").dpi == 200
    ingrrle.convert(files / "drawing.png", files / "set.rle", dpi=600)
    assert ingrrle.info(files / "set.rle").dpi == 600
    ingrrle.convert(files / "drawing.pbm", files / "none.rle")
    assert ingrrle.info(files / "none.rle").dpi is None


def test_georeferencing_travels_through_tiff(files: Path) -> None:
    geotransform = (32512345.25, 0.1, 0.0, 5712345.75, 0.0, -0.1)
    ingrrle.write(files / "geo.rle", drawing(30, 40), geotransform=geotransform)
    ingrrle.convert(files / "geo.rle", files / "geo.tif")
    ingrrle.convert(files / "geo.tif", files / "back.rle")
    assert ingrrle.info(files / "back.rle").geotransform == pytest.approx(geotransform, rel=1e-14)


# (input, output, program's command, the exception expected)
FAILURES = [
    ("missing.rle", "out.png", "decode", ingrrle.FileError),
    ("folder", "out.rle", "encode", ingrrle.FileError),
    ("drawing.pbm", "out.png", "decode", ingrrle.FormatError),
    ("cut.rle", "out.rle", "encode", ingrrle.FormatError),  # an Intergraph input read, and found damaged
    ("cut.rle", "out.png", "decode", ingrrle.FormatError),
    ("empty.png", "out.rle", "encode", ingrrle.FormatError),
    ("drawing.rle", "nowhere/out.png", "decode", ingrrle.FileError),
    ("drawing.pbm", "nowhere/out.rle", "encode", ingrrle.FileError),
]


@pytest.mark.parametrize("source, target, command, expected", FAILURES)
def test_a_failure_says_what_the_program_says_and_leaves_nothing(
    files: Path, source: str, target: str, command: str, expected: type
) -> None:
    before = listing(files)
    old = os.getcwd()
    os.chdir(files)  # relative names, so that the messages read as the program's
    try:
        with pytest.raises(expected) as failure:
            ingrrle.convert(source, target)
    finally:
        os.chdir(old)
    assert listing(files) == before
    assert isinstance(failure.value, ingrrle.Error)
    assert isinstance(failure.value, OSError if expected is ingrrle.FileError else ValueError)
    ran = program(command, source, target, cwd=files)
    assert ran.returncode == 1
    assert str(failure.value) == ran.stderr.rstrip("\n")
    assert failure.value.path == source


def test_a_failed_conversion_keeps_the_old_output(files: Path) -> None:
    old = b"an old output, kept"
    (files / "kept.png").write_bytes(old)
    with pytest.raises(ingrrle.FormatError):
        ingrrle.convert(files / "cut.rle", files / "kept.png")
    assert (files / "kept.png").read_bytes() == old
    assert not [name for name in listing(files) if name.startswith(".")]


@pytest.mark.parametrize("link", [False, True])
def test_the_output_may_not_be_the_input(files: Path, link: bool) -> None:
    source = files / "drawing.image"  # a PBM, under a name encode may write to
    source.write_bytes((files / "drawing.pbm").read_bytes())
    target = source
    if link:
        target = files / "other.rle"
        os.link(source, target)
    before = listing(files)
    with pytest.raises(ingrrle.FileError) as failure:
        ingrrle.convert(source, target, format="rle")
    assert "is the input" in str(failure.value)
    assert ("under another name" in str(failure.value)) == link
    assert str(failure.value).startswith(f"{source}: ")
    assert source.read_bytes() == (files / "drawing.pbm").read_bytes()
    assert listing(files) == before


# (keyword arguments, what the message says)
REFUSED_ARGUMENTS = [
    ({"dst": "out.gif"}, "encode writes Intergraph files only"),
    ({"format": "gif"}, "format must be"),
    ({"threshold": 257}, "threshold must be"),
    ({"threshold": -1}, "threshold must be"),
    ({"dpi": 0}, "dpi must be"),
    ({"dpi": float("nan")}, "dpi must be"),
    ({"dst": "out.rle", "dpi": 40000}, "dpi must be a number from 1 to 32767 to encode"),
    ({"compression": "lzw"}, "compression must be none, deflate, group4 or None"),
    ({"compression": "none"}, "--compression none: PNG codes bitonal images as deflate and samples as deflate"),
    ({"dst": "out.tif", "compression": "deflate"}, "TIFF codes bitonal images as group4 or none only"),
    ({"dst": "out.rle", "compression": "none"}, "a compression is decode's"),
]


@pytest.mark.parametrize("arguments, said", REFUSED_ARGUMENTS)
def test_arguments_the_program_refuses_are_value_errors(files: Path, arguments: dict, said: str) -> None:
    call = {"src": files / "drawing.rle", "dst": files / "out.png", **arguments}
    call["dst"] = files / call["dst"]
    before = listing(files)
    with pytest.raises(ingrrle.FormatError, match=said):
        ingrrle.convert(**call)
    assert listing(files) == before


# (sample, compression, libtiff's Compression of the TIFF written)
CODED_TIFFS = [
    ("frmt24.cit", None, 4),
    ("frmt24.cit", "none", 1),
    ("frmt24.cit", "group4", 4),
    ("frmt02.cot", "none", 1),
    ("frmt02.cot", "deflate", 8),
    ("frmt28.cot", "none", 1),
    ("8bit_pal.cot", "none", 1),
]


@pytest.mark.parametrize("name, compression, code", CODED_TIFFS)
def test_compression_gives_the_programs_tiff(scratch: Path, name: str, compression: Optional[str], code: int) -> None:
    ours, theirs = scratch / "ours.tif", scratch / "theirs.tif"
    ingrrle.convert(sample(name), ours, compression=compression)
    flags = ["--compression", compression] if compression else []
    assert program("decode", *flags, str(sample(name)), theirs.name, cwd=scratch).returncode == 0
    assert ours.read_bytes() == theirs.read_bytes()
    with Image.open(ours) as image:
        assert image.tag_v2[259] == code  # Compression
        pixels = np.asarray(image)
    assert np.array_equal(pixels, ingrrle.read(sample(name)) if name != "frmt24.cit" else ~ingrrle.read(sample(name)))


# ---- The formats and limits, as the converter's library lists them ----------


def test_every_name_of_a_written_format_decodes_into_it(files: Path) -> None:
    written = [f for f in _convert.formats() if f.written]
    assert written and all(f.name for f in written)
    for found in written:
        for name in found.names:
            out = files / f"by-name.{name}.out"
            ingrrle.convert(files / "drawing.rle", out, format=name)
            assert program("decode", "--format", name, "-o", "dir", "drawing.rle", cwd=files).returncode == 0
            theirs = files / "dir" / f"drawing.{name}"
            if not found.pages:  # (a PDF's bytes hold its date)
                assert out.read_bytes() == theirs.read_bytes(), name


def test_names_of_formats_never_written_are_refused(files: Path) -> None:
    # (Every format read is written now: the names of none are left.)
    unwritten = [name for f in _convert.formats() if not f.written and not f.intergraph for name in f.names]
    for name in unwritten + ["gif", "", "PNG"]:
        with pytest.raises(ingrrle.FormatError, match="format must be"):
            ingrrle.convert(files / "drawing.rle", files / "out.png", format=name)
        assert program("decode", "--format", name, "-o", "dir", "drawing.rle", cwd=files).returncode == 2, name


def test_the_encoding_format_is_the_type_9_one(files: Path) -> None:
    (intergraph,) = [f for f in _convert.formats() if f.intergraph]
    assert _convert.encode_format() == intergraph.name
    ingrrle.convert(files / "drawing.pbm", files / "encoded.data", format=intergraph.name)
    assert np.array_equal(ingrrle.read(files / "encoded.data"), ingrrle.read(files / "drawing.rle"))


def test_each_formats_properties_are_what_the_program_does(files: Path) -> None:
    geotransform = (1000.0, 0.5, 0.0, 2000.0, 0.0, -0.5)
    ingrrle.write(files / "geo.rle", drawing(30, 40), geotransform=geotransform)
    for found in (f for f in _convert.formats() if f.written):
        world = program("decode", "--world-file", "geo.rle", f"geo.{found.name}", cwd=files)
        assert (world.returncode == 0) == found.world_file, (found.name, world.stderr)
        assert (files / "geo.wld").exists() == found.world_file, found.name
        (files / "geo.wld").unlink(missing_ok=True)
        sheets = program("decode", "drawing.rle", "geo.rle", f"set.{found.name}", cwd=files)
        assert (sheets.returncode == 0) == found.pages, (found.name, sheets.stderr)


def test_limits_are_the_programs(files: Path) -> None:
    limit = _convert.limits()
    assert limit.threshold_default == 128 and limit.encode_dpi_highest == ingrrle._native.IHL_MAX_STORED_DPI
    highest = {
        "--dpi": int(limit.decode_dpi_highest),
        "--preview": limit.preview_side_highest,
    }
    for option, most in highest.items():
        assert program("decode", option, str(most), "drawing.rle", "at-most.png", cwd=files).returncode == 0
        refused = program("decode", option, str(most + 1), "drawing.rle", "past.png", cwd=files)
        assert refused.returncode == 2 and f"from 1 to {most}" in refused.stderr, option
    ingrrle.convert(files / "drawing.rle", files / "ours.png", dpi=limit.decode_dpi_highest)
    with pytest.raises(ingrrle.FormatError, match=f"from 1 to {int(limit.decode_dpi_highest)}"):
        ingrrle.convert(files / "drawing.rle", files / "ours.png", dpi=limit.decode_dpi_highest + 1)
    with pytest.raises(ingrrle.FormatError, match=f"from 1 to {limit.preview_side_highest}"):
        ingrrle.convert(files / "drawing.rle", files / "ours.png", preview=limit.preview_side_highest + 1)
    most = limit.threshold_highest
    assert program("encode", "--threshold", str(most), "grey.png", "t.rle", cwd=files).returncode == 0
    assert program("encode", "--threshold", str(most + 1), "grey.png", "t.rle", cwd=files).returncode == 2
    with pytest.raises(ingrrle.FormatError, match=f"from 0 to {most}"):
        ingrrle.convert(files / "grey.png", files / "t.rle", threshold=most + 1)
    # Unless told, the threshold is the program's default.
    ingrrle.convert(files / "grey.png", files / "ours.rle")
    assert program("encode", "--threshold", str(limit.threshold_default), "grey.png", "theirs.rle",
                   cwd=files).returncode == 0
    assert (files / "ours.rle").read_bytes() == (files / "theirs.rle").read_bytes()


def test_reading_and_writing_do_not_import_dask(files: Path) -> None:
    code = (
        "import sys, ingrrle\n"
        f"ingrrle.convert({str(files / 'drawing.rle')!r}, {str(files / 'check.pbm')!r})\n"
        "ingrrle.read(sys.argv[1])\n"
        "loaded = [m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed', 'tqdm')]\n"
        "assert not loaded, loaded\n"
    )
    ran = subprocess.run([sys.executable, "-c", code, str(files / "drawing.rle")], capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr


ADAM7_PASSES = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def _interlaced_png(width: int, height: int, grey: Optional[np.ndarray] = None) -> bytes:
    """An 8-bit grey Adam7 PNG of width x height: of the grey levels given
    (filter 0 in every line of every pass), or, without them, one whose
    pixels never come (an empty deflate stream)."""
    import struct
    import zlib

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    data = b""
    if grey is not None:
        for x0, y0, dx, dy in ADAM7_PASSES:
            for y in range(y0, height, dy):
                line = grey[y, x0::dx]
                if line.size:
                    data += b"\0" + line.astype(np.uint8).tobytes()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 1))
            + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b""))


def test_convert_holds_whole_images_to_the_pixel_budget(scratch: Path) -> None:
    # A 10^10-pixel interlaced PNG is refused before its memory is asked for
    # (run under a ceiling all the same, so that a regression cannot take
    # the machine's memory).
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("no address-space ceiling admits the address sanitizer's shadow memory")
    bomb = scratch / "bomb.png"
    bomb.write_bytes(_interlaced_png(100000, 100000))
    script = (
        "import sys, ingrrle\n"
        "try:\n"
        "    ingrrle.convert(sys.argv[1], sys.argv[2])\n"
        "except ingrrle.FormatError as refused:\n"
        "    print(refused)\n")
    result = subprocess.run(["prlimit", "--as=%d" % (2 << 30), sys.executable, "-c", script, str(bomb),
                             str(scratch / "bomb.rle")], capture_output=True, text=True, env=dict(os.environ),
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        f"{bomb}: an interlaced PNG is decoded whole: image of 100000 x 100000 pixels is over the limit of "
        f"{ingrrle.default_max_pixels()} pixels")
    assert sorted(os.listdir(scratch)) == ["bomb.png"]


def test_convert_takes_the_callers_pixel_budget(scratch: Path) -> None:
    small = scratch / "small.png"
    grey = np.arange(20, dtype=np.uint8).reshape(4, 5) * 13
    small.write_bytes(_interlaced_png(5, 4, grey))
    with pytest.raises(ingrrle.FormatError, match="image of 5 x 4 pixels is over the limit of 19 pixels"):
        ingrrle.convert(small, scratch / "small.rle", max_pixels=19)
    for budget in (20, 0, None):
        ingrrle.convert(small, scratch / "small.rle", max_pixels=budget)
        np.testing.assert_array_equal(ingrrle.read(scratch / "small.rle"), grey < 128)
    with pytest.raises(ingrrle.FormatError, match="max_pixels"):
        ingrrle.convert(small, scratch / "small.rle", max_pixels=-1)
