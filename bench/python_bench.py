#!/usr/bin/env python3
"""Speed and memory of the Python package on an A0 drawing.

Each figure is the best of three fresh processes:

- the converter's own decode of the drawing to PBM (the whole process);
- ``ingrrle.read(path, packed=True)``, against that decode (goal: within
  1.5 times);
- ``ingrrle.read(path)`` (bool), against the decode plus the time numpy
  takes to fill a fresh array of the same shape with ``numpy.ones`` (goal:
  within 1.2 times);
- the peak resident memory of the bool read above that of a process that
  has only imported the package and loaded its library, against the size
  of the array (goal: the array plus a few MB);
- ``ingrrle.open`` read in bands of 256 rows, counting black pixels: its
  time and peak memory, which does not grow with the image.

Run from a built checkout (``cmake --build --preset default`` first):

    python3 bench/python_bench.py [--build build/default]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import List, Tuple

CHECKOUT = Path(__file__).resolve().parents[1]
WIDTH, HEIGHT = 13248, 18720
RUNS = 3

# Children time only the call under test, after imports.
CHILD = """
import sys, time
import numpy as np
import ingrrle
from ingrrle import _native
_native.library()
what, path = sys.argv[1], sys.argv[2]
start = time.perf_counter()
if what == "packed":
    image = ingrrle.read(path, packed=True)
elif what == "bool":
    image = ingrrle.read(path)
elif what == "stream":
    with ingrrle.open(path) as reader:
        image = sum(int(band.sum()) for band in reader.bands(256))
elif what == "ones":
    image = np.ones((%d, %d), dtype=bool)
else:
    image = None
print(time.perf_counter() - start)
""" % (HEIGHT, WIDTH)


def best(command: List[str], env: dict) -> Tuple[float, int]:
    """Best time of three fresh processes, and the smallest peak memory."""
    times, peaks = [], []
    for _ in range(RUNS):
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        out = process.stdout.read().decode().strip()
        err = process.stderr.read().decode(errors="replace")
        if status != 0:
            raise SystemExit(f"{' '.join(command)} failed: {err}")
        times.append(float(out) if out else wall)
        peaks.append(usage.ru_maxrss * 1024)
    return min(times), min(peaks)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=CHECKOUT / "build" / "default", help="the build folder")
    parser.add_argument("--python", default=sys.executable, help="interpreter of the children")
    args = parser.parse_args()
    build = args.build.resolve()
    tool = build / "tool" / "ingrrle"
    maker = build / "examples" / "make_example"
    env = dict(os.environ)
    env["PYTHONPATH"] = str(CHECKOUT / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if "INGRRLE_HOST_LIBRARY" not in env:
        for place in (build / "hostlib" / "libingrrle_host.so", build / "libingrrle_host.so"):
            if place.is_file():
                env["INGRRLE_HOST_LIBRARY"] = str(place)

    work = Path(tempfile.mkdtemp(prefix="python_bench-", dir=build))
    try:
        drawing = work / "a0.rle"
        subprocess.run([str(maker), "drawing", str(drawing), str(WIDTH), str(HEIGHT)], check=True,
                       stdout=subprocess.DEVNULL)
        child = [args.python, "-c", CHILD]
        decode, decode_peak = best([str(tool), "decode", str(drawing), str(work / "a0.pbm")], env)
        packed, packed_peak = best(child + ["packed", str(drawing)], env)
        boolean, bool_peak = best(child + ["bool", str(drawing)], env)
        ones, _ = best(child + ["ones", str(drawing)], env)
        stream, stream_peak = best(child + ["stream", str(drawing)], env)
        _, baseline = best(child + ["none", str(drawing)], env)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    mib = 1024.0 * 1024.0
    array = WIDTH * HEIGHT
    packed_size = HEIGHT * ((WIDTH + 7) // 8)
    print(f"A0 drawing {WIDTH} x {HEIGHT}, best of {RUNS} fresh processes")
    print(f"  converter decode to PBM        {decode * 1000:8.1f} ms   peak {decode_peak / mib:7.1f} MiB")
    print(f"  read(packed=True)              {packed * 1000:8.1f} ms   {packed / decode:5.2f} x decode (goal 1.5)")
    print(f"  numpy.ones of the same shape   {ones * 1000:8.1f} ms")
    print(f"  read() as bool                 {boolean * 1000:8.1f} ms   "
          f"{boolean / (decode + ones):5.2f} x (decode + ones) (goal 1.2)")
    print(f"  peak above import, packed      {(packed_peak - baseline) / mib:8.1f} MiB "
          f"(array {packed_size / mib:.1f} MiB)")
    print(f"  peak above import, bool        {(bool_peak - baseline) / mib:8.1f} MiB "
          f"(array {array / mib:.1f} MiB, {(bool_peak - baseline - array) / mib:+.1f} MiB)")
    print(f"  open() in bands of 256 rows    {stream * 1000:8.1f} ms   "
          f"peak above import {(stream_peak - baseline) / mib:.1f} MiB (counting black pixels)")


if __name__ == "__main__":
    main()
