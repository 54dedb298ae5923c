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
"an unknown format | 2 | ingrrle decode: --format must be png, tif, pbm, pnm or pdf | yes | decode --format gif -o out in.rle"
"two options that exclude each other | 2 | ingrrle decode: --quiet excludes --verbose | yes | decode -q -v in.rle out.png"
"-r without -o | 2 | ingrrle decode: -r needs -o DIR, where the trees are mirrored | yes | decode -r in.rle out.png"
"an output of no format | 2 | ingrrle decode: out.gif: the output must end in .png, .tif, .tiff, .pbm, .pnm, .pgm, .ppm, .pam or .pdf | yes | decode in.rle out.gif"
"an unknown compression | 2 | ingrrle decode: --compression must be none, deflate or group4 | yes | decode --compression lzw in.rle out.tif"
"a compression PNG does not write | 2 | ingrrle decode: --compression none: PNG codes bitonal images as deflate and samples as deflate | yes | decode --compression none in.rle out.png"
"a compression PBM does not write | 2 | ingrrle decode: --compression group4: PBM codes bitonal images as none only | yes | decode --compression group4 in.rle out.pbm"
"a compression the folder's format does not write | 2 | ingrrle decode: --compression none: PDF codes bitonal images as group4 and samples as deflate | yes | decode --compression none --format pdf -o out in.rle"
"a compression a set's format does not write | 2 | ingrrle decode: --compression none: PDF codes bitonal images as group4 and samples as deflate | yes | decode --compression none in.rle in.rle set.pdf"
"a compression for a preview | 2 | ingrrle decode: --compression none: PNG codes bitonal images as deflate and samples as deflate | yes | decode --preview 100 --compression none -o out in.rle"
"a bitonal TIFF deflated | 1 | in.rle: --compression deflate: TIFF codes bitonal images as group4 or none only | no | decode --compression deflate in.rle out.tif"
"a preview into TIFF | 2 | ingrrle decode: --preview writes PNG files: name the output .png, or use -o DIR without another --format | yes | decode --preview 100 in.rle out.tif"
"every page to standard output | 2 | ingrrle encode: --all-pages writes files of their own: name the input and the output | yes | encode --all-pages in.pbm -"
"standard input with -o | 2 | ingrrle decode: standard input (-) has no name to write to out under; give an output file or - instead of -o | yes | decode -o out -"
"info of a short standard input | 1 | standard input: ends inside its header (100 bytes, 536 needed) | no | info - < short.rle"
"info of an empty standard input | 1 | standard input: is empty | no | info - < empty"
"encode of a FIFO is refused at once | 1 | fifo: is not a regular file | no | encode fifo out.rle"
"decode write failure names the output | 1 | in.rle: out.pbm: cannot write: File too large | no | LIMIT decode in.rle out.pbm"
"decode to TIFF write failure names the output | 1 | in.rle: out.tif: cannot write: File too large | no | LIMIT decode -j 1 in.rle out.tif"
"decode to uncompressed TIFF write failure names the output | 1 | in.rle: out.tif: cannot write: File too large | no | LIMIT decode --compression none in.rle out.tif"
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

# ---- Names that are not text ---------------------------------------------------
# A name's control characters, DEL, C1 controls and bytes of no UTF-8 reach
# standard error escaped, each name as ls --quoting-style=shell-escape
# shows it (and the shell reads it back as the name); on standard output
# (info) only where that is a terminal. The report keeps the exact name.
# Each row: LABEL | NAME, as bash's $'...' | COMMAND, run in a fresh folder
# holding the damaged sheet bad.rle and the sheet good.rle, NAME standing
# for the name | what the name becomes in the line (the first word of an
# input as is, "tree/" in front, ...) | what follows it in the line (after
# a space, unless it starts with a colon).
hostile_rows=(
"a failure, the screen cleared | \033[2J\033[Hbad.rle | cp bad.rle NAME; decode -o out NAME | NAME | : ends inside its header"
"a failure, the window's title set | \033]0;owned\007.rle | cp bad.rle NAME; decode -o out NAME | NAME | : ends inside its header"
"a tree's note | \033[2J.txt | mkdir tree; echo notes > tree/NAME; decode -r -o out tree | tree/NAME | : not an Intergraph raster decode reads; skipped"
"a tree's problem | \033[1mloop | mkdir tree; ln -s NAME tree/NAME; decode -r -o out tree | tree/NAME | : cannot follow the symbolic link"
"info of a missing file | \033[2Jgone.rle | info NAME | NAME | : cannot open"
"a newline and a tab | two\nlines\t.rle | cp bad.rle NAME; decode -o out NAME | NAME | : ends inside its header"
"a C1 CSI and a byte of no UTF-8 | c1\302\233\377.rle | cp bad.rle NAME; decode -o out NAME | NAME | : ends inside its header"
"the outputs of two inputs collide | a\033[2J.rle | mkdir b; cp good.rle NAME; cp good.rle b/NAME; decode -o out NAME b/NAME | b/NAME | would all be written to"
)
"$make_example" small "$W/good.rle" && head -c 300 "$W/in.rle" > "$W/bad.rle"
for row in "${hostile_rows[@]}"; do
    IFS='|' read -r label name command named rest <<< "$row"
    label=$(trim "$label") command=$(trim "$command") named=$(trim "$named") rest=$(trim "$rest")
    name=$(printf '%b' "$(trim "$name")")
    rm -rf "$W/names" && mkdir "$W/names" && cp "$W/good.rle" "$W/bad.rle" "$W/names/"
    # The commands run with NAME in a variable, never in the text eval reads.
    setup=${command%;*} run=${command##*; }
    [ "$setup" = "$command" ] && setup=:
    (cd "$W/names" && eval "${setup//NAME/\"\$name\"}") || { check "$label: setup" false; continue; }
    (cd "$W/names" && eval "timeout 20 \"\$tool\" ${run//NAME/\"\$name\"}" --report report.jsonl > out.txt 2> err.txt ||
        eval "timeout 20 \"\$tool\" ${run//NAME/\"\$name\"}" > out.txt 2> err.txt)
    # What ls shows for the name as the line names it.
    target=${named//NAME/$name}
    shown=$(cd "$W/names" && LC_ALL=C.UTF-8 ls -d --quoting-style=shell-escape -- "$target" 2>/dev/null ||
        LC_ALL=C.UTF-8 ls -d --quoting-style=shell-escape -- "$target" 2>&1 | sed -n "s/^ls: cannot access \(.*\): No such file or directory$/\1/p")
    check "$label: standard error is text" /usr/bin/python3 - "$W/names/err.txt" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
data.decode("utf-8")
assert not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]", data), data
PY
    follow=" $rest"
    [[ $rest == :* ]] && follow=$rest
    check "$label: the name as ls shows it ($shown), then '$rest' ($(head -c 300 "$W/names/err.txt"))" \
        grep -qF -- "$shown$follow" "$W/names/err.txt"
    check "$label: what is shown reads back as the name" test "$(eval "printf '%s' $shown")" = "$target"
done
# -v: the input and the output, each as ls shows it.
rm -rf "$W/names" && mkdir "$W/names" && name=$'x\033[31m.rle' && cp "$W/good.rle" "$W/names/$name"
(cd "$W/names" && "$tool" decode -v "$name" "$name.png" 2> err.txt)
shown=$(cd "$W/names" && LC_ALL=C.UTF-8 ls --quoting-style=shell-escape -- "$name" "$name.png" | paste -sd'>' | sed 's/>/ -> /')
check "-v: both names as ls shows them ($shown)" test "$(cat "$W/names/err.txt")" = "$shown"
# The report's names are exact; info's lines to a pipe are the bytes.
rm -rf "$W/names" && mkdir "$W/names" && name=$'\033[2Jr\377.rle' && cp "$W/bad.rle" "$W/names/$name" &&
    cp "$W/good.rle" "$W/names/g$name"
(cd "$W/names" && "$tool" decode -o out --report report.jsonl "$name" 2>/dev/null)
check "the report keeps the exact name" /usr/bin/python3 - "$W/names/report.jsonl" "$name" <<'PY'
import json, os, sys
line = json.loads(open(sys.argv[1], encoding="utf-8").readline())
exact = bytes.fromhex(line["inputBytes"]) if "inputBytes" in line else line["input"].encode()
assert exact == os.fsencode(sys.argv[2]), line
PY
(cd "$W/names" && "$tool" info "g$name" > info.txt)
check "info to a pipe: the name's bytes" test "$(cut -d: -f1 "$W/names/info.txt")" = "g$name"
# script gives the program a terminal only where the machine can make one
# (a container without /dev/pts cannot): asked first, and skipped if not.
if ! command -v script >/dev/null; then
    echo "info on a terminal: not run (script, from util-linux, is not installed)"
elif [ "$(script -qec 'test -t 1 && echo terminal' /dev/null 2>/dev/null | tr -d '\r')" != terminal ]; then
    echo "info on a terminal: not run (script could not make a terminal here: $(script -qec true /dev/null 2>&1 | head -c 200))"
else
    # script runs the line with $SHELL, which CI may not set (then sh, which
    # cannot read printf's $'...' quoting): bash is named.
    (cd "$W/names" && SHELL=$BASH script -qec "$(printf '%q info %q' "$tool" "g$name")" /dev/null > screen.txt 2>&1)
    shown=$(cd "$W/names" && LC_ALL=C.UTF-8 ls --quoting-style=shell-escape -- "g$name")
    check "info on a terminal: the name as ls shows it ($shown; the screen: $(head -c 300 "$W/names/screen.txt" | od -c | head -5))" \
        grep -qF -- "$shown: 32 x 8" "$W/names/screen.txt"
fi

# The help texts' lists of formats are filled in from the formats' records:
# none is left as a {name}, and each list holds every format it should.
for command in "" info decode encode; do
    help=$("$tool" $command --help)
    check "ingrrle $command --help has no list left unfilled" test -z "$(grep -o '{[a-z-]*}' <<< "$help")"
done
check "decode's usage names every extension it writes" grep -q 'OUT\.(png|tif|tiff|pbm|pnm|pgm|ppm|pam|pdf)' <("$tool" decode --help)
check "decode's --format names every format it writes" grep -q -- '--format F *png (default), tif, pbm, pnm or pdf' \
    <("$tool" decode --help)

# info - reads the header, not all of standard input: it works where no
# spool file can be made, and returns long before a 200 MB input is read.
check "info of 200 MB on standard input, with no scratch folder at all" \
    test "$( { cat "$W/in.rle"; head -c 200000000 /dev/zero; } | TMPDIR=$W/missing timeout 20 "$tool" info - 2>&1 |
        cut -d, -f1)" = "standard input: 3000 x 2000"

report
