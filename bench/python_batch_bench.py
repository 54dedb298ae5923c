#!/usr/bin/env python3
"""How the Python batch grows with the number of files: it should grow
with the number, not with its square.

For each count, a fresh folder of that many small sheets is converted by
``ingrrle.batch.convert_many`` on a local cluster, then converted again
with ``skip="existing"`` (every output there: only the plan, the skips and
the report), each with a report. Printed: the seconds of each and the
milliseconds per file, which should stay about the same from one count to
the next. The conversions' figure is the cluster's (its workers, the
scheduler's round trips); the client's own part is what must not grow.

Run from a built checkout (``cmake --build --preset default`` first):

    python3 bench/python_batch_bench.py [--build build/default] [--workers 2] [COUNT...]

The counts default to 20000 and 100000 (the larger takes minutes).
"""

from __future__ import annotations

import argparse
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[1]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=CHECKOUT / "build" / "default", help="the build folder")
    parser.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster")
    parser.add_argument("counts", type=int, nargs="*", default=[20000, 100000])
    args = parser.parse_args()
    build = args.build.resolve()
    os.environ.setdefault("INGRRLE_HOST_LIBRARY", str(build / "bridge" / "libingrrle_host.so"))
    os.environ.setdefault("INGRRLE_CONVERT_LIBRARY", str(build / "converter" / "libingrrle_convert.so"))
    sys.path.insert(0, str(CHECKOUT / "python"))
    from distributed import Client

    from ingrrle import batch

    work = Path(tempfile.mkdtemp(prefix="python_batch_bench-", dir=build))
    try:
        sheet = work / "sheet.rle"
        subprocess.run([str(build / "examples" / "make_example"), "small", str(sheet)], check=True,
                       stdout=subprocess.DEVNULL)
        data = sheet.read_bytes()
        with batch.local_cluster(args.workers) as cluster, Client(cluster) as client:
            logging.getLogger("distributed").setLevel(logging.ERROR)
            for count in args.counts:
                inputs, out = work / f"in{count}", work / f"out{count}"
                inputs.mkdir()
                paths = []
                for index in range(count):
                    path = inputs / f"sheet{index}.rle"
                    path.write_bytes(data)
                    paths.append(str(path))
                for what, skip in (("converted", None), ("skipped", "existing")):
                    start = time.perf_counter()
                    result = batch.convert_many(paths, out, client=client, progress=False, skip=skip,
                                                report=work / f"{what}{count}.jsonl")
                    seconds = time.perf_counter() - start
                    assert result.ok and len(getattr(result, what)) == count, result.counts()
                    print(f"{count} files {what}: {seconds:.1f} s, {1000 * seconds / count:.2f} ms a file")
                shutil.rmtree(inputs)
                shutil.rmtree(out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
