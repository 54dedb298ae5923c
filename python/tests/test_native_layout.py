"""The ctypes mirror against the C headers it mirrors: every record's size
and fields, and every constant, as a program compiled from the headers
prints them."""

from __future__ import annotations

import ctypes
import json
import os
import subprocess
from typing import Any, Dict

import pytest

from ingrrle import _native, _plan, _report

LAYOUT_VARIABLE = "INGRRLE_LAYOUT_PROGRAM"


@pytest.fixture(scope="module")
def layout() -> Dict[str, Any]:
    program = os.environ.get(LAYOUT_VARIABLE)
    if not program:
        pytest.skip(f"{LAYOUT_VARIABLE} does not name the layout program (the build's test run sets it)")
    printed = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    result: Dict[str, Any] = json.loads(printed)
    return result


def test_every_record_has_the_headers_size_and_fields(layout: Dict[str, Any]) -> None:
    assert {"IhlError", "IhlInfo", "IhlStream", "IhlWriteOptions"} <= set(layout["records"])
    for name, record in layout["records"].items():
        mirror = getattr(_native, name)
        fields = [(field, getattr(mirror, field).offset, getattr(mirror, field).size) for field, _ in mirror._fields_]
        assert fields == [tuple(f) for f in record["fields"]], name
        assert ctypes.sizeof(mirror) == record["size"], name


def test_every_constant_has_the_headers_value(layout: Dict[str, Any]) -> None:
    assert "IHL_MAX_STORED_DPI" in layout["constants"]
    for name, value in layout["constants"].items():
        # The batch planner's constants are mirrored beside its calls.
        mirror = (_plan if name.startswith(("ICV_PLAN_", "ICV_JOB_", "ICV_COLLIDING"))
                  else _report if name.startswith("ICV_REPORT_") else _native)
        assert getattr(mirror, name) == value, name
