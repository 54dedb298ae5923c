"""Reading Intergraph files and writing type-9 ones as numpy arrays, through
the host layer."""

from __future__ import annotations

import atexit
import ctypes
import io
import math
import os
import stat
import threading
import weakref
from dataclasses import dataclass
from typing import IO, Any, Callable, Iterator, Literal, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

from . import _errors, _native

PathLike = Union[str, "os.PathLike[str]"]
Source = Union[PathLike, IO[bytes]]
# What reads give: True for black, or rows packed eight pixels a byte.
BoolImage = npt.NDArray[np.bool_]
PackedRows = npt.NDArray[np.uint8]

# Rows unpacked at a time: enough to amortise the call, small enough that
# the band's scratch stays in the cache.
BAND_ROWS = 64


@dataclass(frozen=True)
class Info:
    """What a file's header says.

    Attributes
    ----------
    width, height : int
        Pixels per row and rows.
    dpi : float or None
        Device resolution in dots per inch, None when the file stores none.
    orientation : int
        Scanline orientation code as stored in the header (byte 194); 4 is
        what the module writes.
    line_headers : bool
        True when every line is preceded by a four-word line header.
    data_type : int
        9 for a file in strips, 65 for a tiled file.
    header_length : int
        Bytes before the run data (or the tile directory).
    matrix : tuple of 16 floats or None
        The transformation matrix, row major, None when it is zero or the
        identity.
    geotransform : tuple of 6 floats or None
        The matrix as GDAL's geotransform (the outer corner of the first
        pixel, then the steps along a row and down a column: x = gt[0] +
        col * gt[1] + row * gt[2], y = gt[3] + col * gt[4] + row * gt[5]),
        None when the matrix does not place the image.
    tile_size, tiles_across, tiles_down : int or None
        Tiled files only: tile edge in pixels and the tile grid.
    file_size : int or None
        Bytes in the file, None when the stream cannot tell.
    """

    width: int
    height: int
    dpi: Optional[float]
    orientation: int
    line_headers: bool
    data_type: int = 9
    header_length: int = 0
    matrix: Optional[Tuple[float, ...]] = None
    tile_size: Optional[int] = None
    tiles_across: Optional[int] = None
    tiles_down: Optional[int] = None
    file_size: Optional[int] = None
    # (last, so that the fields before it keep their places)
    geotransform: Optional[Tuple[float, ...]] = None

    @property
    def tiled(self) -> bool:
        """True for a tiled file (data type 65)."""
        return self.tile_size is not None

    @property
    def shape(self) -> Tuple[int, int]:
        """(height, width), the shape ``read`` gives."""
        return (self.height, self.width)


def _info_from(record: _native.IhlInfo) -> Info:
    tiled = record.tileSize > 0
    return Info(
        width=int(record.width),
        height=int(record.height),
        dpi=float(record.dpi) if record.dpi > 0 else None,
        orientation=int(record.orientation),
        line_headers=bool(record.lineHeaders),
        data_type=int(record.dataType),
        header_length=int(record.headerLength),
        matrix=tuple(float(v) for v in record.matrix) if record.hasMatrix else None,
        geotransform=tuple(float(v) for v in record.geoTransform) if record.hasGeoTransform else None,
        tile_size=int(record.tileSize) if tiled else None,
        tiles_across=int(record.tilesAcross) if tiled else None,
        tiles_down=int(record.tilesDown) if tiled else None,
        file_size=int(record.fileSize) if record.fileSize >= 0 else None,
    )


def _library() -> ctypes.CDLL:
    try:
        return _native.library()
    except OSError as failure:
        raise _errors.missing_library(failure) from None


def looks_intergraph(prefix: bytes) -> bool:
    """Whether leading bytes (8 are enough) begin an Intergraph raster header
    of any data type, read by the package or not: the layer's rule."""
    return bool(_library().ihlLooksIntergraph(prefix, len(prefix)))


def _encode_path(path: PathLike) -> Tuple[bytes, str]:
    name = os.fspath(path)
    encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise _errors.bad_argument("a path may not contain a NUL character", os.fsdecode(name))
    return encoded, os.fsdecode(name)


def _is_path(source: Any) -> bool:
    return isinstance(source, (str, bytes, os.PathLike))


def _regular_descriptor(source: object) -> Optional[int]:
    """The descriptor of the regular file under a binary file object, or None.

    The layer reads such a file as it reads a path, with positioned reads
    (on every core for a large file), instead of calling back into Python
    for every chunk; the file object's position is left as it is.
    """
    fileno = getattr(source, "fileno", None)
    if fileno is None:
        return None
    try:
        fd = fileno()
        if not isinstance(fd, int) or not stat.S_ISREG(os.fstat(fd).st_mode):
            return None
        flush = getattr(source, "flush", None)
        if flush is not None and getattr(source, "writable", lambda: False)():
            flush()  # bytes the object still holds must reach the file first
    except (OSError, ValueError):  # io.UnsupportedOperation among them
        return None
    return fd


class _StreamAdapter:
    """A Python binary file seen by the layer as an IhlStream.

    A callback must not let an exception into the layer: it reports -1, and
    the exception is raised again once the layer has returned.
    """

    def __init__(self, file: IO[bytes]) -> None:
        self.file = file
        self.failure: Optional[BaseException] = None
        # The callbacks must live as long as the stream record.
        self._callbacks = (
            _native.STREAM_READ(self._read),
            _native.STREAM_WRITE(self._write),
            _native.STREAM_SEEK(self._seek),
            _native.STREAM_SIZE(self._size),
        )
        self.record = _native.IhlStream(None, *self._callbacks)

    def _read(self, _user: Any, buffer: int, count: int) -> int:
        try:
            view = memoryview((ctypes.c_char * count).from_address(buffer)).cast("B")
            readinto = getattr(self.file, "readinto", None)
            done = 0
            # A short read is only the end of the file: raw files and sockets
            # may return less than asked for before that.
            while done < count:
                if readinto is not None:
                    got = readinto(view[done:]) or 0
                else:
                    data = self.file.read(count - done)
                    got = len(data)
                    view[done : done + got] = data
                if got == 0:
                    break
                done += got
            return done
        except BaseException as failure:  # handed back once the layer returns
            self.failure = self.failure or failure
            return -1

    def _write(self, _user: Any, buffer: int, count: int) -> int:
        try:
            self.file.write(ctypes.string_at(buffer, count))
            return count
        except BaseException as failure:
            self.failure = self.failure or failure
            return -1

    def _seek(self, _user: Any, offset: int) -> int:
        try:
            self.file.seek(offset, io.SEEK_SET)
            return 0
        except BaseException as failure:
            self.failure = self.failure or failure
            return -1

    def _size(self, _user: Any) -> int:
        try:
            here = self.file.tell()
            end = self.file.seek(0, io.SEEK_END)
            self.file.seek(here, io.SEEK_SET)
            return int(end)
        except BaseException:
            return -1  # the layer copes with a stream of unknown size

    def raise_failure(self) -> None:
        if self.failure is not None:
            failure, self.failure = self.failure, None
            raise failure


# Readers over Python file objects still open at exit. The layer decodes
# such a reader on a thread of its own that calls back into Python for the
# file's bytes; those calls must end before the interpreter does.
_open_stream_readers: "weakref.WeakSet[Reader]" = weakref.WeakSet()


@atexit.register
def _close_stream_readers() -> None:
    for reader in list(_open_stream_readers):
        reader.close()


def info(source: Source) -> Info:
    """Probe a file's header without decoding any row.

    Parameters
    ----------
    source : str, os.PathLike or binary file
        The file to probe.

    Returns
    -------
    Info
        Width, height, resolution, orientation, line headers and, for a
        tiled file, its tiles.

    Raises
    ------
    FormatError
        The file is not an Intergraph file of a data type the layer reads.
    FileError
        The file cannot be opened or read.
    """
    lib = _library()
    record = _native.IhlInfo()
    error = _native.IhlError()
    if _is_path(source):
        encoded, name = _encode_path(source)  # type: ignore[arg-type]
        result = lib.ihlProbeFile(encoded, ctypes.byref(record), ctypes.byref(error))
        if result != _native.IHL_OK:
            raise _errors.from_result(result, error, name)
        return _info_from(record)
    if _regular_descriptor(source) is not None:
        with Reader(source) as reader:
            return reader.info
    adapter = _StreamAdapter(source)  # type: ignore[arg-type]
    result = lib.ihlProbeStream(ctypes.byref(adapter.record), ctypes.byref(record), ctypes.byref(error))
    adapter.raise_failure()
    if result != _native.IHL_OK:
        raise _errors.from_result(result, error, getattr(source, "name", None))
    return _info_from(record)


class Reader:
    """Rows of one file, in order, a band at a time; memory does not grow
    with the image.

    Made by :func:`open`. Use it as a context manager, or call
    :meth:`close`. One reader may be shared between threads: its calls take
    turns.

    Attributes
    ----------
    info : Info
        The file's header.
    """

    def __init__(self, source: Source) -> None:
        self._handle = ctypes.c_void_p()
        self._lock = threading.Lock()
        self._adapter: Optional[_StreamAdapter] = None
        self._name: Optional[str] = None
        lib = _library()
        self._lib = lib
        record = _native.IhlInfo()
        error = _native.IhlError()
        descriptor = None if _is_path(source) else _regular_descriptor(source)
        if _is_path(source):
            encoded, self._name = _encode_path(source)  # type: ignore[arg-type]
            result = lib.ihlOpenFile(encoded, ctypes.byref(self._handle), ctypes.byref(record), ctypes.byref(error))
        elif descriptor is not None:
            self._name = getattr(source, "name", None)
            result = lib.ihlOpenDescriptor(
                descriptor, ctypes.byref(self._handle), ctypes.byref(record), ctypes.byref(error)
            )
        else:
            self._name = getattr(source, "name", None)
            self._adapter = _StreamAdapter(source)  # type: ignore[arg-type]
            result = lib.ihlOpenStream(
                ctypes.byref(self._adapter.record), ctypes.byref(self._handle), ctypes.byref(record), ctypes.byref(error)
            )
            if self._adapter.failure is not None:
                self.close()
                self._adapter.raise_failure()
        if result != _native.IHL_OK:
            self._handle = ctypes.c_void_p()
            raise _errors.from_result(result, error, self._name)
        self.info = _info_from(record)
        self._stride = (self.info.width + 7) // 8
        if self._adapter is not None:
            _open_stream_readers.add(self)

    # -- state --

    @property
    def closed(self) -> bool:
        """True once :meth:`close` has been called."""
        return not self._handle

    @property
    def next_row(self) -> int:
        """Index of the row the next read starts with."""
        with self._lock:
            self._check_open()
            return int(self._lib.ihlNextRow(self._handle))

    def close(self) -> None:
        """Release the file; further reads raise ``ValueError``."""
        with self._lock:
            if self._handle:
                self._lib.ihlClose(self._handle)
                self._handle = ctypes.c_void_p()

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *_exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        handle = getattr(self, "_handle", None)
        if handle:
            self._lib.ihlClose(handle)

    def _check_open(self) -> None:
        if not self._handle:
            raise ValueError("the reader is closed")

    # -- reading --

    def read_packed_into(self, rows: PackedRows) -> None:
        """Decode the next ``len(rows)`` rows into a packed uint8 array.

        Parameters
        ----------
        rows : numpy.ndarray
            uint8, shape (count, stride) with stride at least
            ``(width + 7) // 8``, rows contiguous in memory, writable.
        """
        if rows.dtype != np.uint8 or rows.ndim != 2 or rows.shape[1] < self._stride:
            raise _errors.bad_argument(f"rows must be uint8 of shape (count, {self._stride}) or wider", self._name)
        if rows.shape[0] == 0:
            return  # (numpy gives an empty array strides of 0: nothing to check, nothing to read)
        if rows.strides[1] != 1 or rows.strides[0] < self._stride or not rows.flags.writeable:
            raise _errors.bad_argument("rows must be writable with contiguous bytes in each row", self._name)
        self._read_into(rows.ctypes.data, rows.shape[0], rows.strides[0])

    def _read_into(self, address: int, count: int, stride: int) -> None:
        if count == 0:
            return
        error = _native.IhlError()
        with self._lock:
            self._check_open()
            result = self._lib.ihlReadRows(self._handle, address, count, stride, ctypes.byref(error))
            if self._adapter is not None:
                self._adapter.raise_failure()
        if result != _native.IHL_OK:
            raise _errors.from_result(result, error, self._name)

    @overload
    def read(self, count: int, packed: Literal[False] = ...) -> BoolImage: ...

    @overload
    def read(self, count: int, packed: Literal[True]) -> PackedRows: ...

    @overload
    def read(self, count: int, packed: bool) -> Union[BoolImage, PackedRows]: ...

    def read(self, count: int, packed: bool = False) -> Union[BoolImage, PackedRows]:
        """Decode the next ``count`` rows.

        Parameters
        ----------
        count : int
            Rows to read; at most the rows left.
        packed : bool
            False: bool array of shape (count, width), True for black.
            True: uint8 array of shape (count, (width + 7) // 8), eight
            pixels a byte as ``numpy.packbits`` lays them out.

        Returns
        -------
        numpy.ndarray
        """
        left = self.info.height - self.next_row
        if count < 0 or count > left:
            raise _errors.bad_argument(f"{count} rows asked for, {left} left", self._name)
        rows = self._allocate((count, self._stride), np.uint8)
        self.read_packed_into(rows)
        if packed:
            return rows
        return np.unpackbits(rows, axis=1, count=self.info.width).view(bool)

    def bands(self, rows: int = 256, packed: bool = False) -> Iterator[Union[BoolImage, PackedRows]]:
        """Yield the rows left, ``rows`` at a time (the last band may be
        shorter), as :meth:`read` gives them."""
        if rows < 1:
            raise _errors.bad_argument("a band holds at least one row", self._name)
        while True:
            left = self.info.height - self.next_row
            if left <= 0:
                return
            yield self.read(min(rows, left), packed=packed)

    def rows(self, packed: bool = False) -> Iterator[Union[BoolImage, PackedRows]]:
        """Yield the rows left one at a time, each a 1-D array."""
        for band in self.bands(BAND_ROWS, packed=packed):
            yield from band

    def __iter__(self) -> Iterator[BoolImage]:
        while True:
            left = self.info.height - self.next_row
            if left <= 0:
                return
            yield from self.read(min(BAND_ROWS, left))

    def rewind(self) -> None:
        """Start over from row 0."""
        error = _native.IhlError()
        with self._lock:
            self._check_open()
            result = self._lib.ihlRewind(self._handle, ctypes.byref(error))
            if self._adapter is not None:
                self._adapter.raise_failure()
        if result != _native.IHL_OK:
            raise _errors.from_result(result, error, self._name)

    def _allocate(self, shape: Tuple[int, int], dtype: Any) -> npt.NDArray[Any]:
        # A damaged header can claim far more pixels than memory holds: that
        # is the file's fault, reported as the package's own error.
        try:
            return np.empty(shape, dtype=dtype)
        except MemoryError:
            size = shape[0] * shape[1] * np.dtype(dtype).itemsize
            raise _errors.ResourceError(
                _native.FLT_NO_MEMORY,
                f"an image of {self.info.width} x {self.info.height} pixels needs {size / 2**20:.0f} MiB, "
                "more than can be allocated",
                self._name,
            ) from None

    def read_image(self, packed: bool = False, max_pixels: Optional[int] = None) -> Union[BoolImage, PackedRows]:
        """Decode every row left into one array, as :func:`read` does, the
        rows left held to ``max_pixels`` first (None: the default budget;
        0: no limit): their array is sized from the header's claim."""
        height = self.info.height - self.next_row
        width = self.info.width
        check_pixels(width, height, max_pixels, self._name)
        stride = self._stride
        if packed or width == 0 or height == 0:
            image = self._allocate((height, stride), np.uint8)
            self._read_into(image.ctypes.data, height, stride)
            return image if packed else np.zeros((height, width), dtype=bool)
        # The packed rows go into the tail of the result's own memory and are
        # unpacked forward, band by band: a band's output never reaches the
        # packed rows of the bands behind it, since row r ends at r * width
        # and its successor's packed bytes start at
        # height * (width - stride) + r * stride, which is no less.
        image = self._allocate((height, width), np.bool_)
        flat = image.reshape(-1).view(np.uint8)
        start = height * (width - stride)
        packed_rows = flat[start:].reshape(height, stride)
        self._read_into(packed_rows.ctypes.data, height, stride)
        for first in range(0, height, BAND_ROWS):
            last = min(first + BAND_ROWS, height)
            # unpackbits builds the band before it is stored, so a band may
            # overwrite its own packed bytes.
            flat[first * width : last * width] = np.unpackbits(
                packed_rows[first:last], axis=1, count=width
            ).reshape(-1)
        return image


def open(source: Source) -> Reader:  # noqa: A001 - the package's idiom, as io.open
    """Open a file for reading rows in order.

    Parameters
    ----------
    source : str, os.PathLike or binary file
        A path, or a seekable binary file object that outlives the reader
        and that nothing else uses while the reader is open (the layer
        reads it from a decoding thread of its own).

    Returns
    -------
    Reader
        Use as a context manager; iterate it for rows, or call
        :meth:`Reader.bands` for bands of rows.

    Raises
    ------
    FormatError, FileError
        As :func:`read`, before any row is decoded.
    """
    return Reader(source)


def default_max_pixels() -> int:
    """The pixel budget :func:`read` applies unless given another: an A0
    sheet at 600 dpi (19866 x 28087 pixels) fits, with room to spare."""
    return _native.IHL_DEFAULT_MAX_PIXELS


def check_pixels(width: int, height: int, max_pixels: Optional[int], name: Optional[str] = None) -> None:
    """Raise :class:`ResourceError` when width x height is over ``max_pixels``
    (None: :func:`default_max_pixels`; 0: no limit)."""
    budget = default_max_pixels() if max_pixels is None else max_pixels
    error = _native.IhlError()
    result = _library().ihlCheckPixels(width, height, budget, ctypes.byref(error))
    if result != _native.IHL_OK:
        raise _errors.from_result(result, error, name)


@overload
def read(source: Source, packed: Literal[False] = ..., max_pixels: Optional[int] = ...) -> BoolImage: ...


@overload
def read(source: Source, packed: Literal[True], max_pixels: Optional[int] = ...) -> PackedRows: ...


@overload
def read(source: Source, packed: bool, max_pixels: Optional[int] = ...) -> Union[BoolImage, PackedRows]: ...


def read(source: Source, packed: bool = False, max_pixels: Optional[int] = None) -> Union[BoolImage, PackedRows]:
    """Read a whole image.

    Parameters
    ----------
    source : str, os.PathLike or binary file
        The file to read.
    packed : bool
        False: a bool array of shape (height, width), True for foreground
        (black). True: a uint8 array of shape (height, (width + 7) // 8),
        eight pixels a byte as ``numpy.packbits`` lays them out, bits past
        the width 0.
    max_pixels : int, optional
        The most pixels the image may have, checked before anything is
        allocated for it: a small file can claim a vast image (a tiled file
        of tiles left out, a row of two billion pixels). None (the default):
        :func:`default_max_pixels`, an A0 sheet at 600 dpi; 0: no limit.
        Larger sheets can be read whole with a larger budget, or in bands
        with :func:`open` at any size.

    Returns
    -------
    numpy.ndarray

    Raises
    ------
    FormatError
        Not an Intergraph file the layer reads, or its data are damaged or cut
        short.
    FileError
        The file cannot be opened or read (``errno`` says why).
    ResourceError
        The image has more pixels than ``max_pixels``, or its memory cannot
        be had.
    """
    with Reader(source) as reader:
        return reader.read_image(packed=packed, max_pixels=max_pixels)


BandPacker = Callable[[int, int], PackedRows]


class _RowFeeder:
    """Serves the layer's row source from packed bands made on demand, so
    that memory holds one band, not a packed copy of the image.

    ``pack_band(first, last)`` gives rows first to last - 1 as uint8 of shape
    (rows, (width + 7) // 8), 1 for black.
    """

    def __init__(self, width: int, height: int, pack_band: BandPacker) -> None:
        self.height = height
        self.stride = (width + 7) // 8
        self.pack_band = pack_band
        self.band: Optional[PackedRows] = None
        self.band_first = 0
        self.failure: Optional[BaseException] = None
        self.callback = _native.ROW_SOURCE(self._row)

    def _row(self, _user: Any, index: int, row: Any) -> int:
        try:
            band = self.band
            if band is None or not (self.band_first <= index < self.band_first + len(band)):
                last = min(index + BAND_ROWS, self.height)
                band = np.ascontiguousarray(self.pack_band(index, last), dtype=np.uint8)
                if band.shape != (last - index, self.stride):
                    raise ValueError(f"a band of rows {index} to {last - 1} came out as {band.shape}")
                self.band, self.band_first = band, index
            ctypes.memmove(row, band[index - self.band_first].ctypes.data, self.stride)
            return 1
        except BaseException as failure:  # handed back once the layer returns
            self.failure = failure
            return _native.CALLBACK_STOPPED


def _holds_only_zero_and_one(image: npt.NDArray[Any]) -> bool:
    """Whether every value of a numeric image is 0 or 1 (a mask, what
    rasterisers give), looked at a band at a time so that no copy of the
    image is made."""
    if np.issubdtype(image.dtype, np.integer):
        return bool(image.min() >= 0 and image.max() <= 1)
    for first in range(0, image.shape[0], BAND_ROWS):
        band = image[first : first + BAND_ROWS]
        if not np.all((band == 0) | (band == 1)):
            return False
    return True


def _array_packer(image: npt.NDArray[Any], threshold: float) -> BandPacker:
    # bool: True is black. Numeric values of 0 and 1 alone: 1 is black, as
    # a mask means it; any other numeric image: grey levels.
    zero_one = image.dtype != np.bool_ and _holds_only_zero_and_one(image)

    def pack(first: int, last: int) -> PackedRows:
        band = image[first:last]
        if zero_one:
            band = band == 1
        elif band.dtype != np.bool_:
            band = band < threshold
        return np.packbits(band, axis=1)

    return pack


def _check_image(array: Any) -> npt.NDArray[Any]:
    image = np.asarray(array)
    if image.ndim != 2:
        raise _errors.bad_argument(f"an image is a 2-D array, not {image.ndim}-D")
    if image.dtype != np.bool_ and not (np.issubdtype(image.dtype, np.integer) or np.issubdtype(image.dtype, np.floating)):
        raise _errors.bad_argument(f"an image is bool or numeric, not {image.dtype}")
    return image


def write(
    target: Union[PathLike, IO[bytes]],
    array: Any,
    dpi: Optional[float] = None,
    threshold: float = _native.IHL_DEFAULT_THRESHOLD,
    geotransform: Optional[Sequence[float]] = None,
) -> None:
    """Write an image as a type-9 file.

    A path is written through a temporary file in the same folder, renamed
    into place only when complete: a failed write leaves whatever was at the
    path as it was, and leaves nothing new.

    Parameters
    ----------
    target : str, os.PathLike or binary file
        Where to write. A file object is written from its start; what a
        failure leaves in it is the caller's affair.
    array : array_like
        2-D, shape (height, width). bool: True is black. Numeric, every
        value 0 or 1 (a mask, what rasterisers and ``a > level`` give): 1 is
        black, 0 white, whatever ``threshold`` says. Any other numeric
        array holds grey levels: values below ``threshold`` are black, the
        others white, as the converter reduces greyscale.
    dpi : float, optional
        Resolution to store; none by default.
    threshold : float
        The grey level below which a numeric pixel is black; ignored for
        bool arrays and arrays of 0 and 1.
    geotransform : sequence of 6 floats, optional
        Where the image lies, as GDAL's six numbers (see
        :attr:`Info.geotransform`), stored in the header's matrix; none by
        default.

    Raises
    ------
    FormatError
        The array cannot be written (not 2-D, empty, not numeric).
    FileError
        The file cannot be created, written or renamed.
    """
    image = _check_image(array)
    height, width = image.shape
    write_rows(target, width, height, _array_packer(image, threshold), dpi=dpi, geotransform=geotransform)


def _geotransform_record(geotransform: Sequence[float]) -> Any:
    try:
        values = [float(v) for v in geotransform]
    except (TypeError, ValueError):
        raise _errors.bad_argument(f"a geotransform is six numbers, not {geotransform!r}") from None
    if len(values) != 6 or not all(math.isfinite(v) for v in values):
        raise _errors.bad_argument(f"a geotransform is six finite numbers, not {geotransform!r}")
    if values[1] * values[5] - values[2] * values[4] == 0:
        raise _errors.bad_argument(f"the geotransform {tuple(values)} folds the image onto a line")
    return (ctypes.c_double * 6)(*values)


def write_rows(
    target: Union[PathLike, IO[bytes]],
    width: int,
    height: int,
    pack_band: BandPacker,
    dpi: Optional[float] = None,
    geotransform: Optional[Sequence[float]] = None,
) -> None:
    """Write an image whose rows come from ``pack_band``, a band at a time.

    Parameters
    ----------
    target : str, os.PathLike or binary file
        As for :func:`write`.
    width, height : int
        The image's size.
    pack_band : callable
        ``pack_band(first, last)`` returns rows first to last - 1 packed as
        ``numpy.packbits`` lays them out, 1 for black: uint8 of shape
        (last - first, (width + 7) // 8). Asked for in order.
    dpi : float, optional
        Resolution to store.
    geotransform : sequence of 6 floats, optional
        As for :func:`write`.
    """
    if width < 1 or height < 1:
        raise _errors.bad_argument(f"an image of {width} x {height} pixels cannot be written")
    if width > _native.IHL_MAX_WIDTH or height > 0x7FFFFFFF:
        raise _errors.bad_argument(f"an image of {width} x {height} pixels is too large for the format")
    if dpi is not None and not (dpi > 0):
        raise _errors.bad_argument(f"a resolution is positive, not {dpi}")
    lib = _library()
    options = _native.IhlWriteOptions()
    lib.ihlDefaultWriteOptions(ctypes.byref(options), width, height)
    options.dpi = float(dpi) if dpi is not None else 0.0
    if geotransform is not None:
        options.hasMatrix = lib.ihlMatrixFromGeoTransform(
            ctypes.byref(_geotransform_record(geotransform)), ctypes.byref(options.matrix)
        )
    feeder = _RowFeeder(width, height, pack_band)
    error = _native.IhlError()
    adapter: Optional[_StreamAdapter] = None
    name: Optional[str]
    if _is_path(target):
        encoded, name = _encode_path(target)  # type: ignore[arg-type]
        result = lib.ihlWriteFile(encoded, ctypes.byref(options), feeder.callback, None, ctypes.byref(error))
    else:
        name = getattr(target, "name", None)
        adapter = _StreamAdapter(target)  # type: ignore[arg-type]
        result = lib.ihlWriteStream(
            ctypes.byref(adapter.record), ctypes.byref(options), feeder.callback, None, ctypes.byref(error)
        )
    if feeder.failure is not None:
        raise feeder.failure
    if adapter is not None:
        adapter.raise_failure()
    if result != _native.IHL_OK:
        raise _errors.from_result(result, error, name)
