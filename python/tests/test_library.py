"""Finding the host layer's library: the environment variable wins, and a
library that cannot be found is an error that says where it was looked for."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

PACKAGE_ROOT = Path(__file__).resolve().parents[1]


def _run(code: str, **env: str) -> subprocess.CompletedProcess:
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1", **env)
    return subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60)


def test_a_missing_library_is_a_file_error_naming_the_variable(scratch):
    missing = scratch / "libnothing.so"
    result = _run(
        "import ingrrle\n"
        "try:\n"
        "    ingrrle.info('x.rle')\n"
        "except ingrrle.FileError as failure:\n"
        "    print('FileError', failure.errno, failure)\n",
        INGRRLE_HOST_LIBRARY=str(missing),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("FileError 2 ")
    assert "INGRRLE_HOST_LIBRARY" in result.stdout and str(missing) in result.stdout


def test_the_variable_names_the_library_that_is_loaded():
    from ingrrle import _native

    library = _native.library()._name
    result = _run("from ingrrle import _native; print(_native.library()._name)", INGRRLE_HOST_LIBRARY=library)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == library


def test_importing_needs_no_library(scratch):
    # The package imports (and the Pillow plugin registers) without the
    # library; only a call needs it.
    result = _run("import ingrrle, ingrrle.pillow; print(ingrrle.__version__)",
                  INGRRLE_HOST_LIBRARY=str(scratch / "absent.so"))
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip()


def test_from_the_source_tree_the_build_folders_library_is_found():
    # No variable set, the package imported from python/ of a checkout: the
    # layer comes from the checkout's own build folder.
    checkout = PACKAGE_ROOT.parent
    # The file named by the library's SONAME, as the loader would load it.
    from ingrrle import _native

    name = _native.library_file_name()
    built = [checkout / "build" / preset / "bridge" / name for preset in ("default", "bench")]
    built = [path for path in built if path.is_file()]
    if not built:
        import pytest

        pytest.skip(f"no library built under {checkout / 'build'}/default or /bench")
    environment = {k: v for k, v in os.environ.items() if k != "INGRRLE_HOST_LIBRARY"}
    environment.update(PYTHONPATH=str(PACKAGE_ROOT), PYTHONDONTWRITEBYTECODE="1")
    result = subprocess.run(
        [sys.executable, "-c", "from ingrrle import _native; print(_native.library()._name)"],
        env=environment, cwd="/", capture_output=True, text=True, timeout=60,
    )
    assert result.returncode == 0, result.stderr
    assert Path(result.stdout.strip()) == built[0]
