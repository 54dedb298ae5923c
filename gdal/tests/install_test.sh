#!/usr/bin/env bash
# Installs the build into a scratch prefix and reads and writes a file
# through the installed plugin, with nothing set but GDAL_DRIVER_PATH.
# Usage: install_test.sh BUILD_DIR WORK_DIR FILE CHECKSUM
set -euo pipefail
build=$1 work=$2 file=$3 checksum=$4
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
plugin=$(find "$work/prefix" -name gdal_INGRRLE.so)
[ -n "$plugin" ] || { echo "cmake --install put no gdal_INGRRLE.so under the prefix"; exit 1; }
case "$plugin" in */gdalplugins/gdal_INGRRLE.so) ;; *) echo "plugin not in a gdalplugins folder: $plugin"; exit 1 ;; esac

clean_env=(env -i "PATH=/usr/bin:/bin" "GDAL_DRIVER_PATH=$(dirname "$plugin")")
"${clean_env[@]}" gdalinfo -checksum "$file" > "$work/info.txt"
grep -q "Driver: INGRRLE/" "$work/info.txt" || { cat "$work/info.txt"; echo "not opened by the installed plugin"; exit 1; }
grep -q "Checksum=$checksum\$" "$work/info.txt" || { cat "$work/info.txt"; echo "expected checksum $checksum"; exit 1; }
"${clean_env[@]}" gdal_translate -q -of INGRRLE "$file" "$work/copy.rle"
"${clean_env[@]}" gdalinfo -checksum "$work/copy.rle" | grep -q "Checksum=$checksum\$" || { echo "copy differs"; exit 1; }
echo "installed plugin reads and writes: $plugin"
