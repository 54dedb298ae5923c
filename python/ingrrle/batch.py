"""Converting many files on a Dask cluster: one task per file, each the
converter's own conversion (:func:`ingrrle.convert`) run by a worker.

>>> from ingrrle.batch import convert_many
>>> result = convert_many(["a.rle", "b.rle"], "out", format="png")
>>> result.failed        # the files that were not converted, and why

From a shell::

    python3 -m ingrrle.batch [--scheduler tcp://HOST:PORT] [--format FMT] -o DIR FILE...

Paths are the ones the workers see: inputs and outputs live on a file
system every worker mounts, under the same names. Without a scheduler the
files are converted by a ``LocalCluster`` of worker processes on this
machine.

A task reports a file converted only once its output is whole and in place
(the conversion writes a temporary file and renames it). A task whose worker
dies is run again on another worker, as Dask does for a lost worker; a file
whose workers keep dying is reported failed.

This is the one module of the package that imports Dask.
"""

from __future__ import annotations

import argparse
import logging
import os
import sys
import uuid
from dataclasses import dataclass
from typing import Dict, Iterable, List, Optional, Sequence, Tuple, Union

from distributed import Client, Future, LocalCluster, as_completed, get_worker
from distributed.comm.addressing import parse_address, parse_host_port
from distributed.scheduler import KilledWorker

from . import _convert
from ._errors import Error

PathLike = Union[str, "os.PathLike[str]"]

# The formats a batch writes: decoded images, or type-9 files ("rle").
FORMATS = ("png", "tif", "pbm", "pdf", "rle")
DEFAULT_FORMAT = "png"

PROGRAM = "ingrrle.batch"
# The program's --dpi ranges: any resolution to decode, what the header holds
# to encode.
MAX_DECODE_DPI = 100000
MAX_STORED_DPI = 32767
# Task keys: PREFIX-BATCH-INDEX, INDEX the input's place in the batch.
TASK_PREFIX = "ingrrle-convert"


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
    """

    source: str
    output: str
    converted: bool
    message: str = ""
    worker: Optional[str] = None


@dataclass(frozen=True)
class BatchResult:
    """Every input's :class:`FileResult`, in the order the inputs were given."""

    files: Tuple[FileResult, ...]

    @property
    def converted(self) -> List[FileResult]:
        return [f for f in self.files if f.converted]

    @property
    def failed(self) -> List[FileResult]:
        return [f for f in self.files if not f.converted]

    @property
    def ok(self) -> bool:
        """True when every file was converted."""
        return all(f.converted for f in self.files)

    def summary(self) -> str:
        """Each failure's line, then the counts, as the program prints them."""
        lines = [f.message for f in self.failed]
        lines.append(f"{len(self.converted)} converted, {len(self.failed)} failed")
        return "\n".join(lines) + "\n"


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


def convert_one(
    source: str, output: str, format: str, threshold: int = 128, dpi: Optional[float] = None
) -> Tuple[bool, str, Optional[str]]:
    """One file's task: (converted, the program's line for a failure, the
    worker's address). A failed conversion is a result, not an exception, so
    that Dask runs a task again only when its worker was lost."""
    worker = _worker_address()
    try:
        _convert.convert(source, output, format=format, threshold=threshold, dpi=dpi)
    except Error as failure:
        return False, str(failure), worker
    return True, "", worker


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


def local_cluster(workers: Optional[int] = None) -> LocalCluster:
    """A cluster of ``workers`` processes (default: one per core) on this
    machine, one conversion at a time in each."""
    return LocalCluster(
        n_workers=workers or os.cpu_count() or 1,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.ERROR,
    )


def convert_many(
    paths: Iterable[PathLike],
    out_dir: PathLike,
    format: str = DEFAULT_FORMAT,
    client: Optional[Client] = None,
    threshold: int = 128,
    dpi: Optional[float] = None,
    progress: Optional[bool] = None,
) -> BatchResult:
    """Convert every file in ``paths`` into ``out_dir``, one Dask task per
    file.

    Parameters
    ----------
    paths : iterable of str or os.PathLike
        The inputs, as the workers see them.
    out_dir : str or os.PathLike
        The folder the outputs go to, as the workers see it: each input's is
        ``out_dir/NAME.FORMAT``.
    format : str
        ``"png"``, ``"tif"``, ``"pbm"`` or ``"pdf"`` decode type-9 files into
        that format; ``"rle"`` encodes PNG, TIFF and PBM images.
    client : distributed.Client, optional
        The cluster to run on; by default a :func:`local_cluster` made for
        this call and closed after it.
    threshold, dpi
        As for :func:`ingrrle.convert`.
    progress : bool, optional
        Show a progress bar on standard error; by default when it is a
        terminal.

    Returns
    -------
    BatchResult
        Every input's outcome, in order.

    Raises
    ------
    CollidingOutputs
        Two or more inputs would be written to the same output; nothing was
        submitted.
    ValueError
        An unknown format.
    """
    jobs = plan_outputs(paths, out_dir, format)
    if client is None:
        with local_cluster() as cluster, Client(cluster) as own:
            return _run(own, jobs, format, threshold, dpi, progress)
    return _run(client, jobs, format, threshold, dpi, progress)


def _run(
    client: Client,
    jobs: List[Tuple[str, str]],
    format: str,
    threshold: int,
    dpi: Optional[float],
    progress: Optional[bool],
) -> BatchResult:
    # Where the files are, before any output is written: an output that is
    # another input would be overwritten before it is read.
    refused = client.submit(outputs_that_are_inputs, jobs, pure=False).result()
    results: List[Optional[FileResult]] = [None] * len(jobs)
    for index, message in refused.items():
        source, output = jobs[index]
        results[index] = FileResult(source, output, False, message)
    futures: Dict[Future, int] = {}
    batch = uuid.uuid4().hex
    before: Dict[int, Optional[Tuple[int, int, int]]] = {}
    for index, (source, output) in enumerate(jobs):
        if results[index] is None:
            before[index] = _stamp(output)
            future = client.submit(
                convert_one, source, output, format, threshold, dpi, key=f"{TASK_PREFIX}-{batch}-{index}"
            )
            futures[future] = index
    with _progress_bar(len(jobs), progress) as bar:
        bar.update(len(refused))
        for future in as_completed(list(futures)):
            index = futures[future]
            source, output = jobs[index]
            try:
                converted, message, worker = future.result()
                results[index] = FileResult(source, output, converted, message, worker)
            except Exception as failure:  # the cluster's, not the conversion's
                results[index] = _lost_result(source, output, failure, before[index])
            future.release()
            bar.update(1)
    return BatchResult(tuple(r for r in results if r is not None))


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
        help="png (default), tif, pbm or pdf decode type-9 files; rle encodes PNG, TIFF and PBM",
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
    return None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status."""
    parser = _arguments()
    arguments = parser.parse_args(argv)  # exits with status 2 on a usage error
    problem = _usage_error(parser, arguments)
    if problem:
        parser.print_usage(sys.stderr)
        print(f"{PROGRAM}: {problem}", file=sys.stderr)
        return 2
    try:
        jobs = plan_outputs(arguments.files, arguments.out_dir, arguments.format)
    except CollidingOutputs as collisions:
        print(f"{PROGRAM}: {collisions}", file=sys.stderr, end="")
        return 2
    options = dict(format=arguments.format, threshold=arguments.threshold, dpi=arguments.dpi)
    if arguments.scheduler:
        try:
            client = Client(arguments.scheduler, timeout=f"{arguments.timeout}s")
        except (OSError, TimeoutError) as failure:
            print(f"{PROGRAM}: cannot reach the scheduler at {arguments.scheduler}: {failure}", file=sys.stderr)
            return 1
        with client:
            result = _run(client, jobs, progress=None, **options)
    else:
        with local_cluster(arguments.workers) as cluster, Client(cluster) as client:
            result = _run(client, jobs, progress=None, **options)
    sys.stderr.write(result.summary())
    return 0 if result.ok else 1


if __name__ == "__main__":
    sys.exit(main())
