"""A batch's report as the ``ingrrle`` program's ``--report FILE`` writes
it, through the converter's shared library: the same code makes both
batches' lines, so they are the same. One JSON object per input, a line
each, written whole or not at all; opening the report cuts back a last line
a run left unfinished, and refuses a report that is one of the batch's
inputs or outputs. Names travel as the file system's bytes, exactly.

Everything here mirrors the report block of
``converter/ingrrle_convert.h``; a test compares the constants.
"""

from __future__ import annotations

import ctypes
import os
from typing import Any, Dict, Optional, Sequence, Tuple

from . import _errors, _native

# What a line says became of an input.
ICV_REPORT_CONVERTED = 0
ICV_REPORT_FAILED = 1
ICV_REPORT_SKIPPED = 2

_STATUS = {"converted": ICV_REPORT_CONVERTED, "failed": ICV_REPORT_FAILED, "skipped": ICV_REPORT_SKIPPED}

_REPORT_P = ctypes.c_void_p
_RESULT_P = ctypes.POINTER(_native.IcvResult)
_WRITTEN_P = ctypes.POINTER(_native.IcvWritten)

_PROTOTYPES: _native.Prototypes = {
    "icvReportOpen": (_REPORT_P, [ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_char_p),
                                  ctypes.c_size_t, _RESULT_P]),
    "icvReportWrite": (ctypes.c_int32, [_REPORT_P, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p,
                                        _WRITTEN_P, _RESULT_P]),
    "icvReportLinesLost": (ctypes.c_int64, [_REPORT_P]),
    "icvReportClose": (None, [_REPORT_P]),
}


class ReportRefused(ValueError):
    """The report may not be opened: it is one of the batch's inputs or
    outputs, a file that is not a report, or it cannot be opened (a FIFO
    no process reads among them). Nothing was converted."""


def _library() -> ctypes.CDLL:
    try:
        return _native.convert_library_with(_PROTOTYPES)
    except OSError as failure:
        raise _errors.missing_library(failure) from None


def _bytes(name: Any) -> bytes:
    """A name as the file system's bytes (a str's surrogate escapes back to
    the bytes they stand for)."""
    text = os.fspath(name)
    return text if isinstance(text, bytes) else os.fsencode(text)


def _message(result: _native.IcvResult) -> str:
    return os.fsdecode(result.message)


def written_record(written: Optional[Dict[str, Any]]) -> Optional[_native.IcvWritten]:
    """What was written (width, height, dpi, output_size, sha256; each may
    be None) as the library's record; None for nothing known."""
    if not written:
        return None
    record = _native.IcvWritten()
    record.width = int(written.get("width") or 0)
    record.height = int(written.get("height") or 0)
    record.dpi = float(written.get("dpi") or 0)
    size = written.get("output_size")
    record.size = -1 if size is None else int(size)
    record.sha256 = (written.get("sha256") or "").encode("ascii") if size is not None else b""
    return record


def written_fields(record: _native.IcvWritten) -> Dict[str, Any]:
    """The library's record as FileResult's fields: None where it tells
    nothing."""
    size = int(record.size)
    return dict(
        width=int(record.width) or None,
        height=int(record.height) or None,
        dpi=float(record.dpi) or None,
        output_size=size if size >= 0 else None,
        sha256=record.sha256.decode("ascii") if size >= 0 else None,
    )


def existing_output(path: str) -> Tuple[Optional[int], Optional[str]]:
    """The size and SHA-256 of an output a batch left as it was; (None,
    None) where it is not a regular file or cannot be read."""
    record, result = _native.IcvWritten(), _native.IcvResult()
    code = _library().icvExistingOutput(_bytes(path), ctypes.byref(record), ctypes.byref(result))
    fields = written_fields(record) if code == _native.ICV_OK else {}
    return fields.get("output_size"), fields.get("sha256")


class Report:
    """The report at ``path`` of the batch whose jobs are ``jobs``, (input,
    output) pairs (output "" for none): refused (:class:`ReportRefused`)
    when it is one of them. ``note`` is a line to tell, or ""."""

    def __init__(self, path: Any, jobs: Sequence[Tuple[str, str]]) -> None:
        self._lib = _library()
        inputs = (ctypes.c_char_p * max(len(jobs), 1))(*[_bytes(source) for source, _ in jobs])
        outputs = (ctypes.c_char_p * max(len(jobs), 1))(*[_bytes(output) for _, output in jobs])
        result = _native.IcvResult()
        self._handle = self._lib.icvReportOpen(_bytes(path), inputs, outputs, len(jobs), ctypes.byref(result))
        if not self._handle:
            raise ReportRefused(_message(result))
        self.note = _message(result)

    def write(self, source: str, output: str, status: str, reason: str = "",
              written: Optional[Dict[str, Any]] = None) -> Optional[str]:
        """Appends one input's line; None, or why it could not be written
        (later lines are still tried)."""
        result = _native.IcvResult()
        record = written_record(written) if status != "failed" else None
        code = self._lib.icvReportWrite(self._handle, _bytes(source), _bytes(output) if output else None,
                                        _STATUS[status], _bytes(reason) if reason else None,
                                        ctypes.byref(record) if record is not None else None, ctypes.byref(result))
        return None if code == _native.ICV_OK else _message(result)

    @property
    def lines_lost(self) -> int:
        return int(self._lib.icvReportLinesLost(self._handle)) if self._handle else 0

    def close(self) -> None:
        if self._handle:
            self._lib.icvReportClose(self._handle)
            self._handle = None


__all__: Sequence[str] = ("Report", "ReportRefused", "existing_output", "written_fields", "written_record")
