#!/usr/bin/env bash
# What the converter says, one row per case: the exit status and the first
# line of standard error, exactly; for a usage error the command's usage
# lines follow it, then where its help is.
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

# Each row: LABEL | STATUS | FIRST LINE | USAGE (yes: a usage error) |
# COMMAND, run in $W, "< FILE" for standard input; LIMIT in front runs it
# under a file-size limit of 4 KB; OTHER in front runs it as another user
# where the test runs as root (root may write any file, as with cp), with a
# copy of the converter and of the row's files in a folder that user can
# reach.
rows=(
"bare program | 2 | ingrrle: no command given (info, decode or encode) | yes | "
"decode with one file | 2 | ingrrle decode: no output given for in.rle (IN OUT, or -o DIR IN...) | yes | decode in.rle"
"encode with one file | 2 | ingrrle encode: no output given for in.pbm (IN OUT, or -o DIR IN...) | yes | encode in.pbm"
"decode with three files | 2 | ingrrle decode: 3 files given; without -o, give one input and one output, or name the output .tif, .tiff or .pdf for a set of sheets | yes | decode in.rle a.png b.png"
"decode with nothing | 2 | ingrrle decode: no input and no output given | yes | decode"
"encode -o with no inputs | 2 | ingrrle encode: no input given | yes | encode -o out"
"info with nothing | 2 | ingrrle info: no file given | yes | info"
"an unknown option of a command | 2 | ingrrle decode: unknown option --bogus | yes | decode --bogus a b"
"an unknown option of info | 2 | ingrrle info: unknown option --bogus | yes | info --bogus in.rle"
"an unknown option before any command | 2 | ingrrle: unknown option --bogus | yes | --bogus"
"an unknown command | 2 | ingrrle: unknown command 'frob' | yes | frob in.rle"
"a value out of its range | 2 | ingrrle encode: -j must be a number from 1 to 256 | yes | encode -j 0 in.pbm out.rle"
"an option without its value | 2 | ingrrle encode: --threshold needs a value | yes | encode in.pbm out.rle --threshold"
"an unknown format | 2 | ingrrle decode: --format must be png, tif, pbm or pdf | yes | decode --format gif -o out in.rle"
"two options that exclude each other | 2 | ingrrle decode: --quiet excludes --verbose | yes | decode -q -v in.rle out.png"
"-r without -o | 2 | ingrrle decode: -r needs -o DIR, where the trees are mirrored | yes | decode -r in.rle out.png"
"an output of no format | 2 | ingrrle decode: out.gif: the output must end in .png, .tif, .tiff, .pbm or .pdf | yes | decode in.rle out.gif"
"a preview into TIFF | 2 | ingrrle decode: --preview writes PNG files: name the output .png, or use -o DIR without another --format | yes | decode --preview 100 in.rle out.tif"
"every page to standard output | 2 | ingrrle encode: --all-pages writes files of their own: name the input and the output | yes | encode --all-pages in.pbm -"
"standard input with -o | 2 | ingrrle decode: standard input (-) has no name to write to out under; give an output file or - instead of -o | yes | decode -o out -"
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
        # "ingrrle decode: ..." is followed by decode's usage, "ingrrle: ..."
        # by the program's.
        verb=$(sed -n '1s/^ingrrle \([a-z]*\):.*/ \1/p' "$W/stderr")
        check "$label: the usage follows" grep -q "^usage: ingrrle$verb " <(sed -n 2p "$W/stderr")
        check "$label: only command lines under it" \
            test -z "$(sed -e '1,2d' -e '$d' "$W/stderr" | grep -v '^       ingrrle ')"
        check "$label: then where the help is" test "$(tail -n 1 "$W/stderr")" = "see ingrrle$verb --help"
    else
        check "$label: one line" test "$(wc -l < "$W/stderr")" -eq 1
    fi
    rm -f "$here"/out.* "$here"/out/*
done
check "nothing was left in the output folder" test -z "$(ls -A "$W/out")"
[ "$other_ready" -eq 0 ] || check "nothing was left in the other user's output folder" test -z "$(ls -A "$other_dir/W/out")"

# The help texts' lists of formats are filled in from the formats' records:
# none is left as a {name}, and each list holds every format it should.
for command in "" info decode encode; do
    help=$("$tool" $command --help)
    check "ingrrle $command --help has no list left unfilled" test -z "$(grep -o '{[a-z-]*}' <<< "$help")"
done
check "decode's usage names every extension it writes" grep -q 'OUT\.(png|tif|tiff|pbm|pdf)' <("$tool" decode --help)
check "decode's --format names every format it writes" grep -q -- '--format F *png (default), tif, pbm or pdf' \
    <("$tool" decode --help)

# info - reads the header, not all of standard input: it works where no
# spool file can be made, and returns long before a 200 MB input is read.
check "info of 200 MB on standard input, with no scratch folder at all" \
    test "$( { cat "$W/in.rle"; head -c 200000000 /dev/zero; } | TMPDIR=$W/missing timeout 20 "$tool" info - 2>&1 |
        cut -d, -f1)" = "standard input: 3000 x 2000"

report
