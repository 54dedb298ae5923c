"""Names and messages as the ``ingrrle`` program shows them to a person
(``converter/shown_text.h``): every byte a terminal would take for a
command (control characters, DEL, the C1 controls) or that is not UTF-8
written as the shell writes it, a name quoted whole as ``ls`` shows it on
a terminal. A test checks these against the program's own lines."""

from __future__ import annotations

import os
import re
from typing import List, Tuple

# One printable character of UTF-8: no control, no DEL, no C1 control
# (U+0080 to U+009F), no overlong form, surrogate or code past U+10FFFF.
_PRINTABLE = re.compile(
    rb"[\x20-\x7e]|\xc2[\xa0-\xbf]|[\xc3-\xdf][\x80-\xbf]|\xe0[\xa0-\xbf][\x80-\xbf]"
    rb"|[\xe1-\xec\xee\xef][\x80-\xbf]{2}|\xed[\x80-\x9f][\x80-\xbf]"
    rb"|\xf0[\x90-\xbf][\x80-\xbf]{2}|[\xf1-\xf3][\x80-\xbf]{3}|\xf4[\x80-\x8f][\x80-\xbf]{2}"
)
_LETTERS = {7: "a", 8: "b", 9: "t", 10: "n", 11: "v", 12: "f", 13: "r"}


def _runs(text: str) -> List[Tuple[bool, bytes]]:
    """The text's bytes as runs: (printable, bytes)."""
    data = os.fsencode(text)
    runs: List[Tuple[bool, bytes]] = []
    at = 0
    while at < len(data):
        match = _PRINTABLE.match(data, at)
        printable = match is not None
        piece = match.group() if match else data[at:at + 1]
        if runs and runs[-1][0] == printable:
            runs[-1] = (printable, runs[-1][1] + piece)
        else:
            runs.append((printable, piece))
        at += len(piece)
    return runs


def _escaped(run: bytes) -> str:
    return "$'" + "".join("\\" + _LETTERS[b] if b in _LETTERS else "\\%03o" % b for b in run) + "'"


def needs_escaping(text: str) -> bool:
    return any(not printable for printable, _ in _runs(text))


def shown_name(name: str) -> str:
    """A name as ``ls --quoting-style=shell-escape`` shows it: as it is when
    it is text, else quoted whole, each run of bytes that are no text as
    ``$'...'``."""
    runs = _runs(name)
    if all(printable for printable, _ in runs):
        return name
    shown = "'"
    for printable, run in runs:
        if printable:
            shown += run.decode("utf-8").replace("'", "'\\''")
        else:
            shown += "'" + _escaped(run) + "'"
    return shown[:-1] if not runs[-1][0] else shown + "'"


def shown_text(text: str) -> str:
    """Free text: each run of bytes that are no text as ``$'...'`` in place."""
    return "".join(run.decode("utf-8") if printable else _escaped(run) for printable, run in _runs(text))


def shown_line(source: str, line: str) -> str:
    """A line the program prints about ``source`` ("IN: why"), as it shows it:
    the name quoted, the rest escaped."""
    if line.startswith(source + ": "):
        return shown_name(source) + shown_text(line[len(source):])
    return shown_text(line)


def shown_lines(text: str) -> str:
    """A text of several lines (a collision's), each line escaped."""
    return "\n".join(shown_text(line) for line in text.split("\n"))
