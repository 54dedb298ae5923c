"""The package's version is the project's, which CMakeLists.txt defines, and
pyproject.toml takes it from the package rather than stating it again."""

from __future__ import annotations

import re
import tomllib
from pathlib import Path

import ingrrle

CHECKOUT = Path(__file__).resolve().parents[2]


def project_version() -> str:
    text = (CHECKOUT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(\s*ingrrle\s+VERSION\s+([0-9.]+)", text)
    assert found is not None, "CMakeLists.txt names no project version"
    return found.group(1)


def test_the_package_version_is_the_projects() -> None:
    assert ingrrle.__version__ == project_version()


def test_pyproject_takes_the_version_from_the_package() -> None:
    with open(CHECKOUT / "python" / "pyproject.toml", "rb") as f:
        project = tomllib.load(f)
    assert "version" not in project["project"]
    assert "version" in project["project"]["dynamic"]
    assert project["tool"]["setuptools"]["dynamic"]["version"] == {"attr": "ingrrle.__version__"}
