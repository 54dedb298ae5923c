"""ingrrle.batch on Dask: a LocalCluster of worker processes, and a
scheduler and workers started as processes of their own on 127.0.0.1. Every
output is the program's image, a broken file is reported with the program's
message and leaves nothing, and a worker killed mid-batch costs no file."""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any, Dict, Iterator, List

import numpy as np
import pytest
from distributed import Client, LocalCluster
from PIL import Image

import ingrrle
from conftest import WORK_ROOT, drawing, read_pbm
from ingrrle import batch

TOOL = os.environ.get("INGRRLE_TOOL")
# Long enough for a loaded machine; the steps normally take well under a second.
STARTUP_SECONDS = 60

# Drawings of different sizes, one of them a single row.
SIZES = {"sheet": (700, 900), "strip": (1, 2000), "tall": (1500, 90), "square": (333, 333), "wide": (120, 2600)}


def expected_image(folder: Path, name: str) -> np.ndarray:
    """The program's own conversion of NAME.rle, as a bool image."""
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    out = folder / "expected"
    out.mkdir(exist_ok=True)
    subprocess.run([TOOL, "decode", str(folder / "in" / f"{name}.rle"), str(out / f"{name}.pbm")], check=True, timeout=60)
    return read_pbm(out / f"{name}.pbm")


@pytest.fixture
def archive(scratch: Path) -> Path:
    """scratch/in: drawings of different sizes and one broken file."""
    folder = scratch / "in"
    folder.mkdir()
    for seed, (name, (height, width)) in enumerate(SIZES.items()):
        ingrrle.write(folder / f"{name}.rle", drawing(height, width, seed=seed), dpi=300)
    (folder / "broken.rle").write_bytes((folder / "sheet.rle").read_bytes()[:2000])
    (scratch / "out").mkdir()
    return scratch


def inputs(archive: Path) -> List[str]:
    return sorted(str(p) for p in (archive / "in").glob("*.rle"))


def broken_line(archive: Path) -> str:
    """What the program prints for the broken file."""
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    broken = archive / "in" / "broken.rle"
    ran = subprocess.run([TOOL, "decode", str(broken), str(archive / "broken.pbm")], capture_output=True, text=True)
    assert ran.returncode == 1
    return ran.stderr.rstrip("\n")


def check_outputs(archive: Path, result: batch.BatchResult) -> None:
    """Every good file converted to the program's image; the broken one
    reported with the program's line and nothing written for it; no
    temporary file left."""
    out = archive / "out"
    assert sorted(Path(f.source).stem for f in result.converted) == sorted(SIZES)
    assert [(Path(f.source).name, f.message) for f in result.failed] == [("broken.rle", broken_line(archive))]
    for name in SIZES:
        assert np.array_equal(read_pbm(out / f"{name}.pbm"), expected_image(archive, name)), name
    assert sorted(p.name for p in out.iterdir()) == sorted(f"{name}.pbm" for name in SIZES)


@pytest.fixture(scope="module")
def local_client() -> Iterator[Client]:
    """Two worker processes on this machine."""
    WORK_ROOT.mkdir(parents=True, exist_ok=True)
    space = WORK_ROOT / f"local-cluster-{os.getpid()}"
    try:
        with LocalCluster(
            n_workers=2,
            threads_per_worker=1,
            processes=True,
            dashboard_address=None,
            local_directory=str(space),
        ) as cluster, Client(cluster) as client:
            yield client
    finally:
        shutil.rmtree(space, ignore_errors=True)


def test_a_local_cluster_converts_every_good_file(archive: Path, local_client: Client) -> None:
    result = batch.convert_many(inputs(archive), archive / "out", format="pbm", client=local_client, progress=False)
    check_outputs(archive, result)
    assert [f.source for f in result.files] == inputs(archive)


def test_a_local_cluster_encodes(archive: Path, local_client: Client) -> None:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    pbm = archive / "pbm"
    pbm.mkdir()
    subprocess.run([TOOL, "decode", "-o", str(pbm), "--format", "pbm", *inputs(archive)], timeout=60)
    sources = sorted(str(p) for p in pbm.glob("*.pbm"))
    assert len(sources) == len(SIZES)
    result = batch.convert_many(sources, archive / "out", format="rle", client=local_client, progress=False)
    assert result.ok and len(result.converted) == len(SIZES)
    for name in SIZES:
        assert np.array_equal(ingrrle.read(archive / "out" / f"{name}.rle"), ingrrle.read(archive / "in" / f"{name}.rle"))


class RefusingClient:
    """Stands for a cluster that must not be asked for anything."""

    def submit(self, *_arguments: object, **_keywords: object) -> None:
        raise AssertionError("a task was submitted")


def test_colliding_outputs_are_refused_before_anything_is_submitted(archive: Path) -> None:
    (archive / "in" / "more").mkdir()
    other = archive / "in" / "more" / "sheet.rle"
    shutil.copy(archive / "in" / "sheet.rle", other)
    with pytest.raises(batch.CollidingOutputs) as refusal:
        batch.convert_many([*inputs(archive), str(other)], archive / "out", format="pbm", client=RefusingClient())
    sheet = archive / "in" / "sheet.rle"
    assert f"inputs {sheet}, {other} would all be written to {archive / 'out' / 'sheet.pbm'}" in str(refusal.value)
    assert list((archive / "out").iterdir()) == []


def test_an_output_that_is_another_input_is_refused(archive: Path, local_client: Client) -> None:
    # in/sheet.rle decodes to in/sheet.pbm, which is the input in/other.pbm
    # under another name: overwriting it could come before it is read.
    folder = archive / "in"
    expected_image(archive, "sheet")
    shutil.copy(archive / "expected" / "sheet.pbm", folder / "other.pbm")
    os.link(folder / "other.pbm", folder / "sheet.pbm")
    before = (folder / "other.pbm").read_bytes()
    jobs = [str(folder / "sheet.rle"), str(folder / "other.pbm")]
    result = batch.convert_many(jobs, folder, format="pbm", client=local_client, progress=False)
    refused = result.files[0]
    assert not refused.converted
    assert refused.message == (
        f"{folder / 'sheet.rle'}: the output {folder / 'sheet.pbm'} is the input {folder / 'other.pbm'}"
        " (the same file under another name); nothing was written"
    )
    assert (folder / "other.pbm").read_bytes() == before


def run_batch_program(*arguments: str, space: Path) -> subprocess.CompletedProcess:
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(space))
    return subprocess.run(
        [sys.executable, "-m", "ingrrle.batch", *arguments],
        capture_output=True,
        text=True,
        env=environment,
        timeout=STARTUP_SECONDS * 2,
    )


def test_the_command_line_on_a_local_cluster(archive: Path) -> None:
    ran = run_batch_program("--workers", "2", "--format", "pbm", "-o", str(archive / "out"), *inputs(archive),
                            space=archive / "dask")
    assert ran.returncode == 1, ran.stderr
    lines = ran.stderr.splitlines()
    assert broken_line(archive) in lines
    assert lines[-1] == f"{len(SIZES)} converted, 1 failed, 0 skipped"
    good = [p for p in inputs(archive) if not p.endswith("broken.rle")]
    ran = run_batch_program("--workers", "1", "--format", "pbm", "-o", str(archive / "again" / "deeper"), *good,
                            space=archive / "dask")
    assert ran.returncode == 0, ran.stderr  # the folder and its parent made once, first
    assert ran.stderr.splitlines()[-1] == f"{len(SIZES)} converted, 0 failed, 0 skipped"
    assert sorted(p.name for p in (archive / "again" / "deeper").iterdir()) == sorted(f"{n}.pbm" for n in SIZES)
    (archive / "file").write_bytes(b"x")
    ran = run_batch_program("--workers", "1", "-o", str(archive / "file" / "out"), *good, space=archive / "dask")
    assert ran.returncode == 2
    assert ran.stderr.count("cannot create the output folder") == 1, ran.stderr


# (arguments, what standard error says)
USAGE_ERRORS = [
    (["--format", "gif", "-o", "out", "a.rle"], "--format must be png, tif, pbm, pnm, pdf or rle, not 'gif'"),
    (["a.rle"], "-o"),
    (["-o", "out"], "FILE"),
    (["--threshold", "300", "--format", "rle", "-o", "out", "a.png"], "--threshold must be"),
    (["--dpi", "40000", "--format", "rle", "-o", "out", "a.png"], "--dpi must be a number from 1 to 32767"),
    (["--dpi", "0", "-o", "out", "a.rle"], "--dpi must be a number from 1 to 100000"),
    (["--scheduler", "notaurl", "-o", "out", "a.rle"], "--scheduler notaurl: not a scheduler's address"),
    (["--scheduler", "tcp://host:port", "-o", "out", "a.rle"], "not a scheduler's address"),
    (["-o", "out", "one/a.rle", "two/a.rle"], "inputs one/a.rle, two/a.rle would all be written to out/a.png"),
]


@pytest.mark.parametrize("arguments, said", USAGE_ERRORS)
def test_usage_errors_exit_with_status_2(scratch: Path, arguments: List[str], said: str) -> None:
    ran = run_batch_program(*arguments, space=scratch / "dask")
    assert ran.returncode == 2
    assert said in ran.stderr
    assert "Traceback" not in ran.stderr
    assert not (scratch / "dask").exists()  # no cluster was started


class SeparateCluster:
    """dask-scheduler and two dask-worker processes on 127.0.0.1, stopped by
    their process ids."""

    def __init__(self, folder: Path) -> None:
        self.folder = folder
        self.scheduler_file = folder / "scheduler.json"
        self.environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(folder / "dask"))
        self.processes: List[subprocess.Popen] = []
        self.log = open(folder / "cluster.log", "wb")
        self.scheduler = self.start(
            "dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
            "--scheduler-file", str(self.scheduler_file),
        )
        self.workers = [self.start_worker(n) for n in range(2)]

    def start(self, *command: str) -> subprocess.Popen:
        process = subprocess.Popen(command, env=self.environment, stdout=self.log, stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process

    def start_worker(self, number: int) -> subprocess.Popen:
        return self.start(
            "dask-worker", "--scheduler-file", str(self.scheduler_file), "--nthreads", "1", "--no-nanny",
            "--no-dashboard", "--host", "127.0.0.1", "--local-directory", str(self.folder / f"worker{number}"),
        )

    def address(self) -> str:
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline:
            try:
                return str(json.loads(self.scheduler_file.read_text())["address"])
            except (OSError, ValueError, KeyError):
                time.sleep(0.05)
        raise AssertionError("the scheduler did not start")

    def client(self) -> Client:
        client = Client(self.address(), timeout=f"{STARTUP_SECONDS}s")
        client.wait_for_workers(2, timeout=STARTUP_SECONDS)
        return client

    def worker_pids(self, client: Client) -> Dict[str, int]:
        return dict(client.run(os.getpid))

    def stop(self) -> None:
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=STARTUP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()


@pytest.fixture
def separate_cluster(scratch: Path) -> Iterator[SeparateCluster]:
    folder = scratch / "cluster"
    folder.mkdir()
    cluster = SeparateCluster(folder)
    try:
        yield cluster
    finally:
        cluster.stop()


def test_a_scheduler_and_workers_of_their_own(archive: Path, separate_cluster: SeparateCluster) -> None:
    with separate_cluster.client() as client:
        workers = set(separate_cluster.worker_pids(client))
        result = batch.convert_many(inputs(archive), archive / "out", format="pbm", client=client, progress=False)
    check_outputs(archive, result)
    assert {f.worker for f in result.files if f.worker} == workers  # the tasks ran on both
    shutil.rmtree(archive / "out")
    (archive / "out").mkdir()
    ran = run_batch_program("--scheduler", separate_cluster.address(), "--format", "pbm", "-o", str(archive / "out"),
                            *inputs(archive), space=archive / "dask")
    assert ran.returncode == 1, ran.stderr
    assert ran.stderr.splitlines()[-2:] == [broken_line(archive), f"{len(SIZES)} converted, 1 failed, 0 skipped"]


def test_an_unreachable_scheduler_converts_nothing(archive: Path) -> None:
    ran = run_batch_program("--scheduler", "tcp://127.0.0.1:1", "--timeout", "0.5", "-o", str(archive / "out"), *inputs(archive),
                            space=archive / "dask")
    assert ran.returncode == 1
    assert "cannot reach the scheduler" in ran.stderr
    assert list((archive / "out").iterdir()) == []


def test_a_worker_killed_mid_batch_costs_no_file(scratch: Path, separate_cluster: SeparateCluster) -> None:
    folder = scratch / "in"
    folder.mkdir()
    out = scratch / "out"
    out.mkdir()
    image = drawing(2500, 2500, seed=3)
    ingrrle.write(folder / "drawing0.rle", image)
    for n in range(1, 16):
        os.link(folder / "drawing0.rle", folder / f"drawing{n}.rle")
    paths = sorted(str(p) for p in folder.iterdir())
    with separate_cluster.client() as client:
        pids = separate_cluster.worker_pids(client)
        outcome: Dict[str, batch.BatchResult] = {}
        running = threading.Thread(
            target=lambda: outcome.setdefault(
                "result", batch.convert_many(paths, out, format="png", client=client, progress=False)
            )
        )
        running.start()
        # Kill a worker while it converts a file.
        deadline = time.monotonic() + STARTUP_SECONDS
        victim, converting = None, []
        while victim is None and time.monotonic() < deadline and running.is_alive():
            for address, keys in client.processing().items():
                if keys and any(p.name.endswith(".png") for p in out.iterdir()):
                    victim, converting = address, list(keys)
                    os.kill(pids[address], signal.SIGKILL)
                    break
            time.sleep(0.01)
        running.join(STARTUP_SECONDS * 2)
        assert not running.is_alive()
    assert victim is not None, "the batch ended before a worker could be killed"
    result = outcome["result"]
    assert result.ok, result.summary()
    # A file the dead worker had was converted on the other one.
    lost = [batch.task_index(key) for key in converting]
    assert any(result.files[index].worker not in (None, victim) for index in lost), (lost, victim)
    for path in paths:
        with Image.open(out / f"{Path(path).stem}.png") as png:
            assert np.array_equal(~np.asarray(png.convert("1"), dtype=bool), image), path


def test_a_lost_answer_is_judged_by_the_file_on_disk(scratch: Path) -> None:
    lost = ConnectionError("the scheduler is gone")
    old = scratch / "old.png"
    old.write_bytes(b"old")
    stamp_of_old = batch._stamp(str(old))
    # Nothing new at the output: failed, as before.
    assert not batch._lost_result("a.rle", str(old), lost, stamp_of_old).converted
    assert not batch._lost_result("b.rle", str(scratch / "absent.png"), lost, None).converted
    # A new file renamed into place (a new inode): converted.
    (scratch / "new.png").write_bytes(b"new")
    os.replace(scratch / "new.png", old)
    result = batch._lost_result("a.rle", str(old), lost, stamp_of_old)
    assert result.converted and result.message == ""
    (scratch / "made.png").write_bytes(b"made")
    assert batch._lost_result("c.rle", str(scratch / "made.png"), lost, None).converted


def test_counts_match_the_files_on_disk_after_the_scheduler_is_killed(scratch: Path,
                                                                      separate_cluster: SeparateCluster) -> None:
    folder = scratch / "in"
    folder.mkdir()
    out = scratch / "out"
    out.mkdir()
    ingrrle.write(folder / "drawing00.rle", drawing(2000, 2000, seed=5))
    for n in range(1, 24):
        os.link(folder / "drawing00.rle", folder / f"drawing{n:02}.rle")
    paths = sorted(str(p) for p in folder.iterdir())
    outcome: Dict[str, batch.BatchResult] = {}
    with separate_cluster.client() as client:
        running = threading.Thread(
            target=lambda: outcome.setdefault(
                "result", batch.convert_many(paths, out, format="png", client=client, progress=False)
            )
        )
        running.start()
        deadline = time.monotonic() + STARTUP_SECONDS
        while time.monotonic() < deadline and running.is_alive() and len(list(out.glob("*.png"))) < 3:
            time.sleep(0.01)
        # The machine of the scheduler and workers fails: whatever a worker
        # had under way is gone with it, so that the files on disk are
        # final when the batch reports.
        for process in separate_cluster.processes:
            process.kill()
        running.join(STARTUP_SECONDS * 2)
        assert not running.is_alive()
    result = outcome["result"]
    on_disk = sorted(p.stem for p in out.iterdir() if not p.name.startswith("."))
    assert sorted(Path(f.source).stem for f in result.converted) == on_disk
    assert 0 < len(result.converted) and len(result.files) == len(paths)


def test_the_command_line_encodes_with_a_resolution(archive: Path) -> None:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    pbm = archive / "pbm"
    pbm.mkdir()
    subprocess.run([TOOL, "decode", "-o", str(pbm), "--format", "pbm", *inputs(archive)], timeout=60)
    ran = run_batch_program("--format", "rle", "--dpi", "400", "--workers", "2", "-o", str(archive / "out"),
                            *sorted(str(p) for p in pbm.glob("*.pbm")), space=archive / "dask")
    assert ran.returncode == 0, ran.stderr
    for name in SIZES:
        assert ingrrle.info(archive / "out" / f"{name}.rle").dpi == 400


# ---- Archives: trees, resumed batches, reports, invert and previews ----------


def tree_of(root: Path) -> List[str]:
    """Every file under root, relative, sorted."""
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


@pytest.fixture
def tree(archive: Path) -> Path:
    """archive/tree: sheets in nested folders, the same name twice, a link
    loop, an empty folder and a file of another kind."""
    root = archive / "tree"
    for folder in ("2019/q1", "2020", "empty/deeper"):
        (root / folder).mkdir(parents=True)
    shutil.copy(archive / "in" / "sheet.rle", root / "2019" / "q1" / "sheet.rle")
    shutil.copy(archive / "in" / "tall.rle", root / "2020" / "sheet.rle")
    shutil.copy(archive / "in" / "wide.rle", root / "top.dat")  # known by content
    (root / "2020" / "notes.txt").write_text("not a sheet")
    os.symlink("..", root / "2020" / "up")
    return root


def test_a_tree_is_mirrored_as_the_program_mirrors_it(archive: Path, tree: Path, local_client: Client) -> None:
    ours, theirs = archive / "ours.jsonl", archive / "theirs.jsonl"
    result = batch.convert_many([tree], archive / "out" / "mirror", format="pbm", client=local_client,
                                progress=False, recursive=True, report=ours)
    assert result.ok, result.summary()
    assert tree_of(archive / "out" / "mirror") == ["2019/q1/sheet.pbm", "2020/sheet.pbm", "top.pbm"]
    # What the walk passed over is counted, with why, and has no output.
    passed = {f"{tree / '2020' / 'notes.txt'}: not an Intergraph raster decode reads; skipped",
              f"{tree / '2020' / 'up'}: a symbolic link to a folder; not followed"}
    assert {(f.message, f.output) for f in result.skipped} == {(line, "") for line in passed}
    assert result.counts() == "3 converted, 0 failed, 2 skipped"
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    ran = subprocess.run([TOOL, "decode", "-r", "--format", "pbm", "-o", str(archive / "program"),
                          "--report", str(theirs), str(tree)], capture_output=True, text=True, timeout=60)
    assert ran.returncode == 0, ran.stderr
    assert passed <= set(ran.stderr.splitlines())
    assert ran.stderr.splitlines()[-1] == result.counts()
    # Both batches report every entry with the same line, outputs aside.
    def lines(report: Path, folder: Path) -> List[str]:
        entries = [json.loads(line) for line in report.read_text().splitlines()]
        return sorted(json.dumps(dict(entry, output=entry["output"] and os.path.relpath(entry["output"], folder)))
                      for entry in entries)
    assert lines(ours, archive / "out" / "mirror") == lines(theirs, archive / "program")
    assert tree_of(archive / "program") == tree_of(archive / "out" / "mirror")
    for name in tree_of(archive / "program"):
        assert (archive / "program" / name).read_bytes() == (archive / "out" / "mirror" / name).read_bytes(), name


def program_report(archive: Path, arguments: List[str], report: Path) -> None:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    subprocess.run([TOOL, "decode", "-q", "--report", str(report), *arguments], timeout=60)


def test_reports_are_the_programs_lines_and_the_files_on_disk(archive: Path, local_client: Client) -> None:
    ours, theirs = archive / "ours.jsonl", archive / "theirs.jsonl"
    batch.convert_many(inputs(archive), archive / "out", format="png", client=local_client, progress=False,
                       report=ours)
    program_report(archive, ["-o", str(archive / "program"), *inputs(archive)], theirs)
    mine = {json.loads(line)["input"]: json.loads(line) for line in ours.read_text().splitlines()}
    program = {json.loads(line)["input"]: json.loads(line) for line in theirs.read_text().splitlines()}
    assert sorted(mine) == sorted(program) == inputs(archive)
    for source, entry in mine.items():
        other = dict(program[source], output=entry["output"])  # the same files, another folder
        assert list(entry) == list(other)  # the same members, in the same order
        assert entry == other, source
        if entry["status"] == "converted":
            data = Path(entry["output"]).read_bytes()
            assert (entry["outputSize"], entry["sha256"]) == (len(data), hashlib.sha256(data).hexdigest())


# Names a report must give back exactly: not UTF-8, needing JSON's escapes,
# holding the ": " that ends a failure's name, and a broken one of them.
AWKWARD_NAMES = [b"\xff\xfe-latin1.rle", "café.rle".encode(), b'quote"back\\slash.rle', b"new\nline.rle",
                 b"esc\x1b[2J.rle", b"a: b.rle", b"broken: \xe9.rle"]


def awkward_inputs(scratch: Path) -> List[str]:
    folder = os.fsencode(scratch / "odd")
    os.mkdir(folder)
    ingrrle.write(scratch / "sheet.rle", drawing(40, 64, seed=3), dpi=200)
    data = (scratch / "sheet.rle").read_bytes()
    for name in AWKWARD_NAMES:
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data[:700] if name.startswith(b"broken") else data)
    return sorted(os.fsdecode(os.path.join(folder, name)) for name in AWKWARD_NAMES)


def exact_name(entry: Dict[str, Any], member: str) -> bytes:
    if member + "Bytes" in entry:
        return bytes.fromhex(entry[member + "Bytes"])
    return str(entry[member]).encode("utf-8")


@pytest.mark.parametrize("through", ["convert_many", "command line"])
def test_awkward_names_give_the_programs_lines_exactly(scratch: Path, local_client: Client, through: str) -> None:
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    names = awkward_inputs(scratch)
    out, ours, theirs = scratch / "out", scratch / "ours.jsonl", scratch / "theirs.jsonl"
    # The program first, into the folder the batch then writes again: the
    # lines must be the same bytes, in whatever order the files finished.
    ran = subprocess.run([TOOL, "decode", "-q", "--report", str(theirs), "-o", str(out), *names], capture_output=True,
                         timeout=60)
    assert ran.returncode == 1, ran.stderr  # the broken one
    shutil.rmtree(out)
    if through == "convert_many":
        result = batch.convert_many(names, out, format="png", client=local_client, progress=False, report=ours)
        assert len(result.converted) == len(names) - 1 and len(result.failed) == 1, result.summary()
    else:
        ran = run_batch_program("--workers", "1", "--report", str(ours), "-o", str(out), *names, space=scratch / "dask")
        assert ran.returncode == 1, ran.stderr
        assert ran.stderr.splitlines()[-1] == f"{len(names) - 1} converted, 1 failed, 0 skipped", ran.stderr
    mine, program = ours.read_bytes().splitlines(), theirs.read_bytes().splitlines()
    assert sorted(mine) == sorted(program)
    entries = [json.loads(line) for line in mine]
    assert sorted(exact_name(entry, "input") for entry in entries) == sorted(os.fsencode(name) for name in names)
    written = {exact_name(entry, "output") for entry in entries if entry["status"] == "converted"}
    assert written == {os.path.join(os.fsencode(out), name) for name in os.listdir(os.fsencode(out))}
    failed = [entry for entry in entries if entry["status"] == "failed"]
    assert [exact_name(entry, "input").rsplit(b"/", 1)[1] for entry in failed] == [b"broken: \xe9.rle"]


@pytest.mark.parametrize("report_name, why", [("in/sheet.rle", "it is the input"),
                                              ("out/sheet.png", "it is the output")])
def test_a_report_that_is_an_input_or_an_output_is_refused(archive: Path, local_client: Client, report_name: str,
                                                           why: str) -> None:
    report = archive / report_name
    before = report.read_bytes() if report.exists() else None
    with pytest.raises(batch.ReportRefused, match=why):
        batch.convert_many(inputs(archive), archive / "out", format="png", client=local_client, progress=False,
                           report=report)
    assert (report.read_bytes() if report.exists() else None) == before
    assert not list((archive / "out").glob("*.png"))  # nothing converted


def test_a_cut_tail_is_cut_back_before_the_batch_appends(archive: Path, local_client: Client) -> None:
    report = archive / "cut.jsonl"
    report.write_bytes(b'{"input":"old.rle","status":"converted"}\n{"input":"cu')
    good = [p for p in inputs(archive) if not p.endswith("broken.rle")]
    result = batch.convert_many(good, archive / "out", format="png", client=local_client, progress=False,
                                report=report)
    assert result.ok, result.summary()
    lines = report.read_bytes().splitlines()
    assert lines[0] == b'{"input":"old.rle","status":"converted"}'
    assert sorted(json.loads(line)["input"] for line in lines[1:]) == good


def test_an_interrupted_batch_resumes_where_it_stopped(scratch: Path) -> None:
    folder = scratch / "in"
    (folder / "a").mkdir(parents=True)
    (folder / "b").mkdir()
    ingrrle.write(folder / "a" / "s0.rle", drawing(3000, 3000, seed=5), dpi=300)
    names = [f"{'ab'[n % 2]}/s{n}.rle" for n in range(24)]
    for name in names[1:]:
        os.link(folder / names[0], folder / name)
    out, first, second = scratch / "out", scratch / "first.jsonl", scratch / "second.jsonl"
    environment = dict(os.environ, DASK_TEMPORARY_DIRECTORY=str(scratch / "dask"))
    command = [sys.executable, "-m", "ingrrle.batch", "--workers", "2", "-r", "--skip-existing", "-o", str(out)]
    running = subprocess.Popen([*command, "--report", str(first), str(folder)], stderr=subprocess.PIPE, text=True,
                               env=environment)
    deadline = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < deadline and running.poll() is None:
        if first.exists() and len(first.read_text().splitlines()) >= 2:
            break
        time.sleep(0.01)
    running.send_signal(signal.SIGTERM)
    _, stderr = running.communicate(timeout=STARTUP_SECONDS)
    assert running.returncode == 128 + signal.SIGTERM, stderr
    summary = stderr.splitlines()[-1]
    done = [json.loads(line)["input"] for line in first.read_text().splitlines()]
    assert summary == f"{len(done)} converted, 0 failed, 0 skipped, interrupted", stderr
    assert 1 <= len(done) < len(names)
    assert not list(out.rglob(".*.tmp"))  # no temporary file left
    ran = subprocess.run([*command, "--report", str(second), str(folder)], capture_output=True, text=True,
                         env=environment, timeout=STARTUP_SECONDS * 2)
    assert ran.returncode == 0, ran.stderr
    rest = [json.loads(line) for line in second.read_text().splitlines()]
    converted = [entry["input"] for entry in rest if entry["status"] == "converted"]
    assert len(converted) == len(names) - len(done)  # exactly the rest
    assert sorted(done + converted) == sorted(str(folder / name) for name in names)
    assert ran.stderr.splitlines()[-1] == f"{len(converted)} converted, 0 failed, {len(done)} skipped"


@pytest.mark.parametrize("arguments, keywords", [(["--invert"], dict(invert=True)),
                                                 (["--preview", "120"], dict(preview=120)),
                                                 (["--invert", "--preview", "50"], dict(invert=True, preview=50))])
def test_invert_and_previews_give_the_programs_bytes(archive: Path, local_client: Client, arguments: List[str],
                                                     keywords: dict) -> None:
    good = [p for p in inputs(archive) if not p.endswith("broken.rle")]
    result = batch.convert_many(good, archive / "out", format="png", client=local_client, progress=False, **keywords)
    assert result.ok, result.summary()
    if not TOOL:
        pytest.skip("INGRRLE_TOOL (the ingrrle program) is not set")
    subprocess.run([TOOL, "decode", "-q", *arguments, "-o", str(archive / "program"), *good], check=True, timeout=60)
    for source in good:
        name = f"{Path(source).stem}.png"
        assert (archive / "out" / name).read_bytes() == (archive / "program" / name).read_bytes(), name
    if "preview" in keywords:
        for entry in result.files:
            assert max(entry.width or 0, entry.height or 0) <= keywords["preview"]


def test_update_converts_only_inputs_newer_than_their_outputs(archive: Path, local_client: Client) -> None:
    good = [p for p in inputs(archive) if not p.endswith("broken.rle")]
    batch.convert_many(good, archive / "out", format="pbm", client=local_client, progress=False)
    old = time.time() - 3600
    for source in good:
        os.utime(archive / "out" / f"{Path(source).stem}.pbm", (old, old))
    os.utime(good[0], (old - 60, old - 60))  # older than its output: left
    result = batch.convert_many(good, archive / "out", format="pbm", client=local_client, progress=False,
                                skip="update")
    assert [Path(f.source).name for f in result.skipped] == [Path(good[0]).name]
    assert len(result.converted) == len(good) - 1
    assert result.counts() == f"{len(good) - 1} converted, 0 failed, 1 skipped"


def test_the_cores_counted_are_those_the_process_may_use() -> None:
    # Pinned to one core, as taskset -c 0 pins it, on a machine of many.
    program = ("import os; os.sched_setaffinity(0, {min(os.sched_getaffinity(0))}); "
               "from ingrrle import batch; print(batch.usable_cores())")
    ran = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=120)
    assert ran.returncode == 0, ran.stderr
    assert ran.stdout.strip() == "1"


def test_a_local_cluster_has_a_worker_per_usable_core(monkeypatch: pytest.MonkeyPatch) -> None:
    asked: Dict[str, Any] = {}
    monkeypatch.setattr(batch, "usable_cores", lambda: 3)
    monkeypatch.setattr(batch, "LocalCluster", lambda **options: asked.update(options))
    batch.local_cluster()
    assert asked["n_workers"] == 3
    batch.local_cluster(5)
    assert asked["n_workers"] == 5
