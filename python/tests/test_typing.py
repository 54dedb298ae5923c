"""The package's type hints, checked by mypy in strict mode: the package
itself, and a caller's code whose mistakes the hints must catch."""

from __future__ import annotations

import importlib.util
import re
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE_ROOT = Path(__file__).resolve().parents[1]

# Lines a caller may write, and mistakes the hints must point out (each
# marked with the error mypy is expected to report on its line).
CALLER = """\
import io
import numpy as np
import numpy.typing as npt
import ingrrle

image: npt.NDArray[np.bool_] = ingrrle.read("a.rle")
rows: npt.NDArray[np.uint8] = ingrrle.read("a.rle", packed=True)
from_file: npt.NDArray[np.bool_] = ingrrle.read(io.BytesIO(b""))
header = ingrrle.info("a.rle")
dpi: float = header.dpi or 300.0
size: tuple[int, ...] = header.shape
kind: str = header.type_name
palette = header.colour_table or ()
readable = [t.code for t in ingrrle.data_types() if t.reads]
with ingrrle.open("a.rle") as reader:
    band: npt.NDArray[np.uint8] = reader.read(10, packed=True)
    for row in reader:
        pass
ingrrle.write("b.rle", image, dpi=400)
ingrrle.write("g.cot", [[0, 200], [90, 255]], threshold=128.5, tile=None)
ingrrle.write("p.cot", image.astype(np.uint8), type=2, colours=[(255, 255, 255), (0, 0, 0)])
try:
    ingrrle.read("c.rle")
except ingrrle.Error as failure:
    code: int = failure.code
    message: str = failure.message

wrong_packed: npt.NDArray[np.bool_] = ingrrle.read("a.rle", packed=True)  # error: assignment
wrong_name: int = header.type_name  # error: assignment
unchecked_dpi: float = header.dpi  # error: assignment
header.width = 3  # error: misc
ingrrle.write("b.rle", image, dpi="400")  # error: arg-type
ingrrle.write("b.rle", image, type="28")  # error: arg-type
ingrrle.read(42)  # error: call-overload
"""


def _mypy(*paths: Path) -> subprocess.CompletedProcess:
    if importlib.util.find_spec("mypy") is None:
        pytest.fail("mypy is not installed (Debian package python3-mypy; scripts/install-deps installs it)")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", str(PACKAGE_ROOT / "pyproject.toml"), "--no-incremental",
         *map(str, paths)],
        cwd=PACKAGE_ROOT, capture_output=True, text=True, timeout=300,
    )


def test_the_package_passes_strict_mypy():
    result = _mypy(PACKAGE_ROOT / "ingrrle")
    assert result.returncode == 0, result.stdout + result.stderr


def test_the_hints_catch_a_callers_mistakes(scratch):
    caller = scratch / "caller.py"
    caller.write_text(CALLER)
    result = _mypy(caller)
    reported = {}
    for line in result.stdout.splitlines():
        found = re.match(r".*caller\.py:(\d+): error: .*\[([a-z-]+)\]$", line)
        if found:
            reported[int(found.group(1))] = found.group(2)
    expected = {}
    for number, line in enumerate(CALLER.splitlines(), start=1):
        marked = re.search(r"# error: ([a-z-]+)$", line)
        if marked:
            expected[number] = marked.group(1)
    assert reported == expected, result.stdout
