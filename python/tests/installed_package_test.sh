#!/bin/sh
# The installed package finds the libraries installed with it, with no
# environment variable and from any folder.
#   installed_package_test.sh CMAKE BUILD_DIR WORK_DIR PYTHON
set -eu
cmake=$1 build=$2 work=$3 python=$4
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
cd /
env -u INGRRLE_HOST_LIBRARY -u INGRRLE_CONVERT_LIBRARY PYTHONPATH="$work/prefix/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 \
    "$python" -c '
import sys
import numpy as np
import ingrrle
from ingrrle import _native
prefix = sys.argv[1]
loaded = _native.library()._name
assert loaded.startswith(prefix + "/lib/"), "loaded " + loaded + ", not the installed library"
assert ingrrle.__file__.startswith(prefix), ingrrle.__file__
path = sys.argv[1] + "/check.rle"
image = np.eye(40, 77, dtype=bool)
ingrrle.write(path, image, dpi=200)
assert (ingrrle.read(path) == image).all()
ingrrle.convert(path, path + ".pbm")
ingrrle.convert(path + ".pbm", path + ".again", format="rle")
assert (ingrrle.read(path + ".again") == image).all()
converter = _native.convert_library()._name
assert converter.startswith(prefix + "/lib/"), "loaded " + converter + ", not the installed library"
print("installed package reads and writes through", loaded)
' "$work/prefix"
