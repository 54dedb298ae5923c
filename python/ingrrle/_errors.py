"""The package's exceptions, and the one place that turns a layer result into
one of them."""

from __future__ import annotations

import errno as errno_codes
import os
from typing import Optional

from . import _native


class Error(Exception):
    """A failure reported by the host layer or the module.

    Attributes
    ----------
    code : int
        The result code of the layer (``IHL_``), the module (``FLT_``) or
        the converter (``ICV_``), negative.
    message : str
        The layer's message for a person.
    """

    code: int
    message: str

    def __init__(self, code: int, message: str, path: Optional[str] = None) -> None:
        super().__init__(f"{path}: {message}" if path else message)
        self.code = code
        self.message = message
        self.path = path


class FormatError(Error, ValueError):
    """The file is not one the layer reads: another kind of file or data
    type, a damaged header, data that are cut short or break the format, or
    arguments the layer cannot use."""


class FileError(Error, OSError):
    """A file-system operation failed: a file that cannot be opened, created,
    written or renamed. ``errno`` holds the system's error number when the
    layer knows it."""

    def __init__(self, code: int, message: str, path: Optional[str] = None, system_error: int = 0) -> None:
        Error.__init__(self, code, message, path)
        # OSError's own fields, so that errno, strerror and filename read as
        # they do for any failed system call.
        # (typeshed has errno as int; it is None when unknown, as in OSError.)
        self.errno = system_error or None  # type: ignore[assignment]
        self.strerror = message
        self.filename = path
        self.args = (system_error, message) if system_error else (message,)

    def __str__(self) -> str:
        return f"{self.filename}: {self.message}" if self.filename else self.message


class ResourceError(Error, MemoryError):
    """The layer or the module could not get the memory a call needs, or the
    image has more pixels than the budget the call was given."""


# Results that mean the file system refused, not that the file is bad.
_FILE_SYSTEM_CODES = {
    _native.IHL_SYSTEM_ERROR,
    _native.FLT_OPEN_ERROR,
    _native.FLT_CREATE_ERROR,
    _native.FLT_WRITE_ERROR,
}


def from_result(code: int, record: Optional[_native.IhlError], path: Optional[str] = None) -> Error:
    """The exception for a failed call, from its result and error record."""
    message = ""
    system_error = 0
    if record is not None:
        message = record.message.decode("utf-8", "replace")
        system_error = int(record.systemError)
    if not message:
        message = _native.describe(code)
    if code in _FILE_SYSTEM_CODES or system_error:
        if system_error and os.strerror(system_error) not in message:
            message = f"{message}: {os.strerror(system_error)}"
        return FileError(code, message, path, system_error)
    if code in (_native.FLT_NO_MEMORY, _native.IHL_TOO_MANY_PIXELS):
        return ResourceError(code, message, path)
    return FormatError(code, message, path)


def bad_argument(message: str, path: Optional[str] = None) -> FormatError:
    """An argument refused by the package before the layer is called."""
    return FormatError(_native.IHL_BAD_ARGUMENT, message, path)


def missing_library(failure: OSError) -> FileError:
    """The library could not be loaded."""
    return FileError(_native.IHL_SYSTEM_ERROR, str(failure), None, errno_codes.ENOENT)
