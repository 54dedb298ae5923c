"""The Python batch's plan against the program's: for the same arguments on
the same files, the same jobs (input, output, what becomes of each and why),
the same notes, and the same refusals, word for word. Both plan through the
converter library; this shows that the package asks it as the program
does."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

import pytest

import ingrrle
from conftest import drawing
from ingrrle import _plan

TOOL = os.environ.get("INGRRLE_TOOL")

# What the plan's statuses become in the program's report, for inputs that
# convert.
REPORTED = {"convert": "converted", "refused": "failed", "skipped": "skipped"}


def make_tree(scratch: Path) -> Tuple[Path, Path]:
    """scratch/root: sheets in nested folders, a file of another kind, a
    link up the tree; scratch/out with an output already there and one that
    is an input under another name."""
    root, out = scratch / "root", scratch / "out"
    for folder in (root / "2019" / "q1", root / "2020", out / "2020"):
        folder.mkdir(parents=True)
    for seed, name in enumerate(["2019/q1/a.rle", "2020/a.rle", "c.rle", "d.rle", "top.dat"]):
        ingrrle.write(root / name, drawing(20, 40, seed=seed), dpi=300)
    (root / "2020" / "notes.txt").write_text("not a sheet")
    os.symlink("..", root / "2020" / "up")
    (out / "2020" / "a.pbm").write_bytes(b"P4 1 1 \x00")  # there already
    os.link(root / "d.rle", out / "c.pbm")  # c.rle's output is the input d.rle
    ingrrle.write(out / "f.pbm", drawing(20, 40, seed=7), dpi=300)  # an input named as its own output
    return root, out


# (name, arguments the program and the package share, the package's keywords)
CASES: List[Tuple[str, Callable[[Path, Path], List[str]], Dict[str, object]]] = [
    ("a tree, skipping what is there", lambda root, out: ["-r", str(root), str(out / "f.pbm")],
     dict(recursive=True, skip="existing")),
    ("a tree, updating what is older", lambda root, out: ["-r", str(root)], dict(recursive=True, skip="update")),
    ("flat inputs", lambda root, out: [str(root / "c.rle"), str(root / "d.rle"), str(out / "f.pbm")], dict()),
    ("flat inputs that collide",
     lambda root, out: [str(root / "2019" / "q1" / "a.rle"), str(root / "2020" / "a.rle"), str(root / "d.rle"),
                        str(root / "c.rle"), str(root / "2019" / "q1" / "a.rle")], dict()),
    ("trees that collide", lambda root, out: ["-r", str(root / "2019" / "q1"), str(root / "2020" / "a.rle")],
     dict(recursive=True)),
]

SKIP_OPTIONS = {"existing": ["--skip-existing"], "update": ["--update"], None: []}


def run_program(arguments: List[str], out: Path, report: Path) -> subprocess.CompletedProcess:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    return subprocess.run([TOOL, "decode", "--format", "pbm", "--report", str(report), "-o", str(out), *arguments],
                          capture_output=True, text=True, timeout=60)


def program_jobs(report: Path) -> List[Tuple[str, Optional[str], str, Optional[str]]]:
    lines = [json.loads(line) for line in report.read_text().splitlines()]
    return sorted((line["input"], line["output"], line["status"], line["reason"]) for line in lines)


def plan_jobs(plan: _plan.Plan) -> List[Tuple[str, Optional[str], str, Optional[str]]]:
    return sorted(
        (job.source, job.output or None, REPORTED[job.status],
         job.message[len(job.source) + 2:] if job.message else None)
        for job in plan.jobs
    )


@pytest.mark.parametrize("name, arguments, keywords", CASES, ids=[case[0] for case in CASES])
def test_the_package_plans_as_the_program_does(scratch: Path, name: str, arguments: Callable[[Path, Path], List[str]],
                                               keywords: Dict[str, object]) -> None:
    root, out = make_tree(scratch)
    if keywords.get("skip") == "update":
        # Older than its input: converted again; the other outputs are new.
        os.utime(out / "2020" / "a.pbm", (1, 1))
    given = arguments(root, out)
    inputs = [argument for argument in given if argument != "-r"]
    skip = keywords.get("skip")
    try:
        # Planned first: the program's conversions change what is there.
        plan: Optional[_plan.Plan] = _plan.plan_batch(inputs, out, "pbm", **keywords)  # type: ignore[arg-type]
        refusal = None
    except _plan.CollidingOutputs as collisions:
        plan, refusal = None, str(collisions)
    report = scratch / "program.jsonl"
    ran = run_program(SKIP_OPTIONS[skip] + given, out, report)  # type: ignore[index]
    if refusal is not None:
        assert ran.returncode == 2, ran.stderr
        assert ran.stderr == f"ingrrle decode: {refusal}\n"
        assert "would all be written to" in refusal
        return
    assert plan is not None
    assert ran.returncode == (1 if any(job.status == "refused" for job in plan.jobs) else 0), ran.stderr
    assert program_jobs(report) == plan_jobs(plan)
    for note in plan.notes:
        assert note in ran.stderr.splitlines()


def test_the_tree_case_has_every_kind_of_job(scratch: Path) -> None:
    """The first case shows what it is meant to: a skip, refusals under the
    same and under another name, and entries passed over (a file of another
    kind, a link to a folder), each a skipped job with its note."""
    root, out = make_tree(scratch)
    plan = _plan.plan_batch([root, out / "f.pbm"], out, "pbm", recursive=True, skip="existing")
    by_source = {Path(job.source).relative_to(scratch).as_posix(): job for job in plan.jobs}
    assert by_source["root/2020/a.rle"].status == "skipped"
    assert by_source["root/c.rle"].message == (
        f"{root / 'c.rle'}: the output {out / 'c.pbm'} is the input {root / 'd.rle'}"
        " (the same file under another name); nothing was written"
    )
    assert by_source["out/f.pbm"].message == (
        f"{out / 'f.pbm'}: the output {out / 'f.pbm'} is the input {out / 'f.pbm'}; nothing was written"
    )
    assert by_source["root/top.dat"].output == str(out / "top.pbm")
    passed = {"root/2020/notes.txt": "not an Intergraph raster decode reads; skipped",
              "root/2020/up": "a symbolic link to a folder; not followed"}
    for name, why in passed.items():
        job = by_source[name]
        assert (job.status, job.output, job.message) == ("skipped", "", f"{scratch / name}: {why}"), job
    assert plan.notes == [f"{scratch / name}: {why}" for name, why in passed.items()]


def test_names_are_carried_as_bytes(scratch: Path) -> None:
    """A name that is not UTF-8 comes back as the same bytes."""
    source = os.fsdecode(b"in/\xff\xfe sheet.rle")
    plan = _plan.plan_batch([source], scratch, None, names_only=True)
    assert os.fsencode(plan.jobs[0].output) == os.fsencode(str(scratch)) + b"/\xff\xfe sheet.png"
    assert os.fsencode(plan.jobs[0].source) == b"in/\xff\xfe sheet.rle"


# (keywords, the program's message)
REFUSALS = [
    (dict(format="gif"), "--format must be png, tif, pbm, pnm, pdf or rle, not 'gif'"),
    (dict(format="pdf", preview=10), "--preview writes PNG files: name the output .png, or use -o DIR without "
     "another --format"),
    (dict(format="pdf", preview=10, recursive=True), "--preview writes PNG files: name the output .png, or use -o "
     "DIR without another --format"),
    (dict(format="rle", preview=10), "--preview writes PNG files: name the output .png, or use -o DIR without "
     "another --format"),
]


@pytest.mark.parametrize("keywords, message", REFUSALS)
def test_options_that_cannot_go_together_are_refused_unseen(scratch: Path, keywords: Dict[str, object],
                                                            message: str) -> None:
    with pytest.raises(ValueError) as refusal:
        _plan.plan_batch(["a.rle"], scratch / "out", names_only=True, **keywords)  # type: ignore[arg-type]
    assert str(refusal.value) == message
    assert not (scratch / "out").exists()


# (format, option, value, the program's message or None)
OPTION_VALUES = [
    ("rle", "--threshold", 0, None),
    ("rle", "--threshold", 256, None),
    ("rle", "--threshold", 257, "--threshold must be a number from 0 to 256"),
    (None, "--dpi", 100000, None),
    (None, "--dpi", 0, "--dpi must be a number from 1 to 100000"),
    ("rle", "--dpi", 32767, None),
    ("rle", "--dpi", 32768, "--dpi must be a number from 1 to 32767"),
    ("png", "--preview", 65535, None),
    ("png", "--preview", 65536, "--preview must be a number from 1 to 65535"),
    ("png", "--dpi", 2.5, "--dpi must be a number from 1 to 100000"),
]


@pytest.mark.parametrize("format, option, value, message", OPTION_VALUES)
def test_option_values_by_the_programs_ranges(format: Optional[str], option: str, value: float,
                                              message: Optional[str]) -> None:
    assert _plan.check_option(format, option, value) == message


def test_the_programs_ranges_are_the_ones_it_refuses() -> None:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    for command, option, value in [("encode", "--threshold", "257"), ("encode", "--dpi", "32768"),
                                   ("decode", "--dpi", "100001"), ("decode", "--preview", "65536")]:
        ran = subprocess.run([TOOL, command, option, value, "a", "b"], capture_output=True, text=True, timeout=60)
        format = "rle" if command == "encode" else "png"
        assert ran.stderr.splitlines()[0] == f"ingrrle {command}: {_plan.check_option(format, option, float(value))}"


# Names a terminal would act on, or that are no UTF-8.
HOSTILE_NAMES = [
    "\x1b[2J\x1b[Hclear.rle",
    "\x1b]0;owned\x07.rle",
    "two\nlines\t.rle",
    os.fsdecode(b"c1\xc2\x9b\xff.rle"),
    "it's \x1b[1m.rle",
    "plain name.rle",
]


@pytest.mark.parametrize("name", HOSTILE_NAMES, ids=range(len(HOSTILE_NAMES)))
def test_lines_are_shown_as_the_program_shows_them(scratch: Path, name: str) -> None:
    """The package's lines on standard error are the program's, byte for
    byte: the input's name quoted as ls shows it, the names in the message
    escaped in place; and they are text."""
    from ingrrle._shown import shown_line

    source, out = scratch / name, scratch / "out"
    ingrrle.write(source, drawing(20, 40), dpi=300)
    out.mkdir()
    os.link(source, out / (os.path.splitext(name)[0] + ".png"))  # its output is itself: refused with both names
    plan = _plan.plan_batch([source], out, None)
    job = plan.jobs[0]
    assert job.status == "refused", job
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    ran = subprocess.run([TOOL, "decode", "-o", str(out), os.fsencode(source)], capture_output=True, timeout=60)
    assert ran.returncode == 1, ran.stderr
    assert ran.stderr == (shown_line(job.source, job.message) + "\n").encode("utf-8")
    assert not any(byte < 0x20 and byte != 0x0A or byte == 0x7F for byte in ran.stderr), ran.stderr
