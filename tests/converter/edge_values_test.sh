#!/usr/bin/env bash
# Edge values of the options and the inputs: every one converts or is
# refused with a message, never a crash. One row per case: the exit status,
# the first line of standard error exactly, and the files it must make.
# Usage: edge_values_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
. "$(dirname "$0")/../support/other_user.sh"
W=$work
cd "$W" || exit 1
"$make_example" drawing in.rle 300 200 || exit 1
"$tool" decode -q in.rle in.pbm || exit 1
# A TIFF of two pages whose first is wider than a --max-pixels of 300 lets
# a row be: page 1 cannot be read, page 2 can.
"$make_example" drawing wide.rle 400 20 && "$make_example" drawing thin.rle 50 20 || exit 1
"$tool" decode -q wide.rle thin.rle two.tif || exit 1
mkdir empty out tree
cp in.rle tree/a.rle && cp in.rle tree/b.rle
cp in.rle ./-
long=$(printf 'n%.0s' $(seq 1 251))            # NAME.rle and NAME.tif fit NAME_MAX
cp in.rle "$long.rle" && cp two.tif "$long.tif"
longest=$(printf 'm%.0s' $(seq 1 251)).png      # 255 bytes, the longest name
toolong=$(printf 'm%.0s' $(seq 1 252)).png      # one past it
limit=$(getconf NAME_MAX . 2>/dev/null || echo 255)

# Each row: LABEL | STATUS | FIRST LINE | MADE (files that must be there
# after, or -) | COMMAND, run in the work folder. OTHER in front runs it as
# another user where the test runs as root (whom no mode keeps from a file),
# with tree/b.rle unreadable to that user.
rows=(
"--all-pages -r on an empty folder | 0 | 0 converted, 0 failed, 0 skipped | - | encode --all-pages -r -o out empty"
"-r on an empty folder | 0 | 0 converted, 0 failed, 0 skipped | - | decode -r -o out empty"
"--preview -r on an empty folder | 0 | 0 converted, 0 failed, 0 skipped | - | decode --preview 10 -r -o out empty"
"--all-pages -r with --report on an empty folder | 0 | 0 converted, 0 failed, 0 skipped | r.jsonl | encode --all-pages -r -o out --report r.jsonl empty"
"-r on one file | 0 | 1 converted, 0 failed, 0 skipped | out/in.png | decode -r -o out in.rle"
"--all-pages when page 1 cannot be read | 1 | two.tif: page 1 of 2: a TIFF row of 50 bytes is read whole: image of 400 x 1 pixels is over the limit of 300 pixels | p-2.rle | encode --max-pixels 300 --all-pages two.tif p.rle"
"--page 2 of the same file | 0 | | p.rle | encode --max-pixels 300 --page 2 two.tif p.rle"
"--page 1 of the same file names the page | 1 | two.tif: page 1 of 2: a TIFF row of 50 bytes is read whole: image of 400 x 1 pixels is over the limit of 300 pixels | - | encode --max-pixels 300 --page 1 two.tif p.rle"
"--page past the last | 1 | two.tif: has 2 pages, no page 3 | - | encode --page 3 two.tif p.rle"
"--page at its limit | 1 | in.pbm: has 1 page, no page 65535 | - | encode --page 65535 in.pbm p.rle"
"--preview -r with a file that cannot be read | 1 | tree/b.rle: cannot open: Permission denied | out/a.png | OTHER decode --preview 10 -r -o out tree"
"a file named - given as ./- | 0 | | d.png | decode ./- d.png"
"a file named - in a set | 0 | 2 converted, 0 failed, 0 skipped | d.pdf | decode ./- in.rle d.pdf"
"standard input in a set | 2 | ingrrle decode: standard input (-) cannot be a sheet of a set; name the files | - | decode - in.rle d.pdf"
"a set to standard output | 2 | ingrrle decode: 3 files given; without -o, give one input and one output, or name the output .tif, .tiff or .pdf for a set of sheets | - | decode in.rle in.rle -"
"an empty report name | 2 | ingrrle decode: --report needs a file, not an empty name | - | decode --report '' in.rle d.png"
"an empty output folder | 2 | ingrrle decode: -o needs a folder, not an empty name | - | decode -o '' in.rle"
"the longest output name | 0 | | $longest | decode in.rle $longest"
"an output name one past the longest | 1 | in.rle: $toolong: cannot examine the output: File name too long | - | decode in.rle $toolong"
"--all-pages past the longest name | 1 | $long.tif: out/$long-1.rle: cannot examine the output: File name too long | - | encode -j 1 --all-pages -o out $long.tif"
"--world-file beside the longest name | 0 | | out/$long.png | decode --world-file $long.rle out/$long.png"
"--type 24 of a 1-bit image | 0 | | d.cit | encode --type 24 in.pbm d.cit"
"--type of a type not written | 2 | ingrrle encode: --type must be a data type written: 2, 3, 4, 5, 6, 9, 10, 24, 27, 28, 29 | - | encode --type 7 in.pbm d.rle"
"--type 2 of a 1-bit image | 1 | in.pbm: a 1-bit image is written as type 9 or 24, not as type 2 (8-bit integers) | - | encode --type 2 in.pbm d.cot"
)

# Every numeric option at the edges of its range: one below, the lowest,
# the highest, one above. OPTION | LOW | HIGH | COMMAND (VALUE stands for
# the value); the lowest and highest are accepted, the others refused with
# the option's range.
ranges=(
"--dpi | 1 | 100000 | decode --dpi VALUE in.rle d.png"
"--dpi | 1 | 32767 | encode --dpi VALUE in.pbm d.rle"
"-j | 1 | 256 | decode -j VALUE in.rle d.png"
"--threshold | 0 | 256 | encode --threshold VALUE in.pbm d.rle"
"--tile | 16 | 4096 | encode --tile VALUE in.pbm d.rle"
"--preview | 1 | 65535 | decode --preview VALUE in.rle d.png"
"--max-pixels | 0 | 1000000000000000000 | decode --max-pixels VALUE in.rle d.png"
)
trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
for range in "${ranges[@]}"; do
    IFS='|' read -r option low high command <<< "$range"
    option=$(trim "$option") low=$(trim "$low") high=$(trim "$high") command=$(trim "$command")
    verb=${command%% *}
    if [ "$option" = --max-pixels ]; then
        refusal="ingrrle $verb: --max-pixels must be a whole number from 0 (no limit) to 10^18"
    else
        refusal="ingrrle $verb: $option must be a number from $low to $high"
    fi
    # (Then past 32 bits, and past 64.)
    for value in $((low - 1)) "$low" "$high" $((high + 1)) 2147483648 99999999999999999999; do
        if [ "${#value}" -le 19 ] && [ "$value" -ge "$low" ] && [ "$value" -le "$high" ]; then
            rows+=("$option $value | 0 | | - | ${command//VALUE/$value}")
        else
            rows+=("$option $value | 2 | $refusal | - | ${command//VALUE/$value}")
        fi
    done
done

other_ready=0
if [ "$(id -u)" -eq 0 ] && other_user_prepare "$tool"; then
    mkdir "$other_dir/W" "$other_dir/W/out" && cp -a tree "$other_dir/W/" && chmod -R a+rX "$other_dir/W" &&
        chmod 0777 "$other_dir/W/out" && chmod 0600 "$other_dir/W/tree/b.rle" && other_ready=1
fi
for row in "${rows[@]}"; do
    IFS='|' read -r label status first made command <<< "$row"
    label=$(trim "$label") status=$(trim "$status") first=$(trim "$first") made=$(trim "$made") command=$(trim "$command")
    as=() program=$tool here=$W
    if [[ $command =~ ^OTHER\ (.*)$ ]]; then
        command=${BASH_REMATCH[1]}
        if [ "$(id -u)" -eq 0 ]; then
            [ "$other_ready" -eq 1 ] || { echo "skipped ($other_skip): $label"; continue; }
            as=("${other_runner[@]}") program=$other_tool here=$other_dir/W
        else
            chmod 0000 tree/b.rle
        fi
    fi
    read -r -a args <<< "$command"
    for i in "${!args[@]}"; do [ "${args[$i]}" = "''" ] && args[$i]=""; done  # '' is an empty word
    # Names past NAME_MAX are refused by where they are, not by us.
    if [ "$limit" != 255 ] && [[ $label == *longest* ]]; then echo "skipped (NAME_MAX is $limit): $label"; continue; fi
    (cd "$here" && timeout 60 "${as[@]}" "$program" "${args[@]}" < /dev/null > /dev/null 2> "$W/stderr")
    actual=$?
    chmod 0644 tree/b.rle
    check "$label: status $actual, expected $status" test "$actual" -eq "$status"
    check "$label: says '$(head -n 1 "$W/stderr")', expected '$first'" test "$(head -n 1 "$W/stderr")" = "$first"
    if [ "$made" != - ]; then
        for file in $made; do check "$label: makes $file" test -e "$here/$file"; done
    fi
    rm -rf "$here"/out/* "$here"/d.* "$here"/p*.rle "$here"/r.jsonl "$here/$longest"
done
report
