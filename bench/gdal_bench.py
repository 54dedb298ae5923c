#!/usr/bin/env python3
"""Reading a whole A0 band through GDAL's Python API: the INGRRLE driver on a
type-9 file against GDAL's own GTiff driver on the same image stored as an
uncompressed one-bit TIFF. Each read runs in a fresh process, so that the
peak memory of one does not hide in the other's. Two sheets: a line drawing
and uniformly random pixels (each black with probability one half, seeded:
the most runs a sheet can have); three reads of each: the whole band by
ReadRaster, by ReadAsArray, and by ReadAsArray a block row at a time (each
driver's own block height).

Usage: bench/gdal_bench.py [--build build/default] [--repeat 5] [--size W H]

Needs Debian's python3-gdal and a build with the plugin (cmake --build
--preset default). The files are made in a folder under the build tree,
removed afterwards.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKOUT = os.path.dirname(HERE)

# One timed read in a child: open, read the band into one buffer, report
# seconds, the peak resident memory of the whole process and the resident
# memory just before the read (both in MB).
CHILD = r"""
import resource, sys, time
from osgeo import gdal
def rss_mb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
ds = gdal.Open(sys.argv[1])
band = ds.GetRasterBand(1)
width, height = ds.RasterXSize, ds.RasterYSize
before = rss_mb()
start = time.perf_counter()
if sys.argv[2] == "ReadRaster":
    assert len(band.ReadRaster()) == width * height
elif sys.argv[2] == "ReadAsArray":
    assert band.ReadAsArray().shape == (height, width)
else:  # a block row at a time
    rows = band.GetBlockSize()[1]
    for y in range(0, height, rows):
        assert band.ReadAsArray(0, y, width, min(rows, height - y)).shape[1] == width
seconds = time.perf_counter() - start
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(seconds, peak, before, ds.GetDriver().ShortName)
"""


READS = ("ReadRaster", "ReadAsArray", "blocks")


def run_read(path, how, env):
    out = subprocess.run([sys.executable, "-c", CHILD, path, how], env=env, check=True, capture_output=True, text=True)
    seconds, peak, before, driver = out.stdout.split()
    return float(seconds), float(peak), float(before), driver


def make_files(build, work, sheet, width, height, env):
    rle = os.path.join(work, sheet + ".rle")
    tif = os.path.join(work, sheet + ".tif")
    if sheet == "drawing":
        maker = os.path.join(build, "examples", "make_example")
        subprocess.run([maker, "drawing", rle, str(width), str(height)], check=True, stdout=subprocess.DEVNULL)
    else:
        # Seeded, so that runs compare; encoded by the converter of the build.
        pbm = os.path.join(work, sheet + ".pbm")
        with open(pbm, "wb") as f:
            f.write(b"P4\n%d %d\n" % (width, height))
            f.write(random.Random(38).randbytes((width + 7) // 8 * height))
        tool = os.path.join(build, "converter", "cli", "ingrrle")
        subprocess.run([tool, "encode", "-q", pbm, rle], check=True)
        os.remove(pbm)
    subprocess.run(["gdal_translate", "-q", "-of", "GTiff", "-co", "NBITS=1", "-co", "COMPRESS=NONE", rle, tif],
                   env=env, check=True)
    return rle, tif


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(CHECKOUT, "build", "default"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--size", type=int, nargs=2, default=(13248, 18720), metavar=("WIDTH", "HEIGHT"))
    args = parser.parse_args()

    plugin_dir = os.path.join(args.build, "gdal")
    if not os.path.isfile(os.path.join(plugin_dir, "gdal_INGRRLE.so")):
        sys.exit("no gdal_INGRRLE.so in %s: build first (cmake --build --preset default)" % plugin_dir)
    env = dict(os.environ, GDAL_DRIVER_PATH=plugin_dir)
    work = os.path.join(args.build, "gdal_bench_work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    width, height = args.size
    print("A0 band of %d x %d, median of %d runs, each in a fresh process (the result buffer alone is %.0f MB)"
          % (width, height, args.repeat, width * height / 2**20))
    print("%-8s %-12s %-9s %10s %10s %14s %16s" % ("sheet", "read", "driver", "file MB", "seconds", "peak RSS MB",
                                                   "peak - before MB"))
    goals = []
    try:
        for sheet in ("drawing", "random"):
            rle, tif = make_files(args.build, work, sheet, width, height, env)
            sizes = {"INGRRLE": os.path.getsize(rle), "GTiff": os.path.getsize(tif)}
            for how in READS:
                results = {"INGRRLE": [], "GTiff": []}
                for _ in range(args.repeat):
                    for name, path in (("INGRRLE", rle), ("GTiff", tif)):
                        seconds, peak, before, driver = run_read(path, how, env)
                        assert driver == name, driver
                        results[name].append((seconds, peak, before))
                medians = {}
                for name in ("INGRRLE", "GTiff"):
                    runs = results[name]
                    medians[name] = tuple(statistics.median(r[k] for r in runs) for k in range(2))
                    grown = statistics.median(r[1] - r[2] for r in runs)
                    print("%-8s %-12s %-9s %10.1f %10.3f %14.1f %16.1f" % (sheet, how, name, sizes[name] / 2**20,
                                                                           medians[name][0], medians[name][1], grown))
                goals.append("%-8s %-12s time INGRRLE / GTiff %.2f (goal: at most 1.0); peak memory INGRRLE - GTiff "
                             "%+.1f MB (goal: at most 0)" % (sheet, how, medians["INGRRLE"][0] / medians["GTiff"][0],
                                                             medians["INGRRLE"][1] - medians["GTiff"][1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    for goal in goals:
        print(goal)


if __name__ == "__main__":
    main()
