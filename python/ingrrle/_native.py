"""The host layer's shared library through ctypes: records, prototypes and
where the library is looked for.

Everything here mirrors ``bridge/ingrrle_host.h``,
``converter/ingrrle_convert.h`` and the header codes of
``module/format/raster_format.h``; a test compares them.
"""

from __future__ import annotations

import ctypes
import os
import sys
import threading
from pathlib import Path
from typing import Any, Dict, List, Optional, Tuple

# Results of the layer (IHL_) and of the module (FLT_) that the package tells
# apart. Every other negative result is reported as it is.
IHL_OK = 1
IHL_IMPLAUSIBLE = -1001
IHL_UNSUPPORTED = -1002
IHL_SYSTEM_ERROR = -1003
IHL_BAD_ARGUMENT = -1004
IHL_BAD_TILES = -1005
IHL_TOO_MANY_PIXELS = -1006

FLT_NO_MEMORY = -1
FLT_WRITE_ERROR = -5
FLT_READ_ERROR = -7
FLT_BAD_FORMAT = -9
FLT_OPEN_ERROR = -10
FLT_CREATE_ERROR = -14

IHL_KIND_OTHER = 0
IHL_KIND_STRIPS = 1
IHL_KIND_TILED = 2

# The limits every host applies.
IHL_MAX_STORED_DPI = 32767
IHL_DEFAULT_THRESHOLD = 128
IHL_MAX_THRESHOLD = 256
IHL_MAX_WIDTH = 0x7FFFFFFF - 7
IHL_DEFAULT_MAX_PIXELS = 600_000_000

# How a data type's samples are laid out (IhlDataType, IhlInfo).
IHL_SAMPLE_UNSIGNED = 1
IHL_SAMPLE_SIGNED = 2
IHL_SAMPLE_FLOAT = 3
IHL_COLOUR_BITONAL = 1
IHL_COLOUR_GREY = 2
IHL_COLOUR_PALETTE = 3
IHL_COLOUR_RGB = 4
IHL_COLOUR_CMYK = 5
IHL_CAN_READ = 1
IHL_CAN_READ_TILES = 2
IHL_CAN_WRITE = 4
IHL_CAN_WRITE_TILES = 8

# The header's codes (module/format/raster_format.h), for recognising a
# file by its first bytes.
HEADER_TYPE_CODE = 0x0908
DATA_TYPE_RLE_BINARY = 9
DATA_TYPE_TILED = 65
HEADER_BLOCK_SIZE = 512

# What the package's own callbacks return to stop the layer: a value of the
# caller's own, which the layer hands back unchanged, far from every IHL_ and
# FLT_ code.
CALLBACK_STOPPED = -0x40000000

# The environment variables that name the libraries to load, ahead of every
# other place.
LIBRARY_VARIABLE = "INGRRLE_HOST_LIBRARY"
CONVERT_LIBRARY_VARIABLE = "INGRRLE_CONVERT_LIBRARY"

# Results of the converter's library (ICV_), from converter/ingrrle_convert.h.
ICV_OK = 1
ICV_BAD_INPUT = -2001
ICV_FILE_SYSTEM = -2002
ICV_BAD_ARGUMENT = -2003
ICV_SAME_FILE = -2004
ICV_TOO_SMALL = -2005
ICV_NO_MEMORY = -2006
# Flags of icvConvertFileWith.
ICV_INVERT = 1
ICV_COMPRESSION_NONE = 2
ICV_COMPRESSION_DEFLATE = 4
ICV_COMPRESSION_GROUP4 = 8
# What a format is to the conversions (IcvFormat.flags).
ICV_FORMAT_WRITTEN = 1
ICV_FORMAT_READ = 2
ICV_FORMAT_SEEKS = 4
ICV_FORMAT_WORLD_FILE = 8
ICV_FORMAT_PAGES = 16
ICV_FORMAT_INTERGRAPH = 32


class IhlError(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int32),
        ("systemError", ctypes.c_int32),
        ("message", ctypes.c_char * 512),
    ]


class IhlInfo(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dataType", ctypes.c_int32),
        ("lineHeaders", ctypes.c_int32),
        ("headerLength", ctypes.c_int32),
        ("dpi", ctypes.c_double),
        ("orientation", ctypes.c_int32),
        ("hasMatrix", ctypes.c_int32),
        ("matrix", ctypes.c_double * 16),
        ("tileSize", ctypes.c_int32),
        ("tilesAcross", ctypes.c_int32),
        ("tilesDown", ctypes.c_int32),
        ("fileSize", ctypes.c_int64),
        ("hasGeoTransform", ctypes.c_int32),
        ("geoTransform", ctypes.c_double * 6),
        ("pixelType", ctypes.c_int32),
        ("samplesPerPixel", ctypes.c_int32),
        ("bitsPerSample", ctypes.c_int32),
        ("sampleFormat", ctypes.c_int32),
        ("colour", ctypes.c_int32),
        ("rowBytes", ctypes.c_int64),
        ("colourCount", ctypes.c_int32),
        ("colourTable", (ctypes.c_uint8 * 3) * 256),
    ]


class IhlDataType(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int32),
        ("name", ctypes.c_char_p),
        ("compression", ctypes.c_char_p),
        ("samplesPerPixel", ctypes.c_int32),
        ("bitsPerSample", ctypes.c_int32),
        ("sampleFormat", ctypes.c_int32),
        ("colour", ctypes.c_int32),
        ("abilities", ctypes.c_int32),
    ]


STREAM_READ = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
STREAM_WRITE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64)
STREAM_SEEK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int64)
STREAM_SIZE = ctypes.CFUNCTYPE(ctypes.c_int64, ctypes.c_void_p)


class IhlStream(ctypes.Structure):
    _fields_ = [
        ("user", ctypes.c_void_p),
        ("read", STREAM_READ),
        ("write", STREAM_WRITE),
        ("seek", STREAM_SEEK),
        ("size", STREAM_SIZE),
    ]


class IhlWriteOptions(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi", ctypes.c_double),
        ("orientation", ctypes.c_int32),
        ("hasMatrix", ctypes.c_int32),
        ("matrix", ctypes.c_double * 16),
        ("zeroColour", ctypes.c_uint8 * 3),
        ("threads", ctypes.c_int32),
        ("dataType", ctypes.c_int32),
        ("tileSize", ctypes.c_int32),
        ("colourCount", ctypes.c_int32),
        ("colourTable", (ctypes.c_uint8 * 3) * 256),
    ]


ROW_SOURCE = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8))

_P = ctypes.POINTER
_reader_p = ctypes.c_void_p

# name: (result type, argument types)
Prototypes = Dict[str, Tuple[Any, List[Any]]]

_PROTOTYPES: Prototypes = {
    "ihlIdentify": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t]),
    "ihlLooksIntergraph": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_size_t]),
    "ihlMatrixFromGeoTransform": (ctypes.c_int32, [_P(ctypes.c_double * 6), _P(ctypes.c_double * 16)]),
    "ihlProbeFile": (ctypes.c_int32, [ctypes.c_char_p, _P(IhlInfo), _P(IhlError)]),
    "ihlProbeStream": (ctypes.c_int32, [_P(IhlStream), _P(IhlInfo), _P(IhlError)]),
    "ihlOpenFile": (ctypes.c_int32, [ctypes.c_char_p, _P(_reader_p), _P(IhlInfo), _P(IhlError)]),
    "ihlOpenStream": (ctypes.c_int32, [_P(IhlStream), _P(_reader_p), _P(IhlInfo), _P(IhlError)]),
    "ihlOpenDescriptor": (ctypes.c_int32, [ctypes.c_int32, _P(_reader_p), _P(IhlInfo), _P(IhlError)]),
    "ihlReadRows": (ctypes.c_int32, [_reader_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_size_t, _P(IhlError)]),
    "ihlNextRow": (ctypes.c_int32, [_reader_p]),
    "ihlRewind": (ctypes.c_int32, [_reader_p, _P(IhlError)]),
    "ihlClose": (None, [_reader_p]),
    "ihlDefaultWriteOptions": (None, [_P(IhlWriteOptions), ctypes.c_int32, ctypes.c_int32]),
    "ihlWriteFile": (ctypes.c_int32, [ctypes.c_char_p, _P(IhlWriteOptions), ROW_SOURCE, ctypes.c_void_p, _P(IhlError)]),
    "ihlWriteStream": (ctypes.c_int32, [_P(IhlStream), _P(IhlWriteOptions), ROW_SOURCE, ctypes.c_void_p, _P(IhlError)]),
    "ihlDescribe": (ctypes.c_char_p, [ctypes.c_int32]),
    "ihlCheckPixels": (ctypes.c_int32, [ctypes.c_int64, ctypes.c_int64, ctypes.c_int64, _P(IhlError)]),
    "ihlDataTypeAt": (_P(IhlDataType), [ctypes.c_int32]),
}


class IcvResult(ctypes.Structure):
    _fields_ = [
        ("code", ctypes.c_int32),
        ("systemError", ctypes.c_int32),
        ("message", ctypes.c_char * 1024),
    ]


class IcvFormat(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("title", ctypes.c_char_p),
        ("aliases", ctypes.c_char_p),
        ("flags", ctypes.c_int32),
    ]


class IcvLimits(ctypes.Structure):
    _fields_ = [
        ("thresholdDefault", ctypes.c_int32),
        ("thresholdHighest", ctypes.c_int32),
        ("decodeDpiHighest", ctypes.c_double),
        ("encodeDpiHighest", ctypes.c_double),
        ("previewSideHighest", ctypes.c_int32),
        ("defaultMaxPixels", ctypes.c_int64),
    ]


class IcvWritten(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("dpi", ctypes.c_double),
        ("size", ctypes.c_int64),
        ("sha256", ctypes.c_char * 65),
    ]


_CONVERT_PROTOTYPES: Prototypes = {
    "icvConvertFile": (
        ctypes.c_int32,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, _P(IcvResult)],
    ),
    "icvConvertFileWithin": (
        ctypes.c_int32,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_double, ctypes.c_int64,
         _P(IcvResult)],
    ),
    "icvConvertFileWith": (
        ctypes.c_int32,
        [
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_int32,
            ctypes.c_double,
            ctypes.c_int64,
            ctypes.c_int32,
            ctypes.c_int32,
            _P(IcvResult),
        ],
    ),
    "icvConvertFileWritten": (
        ctypes.c_int32,
        [
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_char_p,
            ctypes.c_int32,
            ctypes.c_double,
            ctypes.c_int64,
            ctypes.c_int32,
            ctypes.c_int32,
            _P(IcvResult),
            _P(IcvWritten),
        ],
    ),
    "icvExistingOutput": (ctypes.c_int32, [ctypes.c_char_p, _P(IcvWritten), _P(IcvResult)]),
    "icvTakesFile": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p]),
    "icvBatchOutputPath": (
        ctypes.c_int32,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_size_t],
    ),
    "icvRemoveTemporaryFiles": (None, []),
    "icvFormatAt": (ctypes.c_int32, [ctypes.c_int32, _P(IcvFormat)]),
    "icvGetLimits": (None, [_P(IcvLimits)]),
}


# The interface version in the host layer's SONAME (libingrrle_host.so.0),
# raised when its interface breaks; a test checks it against the built
# library. The converter's library has none: it is private to this package.
HOST_LIBRARY_ABI = 0

# Below the library folder, the project's private folder: the libraries only
# its own hosts load.
PRIVATE_FOLDER = "ingrrle"


def library_file_name(stem: str = "ingrrle_host") -> str:
    """The file name of one of the project's libraries on this platform
    (the host layer's by default), with the interface version where the
    library has one."""
    if sys.platform == "win32":
        return f"{stem}.dll"
    if sys.platform == "darwin":
        return f"lib{stem}.dylib"
    if stem == "ingrrle_host":
        return f"lib{stem}.so.{HOST_LIBRARY_ABI}"
    return f"lib{stem}.so"


def candidate_paths(
    stem: str = "ingrrle_host", variable: str = LIBRARY_VARIABLE, build_folder: str = "bridge"
) -> List[Path]:
    """Where a library is looked for, in order (the host layer's by default).

    1. The file that ``INGRRLE_HOST_LIBRARY`` (``variable``) names, when it
       is set (and only there).
    2. Beside the package, then in the library folder of the prefix it is
       installed under and in that folder's private ``ingrrle`` folder
       (``PREFIX/lib/python3/dist-packages/ingrrle`` finds ``PREFIX/lib``,
       ``PREFIX/lib/<multiarch>`` and ``ingrrle/`` below each): where
       ``cmake --install`` and the Debian packages put them.
    3. The build folders of the source checkout the package is run from
       (``build/default``, then ``build/bench``).
    4. The system's own search (``LD_LIBRARY_PATH``, the loader's cache).
    """
    override = os.environ.get(variable)
    if override:
        return [Path(override)]
    name = library_file_name(stem)
    package = Path(__file__).resolve().parent
    places = [package / name]
    if len(package.parents) > 2:
        libdir = package.parents[2]
        libdirs = [libdir]
        multiarch = getattr(sys.implementation, "_multiarch", None)
        if multiarch:
            libdirs.append(libdir / multiarch)
        for folder in libdirs:
            places += [folder / name, folder / PRIVATE_FOLDER / name]
    checkout = package.parent.parent
    for preset in ("default", "bench"):
        places.append(checkout / "build" / preset / build_folder / name)
        places.append(checkout / "build" / preset / name)
    return places


_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_convert_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded library with its prototypes set, loaded on first use.

    Raises
    ------
    OSError
        When no candidate place holds a library that loads; the message
        lists the places tried.
    """
    global _library  # one library per process, as the dynamic loader keeps
    with _lock:
        if _library is None:
            _library = _load("ingrrle_host", LIBRARY_VARIABLE, "bridge", _PROTOTYPES, "host layer")
        return _library


def convert_library() -> ctypes.CDLL:
    """The converter's library (``libingrrle_convert``), loaded on first use,
    after the host layer so that both share the one host layer the package
    found.

    Raises
    ------
    OSError
        As :func:`library`.
    """
    global _convert_library
    library()
    with _lock:
        if _convert_library is None:
            _convert_library = _load(
                "ingrrle_convert", CONVERT_LIBRARY_VARIABLE, "converter", _CONVERT_PROTOTYPES, "converter"
            )
        return _convert_library


# The prototype tables other modules declared on the converter's library,
# by table, with the library each was declared on.
_declared_on: Dict[int, ctypes.CDLL] = {}


def convert_library_with(prototypes: Prototypes) -> ctypes.CDLL:
    """The converter's library with `prototypes` (a module's own calls of
    it) declared too, once.

    Raises
    ------
    OSError
        As :func:`convert_library`.
    """
    lib = convert_library()
    with _lock:
        if _declared_on.get(id(prototypes)) is not lib:
            _declare(lib, prototypes, "converter")
            _declared_on[id(prototypes)] = lib
    return lib


def _load(stem: str, variable: str, build_folder: str, prototypes: Prototypes, what: str) -> ctypes.CDLL:
    tried = []
    for path in candidate_paths(stem, variable, build_folder):
        if not path.is_file():
            tried.append(f"{path} (absent)")
            continue
        try:
            lib = ctypes.CDLL(str(path))
        except OSError as failure:
            tried.append(f"{path} ({failure})")
            continue
        _declare(lib, prototypes, what)
        return lib
    if not os.environ.get(variable):
        try:
            lib = ctypes.CDLL(library_file_name(stem))
            _declare(lib, prototypes, what)
            return lib
        except OSError as failure:
            tried.append(f"the system's search ({failure})")
    raise OSError(
        f"the {what}'s library {library_file_name(stem)} was not found; set {variable} "
        "to its path. Tried: " + "; ".join(tried)
    )


def _declare(lib: ctypes.CDLL, prototypes: Prototypes, what: str) -> None:
    for name, (result, arguments) in prototypes.items():
        try:
            function = getattr(lib, name)
        except AttributeError:
            raise OSError(f"{lib._name} has no {name}: it is not this package's {what}") from None
        function.restype = result
        function.argtypes = arguments


def describe(code: int) -> str:
    """The layer's message for a result code."""
    text: Optional[bytes] = library().ihlDescribe(code)
    return text.decode("utf-8", "replace") if text else f"failed with result {code}"
