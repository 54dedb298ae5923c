#!/usr/bin/env python3
"""Speed and memory of the Python package on an A0 drawing.

Each figure is the best of three fresh processes, the measures taking
turns:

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
  time and peak memory, which does not grow with the image;
- Pillow's ``Image.open(path).load()`` through the plugin, against
  ``ingrrle.read(path, packed=True)`` plus the copy of those rows into a
  Pillow image (goal: within 1.2 times).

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
from typing import Dict, List, Tuple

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
elif what == "pillow":
    from PIL import Image
    import ingrrle.pillow
    Image.MAX_IMAGE_PIXELS = None  # an A0 sheet at 400 dpi is no bomb
    image = Image.open(path)
    image.load()
elif what == "readcopy":
    from PIL import Image
    packed = ingrrle.read(path, packed=True)
    image = Image.frombytes("1", (packed.shape[1] * 8, packed.shape[0]), packed.tobytes(), "raw", "1;I")
elif what == "ones":
    image = np.ones((%d, %d), dtype=bool)
else:
    image = None
print(time.perf_counter() - start)
""" % (HEIGHT, WIDTH)


def run_once(command: List[str], env: dict) -> Tuple[float, int]:
    """The time a fresh process reports (or its wall time) and its peak memory."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    out = process.stdout.read().decode().strip()
    err = process.stderr.read().decode(errors="replace")
    if status != 0:
        raise SystemExit(f"{' '.join(command)} failed: {err}")
    return (float(out) if out else wall), usage.ru_maxrss * 1024


def best(commands: Dict[str, List[str]], env: dict) -> Dict[str, Tuple[float, int]]:
    """Best time of three fresh processes for each command, and the smallest
    peak memory. The commands take turns, round after round, so that a spell
    of load on a shared machine (or the kernel compacting memory for huge
    pages) falls on all of them alike rather than on one."""
    times: Dict[str, List[float]] = {name: [] for name in commands}
    peaks: Dict[str, List[int]] = {name: [] for name in commands}
    for _ in range(RUNS):
        for name, command in commands.items():
            seconds, peak = run_once(command, env)
            times[name].append(seconds)
            peaks[name].append(peak)
    return {name: (min(times[name]), min(peaks[name])) for name in commands}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", type=Path, default=CHECKOUT / "build" / "default", help="the build folder")
    parser.add_argument("--python", default=sys.executable, help="interpreter of the children")
    args = parser.parse_args()
    build = args.build.resolve()
    tool = build / "converter" / "cli" / "ingrrle"
    maker = build / "examples" / "make_example"
    env = dict(os.environ)
    env["PYTHONPATH"] = str(CHECKOUT / "python")
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if "INGRRLE_HOST_LIBRARY" not in env:
        for place in (build / "bridge" / "libingrrle_host.so", build / "libingrrle_host.so"):
            if place.is_file():
                env["INGRRLE_HOST_LIBRARY"] = str(place)

    work = Path(tempfile.mkdtemp(prefix="python_bench-", dir=build))
    try:
        drawing = work / "a0.rle"
        subprocess.run([str(maker), "drawing", str(drawing), str(WIDTH), str(HEIGHT)], check=True,
                       stdout=subprocess.DEVNULL)
        child = [args.python, "-c", CHILD]
        commands = {"decode": [str(tool), "decode", str(drawing), str(work / "a0.pbm")]}
        for what in ("packed", "bool", "ones", "stream", "pillow", "readcopy", "none"):
            commands[what] = child + [what, str(drawing)]
        results = best(commands, env)
        decode, decode_peak = results["decode"]
        packed, packed_peak = results["packed"]
        boolean, bool_peak = results["bool"]
        ones, _ = results["ones"]
        stream, stream_peak = results["stream"]
        pillow, _ = results["pillow"]
        readcopy, _ = results["readcopy"]
        _, baseline = results["none"]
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
    print(f"  read(packed) + copy to Pillow  {readcopy * 1000:8.1f} ms")
    print(f"  Pillow open().load()           {pillow * 1000:8.1f} ms   "
          f"{pillow / readcopy:5.2f} x (read + copy) (goal 1.2)")


if __name__ == "__main__":
    main()
