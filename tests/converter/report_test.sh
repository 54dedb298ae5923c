#!/usr/bin/env bash
# The batch report (--report): what it says of each output is what was
# written, taken as it was put in place (an output that is a FIFO, a device
# or standard output is never read back, and has no size or digest); the
# report is a log of whole lines that survives a full disk and a cut tail,
# is never one of the batch's inputs or outputs, and gives every name back
# exactly.
# Usage: report_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
cd "$work" || exit 1

"$make_example" small a.rle
"$make_example" drawing b.rle 300 200
"$tool" decode a.rle a.pbm
"$tool" decode --format tif b.rle b.tif
# geo.rle is placed by the world file beside the PBM it is encoded from.
mkdir geo && cp a.pbm geo/geo.pbm && printf '0.5\n0\n0\n-0.5\n100.25\n199.75\n' > geo/geo.wld
"$tool" encode geo/geo.pbm geo.rle

# Every line of a report is one whole JSON object ending in a newline;
# prints how many there are.
whole_lines() {
    /usr/bin/python3 - "$1" <<'EOF'
import json, sys
data = open(sys.argv[1], "rb").read()
assert data == b"" or data.endswith(b"\n"), data[-80:]
lines = data.splitlines()
for line in lines:
    assert isinstance(json.loads(line), dict), line
print(len(lines))
EOF
}

# ---- What a line says of its output ------------------------------------------
# Each case: a name | commands run in a fresh folder (T the program), which
# write r.jsonl | "null": every line has no size and digest; "disk": every
# line's size and digest are its output's on disk | a file the output's
# bytes must equal, or -.
output_cases=(
"/dev/stdout into a pipe is not drained # \$T decode --format pbm ../a.rle /dev/stdout --report r.jsonl | cat > got # null # ../a.pbm"
"standard output # \$T decode --format pbm ../a.rle - --report r.jsonl > got # null # ../a.pbm"
"a FIFO another process reads # mkfifo f; cat f > got & \$T decode --format pbm ../a.rle f --report r.jsonl; wait # null # ../a.pbm"
"a FIFO, through a spool (TIFF seeks) # mkfifo f; cat f > got & \$T decode --format tif ../b.rle f --report r.jsonl; wait # null # ../b.tif"
"a character device # \$T decode --format pbm ../a.rle /dev/null --report r.jsonl # null # -"
"a PNG # \$T decode ../b.rle got.png --report r.jsonl # disk # -"
"a TIFF # \$T decode ../b.rle got.tif --report r.jsonl # disk # ../b.tif"
"a PBM # \$T decode ../a.rle got.pbm --report r.jsonl # disk # ../a.pbm"
"a PDF # \$T decode ../b.rle got.pdf --report r.jsonl # disk # -"
"a preview # \$T decode --preview 40 ../b.rle got.png --report r.jsonl # disk # -"
"an encoded file # \$T encode ../a.pbm got.rle --report r.jsonl # disk # -"
"every sheet of a set tells the one file # \$T decode ../a.rle ../b.rle got.pdf --report r.jsonl # disk # -"
"a batch into a folder # \$T decode -q -o o ../a.rle ../b.rle --report r.jsonl # disk # -"
"a skipped output, as it is on disk # \$T decode -q -o o ../a.rle && \$T decode -q --skip-existing -o o ../a.rle --report r.jsonl # disk # -"
"a replaced file # echo old > got.pbm; \$T decode ../a.rle got.pbm --report r.jsonl # disk # ../a.pbm"
)
for entry in "${output_cases[@]}"; do
    IFS='#' read -r name commands digest expected <<< "$entry"
    name=$(echo $name) digest=$(echo $digest) expected=$(echo $expected)
    rm -rf case && mkdir case
    (cd case && T=$tool && eval "$commands") 2> case.err
    check "$name: runs" test $? -eq 0
    check "$name: whole lines" test "$(whole_lines case/r.jsonl)" -ge 1
    check "$name: size and digest are $digest" /usr/bin/python3 - case "$digest" <<'EOF'
import hashlib, json, os, sys
folder, digest = sys.argv[1:]
for line in open(os.path.join(folder, "r.jsonl"), "rb").read().splitlines():
    entry = json.loads(line)
    assert entry["status"] in ("converted", "skipped"), entry
    if digest == "null":
        assert entry["outputSize"] is None and entry["sha256"] is None, entry
        continue
    data = open(os.path.join(folder, entry["output"]), "rb").read()
    assert entry["outputSize"] == len(data), entry
    assert entry["sha256"] == hashlib.sha256(data).hexdigest(), entry
EOF
    if [ "$expected" != - ]; then
        written=case/got
        [ -e "$written" ] || written=$(ls case/got.* | head -1)
        check "$name: the output's bytes are whole" cmp -s "$written" "case/$expected"
    fi
done

# ---- The report is no input and no output ------------------------------------
# Each case: a name # setup in a fresh folder holding in.rle # the command
# (T the program), whose report is r (or as it names) # what standard
# error says. Every case is refused before anything is converted: exit 2,
# no output, and the report as it was.
refusal_cases=(
"the input itself # : # \$T decode in.rle out.png --report in.rle # --report in.rle: it is the input in.rle"
"the input under another name # ln in.rle r # \$T decode in.rle out.png --report r # it is the input in.rle"
"the input through a symbolic link # ln -s in.rle r # \$T decode in.rle out.png --report r # it is the input in.rle"
"an input of a walked tree # mkdir t; cp in.rle t/x.rle # \$T decode -r -o o t --report t/x.rle # it is the input t/x.rle"
"the output to be made # : # \$T decode in.rle out.png --report out.png # it is the output out.png of in.rle"
"an output in a folder to be made # : # \$T decode -o o in.rle --report o/in.png # it is the output o/in.png of in.rle"
"an output spelt another way # mkdir o # \$T decode -o o in.rle --report ./o/../o/in.png # it is the output o/in.png"
"an output there already # \$T decode in.rle out.png # \$T decode in.rle out.png --report ./out.png # it is the output out.png"
"an output through a symbolic link # ln -s out.png r # \$T decode in.rle out.png --report r # it is the output out.png"
"the output of a set # cp in.rle in2.rle # \$T decode in.rle in2.rle s.pdf --report s.pdf # it is the output s.pdf of in.rle"
"encode's output # \$T decode in.rle in.pbm # \$T encode in.pbm out.rle --report out.rle # it is the output out.rle of in.pbm"
"a world file to be written # cp ../geo.rle g.rle # \$T decode --world-file -o o g.rle --report o/g.wld # it is the output o/g.wld of g.rle"
"standard output # : # \$T decode --format pbm in.rle - --report /dev/stdout > ../std.out # it is the output standard output"
"standard input # cp in.rle r # \$T decode - out.png --report /dev/stdin < r # it is the input standard input"
"a file that is not a report # cp in.rle r # \$T decode in.rle out.png --report r # r: is not a report"
"a FIFO no process reads # mkfifo r # timeout 20 \$T decode in.rle out.png --report r # r: cannot open the report: it is a FIFO no process reads"
"a folder # mkdir r # \$T decode in.rle out.png --report r # r: cannot open the report: Is a directory"
)
for entry in "${refusal_cases[@]}"; do
    IFS='#' read -r name setup commands pattern <<< "$entry"
    name=$(echo $name) pattern=$(echo $pattern)
    rm -rf case && mkdir case && cp a.rle case/in.rle
    (cd case && T=$tool && eval "$setup") || { check "$name: setup" false; continue; }
    before=$(cd case && find . -path ./o -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
    (cd case && T=$tool && eval "$commands") 2> case.err
    status=$?
    after=$(cd case && find . -path ./o -prune -o -type f -print0 | sort -z | xargs -0 sha256sum)
    check "$name: exit status 2 (got $status)" test $status -eq 2
    check "$name: says why" grep -qF -- "$pattern" case.err
    check "$name: nothing was converted" grep -q "nothing was converted" case.err
    check "$name: no file changed" test "$before" = "$after"
    check "$name: no output in a folder made" test -z "$(find case -path 'case/o/*' -type f)"
done

# ---- The log survives ------------------------------------------------------------
rm -rf log && mkdir -p log/in
for i in $(seq -w 1 12); do cp a.rle "log/in/s$i.rle"; done
# A tail a run left without its newline is cut back before the next line.
printf '{"input":"old.rle","status":"converted"}\n{"input":"cut' > log/cut.jsonl
"$tool" decode -q -o log/out log/in/s01.rle log/in/s02.rle --report log/cut.jsonl 2> log/cut.err
check "cut tail: the run converts" test $? -eq 0
check "cut tail: told, even with -q" grep -q "log/cut.jsonl: the report's last line was cut short (13 bytes" log/cut.err
check "cut tail: whole lines, the old one kept" test "$(whole_lines log/cut.jsonl)" -eq 3
check "cut tail: the old line first" grep -q '^{"input":"old.rle","status":"converted"}$' log/cut.jsonl

# A full disk (a file-size limit stands in for it): the line cut short is
# cut away, later lines are tried, the run says so and fails; the resumed
# run appends whole lines and the two together list every input.
(ulimit -f 1 && exec "$tool" decode -j 1 -o log/out log/in/*.rle --report log/full.jsonl 2> log/full.err)
check "full disk: exit status 1" test $? -eq 1
check "full disk: the report's failure told once" test "$(grep -c 'log/full.jsonl: cannot write the report' log/full.err)" -eq 1
check "full disk: how many lines were lost" grep -qE "^log/full.jsonl: [0-9]+ lines of the report could not be written$" log/full.err
first=$(whole_lines log/full.jsonl)
check "full disk: whole lines only (got $first)" test "$first" -ge 1 -a "$first" -lt 12
"$tool" decode -q -j 1 --skip-existing -o log/out log/in/*.rle --report log/full.jsonl
check "full disk: the resumed run ends well" test $? -eq 0
check "full disk: after the resumed run, whole lines" test "$(whole_lines log/full.jsonl)" -eq $((first + 12))
check "full disk: together every input, each line one record" /usr/bin/python3 - log/full.jsonl <<'EOF'
import json, sys
entries = [json.loads(line) for line in open(sys.argv[1], "rb").read().splitlines()]
names = {entry["input"] for entry in entries}
assert names == {f"log/in/s{i:02d}.rle" for i in range(1, 13)}, sorted(names)
EOF

# A FIFO with a reader takes the lines as they come.
mkfifo log/fifo
cat log/fifo > log/from-fifo.jsonl &
reader=$!
"$tool" decode -q -o log/fifo-out log/in/s01.rle log/in/s02.rle --report log/fifo
check "a FIFO report: the run converts" test $? -eq 0
wait $reader
check "a FIFO report: its reader has every line" test "$(whole_lines log/from-fifo.jsonl)" -eq 2

# ---- Every name round-trips -------------------------------------------------------
# Names that are not UTF-8, and those JSON must escape, come back exactly:
# the readable form, and beside it the exact bytes where they differ.
rm -rf names && mkdir -p names/in
for name in $'\xff\xfe-latin.rle' $'caf\xc3\xa9.rle' $'quote"back\\\\slash.rle' $'new\nline.rle' $'esc\x1b[2J.rle' 'a: b.rle'; do
    cp a.rle "names/in/$name"
done
"$tool" decode -q -o names/out names/in/* --report names/r.jsonl
check "names: every one converted" test $? -eq 0
check "names: every input and output given back exactly" /usr/bin/python3 - names <<'EOF'
import json, os, sys
root = os.fsencode(sys.argv[1])
def exact(entry, member):
    if member + "Bytes" in entry:
        return bytes.fromhex(entry[member + "Bytes"])
    return entry[member].encode("utf-8")
lines = [json.loads(line) for line in open(os.path.join(root, b"r.jsonl"), "rb").read().splitlines()]
inputs = sorted(exact(entry, "input") for entry in lines)
assert inputs == sorted(os.path.join(root, b"in", name) for name in os.listdir(os.path.join(root, b"in"))), inputs
outputs = sorted(exact(entry, "output") for entry in lines)
assert outputs == sorted(os.path.join(root, b"out", name) for name in os.listdir(os.path.join(root, b"out"))), outputs
for entry in lines:
    raw = exact(entry, "input")
    try:
        raw.decode("utf-8")
        assert "inputBytes" not in entry and "outputBytes" not in entry, entry
    except UnicodeDecodeError:
        assert "inputBytes" in entry and "outputBytes" in entry, entry
EOF

report
