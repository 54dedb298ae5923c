"""Outputs of every kind, through ingrrle.write and ingrrle.convert alike:
symbolic links are written through to their targets, FIFOs and sockets
are written directly (never replaced by a file), a replaced file keeps its
mode, names up to NAME_MAX work, and nothing is left beside any of them."""

from __future__ import annotations

import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Tuple

import numpy as np
import pytest

import ingrrle
from conftest import drawing
from ingrrle import _native

IMAGE = drawing(40, 300)


def write_with_write(path: Path, source: Path) -> None:
    ingrrle.write(path, IMAGE)


def write_with_convert(path: Path, source: Path) -> None:
    ingrrle.convert(source, path, format="rle")


WRITERS = {"write": write_with_write, "convert": write_with_convert}


@pytest.fixture
def source(scratch: Path) -> Path:
    """The image as a PBM, for convert; and the bytes both writers give."""
    folder = scratch / "source"
    folder.mkdir()
    ingrrle.write(folder / "image.rle", IMAGE)
    ingrrle.convert(folder / "image.rle", folder / "image.pbm")
    return folder / "image.pbm"


def expected_bytes(source: Path) -> bytes:
    return (source.parent / "image.rle").read_bytes()


class Drain:
    """Reads a FIFO or an accepted connection to its end on a thread."""

    def __init__(self, open_reader: Callable[[], int]) -> None:
        self.data = b""
        self.thread = threading.Thread(target=self._run, args=(open_reader,), daemon=True)
        self.thread.start()

    def _run(self, open_reader: Callable[[], int]) -> None:
        fd = open_reader()
        chunks: List[bytes] = []
        while chunk := os.read(fd, 65536):
            chunks.append(chunk)
        os.close(fd)
        self.data = b"".join(chunks)

    def result(self) -> bytes:
        self.thread.join(20)
        assert not self.thread.is_alive(), "the output was never closed"
        return self.data


def hidden(folder: Path) -> List[str]:
    return [name for name in os.listdir(folder) if name.startswith(".")]


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_link_is_written_through_and_kept(scratch: Path, source: Path, writer) -> None:
    (scratch / "sub").mkdir()
    real = scratch / "sub" / "real.rle"
    real.write_bytes(b"old")
    real.chmod(0o640)
    (scratch / "out.rle").symlink_to("sub/real.rle")
    writer(scratch / "out.rle", source)
    assert (scratch / "out.rle").is_symlink() and os.readlink(scratch / "out.rle") == "sub/real.rle"
    assert real.read_bytes() == expected_bytes(source)
    assert stat.S_IMODE(real.stat().st_mode) == 0o640
    assert hidden(scratch) == [] and os.listdir(scratch / "sub") == ["real.rle"]


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_dangling_link_creates_its_target(scratch: Path, source: Path, writer) -> None:
    (scratch / "out.rle").symlink_to("made.rle")
    writer(scratch / "out.rle", source)
    assert (scratch / "out.rle").is_symlink()
    assert (scratch / "made.rle").read_bytes() == expected_bytes(source)


@pytest.mark.parametrize("mode", [0o600, 0o604, 0o755])
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_replaced_file_keeps_its_mode(scratch: Path, source: Path, writer, mode: int) -> None:
    out = scratch / "out.rle"
    out.write_bytes(b"old")
    out.chmod(mode)
    writer(out, source)
    assert stat.S_IMODE(out.stat().st_mode) == mode
    assert out.read_bytes() == expected_bytes(source)


@pytest.mark.parametrize("length", [218, 230, 255])
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_names_up_to_name_max_are_written(scratch: Path, source: Path, writer, length: int) -> None:
    out = scratch / ("n" * (length - 4) + ".rle")
    out.write_bytes(b"old")
    writer(out, source)
    assert out.read_bytes() == expected_bytes(source)
    assert hidden(scratch) == []


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_fifo_is_written_not_replaced(scratch: Path, source: Path, writer) -> None:
    fifo = scratch / "out.rle"
    os.mkfifo(fifo)
    drain = Drain(lambda: os.open(fifo, os.O_RDONLY))
    writer(fifo, source)
    assert drain.result() == expected_bytes(source)
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert hidden(scratch) == []


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_socket_is_written_not_replaced(scratch: Path, source: Path, writer, monkeypatch) -> None:
    monkeypatch.chdir(scratch)  # a socket's name must fit in 108 bytes
    listener = socket.socket(socket.AF_UNIX)
    listener.bind("out.rle")
    listener.listen(1)
    drain = Drain(lambda: os.dup(listener.accept()[0].detach()))
    writer(Path("out.rle"), source)
    assert drain.result() == expected_bytes(source)
    listener.close()
    assert stat.S_ISSOCK(os.lstat(scratch / "out.rle").st_mode)


@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_descriptor_by_name_is_written(scratch: Path, source: Path, writer) -> None:
    read_end, write_end = os.pipe()
    drain = Drain(lambda: read_end)
    writer(Path(f"/dev/fd/{write_end}"), source)
    os.close(write_end)
    assert drain.result() == expected_bytes(source)


@pytest.mark.skipif(os.geteuid() == 0, reason="root may write any file, as with cp")
@pytest.mark.parametrize("writer", WRITERS.values(), ids=WRITERS.keys())
def test_a_read_only_file_is_refused_and_kept(scratch: Path, source: Path, writer) -> None:
    out = scratch / "out.rle"
    out.write_bytes(b"old")
    out.chmod(0o444)
    with pytest.raises(ingrrle.FileError) as caught:
        writer(out, source)
    assert "is read-only" in caught.value.message
    assert out.read_bytes() == b"old" and hidden(scratch) == []


AS_ANOTHER_USER = """
import sys, ingrrle, numpy
try:
    if sys.argv[1] == "write":
        ingrrle.write(sys.argv[2], numpy.ones((3, 3), dtype=bool))
    else:
        ingrrle.convert(sys.argv[3], sys.argv[2], format="rle")
except ingrrle.FileError as failure:
    print(failure.message)
    sys.exit(1)
"""


OTHER_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
SYSTEM_FOLDERS = ("/usr/", "/lib/", "/lib64/", "/lib32/")


def copy_with_build_libraries(library: Path, folder: Path) -> Path:
    """Copies a library and the libraries it links from outside the
    system's folders (the build's own) into folder; returns the copy."""
    listing = subprocess.run(["ldd", str(library)], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1] == "=>" and fields[2].startswith("/") \
                and not fields[2].startswith(SYSTEM_FOLDERS):
            shutil.copyfile(fields[2], folder / fields[0])
    shutil.copyfile(library, folder / library.name)
    return folder / library.name


@pytest.fixture
def another_user() -> Iterator[Tuple[Path, Dict[str, str]]]:
    """A folder in the system's temporary folder that uid 65534 can reach,
    holding a copy of the package and of the libraries it loads, and the
    environment that runs them from there: that user may not reach the
    checkout (one under a mode-0700 folder such as root's home). Removed at
    the end."""
    if os.geteuid() != 0:
        pytest.skip("needs root, to act as another user through setpriv")
    # CI, as root, asks for these rows to run, never to be skipped.
    cannot = pytest.fail if os.environ.get("INGRRLE_OTHER_USER_REQUIRED") else pytest.skip
    if shutil.which("setpriv") is None:
        cannot("setpriv (util-linux) is missing, to act as another user")
    folder = Path(tempfile.mkdtemp(prefix="ingrrle-other-"))
    try:
        folder.chmod(0o755)
        if subprocess.run(OTHER_USER + ["test", "-x", str(folder)]).returncode != 0:
            cannot(f"uid 65534 cannot enter the temporary folder {folder.parent}")
        shutil.copytree(Path(ingrrle.__file__).parent, folder / "python" / "ingrrle",
                        ignore=shutil.ignore_patterns("__pycache__"))
        libraries = folder / "lib"
        libraries.mkdir()
        environment = dict(os.environ, PYTHONPATH=str(folder / "python"), PYTHONDONTWRITEBYTECODE="1",
                           LD_LIBRARY_PATH=str(libraries))
        for library, variable in ((_native.library(), _native.LIBRARY_VARIABLE),
                                  (_native.convert_library(), _native.CONVERT_LIBRARY_VARIABLE)):
            environment[variable] = str(copy_with_build_libraries(Path(library._name), libraries))
        subprocess.run(["chmod", "-R", "a+rX", str(folder)], check=True)
        yield folder, environment
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.parametrize("writer", WRITERS.keys())
def test_a_read_only_file_is_refused_and_kept_for_another_user(
        another_user: Tuple[Path, Dict[str, str]], source: Path, writer: str) -> None:
    folder, environment = another_user
    scratch = folder / "case"
    scratch.mkdir()
    scratch.chmod(0o777)
    shutil.copyfile(source, folder / source.name)
    (folder / source.name).chmod(0o644)
    out = scratch / "out.rle"
    out.write_bytes(b"old")
    out.chmod(0o444)
    result = subprocess.run(
        OTHER_USER + [sys.executable, "-c", AS_ANOTHER_USER, writer, str(out), str(folder / source.name)],
        capture_output=True, text=True, timeout=60, env=environment, cwd=folder)
    assert result.returncode == 1, result.stderr
    assert "is read-only" in result.stdout
    assert out.read_bytes() == b"old" and hidden(scratch) == []
