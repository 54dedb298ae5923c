"""Converting one file as the ``ingrrle`` program does, through the
converter's shared library: a worker needs the package and its libraries,
not the program."""

from __future__ import annotations

import ctypes
import functools
import os
from dataclasses import dataclass
from typing import Any, Optional, Tuple, Union

from . import _errors, _native
from ._core import default_max_pixels

PathLike = Union[str, "os.PathLike[str]"]


@dataclass(frozen=True)
class Format:
    """A format the conversions know, as the converter's library lists it."""

    name: str  #: ``convert``'s ``format`` for it, and the extension of the files it writes
    title: str  #: as messages name it: ``"TIFF"``
    aliases: Tuple[str, ...]  #: other extensions its files go by, each a ``format`` too
    written: bool  #: decoding writes it
    read: bool  #: encoding reads it (recognised by content)
    seeks: bool  #: its writer goes back: its output must be able to seek
    world_file: bool  #: the program writes a world file beside it on request
    pages: bool  #: one file holds several pages (a set of sheets)
    intergraph: bool  #: the type-9 format itself: the ``format`` that encodes

    @property
    def names(self) -> Tuple[str, ...]:
        """Every ``format`` name it goes by, its own first."""
        return (self.name,) + self.aliases


@dataclass(frozen=True)
class Limits:
    """The ranges ``convert`` checks its arguments against, the program's."""

    threshold_default: int
    threshold_highest: int
    decode_dpi_highest: float
    encode_dpi_highest: float
    preview_side_highest: int
    default_max_pixels: int


def _library() -> ctypes.CDLL:
    try:
        return _native.convert_library()
    except OSError as failure:
        raise _errors.missing_library(failure) from None


@functools.lru_cache(maxsize=None)
def formats() -> Tuple[Format, ...]:
    """Every format the conversions know, in the order the program lists
    them, the type-9 format last."""
    lib = _library()
    found = []
    record = _native.IcvFormat()
    index = 0
    while lib.icvFormatAt(index, ctypes.byref(record)) == _native.ICV_OK:
        flags = int(record.flags)
        found.append(
            Format(
                name=record.name.decode("ascii"),
                title=record.title.decode("ascii"),
                aliases=tuple(record.aliases.decode("ascii").split()),
                written=bool(flags & _native.ICV_FORMAT_WRITTEN),
                read=bool(flags & _native.ICV_FORMAT_READ),
                seeks=bool(flags & _native.ICV_FORMAT_SEEKS),
                world_file=bool(flags & _native.ICV_FORMAT_WORLD_FILE),
                pages=bool(flags & _native.ICV_FORMAT_PAGES),
                intergraph=bool(flags & _native.ICV_FORMAT_INTERGRAPH),
            )
        )
        index += 1
    return tuple(found)


@functools.lru_cache(maxsize=None)
def limits() -> Limits:
    """The program's ranges for thresholds, resolutions and previews."""
    record = _native.IcvLimits()
    _library().icvGetLimits(ctypes.byref(record))
    return Limits(
        threshold_default=int(record.thresholdDefault),
        threshold_highest=int(record.thresholdHighest),
        decode_dpi_highest=float(record.decodeDpiHighest),
        encode_dpi_highest=float(record.encodeDpiHighest),
        preview_side_highest=int(record.previewSideHighest),
        default_max_pixels=int(record.defaultMaxPixels),
    )


def encode_format() -> str:
    """The ``format`` that encodes: the type-9 format's name."""
    return next(f.name for f in formats() if f.intergraph)


def decode_formats() -> Tuple[str, ...]:
    """Every ``format`` name that decodes, aliases included."""
    return tuple(name for f in formats() if f.written for name in f.names)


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
    # The names in it as the file system's bytes, as the package's names
    # are: the input's name at its start is then the caller's exactly.
    line = os.fsdecode(result.message)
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


# The program's --compression names, as the C interface's flags.
_COMPRESSION_FLAGS = {
    "none": _native.ICV_COMPRESSION_NONE,
    "deflate": _native.ICV_COMPRESSION_DEFLATE,
    "group4": _native.ICV_COMPRESSION_GROUP4,
}


def convert(
    src: PathLike,
    dst: PathLike,
    format: Optional[str] = None,
    threshold: int = _native.IHL_DEFAULT_THRESHOLD,
    dpi: Optional[float] = None,
    max_pixels: Optional[int] = None,
    invert: bool = False,
    preview: Optional[int] = None,
    compression: Optional[str] = None,
    _written: Optional[_native.IcvWritten] = None,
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
        An Intergraph file to decode, or an image of a format :func:`formats`
        marks ``read`` to encode; each recognised by its content.
    dst : str or os.PathLike
        The output.
    format : str, optional
        The output's format, a name of one of :func:`formats`: a written
        one decodes into it, the type-9 one (:func:`encode_format`)
        encodes. By default ``dst``'s extension decides, as for the
        program: the extension of a written format decodes, any other name
        encodes (other image extensions are refused).
    threshold : int
        Encoding only, 0 to :func:`limits`'s ``threshold_highest``: grey and
        colour pixels darker than this become black.
    dpi : float, optional
        The image's resolution, whatever the input says: written to PNG and
        TIFF and sizing the PDF page when decoding (1 to ``limits()``'s
        ``decode_dpi_highest``), stored in the header when encoding (1 to
        its ``encode_dpi_highest``).
    max_pixels : int, optional
        The program's ``--max-pixels``: images that must be decoded whole
        (interlaced PNG; TIFF in tiles or planes, or of other than 1 or 8
        bits a sample) and tiled Intergraph files of more pixels are refused
        before anything is allocated for them. None (the default):
        :func:`ingrrle.default_max_pixels`, an A0 sheet at 600 dpi; 0: no
        limit.
    invert : bool
        Foreground and background swapped, as the program's ``--invert``.
    preview : int, optional
        Decoding to PNG only: instead of the image, a greyscale preview
        whose longer side is this many pixels (1 to ``limits()``'s
        ``preview_side_highest``, never enlarged),
        reduced by area averaging, as the program's ``--preview``.
    compression : str, optional
        Decoding only, as the program's ``--compression``: ``"none"``
        (a TIFF's rows as they are), ``"deflate"`` or ``"group4"``; None
        (the default): each format's own coding. A coding the output's
        format never writes is refused (``FormatError``), and so is one the
        file's pixels do not take (a bitonal TIFF deflated).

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
    # The library refuses a format it does not know, naming those it does.
    if format is not None and not isinstance(format, str):
        raise TypeError(f"format must be a str, not {type(format).__name__}")
    if format is not None and "\0" in format:
        raise _errors.bad_argument(f"format may not contain a NUL character, not {format!r}")
    limit = limits()
    if isinstance(threshold, bool) or not isinstance(threshold, int):
        raise TypeError(f"threshold must be an int, not {type(threshold).__name__}")
    if not 0 <= threshold <= limit.threshold_highest:
        raise _errors.bad_argument(f"threshold must be a number from 0 to {limit.threshold_highest}, not {threshold}")
    if dpi is not None and not 0 < dpi <= limit.decode_dpi_highest:
        raise _errors.bad_argument(f"dpi must be a number from 1 to {limit.decode_dpi_highest:g}, not {dpi}")
    if max_pixels is not None and not max_pixels >= 0:
        raise _errors.bad_argument(f"max_pixels must be 0 (no limit) or more, not {max_pixels}")
    if preview is not None and (isinstance(preview, bool) or not isinstance(preview, int)):
        raise TypeError(f"preview must be an int, not {type(preview).__name__}")
    if preview is not None and not 1 <= preview <= limit.preview_side_highest:
        raise _errors.bad_argument(
            f"preview must be a number from 1 to {limit.preview_side_highest}, not {preview}"
        )
    if compression is not None and compression not in _COMPRESSION_FLAGS:
        raise _errors.bad_argument(
            f"compression must be {', '.join(_COMPRESSION_FLAGS)} or None, not {compression!r}"
        )
    source, source_name = _path_bytes(src, "src")
    target, _ = _path_bytes(dst, "dst")
    lib = _library()
    result = _native.IcvResult()
    code = lib.icvConvertFileWritten(
        source,
        target,
        format.encode("utf-8", "surrogateescape") if format is not None else None,
        threshold,
        float(dpi) if dpi is not None else 0.0,
        default_max_pixels() if max_pixels is None else max_pixels,
        (_native.ICV_INVERT if invert else 0) | (_COMPRESSION_FLAGS[compression] if compression else 0),
        preview or 0,
        ctypes.byref(result),
        ctypes.byref(_written) if _written is not None else None,
    )
    if code != _native.ICV_OK:
        raise _error(result, source_name)


def convert_written(src: PathLike, dst: PathLike, **options: Any) -> _native.IcvWritten:
    """:func:`convert`, returning what it wrote as a report tells it: the
    image's size and resolution, and the output's size and SHA-256 taken as
    it was put in place (size -1 for an output that is not a regular file of
    its own), never by reading the output back."""
    written = _native.IcvWritten()
    convert(src, dst, _written=written, **options)
    return written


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
