"""Planning a batch as the ``ingrrle`` program's ``-o DIR`` does, through
the converter's shared library: the library names the outputs, walks the
trees, refuses collisions, makes the folders and marks the outputs that are
inputs or are there already, with the program's messages. Names travel as
the file system's bytes, exactly.

Everything here mirrors the planning block of
``converter/ingrrle_convert.h``; a test compares the constants.
"""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Union

from . import _errors, _native

PathLike = Union[str, "os.PathLike[str]"]

# Flags of icvPlanBatch.
ICV_PLAN_RECURSIVE = 1
ICV_PLAN_SKIP_EXISTING = 2
ICV_PLAN_UPDATE = 4
ICV_PLAN_NAMES_ONLY = 8
# A plan refused because two or more inputs would write one output.
ICV_COLLIDING_OUTPUTS = -2007
# What a planned job is.
ICV_JOB_CONVERT = 0
ICV_JOB_REFUSED = 1
ICV_JOB_SKIPPED = 2

# The skip rules by the package's names: --skip-existing and --update.
SKIP_FLAGS = {"existing": ICV_PLAN_SKIP_EXISTING, "update": ICV_PLAN_UPDATE}

_PLAN_P = ctypes.c_void_p
_TEXT_P = ctypes.POINTER(ctypes.c_char_p)

_PROTOTYPES: _native.Prototypes = {
    "icvPlanBatch": (
        _PLAN_P,
        [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, ctypes.c_int32,
         ctypes.c_int32],
    ),
    "icvPlanResult": (ctypes.c_int32, [_PLAN_P]),
    "icvPlanMessage": (ctypes.c_char_p, [_PLAN_P]),
    "icvPlanJobCount": (ctypes.c_size_t, [_PLAN_P]),
    "icvPlanJob": (ctypes.c_int32, [_PLAN_P, ctypes.c_size_t, _TEXT_P, _TEXT_P, _TEXT_P]),
    "icvPlanNoteCount": (ctypes.c_size_t, [_PLAN_P]),
    "icvPlanNote": (ctypes.c_char_p, [_PLAN_P, ctypes.c_size_t]),
    "icvPlanFree": (None, [_PLAN_P]),
    "icvCheckOption": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_double,
                                        ctypes.POINTER(_native.IcvResult)]),
}


class CollidingOutputs(ValueError):
    """Two or more inputs would be written to the same output. Raised before
    anything is submitted: nothing was converted."""


class OutputFolderError(ValueError):
    """An output folder that cannot be made; nothing was converted."""


@dataclass(frozen=True)
class Job:
    """One input of a planned batch: its output ("" for a file or folder of
    a tree that could not be read), what it is (``"convert"``,
    ``"refused"`` or ``"skipped"``) and, when refused, the program's line."""

    source: str
    output: str
    status: str
    message: str = ""


@dataclass(frozen=True)
class Plan:
    jobs: List[Job]
    notes: List[str]  # what the walks passed over, the program's lines


_STATUS = {ICV_JOB_CONVERT: "convert", ICV_JOB_REFUSED: "refused", ICV_JOB_SKIPPED: "skipped"}


def _library() -> ctypes.CDLL:
    try:
        return _native.convert_library_with(_PROTOTYPES)
    except OSError as failure:
        raise _errors.missing_library(failure) from None


def _bytes(path: PathLike) -> bytes:
    name = os.fspath(path)
    encoded = name if isinstance(name, bytes) else os.fsencode(name)
    if b"\0" in encoded:
        raise _errors.bad_argument("a path may not contain a NUL character", os.fsdecode(encoded))
    return encoded


def _text(value: Optional[bytes]) -> str:
    return os.fsdecode(value or b"")


def check_option(format: Optional[str], option: str, value: float) -> Optional[str]:
    """The program's message when ``value`` is out of its range for
    ``option`` (``"--threshold"``, ``"--dpi"``, ``"--preview"``) of the
    command ``format`` names; None when it is in range."""
    result = _native.IcvResult()
    code = _library().icvCheckOption(format.encode("ascii", "replace") if format else None, option.encode("ascii"),
                                     float(value), ctypes.byref(result))
    return None if code == _native.ICV_OK else result.message.decode("utf-8", "replace")


def plan_batch(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: Optional[str] = None,
    recursive: bool = False,
    skip: Optional[str] = None,
    preview: Optional[int] = None,
    names_only: bool = False,
) -> Plan:
    """The jobs of ``paths`` into ``out_dir``, as the program plans them.
    With ``names_only`` no file is looked at and nothing is made (the
    options are checked, and without ``recursive`` the outputs named and
    their collisions found); otherwise run where the files are: the trees
    are walked, the folders made, and the outputs that are inputs, or that
    ``skip`` leaves as they are, marked.

    Raises
    ------
    CollidingOutputs
        Two or more inputs would be written to one output.
    OutputFolderError
        An output folder cannot be made.
    ValueError
        Options that cannot go together, or an unknown format or skip rule.
    """
    if skip is not None and skip not in SKIP_FLAGS:
        raise ValueError(f"skip must be one of {', '.join(SKIP_FLAGS)}, not {skip!r}")
    names = [_bytes(path) for path in paths]
    flags = (ICV_PLAN_RECURSIVE if recursive else 0) | (SKIP_FLAGS[skip] if skip else 0)
    flags |= ICV_PLAN_NAMES_ONLY if names_only else 0
    lib = _library()
    inputs = (ctypes.c_char_p * max(len(names), 1))(*names)
    handle = lib.icvPlanBatch(format.encode("ascii", "replace") if format else None, _bytes(out_dir), inputs,
                              len(names), flags, preview or 0)
    if not handle:
        raise MemoryError("no memory to plan the batch")
    try:
        return _read_plan(lib, handle)
    finally:
        lib.icvPlanFree(handle)


def _read_plan(lib: ctypes.CDLL, handle: int) -> Plan:
    code = int(lib.icvPlanResult(handle))
    if code != _native.ICV_OK:
        message = _text(lib.icvPlanMessage(handle))
        if code == ICV_COLLIDING_OUTPUTS:
            raise CollidingOutputs(message)
        if code == _native.ICV_FILE_SYSTEM:
            raise OutputFolderError(message)
        if code == _native.ICV_NO_MEMORY:
            raise MemoryError(message)
        raise ValueError(message)
    jobs = []
    source, output, line = ctypes.c_char_p(), ctypes.c_char_p(), ctypes.c_char_p()
    for index in range(lib.icvPlanJobCount(handle)):
        status = lib.icvPlanJob(handle, index, ctypes.byref(source), ctypes.byref(output), ctypes.byref(line))
        jobs.append(Job(_text(source.value), _text(output.value), _STATUS[status], _text(line.value)))
    notes = [_text(lib.icvPlanNote(handle, index)) for index in range(lib.icvPlanNoteCount(handle))]
    return Plan(jobs, notes)


__all__: Sequence[str] = ("CollidingOutputs", "OutputFolderError", "Job", "Plan", "check_option", "plan_batch")
