#!/usr/bin/env bash
# Whole archives through the converter: output folders made, trees walked
# and mirrored, batches cut short and resumed, reports checked against the
# files on disk, inverted images, and the same bytes from every path.
# Usage: archive_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
. "$(dirname "$0")/../support/other_user.sh"
cd "$work" || exit 1

"$make_example" drawing sheet.rle 640 480
"$make_example" small small.rle
head -c 300 sheet.rle > broken.rle
"$tool" decode sheet.rle sheet.pbm

# Every converted output, relative to its folder, sorted: what a tree
# holds, without the temporary files a run must not leave.
listing() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }
no_leftovers() { ! find "$1" -name '.*.tmp' | grep -q .; }

# ---- -o DIR made when missing ------------------------------------------------
"$tool" decode -q -o new/deeper/out sheet.rle small.rle
check "-o makes the folder and its parents" test -s new/deeper/out/sheet.png -a -s new/deeper/out/small.png
printf 'x' > plainfile
"$tool" decode -o plainfile/out sheet.rle small.rle 2> notdir.err
check "-o under a file is a usage error" test $? -eq 2
check "-o under a file is one error, not one per input" test "$(wc -l < notdir.err)" -eq 1
check "-o under a file names the folder" grep -q "plainfile: cannot create the output folder" notdir.err
check "-o under a file converts nothing" test ! -e plainfile/out

# ---- Trees: a table of cases -------------------------------------------------
# Each case: a name | commands that build tree/ (run in a fresh folder) |
# the expected listing of out/ (space-separated) | expected exit status |
# a pattern standard error must hold (or -) | the summary line (or -).
# Every entry of a tree is converted, skipped or failed, and counted: the
# report has a line for each one the summary counts.
deep_tree() {  # tree/d/d/.../d/s.rle, $1 folders deep: past what a path can name
    (cd tree && for _ in $(seq "$1"); do mkdir d && cd d || exit 1; done && cp "$work/small.rle" s.rle)
}
tree_cases=(
"nested folders | mkdir -p tree/2019/q1 tree/2020; cp ../sheet.rle tree/top.rle; cp ../sheet.rle tree/2019/q1/a.rle; cp ../small.rle tree/2020/b.rle \
 | 2019/q1/a.png 2020/b.png top.png | 0 | - | 3 converted, 0 failed, 0 skipped"
"empty folders make no outputs | mkdir -p tree/empty/deeper tree/x; cp ../small.rle tree/x/s.rle | x/s.png | 0 | - | 1 converted, 0 failed, 0 skipped"
"same names in different folders | mkdir -p tree/a tree/b; cp ../sheet.rle tree/a/s.rle; cp ../small.rle tree/b/s.rle | a/s.png b/s.png | 0 | - | 2 converted, 0 failed, 0 skipped"
"recognised by content, not name | mkdir tree; cp ../sheet.rle tree/scan.dat; cp ../sheet.pbm tree/looks.rle; echo notes > tree/notes.txt \
 | scan.png | 0 | tree/notes.txt: not an Intergraph raster decode reads; skipped | 1 converted, 0 failed, 2 skipped"
"an empty file is passed over | mkdir tree; : > tree/empty.rle; cp ../small.rle tree/s.rle \
 | s.png | 0 | tree/empty.rle: not an Intergraph raster decode reads; skipped | 1 converted, 0 failed, 1 skipped"
"a symbolic link loop | mkdir -p tree/a; cp ../small.rle tree/a/s.rle; ln -s .. tree/a/up; ln -s ../a tree/a/self \
 | a/s.png | 0 | a/up: a symbolic link to a folder; not followed | 1 converted, 0 failed, 2 skipped"
"a link to itself | mkdir tree; ln -s loop tree/loop; cp ../small.rle tree/s.rle \
 | s.png | 1 | tree/loop: cannot follow the symbolic link: Too many levels of symbolic links | 1 converted, 1 failed, 0 skipped"
"two links round in a loop | mkdir tree; ln -s b tree/a; ln -s a tree/b \
 | | 1 | tree/b: cannot follow the symbolic link: Too many levels of symbolic links | 0 converted, 2 failed, 0 skipped"
"a link to nothing | mkdir tree; ln -s nowhere.rle tree/gone.rle \
 | | 1 | tree/gone.rle: cannot follow the symbolic link: No such file or directory | 0 converted, 1 failed, 0 skipped"
"a link to a file is read | mkdir tree; ln -s ../../sheet.rle tree/linked.rle | linked.png | 0 | - | 1 converted, 0 failed, 0 skipped"
"a FIFO is passed over, not opened | mkdir tree; mkfifo tree/pipe.rle; cp ../small.rle tree/s.rle \
 | s.png | 0 | tree/pipe.rle: not a regular file (a FIFO, socket or device); skipped | 1 converted, 0 failed, 1 skipped"
"a link to a FIFO is passed over | mkdir tree; mkfifo pipe; ln -s ../pipe tree/pipe.rle \
 | | 0 | tree/pipe.rle: a symbolic link to a FIFO, socket or device, not a file; skipped | 0 converted, 0 failed, 1 skipped"
"a tree deeper than a path can name | mkdir tree; deep_tree 2100 \
 | | 1 | cannot examine: File name too long | 0 converted, 1 failed, 0 skipped"
"a damaged sheet in the tree fails alone | mkdir -p tree/x; cp ../broken.rle tree/x/bad.rle; cp ../small.rle tree/good.rle \
 | good.png | 1 | x/bad.rle: ends inside its header | 1 converted, 1 failed, 0 skipped"
"two trees whose names meet are refused | mkdir -p tree/2019 other/2019; cp ../small.rle tree/2019/s.rle; cp ../small.rle other/2019/s.rle \
 | | 2 | would all be written to | -"
)
for entry in "${tree_cases[@]}"; do
    IFS='|' read -r name setup expected status pattern summary <<< "$entry"
    name=$(echo $name) pattern=$(echo $pattern) status=$(echo $status) summary=$(echo $summary)
    rm -rf case && mkdir case
    (cd case && eval "$setup") || { check "$name: setup" false; continue; }
    inputs=(tree)
    [ -d case/other ] && inputs+=(other)
    (cd case && timeout 60 "$tool" decode -r -j 3 -o out --report report.jsonl "${inputs[@]}" 2> err)
    got=$?
    check "$name: exit status $status ($got)" test "$got" -eq "$status"
    check "$name: outputs mirror the tree" test "$( [ -d case/out ] && listing case/out | tr '\n' ' ')" = "$(echo $expected | tr ' ' '\n' | grep . | sort | tr '\n' ' ')"
    [ "$pattern" = "-" ] || check "$name: says '$pattern'" grep -qF -- "$pattern" case/err
    [ "$summary" = "-" ] && continue
    check "$name: counts '$summary' ($(tail -n 1 case/err))" test "$(tail -n 1 case/err)" = "$summary"
    counted=$(echo "$summary" | awk '{ print $1 + $3 + $5 }')
    check "$name: a report line for every entry counted" test "$(wc -l < case/report.jsonl)" -eq "$counted"
done
# Each mirrored output holds its own input's pixels.
rm -rf case && mkdir -p case/tree/a case/tree/b && cp small.rle case/tree/a/s.rle && cp sheet.rle case/tree/b/s.rle
"$tool" decode -q -r --format pbm -o case/out case/tree
check "same names: each output is its own input's" cmp -s case/out/b/s.pbm sheet.pbm
check "same names: the other one too" cmp -s case/out/a/s.pbm <("$tool" decode --format pbm small.rle -)

# Folders a user may not read, or may read but not search (root reads
# all), as that user, in a folder it can reach, with a copy of the
# converter: every entry of them still counted, with why.
if [ "$(id -u)" -ne 0 ]; then
    echo "unreadable subfolder: not run (needs root, to act as another user through setpriv)"
elif ! other_user_prepare "$tool"; then
    echo "unreadable subfolder: not run ($other_skip)"
else
    locked=$other_dir/locked
    mkdir -p "$locked/tree/secret" "$locked/tree/open" "$locked/tree/blind" "$locked/out"
    cp small.rle "$locked/tree/secret/s.rle" && cp small.rle "$locked/tree/open/o.rle"
    cp small.rle "$locked/tree/blind/b.rle" && cp small.rle "$locked/tree/blind/c.rle"
    chmod 755 "$locked" "$locked/tree" "$locked/tree/open" && chmod 700 "$locked/tree/secret" && chmod 777 "$locked/out"
    chmod 744 "$locked/tree/blind"  # its names may be listed, its entries not examined
    chmod o+r "$locked/tree/open/o.rle" "$locked/tree/blind/b.rle" "$locked/tree/blind/c.rle"
    (cd "$locked" && as_other "$other_tool" decode -r -o out --report out/report.jsonl tree 2> err)
    check "unreadable subfolder: exit 1" test $? -eq 1
    check "unreadable subfolder: said, with why ($(cat "$locked/err"))" \
        grep -q "tree/secret: cannot read the folder: Permission denied" "$locked/err"
    for name in b c; do
        check "unsearchable subfolder: $name.rle said, with why" \
            grep -qx "tree/blind/$name.rle: cannot examine: Permission denied" "$locked/err"
    done
    check "unreadable subfolder: the rest converted" test -s "$locked/out/open/o.png"
    check "unreadable subfolder: every entry counted" grep -qx "1 converted, 3 failed, 0 skipped" "$locked/err"
    check "unreadable subfolder: every entry reported" test "$(wc -l < "$locked/out/report.jsonl")" -eq 4
fi

# -r needs -o; encode takes only images from a tree.
"$tool" decode -r tree.rle out.png 2> r.err
check "-r without -o is a usage error" test $? -eq 2
rm -rf etree && mkdir -p etree/in/x && cp sheet.pbm etree/in/x/a.pbm && cp sheet.rle etree/in/b.rle
"$tool" encode -r -o etree/out etree/in 2> etree/err
check "encode -r takes images only" test "$(listing etree/out | tr '\n' ' ')" = "x/a.rle "
check "encode -r: the Intergraph file passed over, with why" \
    grep -qx "etree/in/b.rle: not an image encode reads; skipped" etree/err
check "encode -r: and counted" grep -qx "1 converted, 0 failed, 1 skipped" etree/err

# ---- Batches cut short and resumed ---------------------------------------
rm -rf big && mkdir -p big/in/part1 big/in/part2
"$make_example" drawing big/master.rle 4000 3000
for i in $(seq 1 24); do cp big/master.rle "big/in/part$((i % 2 + 1))/sheet$i.rle"; done
cp broken.rle big/in/part1/zbroken.rle
total_good=24
(exec env --default-signal=INT "$tool" decode -j 2 -r --format tif -o big/out --report big/first.jsonl big/in 2> big/first.err) &
pid=$!
# Interrupted once the first files are done, with the rest still to do.
for _ in $(seq 1 1000); do
    [ -s big/first.jsonl ] && [ "$(wc -l < big/first.jsonl)" -ge 2 ] && break
    sleep 0.01
done
kill -s INT $pid
wait $pid
check "interrupted batch: exit status of SIGINT" test $? -eq 130
check "interrupted batch: summary says interrupted" grep -qE "^[0-9]+ converted, [0-9]+ failed, 0 skipped, interrupted$" big/first.err
check "interrupted batch: no temporary file left" no_leftovers big/out
first_done=$(grep -c '"status":"converted"' big/first.jsonl)
check "interrupted batch: some converted, some not" test "$first_done" -ge 1 -a "$first_done" -lt $total_good
summary_done=$(sed -nE 's/^([0-9]+) converted.*interrupted$/\1/p' big/first.err)
check "interrupted batch: summary counts what the report lists" test "$summary_done" = "$first_done"
"$tool" decode -j 2 -r --skip-existing --format tif -o big/out --report big/second.jsonl big/in 2> big/second.err
check "resumed batch: exit 1 for the broken sheet" test $? -eq 1
second_done=$(grep -c '"status":"converted"' big/second.jsonl)
check "resumed batch converts exactly the rest" test "$second_done" -eq $((total_good - first_done))
check "resumed batch: the rest counted as skipped" grep -q "$second_done converted, 1 failed, $first_done skipped" big/second.err
check "both reports list every good input once as converted" /usr/bin/python3 - big/in big/first.jsonl big/second.jsonl <<'EOF'
import json, os, sys
root = sys.argv[1]
inputs = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if "broken" not in f)
converted = [json.loads(line)["input"] for path in sys.argv[2:] for line in open(path)
             if json.loads(line)["status"] == "converted"]
assert sorted(converted) == inputs, (sorted(converted), inputs)
EOF
# The report against the files on disk: sizes, digests, dimensions.
check "report matches the outputs on disk" /usr/bin/python3 - big/first.jsonl big/second.jsonl <<'EOF'
import hashlib, json, os, sys
lines = [json.loads(line) for path in sys.argv[1:] for line in open(path)]
assert lines
for entry in lines:
    keys = {"input", "output", "status", "reason", "width", "height", "dpi", "outputSize", "sha256"}
    assert keys <= set(entry), entry
    if entry["status"] == "failed":
        assert entry["reason"] and entry["sha256"] is None and not os.path.exists(entry["output"]), entry
        continue
    data = open(entry["output"], "rb").read()
    assert entry["reason"] is None, entry
    assert entry["outputSize"] == len(data), entry
    assert entry["sha256"] == hashlib.sha256(data).hexdigest(), entry
    if entry["status"] == "converted":
        assert (entry["width"], entry["height"], entry["dpi"]) == (4000, 3000, 300), entry
EOF
"$tool" decode -q -j 2 -r --skip-existing --format tif -o big/out big/in 2>/dev/null
check "a third run converts nothing new" test "$(find big/out -newer big/second.jsonl -type f | wc -l)" -eq 0

# --update: an input newer than its output is converted again, others not.
rm -rf upd && mkdir -p upd/in && cp small.rle upd/in/a.rle && cp small.rle upd/in/b.rle
"$tool" decode -q -o upd/out upd/in/a.rle upd/in/b.rle
touch -d '2001-01-01' upd/out/a.png upd/out/b.png
touch -d '2000-01-01' upd/in/b.rle
"$tool" decode --update -o upd/out upd/in/a.rle upd/in/b.rle 2> upd/err
check "--update converts the input newer than its output" test "$(stat -c %Y upd/out/a.png)" -gt "$(date -d 2001-01-02 +%s)"
check "--update leaves the output newer than its input" test "$(stat -c %Y upd/out/b.png)" -eq "$(date -d 2001-01-01 +%s)"
check "--update counts it skipped" grep -q "1 converted, 0 failed, 1 skipped" upd/err

# ---- Failures told as they happen ---------------------------------------------
rm -rf live && mkdir -p live/in
cp broken.rle live/in/a-broken.rle
for i in $(seq 1 30); do cp big/master.rle "live/in/s$i.rle"; done
(exec env --default-signal=TERM "$tool" decode -j 1 -o live/out live/in/*.rle 2> live/err) &
pid=$!
for _ in $(seq 1 1000); do grep -q "a-broken.rle" live/err && break; sleep 0.01; done
still_running=no
kill -0 $pid 2>/dev/null && still_running=yes
kill -s TERM $pid
wait $pid
term_status=$?
check "a failure is told while the batch goes on" test $still_running = yes
check "the failure line is the program's" grep -q "a-broken.rle: ends inside its header" live/err
check "SIGTERM: the summary, interrupted" grep -qE "^[0-9]+ converted, 1 failed, 0 skipped, interrupted$" live/err
check "SIGTERM: exit status 143" test $term_status -eq 143

# On a terminal: the failure's line over a cleared progress line, the
# progress line drawn again below it, the summary last.
if command -v script >/dev/null; then
    mkdir -p tty/in && cp small.rle tty/in/a.rle && cp broken.rle tty/in/b.rle && cp small.rle tty/in/c.rle
    script -qec "$tool decode -j 1 -o tty/out tty/in/a.rle tty/in/b.rle tty/in/c.rle" /dev/null > tty/screen 2>&1
    check "terminal: the failure clears the progress line, which comes back below" /usr/bin/python3 - tty/screen <<'EOF'
import re, sys
screen = open(sys.argv[1], "rb").read().decode()
assert re.search(r"\r1 of 3 done\r\x1b\[Ktty/in/b\.rle: ends inside its header[^\r\n]*\r?\n\r\d of 3 done", screen), repr(screen)
assert screen.rstrip().endswith("2 converted, 1 failed, 0 skipped"), repr(screen)
EOF
else
    echo "terminal: not run (script, from util-linux, is not installed)"
fi

# ---- --invert -------------------------------------------------------------------
"$tool" decode --invert --format pbm sheet.rle - > inverted.pbm
check "decode --invert swaps every pixel" /usr/bin/python3 - sheet.pbm inverted.pbm <<'EOF'
import sys
def pbm(path):
    data = open(path, "rb").read()
    magic, width, height, rest = data.split(maxsplit=3)
    width, height = int(width), int(height)
    stride = (width + 7) // 8
    return width, height, [rest[y * stride:(y + 1) * stride] for y in range(height)]
w, h, plain = pbm(sys.argv[1])
w2, h2, inverted = pbm(sys.argv[2])
assert (w, h) == (w2, h2)
for a, b in zip(plain, inverted):
    bits_a = "".join(f"{c:08b}" for c in a)[:w]
    bits_b = "".join(f"{c:08b}" for c in b)[:w]
    assert bits_a == "".join("1" if c == "0" else "0" for c in bits_b)
    assert int.from_bytes(b, "big") & ((1 << (8 * len(b) - w)) - 1) == 0  # padding stays 0
EOF
"$tool" encode --invert sheet.pbm inverted.rle && "$tool" decode --format pbm inverted.rle - > round.pbm
check "encode --invert stores the swapped image" cmp -s round.pbm inverted.pbm

# ---- The same bytes whatever -j -------------------------------------------------
export SOURCE_DATE_EPOCH=1700000000  # the PDF's creation date, else the clock's
for format in png tif pdf pbm; do
    "$tool" decode -q -j 1 --format $format -o j1 big/master.rle sheet.rle
    "$tool" decode -q -j 9 --format $format -o j9 big/master.rle sheet.rle
    check "$format: the same bytes at -j 1 and -j 9" cmp -s "j1/master.$format" "j9/master.$format"
done
check "PDF: SOURCE_DATE_EPOCH is its creation date" grep -qa "/CreationDate (D:20231114221320Z)" j1/master.pdf
report
