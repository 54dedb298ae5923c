#!/usr/bin/env python3
"""Reading a whole A0 band through GDAL's Python API: the INGRRLE driver on a
type-9 file against GDAL's own GTiff driver on the same image stored as an
uncompressed one-bit TIFF. Each read runs in a fresh process, so that the
peak memory of one does not hide in the other's.

Usage: bench/gdal_bench.py [--build build/default] [--repeat 5] [--size W H]

Needs Debian's python3-gdal and a build with the plugin (cmake --build
--preset default). The files are made in a folder under the build tree,
removed afterwards.
"""

import argparse
import os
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
before = rss_mb()
start = time.perf_counter()
data = band.ReadRaster()
seconds = time.perf_counter() - start
assert len(data) == ds.RasterXSize * ds.RasterYSize
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print(seconds, peak, before, ds.GetDriver().ShortName)
"""


def run_read(path, env):
    out = subprocess.run([sys.executable, "-c", CHILD, path], env=env, check=True, capture_output=True, text=True)
    seconds, peak, before, driver = out.stdout.split()
    return float(seconds), float(peak), float(before), driver


def make_files(build, work, width, height, env):
    rle = os.path.join(work, "a0.rle")
    tif = os.path.join(work, "a0.tif")
    maker = os.path.join(build, "examples", "make_example")
    subprocess.run([maker, "drawing", rle, str(width), str(height)], check=True, stdout=subprocess.DEVNULL)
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
    try:
        width, height = args.size
        rle, tif = make_files(args.build, work, width, height, env)
        results = {"INGRRLE": [], "GTiff": []}
        for _ in range(args.repeat):
            for name, path in (("INGRRLE", rle), ("GTiff", tif)):
                seconds, peak, before, driver = run_read(path, env)
                assert driver == name, driver
                results[name].append((seconds, peak, before))
        sizes = {name: os.path.getsize(path) for name, path in (("INGRRLE", rle), ("GTiff", tif))}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print("Whole band of %d x %d through ds.GetRasterBand(1).ReadRaster(), median of %d runs, "
          "each in a fresh process (the result buffer alone is %.0f MB)"
          % (width, height, args.repeat, width * height / 2**20))
    print("%-9s %12s %10s %14s %16s" % ("driver", "file MB", "seconds", "peak RSS MB", "peak - before MB"))
    medians = {}
    for name in ("INGRRLE", "GTiff"):
        runs = results[name]
        seconds = statistics.median(r[0] for r in runs)
        peak = statistics.median(r[1] for r in runs)
        grown = statistics.median(r[1] - r[2] for r in runs)
        medians[name] = (seconds, peak, grown)
        print("%-9s %12.1f %10.3f %14.1f %16.1f" % (name, sizes[name] / 2**20, seconds, peak, grown))
    ratio = medians["INGRRLE"][0] / medians["GTiff"][0]
    print("time INGRRLE / GTiff: %.2f (goal: at most 1.1); peak memory INGRRLE - GTiff: %+.1f MB (goal: at most 0)"
          % (ratio, medians["INGRRLE"][1] - medians["GTiff"][1]))


if __name__ == "__main__":
    main()
