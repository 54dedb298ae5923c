#!/usr/bin/env bash
# What the converter says, one row per case: the exit status and the first
# line of standard error, exactly; for a usage error the help follows it.
# Every message names the file it is about (the output for write failures),
# and standard input by that name.
# Usage: tool_messages_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
. "$(dirname "$0")/../support/other_user.sh"
W=$work
"$make_example" drawing "$W/in.rle" 3000 2000 || exit 1
"$tool" decode "$W/in.rle" "$W/in.pbm" || exit 1
mkfifo "$W/fifo"
mkdir "$W/out"

# Each row: LABEL | STATUS | FIRST LINE | HELP (yes: a usage text follows) |
# COMMAND, run in $W, "< FILE" for standard input; LIMIT in front runs it
# under a file-size limit of 4 KB; OTHER in front runs it as another user
# where the test runs as root (root may write any file, as with cp), with a
# copy of the converter and of the row's files in a folder that user can
# reach.
rows=(
"bare program | 2 | ingrrle: no command given (info, decode or encode) | yes | "
"decode with one file | 2 | ingrrle decode: no output given for in.rle (IN OUT, or -o DIR IN...) | yes | decode in.rle"
"encode with one file | 2 | ingrrle encode: no output given for in.pbm (IN OUT, or -o DIR IN...) | yes | encode in.pbm"
"decode with three files | 2 | ingrrle decode: 3 files given; without -o, give one input and one output, or name the output .pdf or .tif for a set of sheets | yes | decode in.rle a.png b.png"
"decode with nothing | 2 | ingrrle decode: no input and no output given | yes | decode"
"encode -o with no inputs | 2 | ingrrle encode: no input given | yes | encode -o out"
"info with nothing | 2 | ingrrle info: no file given | yes | info"
"info of a short standard input | 1 | standard input: ends inside its header (100 bytes, 536 needed) | no | info - < short.rle"
"info of an empty standard input | 1 | standard input: is empty | no | info - < empty"
"encode of a FIFO is refused at once | 1 | fifo: is not a regular file | no | encode fifo out.rle"
"decode write failure names the output | 1 | in.rle: out.pbm: cannot write: File too large | no | LIMIT decode in.rle out.pbm"
"decode to TIFF write failure names the output | 1 | in.rle: out.tif: cannot write: File too large | no | LIMIT decode -j 1 in.rle out.tif"
"decode to PDF write failure names the output | 1 | in.rle: out.pdf: cannot write: File too large | no | LIMIT decode in.rle out.pdf"
"encode write failure names the output | 1 | in.pbm: out.rle: cannot write the file: File too large | no | LIMIT encode in.pbm out.rle"
"a read-only output is refused | 1 | in.rle: ro.png: is read-only | no | OTHER decode in.rle ro.png"
"a folder as the output | 1 | in.rle: folder.png: is a folder | no | decode in.rle folder.png"
)
head -c 100 "$W/in.rle" > "$W/short.rle"
: > "$W/empty"
echo old > "$W/ro.png" && chmod 0444 "$W/ro.png"
mkdir "$W/folder.png"
other_ready=0
if [ "$(id -u)" -eq 0 ] && other_user_prepare "$tool"; then
    mkdir "$other_dir/W" "$other_dir/W/out" && cp -a "$W/in.rle" "$W/ro.png" "$other_dir/W/" &&
        chmod -R a+rX "$other_dir/W" && chmod 0777 "$other_dir/W/out" && other_ready=1
fi

for row in "${rows[@]}"; do
    IFS='|' read -r label status first help command <<< "$row"
    trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
    label=$(trim "$label") status=$(trim "$status") first=$(trim "$first") help=$(trim "$help") command=$(trim "$command")
    stdin=/dev/null limit=unlimited as=() program=$tool here=$W
    if [[ $command =~ ^(.*[^ ])\ +\<\ +([^ ]+)$ ]]; then command=${BASH_REMATCH[1]} stdin=$W/${BASH_REMATCH[2]}; fi
    if [[ $command =~ ^LIMIT\ (.*)$ ]]; then command=${BASH_REMATCH[1]} limit=4; fi
    if [[ $command =~ ^OTHER\ (.*)$ ]]; then
        command=${BASH_REMATCH[1]}
        if [ "$(id -u)" -eq 0 ]; then
            [ "$other_ready" -eq 1 ] || { echo "skipped ($other_skip): $label"; continue; }
            as=("${other_runner[@]}") program=$other_tool here=$other_dir/W
        fi
    fi
    read -r -a args <<< "$command"
    (cd "$here" && ulimit -f "$limit" && TMPDIR=$here/out timeout 20 "${as[@]}" "$program" "${args[@]}" < "$stdin" > /dev/null 2> "$W/stderr")
    actual=$?
    check "$label: status $actual, expected $status" test "$actual" -eq "$status"
    check "$label: says '$(head -n 1 "$W/stderr")', expected '$first'" test "$(head -n 1 "$W/stderr")" = "$first"
    if [ "$help" = yes ]; then
        check "$label: the help follows" grep -q "^usage: ingrrle" <(sed -n 2p "$W/stderr")
    else
        check "$label: one line" test "$(wc -l < "$W/stderr")" -eq 1
    fi
    rm -f "$here"/out.* "$here"/out/*
done
check "nothing was left in the output folder" test -z "$(ls -A "$W/out")"
[ "$other_ready" -eq 0 ] || check "nothing was left in the other user's output folder" test -z "$(ls -A "$other_dir/W/out")"

# info - reads the header, not all of standard input: it works where no
# spool file can be made, and returns long before a 200 MB input is read.
check "info of 200 MB on standard input, with no scratch folder at all" \
    test "$( { cat "$W/in.rle"; head -c 200000000 /dev/zero; } | TMPDIR=$W/missing timeout 20 "$tool" info - 2>&1 |
        cut -d, -f1)" = "standard input: 3000 x 2000"

report
