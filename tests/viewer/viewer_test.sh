#!/usr/bin/env bash
# The viewer page in Debian's headless Chromium (see viewer_test.js).
# Usage: viewer_test.sh VIEWER.html SAMPLES_DIR INGRRLE MAKE_EXAMPLE MAKE_HOSTILE_INPUTS WORK_DIR OUTPUTS_DIR
# WORK_DIR is removed afterwards; OUTPUTS_DIR keeps the screenshots.
set -u
page=$1 samples=$2 tool=$3 make_example=$4 make_hostile=$5 work=$6 outputs=$7
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null; then
    echo "skipping: node is missing (apt-get install nodejs npm, or scripts/install-deps tests)"
    exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ] || [ ! -d "$here/node_modules/axe-core" ]; then
    echo "skipping: puppeteer-core and axe-core are not installed (npm ci --prefix tests/viewer, which scripts/test runs)"
    exit 77
fi
rm -rf "$work" && mkdir -p "$work" "$outputs" || exit 1
trap 'rm -rf "$work"' EXIT
TMPDIR=$work node "$here/viewer_test.js" "$page" "$samples" "$tool" "$make_example" "$make_hostile" "$work" "$outputs"
