"""Converting one file as the ``ingrrle`` program does, through the
converter's shared library: a worker needs the package and its libraries,
not the program."""

from __future__ import annotations

import ctypes
import os
from typing import Optional, Tuple, Union

from . import _errors, _native
from ._core import default_max_pixels

PathLike = Union[str, "os.PathLike[str]"]

# Output formats by name, as the program's --format spells them, and "rle"
# for encoding.
DECODE_FORMATS = ("png", "tif", "tiff", "pbm", "pdf")
ENCODE_FORMAT = "rle"


def _library() -> ctypes.CDLL:
    try:
        return _native.convert_library()
    except OSError as failure:
        raise _errors.missing_library(failure) from None


def _path_bytes(path: PathLike, what: str) -> Tuple[bytes, str]:
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    if not isinstance(name, str):
        raise TypeError(f"{what} must be a path, not {type(path).__name__}")
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise _errors.bad_argument(f"a path may not contain a NUL character", name)
    return encoded, name


def _error(result: _native.IcvResult, source: str) -> _errors.Error:
    """The exception for a failed conversion; its text is the program's line."""
    line = result.message.decode("utf-8", "replace")
    code = int(result.code)
    prefix = f"{source}: "
    # The line names the input first, as the program prints it; the
    # exception keeps the name apart, as the package's others do.
    path: Optional[str] = source if line.startswith(prefix) else None
    message = line[len(prefix) :] if path is not None else line
    if code in (_native.ICV_FILE_SYSTEM, _native.ICV_SAME_FILE):
        return _errors.FileError(code, message, path, int(result.systemError))
    if code == _native.ICV_NO_MEMORY:
        return _errors.ResourceError(code, message, path)
    return _errors.FormatError(code, message, path)


def convert(
    src: PathLike,
    dst: PathLike,
    format: Optional[str] = None,
    threshold: int = 128,
    dpi: Optional[float] = None,
    max_pixels: Optional[int] = None,
    invert: bool = False,
    preview: Optional[int] = None,
) -> None:
    """Convert one file, as ``ingrrle decode`` or ``ingrrle encode`` would,
    into the same bytes the program writes.

    The output is written through a temporary file in its folder and renamed
    into place only when complete: a failed conversion leaves whatever was
    at ``dst`` as it was, and nothing new. An output that is the input (the
    same file under any name) is refused before anything is written.

    Parameters
    ----------
    src : str or os.PathLike
        A type-9 file to decode, or a PNG, TIFF, PBM, PGM, PPM or PAM image to
        encode; each recognised by its content.
    dst : str or os.PathLike
        The output.
    format : str, optional
        The output's format: ``"png"``, ``"tif"``, ``"pbm"`` or ``"pdf"``
        decode into it, ``"rle"`` encodes. By default ``dst``'s extension
        decides, as for the program: ``.png``, ``.tif``, ``.tiff``,
        ``.pbm`` and ``.pdf`` decode, any other name encodes (other image
        extensions are refused).
    threshold : int
        Encoding only, 0 to 256: grey and colour pixels darker than this
        become black.
    dpi : float, optional
        The image's resolution, whatever the input says: written to PNG and
        TIFF and sizing the PDF page when decoding (1 to 100000), stored in
        the header when encoding (1 to 32767).
    max_pixels : int, optional
        The program's ``--max-pixels``: images that must be decoded whole
        (interlaced PNG; TIFF in tiles or planes, or of other than 1 or 8
        bits a sample) and tiled type-9 files of more pixels are refused
        before anything is allocated for them. None (the default):
        :func:`ingrrle.default_max_pixels`, an A0 sheet at 600 dpi; 0: no
        limit.
    invert : bool
        Foreground and background swapped, as the program's ``--invert``.
    preview : int, optional
        Decoding to PNG only: instead of the image, a greyscale preview
        whose longer side is this many pixels (1 to 65535, never enlarged),
        reduced by area averaging, as the program's ``--preview``.

    Raises
    ------
    FormatError
        The input is not a file of the kind this conversion reads, or is
        damaged; or an argument is out of range (both are ``ValueError``).
    FileError
        A file could not be opened, created, written or renamed, or the
        output is the input (an ``OSError``).

    The exception's text is the line the program prints for the failure:
    the input's name, then why.
    """
    if format is not None and format not in DECODE_FORMATS + (ENCODE_FORMAT,):
        raise _errors.bad_argument(f"format must be png, tif, pbm, pdf or rle, not {format!r}")
    if isinstance(threshold, bool) or not isinstance(threshold, int):
        raise TypeError(f"threshold must be an int, not {type(threshold).__name__}")
    if not 0 <= threshold <= 256:
        raise _errors.bad_argument(f"threshold must be a number from 0 to 256, not {threshold}")
    if dpi is not None and not 0 < dpi <= 100000:
        raise _errors.bad_argument(f"dpi must be a number from 1 to 100000, not {dpi}")
    if max_pixels is not None and not max_pixels >= 0:
        raise _errors.bad_argument(f"max_pixels must be 0 (no limit) or more, not {max_pixels}")
    if preview is not None and (isinstance(preview, bool) or not isinstance(preview, int)):
        raise TypeError(f"preview must be an int, not {type(preview).__name__}")
    if preview is not None and not 1 <= preview <= 65535:
        raise _errors.bad_argument(f"preview must be a number from 1 to 65535, not {preview}")
    source, source_name = _path_bytes(src, "src")
    target, _ = _path_bytes(dst, "dst")
    lib = _library()
    result = _native.IcvResult()
    code = lib.icvConvertFileWith(
        source,
        target,
        format.encode("ascii") if format is not None else None,
        threshold,
        float(dpi) if dpi is not None else 0.0,
        default_max_pixels() if max_pixels is None else max_pixels,
        _native.ICV_INVERT if invert else 0,
        preview or 0,
        ctypes.byref(result),
    )
    if code != _native.ICV_OK:
        raise _error(result, source_name)


def batch_output_path(out_dir: PathLike, src: PathLike, extension: str) -> str:
    """``OUT_DIR/NAME.EXTENSION``, the output the program's ``-o`` gives
    ``src``."""
    folder, _ = _path_bytes(out_dir, "out_dir")
    source, _ = _path_bytes(src, "src")
    lib = _library()
    size = len(folder) + len(source) + len(extension) + 16
    buffer = ctypes.create_string_buffer(size)
    code = lib.icvBatchOutputPath(folder, source, extension.encode("ascii"), buffer, size)
    if code != _native.ICV_OK:
        raise _errors.bad_argument(f"no output name for {os.fsdecode(source)} in {os.fsdecode(folder)}")
    return os.fsdecode(buffer.value)


def takes_file(path: PathLike, command: str) -> bool:
    """Whether a folder walked by the program's ``-r`` for ``command``
    (``"decode"`` or ``"encode"``) takes the file at ``path``: its content is
    of a kind the command reads.

    Raises
    ------
    FileError
        The file cannot be read.
    """
    name, shown = _path_bytes(path, "path")
    taken = int(_library().icvTakesFile(name, command.encode("ascii")))
    if taken < 0:
        error = -taken
        raise _errors.FileError(_native.ICV_FILE_SYSTEM, f"{shown}: cannot open: {os.strerror(error)}", shown, error)
    return taken == 1
