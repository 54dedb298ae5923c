"""Converting many files on a Dask cluster: one task per file, each the
converter's own conversion (:func:`ingrrle.convert`) run by a worker.

>>> from ingrrle.batch import convert_many
>>> result = convert_many(["a.rle", "b.rle"], "out", format="png")
>>> result.failed        # the files that were not converted, and why

From a shell::

    python3 -m ingrrle.batch [--scheduler tcp://HOST:PORT] [--format FMT] [-r]
        [--skip-existing | --update] [--report FILE] [--invert] [--preview N] -o DIR FILE...

Paths are the ones the workers see: inputs and outputs live on a file
system every worker mounts, under the same names. Without a scheduler the
files are converted by a ``LocalCluster`` of worker processes on this
machine.

``-o DIR`` (and with ``-r`` the folders of the trees mirrored under it) is
made before anything is converted. A task reports a file converted only
once its output is whole and in place (the conversion writes a temporary
file and renames it), so a batch cut short and run again with
``--skip-existing`` or ``--update`` converts only what is left. The report
(``--report FILE``) has the program's JSON lines, written as each file
finishes. A task whose worker
dies is run again on another worker, as Dask does for a lost worker; a file
whose workers keep dying is reported failed.

This is the one module of the package that imports Dask.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import logging
import os
import signal
import stat
import struct
import sys
import uuid
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from distributed import Client, Event, Future, LocalCluster, as_completed, get_worker
from distributed.comm.addressing import parse_address, parse_host_port
from distributed.scheduler import KilledWorker

from . import _convert, _core
from ._convert import ENCODE_FORMAT
from ._errors import Error

PathLike = Union[str, "os.PathLike[str]"]

# The formats a batch writes: decoded images, or type-9 files ("rle").
FORMATS = ("png", "tif", "pbm", "pdf", "rle")
DEFAULT_FORMAT = "png"
# Which inputs are left out because their output is there: any output that
# exists, or one not older than its input (as make decides).
SKIP_RULES = ("existing", "update")

PROGRAM = "ingrrle.batch"
# The program's --dpi ranges: any resolution to decode, what the header holds
# to encode.
MAX_DECODE_DPI = 100000
MAX_STORED_DPI = 32767
# Task keys: PREFIX-BATCH-INDEX, INDEX the input's place in the batch.
TASK_PREFIX = "ingrrle-convert"
# A task's answer once its batch was interrupted before it began.
_NOT_STARTED = "not started: the batch was interrupted"


@dataclass(frozen=True)
class FileResult:
    """What became of one input.

    Attributes
    ----------
    source, output : str
        The input and the output it was (or would have been) written to.
    converted : bool
        True only when the output is whole and in place.
    message : str
        For a failure, the line the ``ingrrle`` program prints for it (the
        input's name, then why); empty when converted.
    worker : str or None
        The address of the worker that ran the conversion, when one did.
    skipped : bool
        Left out because its output was there already (``skip``).
    width, height, dpi : int, int, float or None
        The image written (a preview's own size), where it was read.
    output_size, sha256 : int, str or None
        The output's size in bytes and SHA-256 as it is on disk, for a file
        converted or skipped.
    """

    source: str
    output: str
    converted: bool
    message: str = ""
    worker: Optional[str] = None
    skipped: bool = False
    width: Optional[int] = None
    height: Optional[int] = None
    dpi: Optional[float] = None
    output_size: Optional[int] = None
    sha256: Optional[str] = None

    @property
    def status(self) -> str:
        """``"converted"``, ``"failed"`` or ``"skipped"``, as reports say."""
        return "skipped" if self.skipped else "converted" if self.converted else "failed"


@dataclass(frozen=True)
class BatchResult:
    """Every input's :class:`FileResult`, in the order the inputs were given."""

    files: Tuple[FileResult, ...]
    interrupted: bool = False  # cut short: the files not finished are not listed

    @property
    def converted(self) -> List[FileResult]:
        return [f for f in self.files if f.converted]

    @property
    def failed(self) -> List[FileResult]:
        return [f for f in self.files if f.status == "failed"]

    @property
    def skipped(self) -> List[FileResult]:
        return [f for f in self.files if f.skipped]

    @property
    def ok(self) -> bool:
        """True when no file failed (converted or skipped, every one)."""
        return not self.failed and not self.interrupted

    def counts(self) -> str:
        """The program's summary line: ``N converted, M failed, K skipped``,
        and ``, interrupted`` for a batch cut short."""
        line = f"{len(self.converted)} converted, {len(self.failed)} failed, {len(self.skipped)} skipped"
        return line + (", interrupted" if self.interrupted else "")

    def summary(self) -> str:
        """Each failure's line, then the counts, as the program prints them."""
        lines = [f.message for f in self.failed]
        lines.append(self.counts())
        return "\n".join(lines) + "\n"


class BatchInterrupted(KeyboardInterrupt):
    """A batch cut short by Ctrl-C (or, for the command line, SIGTERM or
    SIGHUP): ``result`` holds what finished; the tasks not started were
    cancelled."""

    def __init__(self, result: BatchResult, signal_number: int = signal.SIGINT) -> None:
        super().__init__(result.counts())
        self.result = result
        self.signal_number = signal_number


class CollidingOutputs(ValueError):
    """Two or more inputs would be written to the same output. Raised before
    anything is submitted: nothing was converted."""


def plan_outputs(paths: Iterable[PathLike], out_dir: PathLike, format: str = DEFAULT_FORMAT) -> List[Tuple[str, str]]:
    """(input, output) for every input, the outputs named as the program's
    ``-o DIR`` names them (``DIR/NAME.FORMAT``).

    Raises
    ------
    ValueError
        An unknown format.
    CollidingOutputs
        Two or more inputs would be written to the same output; the message
        names every such group.
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    jobs = [(os.fspath(p), _convert.batch_output_path(out_dir, p, format)) for p in paths]
    collisions = colliding_outputs(jobs)
    if collisions:
        raise CollidingOutputs("nothing was converted:\n" + collisions)
    return jobs


@dataclass(frozen=True)
class Survey:
    """What walking the inputs found, where the files are: the jobs, the
    files and folders that could not be read (each with the program's line),
    and the symbolic links to folders that were not followed."""

    jobs: List[Tuple[str, str]]
    problems: List[Tuple[str, str]]
    notes: List[str]


def _command(format: str) -> str:
    return "encode" if format == ENCODE_FORMAT else "decode"


def _walk(root: str, folder: str, out_dir: str, format: str, survey: Survey) -> None:
    path = os.path.join(root, folder) if folder else root
    try:
        names = sorted(entry.name for entry in os.scandir(path))
    except OSError as failure:
        survey.problems.append((path, f"{path}: cannot read the folder: {failure.strerror}"))
        return
    for name in names:
        child = os.path.join(path, name)
        try:
            status = os.lstat(child)
            target = os.stat(child) if stat.S_ISLNK(status.st_mode) else status
        except OSError:
            continue  # gone, or a dangling link: nothing to read
        if stat.S_ISLNK(status.st_mode) and stat.S_ISDIR(target.st_mode):
            survey.notes.append(f"{child}: a symbolic link to a folder; not followed")
        elif stat.S_ISDIR(status.st_mode):
            _walk(root, os.path.join(folder, name), out_dir, format, survey)
        elif stat.S_ISREG(target.st_mode):
            try:
                taken = _convert.takes_file(child, _command(format))
            except Error as failure:
                survey.problems.append((child, str(failure)))
                continue
            if taken:
                into = os.path.join(out_dir, folder) if folder else out_dir
                survey.jobs.append((child, _convert.batch_output_path(into, child, format)))


def survey_inputs(
    paths: Iterable[PathLike], out_dir: PathLike, format: str = DEFAULT_FORMAT, recursive: bool = False
) -> Survey:
    """The jobs of a batch, named as the program's ``-o DIR`` (and ``-r``)
    names them: with ``recursive``, the folders among ``paths`` are walked
    and their trees mirrored under ``out_dir``, taking the files the
    conversion reads, recognised by content. Run where the files are."""
    survey = Survey([], [], [])
    directory = os.fspath(out_dir)
    for path in paths:
        source = os.fspath(path)
        if recursive and os.path.isdir(source):
            _walk(source, "", directory, format, survey)
        else:
            survey.jobs.append((source, _convert.batch_output_path(directory, source, format)))
    return survey


def make_output_folders(jobs: Sequence[Tuple[str, str]], out_dir: PathLike) -> Optional[str]:
    """Makes ``out_dir`` and every folder the outputs go to, once, before
    anything is converted; the program's message for one that cannot be
    made, else None. Run where the files are."""
    for folder in sorted({os.path.dirname(output) for _, output in jobs} | {os.fspath(out_dir)}):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as failure:
            return f"{failure.filename or folder}: cannot create the output folder: {failure.strerror}"
    return None


def _digest(path: str) -> Tuple[int, str]:
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            digest.update(chunk)
            size += len(chunk)
    return size, digest.hexdigest()


def outputs_to_skip(jobs: Sequence[Tuple[str, str]], rule: Optional[str]) -> Dict[int, Tuple[int, str]]:
    """The jobs whose outputs ``rule`` leaves as they are (``"existing"``: any
    output there; ``"update"``: one not older than its input), each with its
    output's size and SHA-256. Run where the files are."""
    skipped: Dict[int, Tuple[int, str]] = {}
    if rule is None:
        return skipped
    for index, (source, output) in enumerate(jobs):
        try:
            made = os.stat(output)
            if not stat.S_ISREG(made.st_mode):
                continue
            if rule == "update" and os.stat(source).st_mtime_ns > made.st_mtime_ns:
                continue
            skipped[index] = _digest(output)
        except OSError:
            continue
    return skipped


def colliding_outputs(jobs: Sequence[Tuple[str, str]]) -> str:
    """The program's message naming every group of inputs that would write
    the same output; empty when no two do."""
    by_output: Dict[str, List[str]] = {}
    for source, output in jobs:
        by_output.setdefault(output, []).append(source)
    return "".join(
        f"inputs {', '.join(sources)} would all be written to {output}\n"
        for output, sources in sorted(by_output.items())
        if len(sources) > 1
    )


def _worker_address() -> Optional[str]:
    try:
        return str(get_worker().address)
    except ValueError:  # run outside a worker
        return None


def _identity(path: str) -> Optional[Tuple[int, int]]:
    try:
        status = os.stat(path)  # follows links
    except OSError:
        return None
    return (status.st_dev, status.st_ino)


def outputs_that_are_inputs(jobs: Sequence[Tuple[str, str]]) -> Dict[int, str]:
    """The jobs whose output is one of the batch's inputs (the same file,
    whatever the names), each with the program's line for it. Run where the
    files are: on a worker.
    """
    inputs = [(identity, source) for source, _ in jobs if (identity := _identity(source)) is not None]
    refused: Dict[int, str] = {}
    for index, (source, output) in enumerate(jobs):
        target = _identity(output)
        if target is None:
            continue
        for identity, name in inputs:
            if identity != target:
                continue
            other = "" if name == output else " (the same file under another name)"
            refused[index] = f"{source}: the output {output} is the input {name}{other}; nothing was written"
            break
    return refused


def _png_size(path: str) -> Tuple[int, int]:
    with open(path, "rb") as file:
        width, height = struct.unpack(">II", file.read(24)[16:24])  # IHDR's first fields
    return width, height


def _written(source: str, output: str, format: str, dpi: Optional[float], preview: Optional[int]) -> Dict[str, Any]:
    """What a report tells of a file just converted."""
    size, sha256 = _digest(output)
    if format == ENCODE_FORMAT:
        info = _core.info(output)
        width, height, resolution = info.width, info.height, info.dpi
    else:
        info = _core.info(source)
        width, height, resolution = info.width, info.height, dpi or info.dpi
        if preview:
            width, height = _png_size(output)
    return dict(width=width, height=height, dpi=resolution, output_size=size, sha256=sha256)


def convert_one(
    source: str,
    output: str,
    format: str,
    threshold: int = 128,
    dpi: Optional[float] = None,
    invert: bool = False,
    preview: Optional[int] = None,
    stop: Optional[str] = None,
) -> Tuple[bool, str, Optional[str], Dict[str, Any]]:
    """One file's task: (converted, the program's line for a failure, the
    worker's address, what a report tells of the output). A failed
    conversion is a result, not an exception, so that Dask runs a task again
    only when its worker was lost. Once the batch's Dask event `stop` is
    set, the task converts nothing and says so."""
    worker = _worker_address()
    if stop is not None and Event(stop).is_set():
        return False, _NOT_STARTED, worker, {}
    try:
        _convert.convert(source, output, format=format, threshold=threshold, dpi=dpi, invert=invert, preview=preview)
        return True, "", worker, _written(source, output, format, dpi, preview)
    except Error as failure:
        return False, str(failure), worker, {}


def task_index(key: str) -> int:
    """The input's place in its batch, from a conversion task's key."""
    return int(str(key).rsplit("-", 1)[1])


def _lost(source: str, failure: BaseException) -> str:
    if isinstance(failure, KilledWorker):
        return f"{source}: every worker that converted it died; not converted"
    return f"{source}: the task failed on the cluster: {type(failure).__name__}: {failure}"


def _stamp(path: str) -> Optional[Tuple[int, int, int]]:
    """Which file is at path (device, inode, modification time), where this
    machine sees it; None where it sees none."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino, status.st_mtime_ns)


def _lost_result(source: str, output: str, failure: BaseException, before: Optional[Tuple[int, int, int]]) -> FileResult:
    """A task whose answer was lost (its scheduler or worker gone): converted
    when a new file is in place at its output, as only a whole conversion
    puts one there; failed otherwise."""
    after = _stamp(output)
    if after is not None and after != before:
        return FileResult(source, output, True)
    return FileResult(source, output, False, _lost(source, failure))


def _progress_bar(total: int, show: Optional[bool]):  # type: ignore[no-untyped-def]
    from tqdm import tqdm

    if show is None:
        show = total > 1 and sys.stderr.isatty()
    return tqdm(total=total, file=sys.stderr, disable=not show, unit="file", desc="converting", leave=False)


def usable_cores() -> int:
    """The cores this process may run on (its affinity, as ``taskset`` or a
    container's cpuset sets it), not the machine's count."""
    if hasattr(os, "sched_getaffinity"):
        return max(1, len(os.sched_getaffinity(0)))
    return os.cpu_count() or 1


def local_cluster(workers: Optional[int] = None) -> LocalCluster:
    """A cluster of ``workers`` processes (default: one per core this
    process may use) on this machine, one conversion at a time in each."""
    return LocalCluster(
        n_workers=workers or usable_cores(),
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
    )


class Report:
    """A batch's report, as the program's ``--report FILE``: one JSON object
    per input, one line each, appended as each input finishes (a rerun adds
    its lines after those of the runs before)."""

    def __init__(self, path: PathLike) -> None:
        self._file = open(path, "a", encoding="utf-8")

    def write(self, result: FileResult) -> None:
        line: Dict[str, Any] = {}
        raw = os.fsencode(result.source)
        line["input"] = raw.decode("utf-8", "replace")
        if line["input"].encode("utf-8") != raw:
            line["inputBytes"] = raw.hex()  # the exact name, where it is not UTF-8
        line["output"] = result.output
        line["status"] = result.status
        line["reason"] = result.message.split(": ", 1)[1] if result.status == "failed" and ": " in result.message else None
        line["width"], line["height"] = result.width, result.height
        whole = result.dpi is not None and float(result.dpi).is_integer()
        line["dpi"] = int(result.dpi) if whole and result.dpi else result.dpi or None
        line["outputSize"], line["sha256"] = result.output_size, result.sha256
        self._file.write(json.dumps(line, ensure_ascii=False, separators=(",", ":"), allow_nan=False) + "\n")
        self._file.flush()  # whole lines, also when the batch is cut short

    def close(self) -> None:
        self._file.close()


def convert_many(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: str = DEFAULT_FORMAT,
    client: Optional[Client] = None,
    threshold: int = 128,
    dpi: Optional[float] = None,
    progress: Optional[bool] = None,
    recursive: bool = False,
    skip: Optional[str] = None,
    report: Optional[PathLike] = None,
    invert: bool = False,
    preview: Optional[int] = None,
    on_result: Optional[Callable[[FileResult], None]] = None,
) -> BatchResult:
    """Convert every file in ``paths`` into ``out_dir``, one Dask task per
    file.

    Parameters
    ----------
    paths : iterable of str or os.PathLike
        The inputs, as the workers see them.
    out_dir : str or os.PathLike
        The folder the outputs go to, as the workers see it: each input's is
        ``out_dir/NAME.FORMAT``. It is made, with its parents, when missing.
    format : str
        ``"png"``, ``"tif"``, ``"pbm"`` or ``"pdf"`` decode type-9 files into
        that format; ``"rle"`` encodes PNG, TIFF, PBM, PGM, PPM and PAM images.
    client : distributed.Client, optional
        The cluster to run on; by default a :func:`local_cluster` made for
        this call and closed after it.
    threshold, dpi, invert, preview
        As for :func:`ingrrle.convert`.
    progress : bool, optional
        Show a progress bar on standard error; by default when it is a
        terminal.
    recursive : bool
        Walk the folders among ``paths`` and mirror their trees under
        ``out_dir``, as the program's ``-r``.
    skip : str, optional
        ``"existing"`` leaves out an input whose output exists, ``"update"``
        one whose output is not older than it (``--skip-existing`` and
        ``--update``); either counts as skipped.
    report : str or os.PathLike, optional
        Append the program's JSON lines (``--report``) to this file, as each
        input finishes.
    on_result : callable, optional
        Called with each input's result as it finishes, in this process.

    Returns
    -------
    BatchResult
        Every input's outcome, in order.

    Raises
    ------
    CollidingOutputs
        Two or more inputs would be written to the same output; nothing was
        submitted.
    BatchInterrupted
        Ctrl-C: the unfinished tasks are cancelled; its ``result`` holds
        what was done.
    ValueError
        An unknown format or skip rule, or an output folder that cannot be
        made.
    """
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if skip is not None and skip not in SKIP_RULES:
        raise ValueError(f"skip must be one of {', '.join(SKIP_RULES)}, not {skip!r}")
    if preview is not None and format != "png":
        raise ValueError("a preview is a PNG: format must be png")
    options = dict(
        format=format, threshold=threshold, dpi=dpi, progress=progress, recursive=recursive, skip=skip,
        report=report, invert=invert, preview=preview, on_result=on_result,
    )
    if client is None:
        with local_cluster() as cluster, Client(cluster) as own:
            return _run(own, paths, out_dir, **options)  # type: ignore[arg-type]
    return _run(client, paths, out_dir, **options)  # type: ignore[arg-type]


def _plan(client: Client, paths: Iterable[PathLike], out_dir: PathLike, format: str, recursive: bool) -> Survey:
    # Folders are walked where the files are, as the workers see them; a
    # flat list is named here, so that collisions are refused before the
    # cluster is asked for anything.
    names = [os.fspath(p) for p in paths]
    if recursive:
        survey: Survey = client.submit(survey_inputs, names, os.fspath(out_dir), format, True, pure=False).result()
    else:
        survey = survey_inputs(names, out_dir, format)
    collisions = colliding_outputs(survey.jobs)
    if collisions:
        raise CollidingOutputs("nothing was converted:\n" + collisions)
    problem = client.submit(make_output_folders, survey.jobs, os.fspath(out_dir), pure=False).result()
    if problem:
        raise ValueError(problem)
    return survey


def _finish_running(client: Client, futures: Dict[Future, int], take: Callable[[Future], None], stop: Event) -> None:
    """After Ctrl-C: no task starts a conversion once `stop` is set; those a
    worker holds already, which the client cannot stop, and those finished
    but not yet taken are waited for and recorded, so that no output is in
    place without its report line; the rest are cancelled. A second
    interruption stops the wait."""
    stop.set()
    held = {key for keys in client.processing().values() for key in keys}
    waited = [future for future in futures if future.key in held or future.done()]
    client.cancel([future for future in futures if future not in waited])
    try:
        for future in as_completed(waited):
            if future.status != "cancelled":
                take(future)
    except KeyboardInterrupt:
        pass


def _run(
    client: Client,
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: str,
    threshold: int,
    dpi: Optional[float],
    progress: Optional[bool],
    recursive: bool = False,
    skip: Optional[str] = None,
    report: Optional[PathLike] = None,
    invert: bool = False,
    preview: Optional[int] = None,
    on_result: Optional[Callable[[FileResult], None]] = None,
    survey: Optional[Survey] = None,
) -> BatchResult:
    if survey is None:
        survey = _plan(client, paths, out_dir, format, recursive)
    jobs = survey.jobs
    # Where the files are, before any output is written: an output that is
    # another input would be overwritten before it is read.
    refused = client.submit(outputs_that_are_inputs, jobs, pure=False).result()
    skipped = client.submit(outputs_to_skip, jobs, skip, pure=False).result()
    results: List[Optional[FileResult]] = [None] * len(jobs)
    finished: List[FileResult] = []
    sink = Report(report) if report is not None else None

    def record(index: Optional[int], result: FileResult) -> None:
        if index is not None:
            results[index] = result
        finished.append(result)
        if sink is not None:
            sink.write(result)
        if on_result is not None:
            on_result(result)

    futures: Dict[Future, int] = {}

    before: Dict[int, Optional[Tuple[int, int, int]]] = {}

    def take(future: Future) -> None:
        index = futures.pop(future)
        source, output = jobs[index]
        try:
            converted, message, worker, written = future.result()
            result = FileResult(source, output, converted, message, worker, **written)
        except Exception as failure:  # the cluster's, not the conversion's
            result = _lost_result(source, output, failure, before[index])
        future.release()
        if result.message != _NOT_STARTED:
            record(index, result)

    try:
        for source, message in survey.problems:
            record(None, FileResult(source, "", False, message))
        for index, message in refused.items():
            source, output = jobs[index]
            record(index, FileResult(source, output, False, message))
        for index, (size, sha256) in skipped.items():
            source, output = jobs[index]
            if results[index] is None:
                record(index, FileResult(source, output, False, skipped=True, output_size=size, sha256=sha256))
        batch = uuid.uuid4().hex
        stop = Event(f"{TASK_PREFIX}-{batch}-stop", client=client)
        for index, (source, output) in enumerate(jobs):
            if results[index] is None:
                before[index] = _stamp(output)
                future = client.submit(
                    convert_one, source, output, format, threshold, dpi, invert, preview, stop.name,
                    key=f"{TASK_PREFIX}-{batch}-{index}",
                )
                futures[future] = index
        with _progress_bar(len(jobs) + len(survey.problems), progress) as bar:
            bar.update(len(finished))
            for future in as_completed(list(futures)):
                take(future)
                bar.update(1)
    except KeyboardInterrupt as interruption:
        _finish_running(client, futures, take, stop)
        signal_number = getattr(interruption, "signal_number", signal.SIGINT)
        raise BatchInterrupted(BatchResult(tuple(finished), interrupted=True), signal_number) from None
    finally:
        if sink is not None:
            sink.close()
    problems = [r for r in finished if r.output == "" and r.status == "failed"]
    return BatchResult(tuple(problems) + tuple(r for r in results if r is not None))


def _arguments() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=f"python3 -m {PROGRAM}",
        description="Convert many files on a Dask cluster, one task per file, as 'ingrrle decode -o DIR' "
        "or 'ingrrle encode -o DIR' would. Paths are those the workers see.",
        epilog="Exit status 0 when every file was converted, 1 when any failed, 2 for a usage error.",
    )
    parser.add_argument("-o", dest="out_dir", metavar="DIR", required=True, help="write each input to DIR/NAME.FMT")
    parser.add_argument(
        "--format",
        choices=FORMATS,
        default=DEFAULT_FORMAT,
        metavar="FMT",
        help="png (default), tif, pbm or pdf decode type-9 files; rle encodes PNG, TIFF, PBM, PGM, PPM and PAM",
    )
    parser.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler, tcp://HOST:PORT; "
                        "by default a cluster of worker processes on this machine, started for this run "
                        "(about 2.5 s). For many runs start one once (dask-scheduler, then dask-worker "
                        "tcp://HOST:8786 on each machine) and give its address every time")
    parser.add_argument("--timeout", type=float, default=30, metavar="S", help="seconds to wait for the scheduler "
                        "(default 30)")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster "
                        "(default: one per core)")
    parser.add_argument("--threshold", type=int, default=128, metavar="N", help="encode: 0 to 256, default 128")
    parser.add_argument("--dpi", type=int, metavar="N", help="decode: take the image as N dots per inch (1 to 100000); "
                        "encode: store N dots per inch (1 to 32767)")
    parser.add_argument("-r", dest="recursive", action="store_true", help="walk the folders among the inputs, "
                        "mirroring their trees under DIR; symbolic links to folders are not followed")
    skipping = parser.add_mutually_exclusive_group()
    skipping.add_argument("--skip-existing", dest="skip", action="store_const", const="existing",
                          help="leave out an input whose output exists already")
    skipping.add_argument("--update", dest="skip", action="store_const", const="update",
                          help="leave out an input whose output is not older than it")
    parser.add_argument("--report", metavar="FILE", help="append one JSON line per input to FILE as each finishes")
    parser.add_argument("--invert", action="store_true", help="swap foreground and background")
    parser.add_argument("--preview", type=int, metavar="N", help="decode: a greyscale PNG preview instead, "
                        "its longer side N pixels")
    parser.add_argument("files", nargs="+", metavar="FILE")
    return parser


def _scheduler_address_problem(address: str) -> Optional[str]:
    """Why an address cannot be a scheduler's, as Dask parses it; None when it can."""
    try:
        _, location = parse_address(address)
        parse_host_port(location)
    except ValueError as failure:
        return f"--scheduler {address}: not a scheduler's address (tcp://HOST:PORT): {failure}"
    return None


def _usage_error(parser: argparse.ArgumentParser, arguments: argparse.Namespace) -> Optional[str]:
    if not 0 <= arguments.threshold <= 256:
        return "--threshold must be a number from 0 to 256"
    # As the program's: decode takes any resolution, encode stores one the
    # header can hold.
    most = MAX_STORED_DPI if arguments.format == "rle" else MAX_DECODE_DPI
    if arguments.dpi is not None and not 1 <= arguments.dpi <= most:
        return f"--dpi must be a number from 1 to {most}"
    if arguments.scheduler:
        problem = _scheduler_address_problem(arguments.scheduler)
        if problem:
            return problem
    if arguments.workers is not None and (arguments.workers < 1 or arguments.scheduler):
        return "--workers is a positive number, for the local cluster only"
    if arguments.preview is not None and not 1 <= arguments.preview <= 65535:
        return "--preview must be a number from 1 to 65535"
    if arguments.preview is not None and arguments.format != "png":
        return "--preview writes PNG files: --format png"
    return None


class _Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, ending the batch as Ctrl-C does."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


def _raise_terminated(signal_number: int, _frame: object) -> None:
    raise _Terminated(signal_number)


def _tell(result: FileResult) -> None:
    """A failure's line as it happens, as the program prints it."""
    if result.status == "failed":
        sys.stderr.write(result.message + "\n")
        sys.stderr.flush()


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status."""
    parser = _arguments()
    arguments = parser.parse_args(argv)  # exits with status 2 on a usage error
    problem = _usage_error(parser, arguments)
    if problem:
        parser.print_usage(sys.stderr)
        print(f"{PROGRAM}: {problem}", file=sys.stderr)
        return 2
    if not arguments.recursive:
        try:
            plan_outputs(arguments.files, arguments.out_dir, arguments.format)
        except CollidingOutputs as collisions:  # before any cluster is started
            print(f"{PROGRAM}: {collisions}", file=sys.stderr, end="")
            return 2
    for signal_number in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(signal_number) != signal.SIG_IGN:  # left ignored under nohup
            signal.signal(signal_number, _raise_terminated)
    try:
        if arguments.scheduler:
            try:
                client = Client(arguments.scheduler, timeout=f"{arguments.timeout}s")
            except (OSError, TimeoutError) as failure:
                print(f"{PROGRAM}: cannot reach the scheduler at {arguments.scheduler}: {failure}", file=sys.stderr)
                return 1
            with client:
                code, summary = _run_command_line(client, arguments)
                _quiet_shutdown()
        else:
            with local_cluster(arguments.workers) as cluster, Client(cluster) as client:
                code, summary = _run_command_line(client, arguments)
                _quiet_shutdown()
        # The summary is the last line, told once the cluster has shut down.
        sys.stderr.write(summary)
        return code
    except BatchInterrupted as interruption:
        sys.stderr.write(interruption.result.counts() + "\n")
        return 128 + int(interruption.signal_number)


def _quiet_shutdown() -> None:
    """The batch has its answer: a cluster slow to shut down (on a loaded
    machine) leaves the futures of its timed-out closing unread, which
    asyncio would otherwise report on the way out, after the summary."""
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)


def _run_command_line(client: Client, arguments: argparse.Namespace) -> Tuple[int, str]:
    """The batch on the client: its exit status and its summary line, which
    is empty when the batch stopped before converting."""
    try:
        survey = _plan(client, arguments.files, arguments.out_dir, arguments.format, arguments.recursive)
    except CollidingOutputs as collisions:
        print(f"{PROGRAM}: {collisions}", file=sys.stderr, end="")
        return 2, ""
    except ValueError as problem:
        print(f"{PROGRAM}: {problem}; nothing was converted", file=sys.stderr)
        return 2, ""
    for note in survey.notes:
        print(note, file=sys.stderr)
    result = _run(
        client, arguments.files, arguments.out_dir, format=arguments.format, threshold=arguments.threshold,
        dpi=arguments.dpi, progress=None, recursive=arguments.recursive, skip=arguments.skip,
        report=arguments.report, invert=arguments.invert, preview=arguments.preview, on_result=_tell,
        survey=survey,
    )
    return (0 if result.ok else 1), result.counts() + "\n"


if __name__ == "__main__":
    sys.exit(main())
