"""Shared fixtures: a scratch folder of each test's own, removed afterwards,
and the sample files."""

from __future__ import annotations

import os
import shutil
import tempfile
from pathlib import Path
from typing import Iterator

import numpy as np
import pytest

CHECKOUT = Path(__file__).resolve().parents[2]
SAMPLES = Path(os.environ.get("INGRRLE_SAMPLES_DIR", CHECKOUT.parent / "shared" / "samples"))
# Scratch files stay under the build tree, never in the system's temporary
# folder.
WORK_ROOT = Path(os.environ.get("INGRRLE_TEST_WORK_DIR", CHECKOUT / "build" / "python_tests"))


@pytest.fixture
def scratch() -> Iterator[Path]:
    """An empty folder for one test, removed when it ends, passed or not."""
    WORK_ROOT.mkdir(parents=True, exist_ok=True)
    folder = Path(tempfile.mkdtemp(prefix="case-", dir=WORK_ROOT))
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def sample(name: str) -> Path:
    """A sample file, or a skip that says where it was looked for."""
    path = SAMPLES / name
    if not path.is_file():
        pytest.skip(f"sample {name} not found in {SAMPLES}")
    return path


def read_pbm(path: Path) -> np.ndarray:
    """A binary PBM (P4) as a bool array, True for black."""
    data = path.read_bytes()
    fields = []
    position = 0
    while len(fields) < 3:
        while data[position : position + 1].isspace():
            position += 1
        if data[position : position + 1] == b"#":
            position = data.index(b"\n", position) + 1
            continue
        end = position
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[position:end])
        position = end
    assert fields[0] == b"P4", f"{path} is not a binary PBM"
    width, height = int(fields[1]), int(fields[2])
    packed = np.frombuffer(data, dtype=np.uint8, count=height * ((width + 7) // 8), offset=position + 1)
    return np.unpackbits(packed.reshape(height, -1), axis=1, count=width).astype(bool)


def drawing(height: int, width: int, seed: int = 9) -> np.ndarray:
    """A bool image with runs of many lengths, long ones included."""
    rng = np.random.default_rng(seed)
    image = rng.random((height, width)) < 0.1
    image[:, : width // 3] = False
    if height > 2:
        image[height // 2, :] = True
    return image
