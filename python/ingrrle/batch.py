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

The batch's rules (the tree walk, the outputs' names and collisions, the
skip rules, outputs that are inputs, the folders made) and their messages
are the converter library's, which the program plans by too
(:func:`ingrrle._plan.plan_batch`); this module schedules the conversions.

This is the one module of the package that imports Dask.
"""

from __future__ import annotations

import argparse
import asyncio
import contextlib
import logging
import os
import signal
import sys
import threading
import uuid
from dataclasses import dataclass, field
from typing import Any, Callable, Dict, Iterable, Iterator, List, Optional, Sequence, Set, Tuple, Union

from distributed import Client, Event, Future, LocalCluster, as_completed, get_worker
from distributed.comm.addressing import parse_address, parse_host_port
from distributed.scheduler import KilledWorker

from . import _convert, _report
from ._errors import Error
from ._plan import CollidingOutputs, check_option, plan_batch
from ._report import ReportRefused
from ._shown import shown_line, shown_lines, shown_text

PathLike = Union[str, "os.PathLike[str]"]

PROGRAM = "ingrrle.batch"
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
        input's name, then why); for an entry of a tree passed over, the
        program's note (its name, then why it was skipped); empty
        otherwise.
    worker : str or None
        The address of the worker that ran the conversion, when one did.
    skipped : bool
        Left out because its output was there already (``skip``).
    width, height, dpi : int, int, float or None
        The image written (a preview's own size), where it was read.
    output_size, sha256 : int, str or None
        The output's size in bytes and SHA-256, for a file converted (as
        the conversion put it in place, never read back by its name) or
        skipped (as it is on disk); None for an output that is not a
        regular file of its own (a FIFO, a device).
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

    @property
    def reason(self) -> str:
        """Why it failed, or was passed over, as a report says it: the line
        without the input's name; "" otherwise."""
        if self.status == "converted" or not self.message:
            return ""
        prefix = self.source + ": "
        return self.message[len(prefix):] if self.message.startswith(prefix) else self.message


@dataclass(frozen=True)
class BatchResult:
    """Every input's :class:`FileResult`, in the order the inputs were given."""

    files: Tuple[FileResult, ...]
    interrupted: bool = False  # cut short: the files not finished are not listed
    report_lines_lost: int = 0  # lines the report could not take (a full disk)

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
        """True when no file failed (converted or skipped, every one) and the
        report, if any, took every line."""
        return not self.failed and not self.interrupted and not self.report_lines_lost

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


def plan_outputs(paths: Iterable[PathLike], out_dir: PathLike, format: Optional[str] = None) -> List[Tuple[str, str]]:
    """(input, output) for every input, the outputs named as the program's
    ``-o DIR`` names them (``DIR/NAME.FORMAT``; ``format`` None: PNG),
    without looking at any file.

    Raises
    ------
    ValueError
        An unknown format.
    CollidingOutputs
        Two or more inputs would be written to the same output; the message
        names every such group.
    """
    plan = plan_batch(paths, out_dir, format, names_only=True)
    return [(job.source, job.output) for job in plan.jobs]


@dataclass(frozen=True)
class Survey:
    """A batch planned where the files are: the jobs that have an output,
    the files and folders of the trees that could not be read (each with the
    program's line), the program's notes of what the walks passed over, the
    jobs refused because their output is an input (by index, with the
    program's line) and those skipped (by index, with the output's size and
    SHA-256, for the report), and the entries of the trees passed over (each
    with the program's line: skipped, with no output)."""

    jobs: List[Tuple[str, str]]
    problems: List[Tuple[str, str]]
    notes: List[str]
    refused: Dict[int, str] = field(default_factory=dict)
    skipped: Dict[int, Tuple[Optional[int], Optional[str]]] = field(default_factory=dict)
    passed: List[Tuple[str, str]] = field(default_factory=list)


def survey_inputs(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: Optional[str] = None,
    recursive: bool = False,
    skip: Optional[str] = None,
    preview: Optional[int] = None,
) -> Survey:
    """The batch as the program plans it (:func:`ingrrle._plan.plan_batch`):
    with ``recursive`` the folders among ``paths`` walked and their trees
    mirrored under ``out_dir``, the output folders made, and the outputs
    that are inputs, or that ``skip`` leaves as they are, marked. Run where
    the files are: on a worker."""
    plan = plan_batch(paths, out_dir, format, recursive=recursive, skip=skip, preview=preview)
    survey = Survey([], [], plan.notes)
    for job in plan.jobs:
        if not job.output:
            (survey.passed if job.status == "skipped" else survey.problems).append((job.source, job.message))
            continue
        index = len(survey.jobs)
        survey.jobs.append((job.source, job.output))
        if job.status == "refused":
            survey.refused[index] = job.message
        elif job.status == "skipped":
            survey.skipped[index] = _report.existing_output(job.output)
    return survey


def _worker_address() -> Optional[str]:
    try:
        return str(get_worker().address)
    except ValueError:  # run outside a worker
        return None


def convert_one(
    source: str,
    output: str,
    format: Optional[str],
    threshold: Optional[int] = None,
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
        given = {} if threshold is None else {"threshold": threshold}  # else the conversion's default
        # What the report tells comes from the conversion itself: the
        # output is never opened again by its name.
        written = _convert.convert_written(source, output, format=format, dpi=dpi, invert=invert, preview=preview,
                                           **given)
        return True, "", worker, _report.written_fields(written)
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
    its lines after those of the runs before), the program's lines from the
    program's code (:class:`ingrrle._report.Report`). Refused
    (:class:`ReportRefused`) when it is one of the batch's inputs or
    outputs. A line that cannot be written is told once (``on_failure``),
    and the batch goes on."""

    def __init__(self, path: PathLike, jobs: Sequence[Tuple[str, str]],
                 on_failure: Optional[Callable[[str], None]] = None) -> None:
        self._report = _report.Report(path, jobs)
        self.note = self._report.note
        self._on_failure = on_failure
        self.failed = False

    def write(self, result: FileResult) -> None:
        written = dict(width=result.width, height=result.height, dpi=result.dpi, output_size=result.output_size,
                       sha256=result.sha256)
        failure = self._report.write(result.source, result.output, result.status, result.reason, written)
        if failure is not None and not self.failed:
            self.failed = True
            if self._on_failure is not None:
                self._on_failure(failure)

    @property
    def lines_lost(self) -> int:
        return self._report.lines_lost

    def close(self) -> None:
        self._report.close()


def convert_many(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: Optional[str] = None,
    client: Optional[Client] = None,
    threshold: Optional[int] = None,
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
    format : str, optional
        The name of a format the converter writes decodes Intergraph files
        into it (by default the converter's default output); the type-9
        format's name encodes the images it reads. ``ingrrle.formats()`` lists them,
        as the converter's library knows them.
    client : distributed.Client, optional
        The cluster to run on; by default a :func:`local_cluster` made for
        this call and closed after it.
    threshold, dpi, invert, preview
        As for :func:`ingrrle.convert` (``threshold`` None: its default).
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
        input finishes. A line is written whole or not at all; those that
        could not be are counted in the result's ``report_lines_lost``.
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
        An unknown format or skip rule, options that cannot go together
        (a preview of another format), or an output folder that cannot be
        made; the message is the program's.
    ReportRefused
        A ``ValueError``: the report is one of the batch's inputs or
        outputs, a file that is not a report, or cannot be opened; nothing
        was converted.
    """
    paths = [os.fspath(p) for p in paths]
    # Before any cluster is asked for anything: the options, and a flat
    # list's collisions.
    plan_batch(paths, out_dir, format, recursive=recursive, skip=skip, preview=preview, names_only=True)
    options = dict(
        format=format, threshold=threshold, dpi=dpi, progress=progress, recursive=recursive, skip=skip,
        report=report, invert=invert, preview=preview, on_result=on_result,
    )
    if client is None:
        with local_cluster() as cluster, Client(cluster) as own:
            return _run(own, paths, out_dir, **options)  # type: ignore[arg-type]
    return _run(client, paths, out_dir, **options)  # type: ignore[arg-type]


def _survey(
    client: Client, paths: Iterable[PathLike], out_dir: PathLike, format: Optional[str], recursive: bool,
    skip: Optional[str], preview: Optional[int],
) -> Survey:
    # Planned where the files are, as the workers see them: the walk, the
    # folders made, the outputs that are inputs or are there already.
    names = [os.fspath(p) for p in paths]
    survey: Survey = client.submit(
        survey_inputs, names, os.fspath(out_dir), format, recursive, skip, preview, pure=False
    ).result()
    return survey


# The signals a batch ends on (Ctrl-C, and for the command line SIGTERM and
# SIGHUP).
_ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) if hasattr(signal, "SIGHUP") else (signal.SIGINT,)


@contextlib.contextmanager
def _signals_held() -> Iterator[None]:
    """Holds the ending signals back for a step that must be whole: their
    handlers (which raise) are swapped for ones that only note the signal,
    and one that came meanwhile is handed to its own handler, and raises, as
    the step ends. (A signal that arrived just before is caught too: Python
    runs the handler installed when it gets round to it.)"""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    came: List[int] = []
    previous: Dict[int, Callable[[int, Any], Any]] = {}
    for number in _ENDING_SIGNALS:
        handler = signal.getsignal(number)
        if callable(handler):
            previous[int(number)] = handler
            signal.signal(number, lambda got, _frame: came.append(got))
    try:
        yield
    finally:
        for held, handler in previous.items():
            signal.signal(held, handler)
        if came:
            previous[came[0]](came[0], None)


def _keys_begun(client: Client, keys: List[str]) -> Set[str]:
    """The keys the scheduler has handed to a worker, finished or not: a task
    done on its worker whose answer has not reached this client yet is no
    longer "processing", but its output is in place all the same."""

    def begun(dask_scheduler: Any, keys: List[str]) -> List[str]:
        tasks = dask_scheduler.tasks
        return [key for key in keys if key in tasks and tasks[key].state in ("processing", "memory", "erred")]

    return set(client.run_on_scheduler(begun, keys=keys))


def _finish_running(client: Client, futures: Dict[Future, int], take: Callable[[Future], None], stop: Event) -> None:
    """After Ctrl-C: no task starts a conversion once `stop` is set; those a
    worker holds already, which the client cannot stop, and those finished
    but not yet taken are waited for and recorded, so that no output is in
    place without its report line; the rest are cancelled. A second
    interruption stops the wait."""
    stop.set()
    begun = _keys_begun(client, [future.key for future in futures])
    waited = {future for future in futures if future.key in begun or future.done()}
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
    format: Optional[str],
    threshold: Optional[int],
    dpi: Optional[float],
    progress: Optional[bool],
    recursive: bool = False,
    skip: Optional[str] = None,
    report: Optional[PathLike] = None,
    invert: bool = False,
    preview: Optional[int] = None,
    on_result: Optional[Callable[[FileResult], None]] = None,
    survey: Optional[Survey] = None,
    tell: Optional[Callable[[str], None]] = None,
) -> BatchResult:
    if survey is None:
        survey = _survey(client, paths, out_dir, format, recursive, skip, preview)
    jobs, refused, skipped = survey.jobs, survey.refused, survey.skipped
    results: List[Optional[FileResult]] = [None] * len(jobs)
    finished: List[FileResult] = []
    # Opened before anything is submitted: a report that is one of the
    # batch's files is refused while nothing has been converted.
    sink = Report(report, jobs + [(source, "") for source, _ in survey.problems], tell) if report is not None else None
    if sink is not None and sink.note and tell is not None:
        tell(sink.note)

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

    def take(future: Future, answer: Optional[Tuple[bool, str, Optional[str], Dict[str, Any]]] = None) -> None:
        """Records a finished task: its answer, gathered already or asked for.
        The signals that end a batch wait until it is recorded: an answer
        taken half-way would leave an output in place without its line."""
        with _signals_held():
            index = futures.pop(future)
            source, output = jobs[index]
            try:
                converted, message, worker, written = answer if answer is not None else future.result()
                result = FileResult(source, output, converted, message, worker, **written)
            except Exception as failure:  # the cluster's, not the conversion's
                result = _lost_result(source, output, failure, before[index])
            future.release()
            if result.message != _NOT_STARTED:
                record(index, result)

    try:
        for source, message in survey.problems:
            record(None, FileResult(source, "", False, message))
        for source, message in survey.passed:
            record(None, FileResult(source, "", False, message, skipped=True))
        for index, message in refused.items():
            source, output = jobs[index]
            record(index, FileResult(source, output, False, message))
        for index, (size, sha256) in skipped.items():
            source, output = jobs[index]
            if results[index] is None:
                record(index, FileResult(source, output, False, skipped=True, output_size=size, sha256=sha256))
        batch = uuid.uuid4().hex
        stop = Event(f"{TASK_PREFIX}-{batch}-stop", client=client)
        pending = [index for index in range(len(jobs)) if results[index] is None]
        for index in pending:
            before[index] = _stamp(jobs[index][1])
        # One call for every task: Dask looks up the calling code once per
        # call, some milliseconds, so a call per task cost more than many
        # conversions. (Every task submitted is one waited for, whatever
        # signal comes.)
        with _signals_held():
            submitted = client.map(
                convert_one, [jobs[index][0] for index in pending], [jobs[index][1] for index in pending],
                format=format, threshold=threshold, dpi=dpi, invert=invert, preview=preview, stop=stop.name,
                key=[f"{TASK_PREFIX}-{batch}-{index}" for index in pending],
            ) if pending else []
            futures.update(zip(submitted, pending))
        with _progress_bar(len(jobs) + len(survey.problems) + len(survey.passed), progress) as bar:
            bar.update(len(finished))
            for done in as_completed(submitted).batches():
                # The answers of what has finished, fetched together; where
                # one cannot be (a lost worker's), each asked for alone.
                try:
                    answers = client.gather(done)
                except (Exception, asyncio.CancelledError):  # the cluster's: judged task by task
                    answers = [None] * len(done)
                for future, answer in zip(done, answers):
                    take(future, answer)
                bar.update(len(done))
    except KeyboardInterrupt as interruption:
        _finish_running(client, futures, take, stop)
        signal_number = getattr(interruption, "signal_number", signal.SIGINT)
        raise BatchInterrupted(BatchResult(tuple(finished), interrupted=True), signal_number) from None
    finally:
        if sink is not None:
            sink.close()
    # The trees' entries without an output (failed or passed over) first, as the plan found them.
    unplanned = [r for r in finished if r.output == "" and r.status != "converted"]
    lost = sink.lines_lost if sink is not None else 0
    if lost > 1 and tell is not None:
        tell(f"{os.fspath(report)}: {lost} lines of the report could not be written")  # type: ignore[arg-type]
    return BatchResult(tuple(unplanned) + tuple(r for r in results if r is not None), report_lines_lost=lost)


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
        metavar="FMT",
        help="png (default), tif, pbm or pdf decode Intergraph files; rle encodes PNG, TIFF, PBM, PGM, PPM and PAM",
    )
    parser.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler, tcp://HOST:PORT; "
                        "by default a cluster of worker processes on this machine, started for this run "
                        "(about 2.5 s). For many runs start one once (dask-scheduler, then dask-worker "
                        "tcp://HOST:8786 on each machine) and give its address every time")
    parser.add_argument("--timeout", type=float, default=30, metavar="S", help="seconds to wait for the scheduler "
                        "(default 30)")
    parser.add_argument("--workers", type=int, metavar="N", help="worker processes of the local cluster "
                        "(default: one per core)")
    parser.add_argument("--threshold", type=int, metavar="N", help="encode: pixels darker than N become black, "
                        "as the program's --threshold (and its default)")
    parser.add_argument("--dpi", type=int, metavar="N", help="decode: take the image as N dots per inch; "
                        "encode: store N dots per inch (the program's ranges)")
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
    # The numbers by the program's ranges, which the library keeps.
    for option, value in (("--threshold", arguments.threshold), ("--dpi", arguments.dpi),
                          ("--preview", arguments.preview)):
        problem = check_option(arguments.format, option, value) if value is not None else None
        if problem:
            return problem
    if arguments.scheduler:
        problem = _scheduler_address_problem(arguments.scheduler)
        if problem:
            return problem
    if arguments.workers is not None and (arguments.workers < 1 or arguments.scheduler):
        return "--workers is a positive number, for the local cluster only"
    return None


class _Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, ending the batch as Ctrl-C does."""

    def __init__(self, signal_number: int) -> None:
        super().__init__(signal.Signals(signal_number).name)
        self.signal_number = signal_number


def _raise_terminated(signal_number: int, _frame: object) -> None:
    raise _Terminated(signal_number)


def _tell_line(line: str) -> None:
    sys.stderr.write(shown_text(line) + "\n")
    sys.stderr.flush()


def _tell(result: FileResult) -> None:
    """A failure's line as it happens, as the program prints it."""
    if result.status == "failed":
        sys.stderr.write(shown_line(result.source, result.message) + "\n")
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
    try:  # before any cluster is started
        plan_batch(arguments.files, arguments.out_dir, arguments.format, recursive=arguments.recursive,
                   skip=arguments.skip, preview=arguments.preview, names_only=True)
    except CollidingOutputs as collisions:
        print(shown_lines(f"{PROGRAM}: {collisions}"), file=sys.stderr)
        return 2
    except ValueError as refusal:
        parser.print_usage(sys.stderr)
        print(shown_text(f"{PROGRAM}: {refusal}"), file=sys.stderr)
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
        survey = _survey(client, arguments.files, arguments.out_dir, arguments.format, arguments.recursive,
                         arguments.skip, arguments.preview)
    except CollidingOutputs as collisions:
        print(shown_lines(f"{PROGRAM}: {collisions}"), file=sys.stderr)
        return 2, ""
    except ValueError as problem:
        print(shown_text(f"{PROGRAM}: {problem}; nothing was converted"), file=sys.stderr)
        return 2, ""
    for note in survey.notes:
        print(shown_text(note), file=sys.stderr)
    try:
        result = _run(
            client, arguments.files, arguments.out_dir, format=arguments.format, threshold=arguments.threshold,
            dpi=arguments.dpi, progress=None, recursive=arguments.recursive, skip=arguments.skip,
            report=arguments.report, invert=arguments.invert, preview=arguments.preview, on_result=_tell,
            survey=survey, tell=_tell_line,
        )
    except ReportRefused as refusal:
        print(shown_text(f"{PROGRAM}: {refusal}; nothing was converted"), file=sys.stderr)
        return 2, ""
    return (0 if result.ok else 1), result.counts() + "\n"


if __name__ == "__main__":
    sys.exit(main())
