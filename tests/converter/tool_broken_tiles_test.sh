#!/usr/bin/env bash
# The converter on the table of broken tiled files: every one is refused
# with exit status 1 and a message naming the file and the fault, and leaves
# nothing behind in the output folder, also where the fault is found only
# after rows of the first row of tiles were decoded. Single files and a
# batch with a sound file among the broken ones.
# Usage: tool_broken_tiles_test.sh INGRRLE MAKE_BROKEN_TILES WORK_DIR
set -u
tool=$1 make_broken=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
mkdir "$work/in" || exit 1
empty_folder() { [ -z "$(ls -A "$1")" ]; }

"$make_broken" "$work/in" || exit 1
mkdir "$work/out"
"$tool" decode "$work/in/sound.cot" "$work/out/sound.pbm"
check "the sound file decodes" test "$(head -c 10 "$work/out/sound.pbm")" = "$(printf 'P4\n100 90\n')"
rm -f "$work/out/sound.pbm"

while IFS=$'\t' read -r name message; do
    for ext in pbm png tif pdf; do
        "$tool" decode "$work/in/$name.cot" "$work/out/$name.$ext" 2> "$work/err"
        status=$?
        check "$name to $ext: exit status 1 (got $status)" test "$status" -eq 1
        check "$name to $ext: the message names the file and the fault ($(cat "$work/err"))" \
            grep -qF "$work/in/$name.cot: " "$work/err"
        check "$name to $ext: the message says '$message'" grep -qF -- "$message" "$work/err"
        check "$name to $ext: nothing left in the output folder" empty_folder "$work/out"
        rm -rf "${work:?}/out" && mkdir "$work/out"
    done
done < "$work/in/cases.txt"

# A batch: the sound file is converted, every broken one fails and leaves nothing.
"$tool" decode -j 4 --format pbm -o "$work/out" "$work/in"/*.cot 2> "$work/err"
status=$?
check "batch: exit status 1 (got $status)" test "$status" -eq 1
check "batch: only the sound file's output" test "$(ls -A "$work/out")" = "sound.pbm"
cases=$(wc -l < "$work/in/cases.txt")
check "batch: one message per broken file" test "$(grep -c '\.cot: ' "$work/err")" -eq "$cases"

report
