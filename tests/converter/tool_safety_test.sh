#!/usr/bin/env bash
# What the converter leaves of the user's files, one row per case: each row
# sets up a folder of files, runs the converter there, and checks the exit
# status, the message, and every file of the folder byte for byte against
# what it must be afterwards: unchanged, except for the outputs the row
# names as new or replaced.
# Usage: tool_safety_test.sh INGRRLE MAKE_EXAMPLE MAKE_DITHERED WORK_DIR
set -u
tool=$1 make_example=$2 make_dithered=$3 work=$4
rm -rf "$work" && mkdir -p "$work" || exit 1
trap 'rm -rf "$work"' EXIT
fixtures=$work/fixtures
mkdir "$fixtures"

# --- fixtures, made once ------------------------------------------------
"$make_example" drawing "$fixtures/good.rle" 1203 777 || exit 1
head -c 3000 "$fixtures/good.rle" > "$fixtures/truncated.rle"  # header whole, rows cut off
cp "$fixtures/good.rle" "$fixtures/tall.rle"                    # claims 1000000 rows
printf '\x40\x42\x0f\x00' | dd of="$fixtures/tall.rle" bs=1 seek=188 conv=notrunc status=none
cp "$fixtures/good.rle" "$fixtures/complex.rle"                 # data type 7, not read
printf '\x07\x00' | dd of="$fixtures/complex.rle" bs=1 seek=4 conv=notrunc status=none
head -c 200 "$fixtures/good.rle" > "$fixtures/cut-header.rle"
"$tool" decode "$fixtures/good.rle" "$fixtures/good.pbm" || exit 1
"$tool" decode "$fixtures/good.rle" "$fixtures/good.png" || exit 1
printf 'P4\n64 64\n\xff\xff' > "$fixtures/truncated.pbm"
head -c 100 "$fixtures/good.png" > "$fixtures/truncated.png"
printf 'GIF89a\x01\x00\x01\x00\x00\x00\x00;' > "$fixtures/picture.gif"
printf '%%PDF-1.4\n%%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n' > "$fixtures/document.pdf"
head -c 4096 /dev/urandom > "$fixtures/precious"
# A0 at 400 dpi of dithered shading, for the rows whose reader goes away.
"$make_dithered" "$fixtures/a0.pbm" 13248 18720 || exit 1
"$tool" encode "$fixtures/a0.pbm" "$fixtures/a0.rle" || exit 1
# The conversions that are interrupted run on four A0s, linked rather than
# copied into the row's folder: at -j 1 a file's compression has a worker
# of its own beside the file's, and one A0 can be done before the signal.
"$make_dithered" "$fixtures/4a0.pbm" 26496 37440 || exit 1
"$tool" encode "$fixtures/4a0.pbm" "$fixtures/4a0.rle" || exit 1

# --- the table ------------------------------------------------------------
# Each row: LABEL | SETUP | STATUS | MESSAGE | CHANGED | COMMAND
#   SETUP    shell commands run in the row's empty folder ($F is the
#            fixtures folder); every file they leave is the user's
#   STATUS   expected exit status; a signal name (INT, TERM, HUP) means the
#            command is run in the background and sent that signal once
#            its temporary files (as many as the number after the name,
#            e.g. TERM2) have bytes in them, and must die of it; PIPE means
#            its standard output goes to a reader that takes one byte and
#            goes away, and it must die of SIGPIPE
#   MESSAGE  text standard error must contain (- for none)
#   CHANGED  the files that may be new or replaced, space separated (- none)
#   COMMAND  the converter's arguments, and "< FILE" for standard input
#            from FILE (else it is empty)
# Every row runs with TMPDIR in its own folder, so that a scratch copy of
# standard input or output left behind shows as a changed folder.
rows=()
for out in out.png out.tif out.pbm out.pdf; do
    for input in truncated.rle:"ends before the last row" tall.rle:"claims 1000000 rows, but the file's" \
                 good.pbm:"a PBM image, not an Intergraph raster"; do
        file=${input%%:*} why=${input#*:}
        rows+=("precious $out, $file | cp \$F/$file in.rle; cp \$F/precious $out | 1 | $why | - | decode in.rle $out")
        rows+=("no $out, $file | cp \$F/$file in.rle | 1 | $why | - | decode in.rle $out")
    done
done
rows+=(
"precious out.rle, truncated PBM | cp \$F/truncated.pbm in.pbm; cp \$F/precious out.rle | 1 | PBM raster ends early | - | encode in.pbm out.rle"
"precious out.rle, truncated PNG | cp \$F/truncated.png in.png; cp \$F/precious out.rle | 1 | PNG | - | encode in.png out.rle"
"precious out.rle, Intergraph input | cp \$F/good.rle in.png; cp \$F/precious out.rle | 1 | an Intergraph raster (decode converts it); encode reads PNG, TIFF, PBM, PGM, PPM and PAM | - | encode in.png out.rle"
"no out.rle, truncated PBM | cp \$F/truncated.pbm in.pbm | 1 | PBM raster ends early | - | encode in.pbm out.rle"
"decode output = input by name | cp \$F/good.rle img.png | 1 | is the input | - | decode img.png img.png"
"encode output = input by name | cp \$F/good.pbm scan.dat | 1 | is the input | - | encode scan.dat scan.dat"
"decode output = input through a symbolic link | cp \$F/good.rle in.rle; ln -s in.rle link.png | 1 | is the input | - | decode in.rle link.png"
"decode output = input through a hard link | cp \$F/good.rle in.rle; ln in.rle hard.png | 1 | is the input | - | decode in.rle hard.png"
"encode output = input through a symbolic link | cp \$F/good.pbm in.pbm; ln -s in.pbm out.rle | 1 | is the input | - | encode in.pbm out.rle"
"encode output = input through a hard link | cp \$F/good.pbm in.pbm; ln in.pbm out.rle | 1 | is the input | - | encode in.pbm out.rle"
"batch in which an output is its input | mkdir d; cp \$F/good.rle d/a.rle; cp \$F/good.pbm d/b.pbm | 1 | the output d/a.rle is the input d/a.rle | d/b.rle | encode -o d d/a.rle d/b.pbm"
"batch decode in which an output is its input | mkdir d; cp \$F/good.rle d/x.png; cp \$F/good.rle d/y.rle | 1 | the output d/x.png is the input d/x.png | d/y.png | decode -o d d/x.png d/y.rle"
"colliding batch | mkdir a b out; cp \$F/good.pbm a/x.pbm; cp \$F/good.png b/x.png | 2 | inputs a/x.pbm, b/x.png would all be written to out/x.rle | - | encode -j 2 -o out a/x.pbm b/x.png"
"colliding batch over a precious file | mkdir a b out; cp \$F/good.rle a/x.rle; cp \$F/good.rle b/x.rle; cp \$F/precious out/x.png | 2 | would all be written to out/x.png | - | decode -o out a/x.rle b/x.rle"
"encode to out.png | cp \$F/good.pbm in.pbm | 2 | encode writes Intergraph files only | - | encode in.pbm out.png"
"encode to out.pdf | cp \$F/good.pbm in.pbm | 2 | encode writes Intergraph files only | - | encode in.pbm out.pdf"
"encode to a precious OUT.TIFF | cp \$F/good.pbm in.pbm; cp \$F/precious OUT.TIFF | 2 | encode writes Intergraph files only | - | encode in.pbm OUT.TIFF"
"encode to a folder as NAME.rle | mkdir out; cp \$F/good.pbm in.pbm | 0 | - | out/in.rle | encode -o out in.pbm"
"PBM named scan.dat encodes | cp \$F/good.pbm scan.dat | 0 | - | out.rle | encode scan.dat out.rle"
"Intergraph file named x.png decodes | cp \$F/good.rle x.png | 0 | - | out.pbm | decode x.png out.pbm"
"a whole conversion replaces an old output | cp \$F/good.rle in.rle; cp \$F/precious out.tif | 0 | - | out.tif | decode in.rle out.tif"
"a whole conversion replaces an old PDF | cp \$F/good.rle in.rle; cp \$F/precious out.pdf | 0 | - | out.pdf | decode in.rle out.pdf"
"a batch with a bad file converts the rest | mkdir out; cp \$F/good.rle one.rle; cp \$F/truncated.rle two.rle | 1 | 1 converted, 1 failed | out/one.png | decode -j 2 -o out one.rle two.rle"
"decode of a raster of a type not read | cp \$F/complex.rle in.rle | 1 | Intergraph raster of data type 7 (complex), which is not read | - | decode in.rle out.png"
"decode of a file cut inside its header | cp \$F/cut-header.rle in.rle | 1 | ends inside its header | - | decode in.rle out.png"
"decode of a GIF | cp \$F/picture.gif in.rle | 1 | a GIF image | - | decode in.rle out.png"
"decode of a folder | mkdir in.rle | 1 | is a folder | - | decode in.rle out.png"
"decode of an empty file | : > in.rle | 1 | is empty | - | decode in.rle out.png"
"encode of a PDF | cp \$F/document.pdf in.png | 1 | a PDF document; encode reads PNG, TIFF, PBM, PGM, PPM and PAM | - | encode in.png out.rle"
"encode of a GIF | cp \$F/picture.gif in.png | 1 | a GIF image; encode reads PNG, TIFF, PBM, PGM, PPM and PAM | - | encode in.png out.rle"
"SIGINT during a decode to TIFF | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.tif | INT | - | - | decode -j 1 a0.rle out.tif"
"SIGTERM during a decode to TIFF | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.tif | TERM | - | - | decode -j 1 a0.rle out.tif"
"SIGINT during a decode to PNG | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.png | INT | - | - | decode -j 1 a0.rle out.png"
"SIGTERM during a decode to PBM, no old file | ln -s \$F/4a0.rle a0.rle | TERM | - | - | decode -j 1 a0.rle out.pbm"
"SIGINT during a decode to PDF | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.pdf | INT | - | - | decode -j 1 a0.rle out.pdf"
"SIGTERM during a decode to PDF, no old file | ln -s \$F/4a0.rle a0.rle | TERM | - | - | decode -j 1 a0.rle out.pdf"
"SIGHUP during a decode to TIFF | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.tif | HUP | - | - | decode -j 1 a0.rle out.tif"
"SIGINT during an encode | ln -s \$F/4a0.pbm a0.pbm; cp \$F/precious out.rle | INT | - | - | encode -j 1 a0.pbm out.rle"
"SIGTERM while two workers convert | mkdir out; ln -s \$F/4a0.rle one.rle; ln -s \$F/4a0.rle two.rle; cp \$F/precious out/one.tif | TERM2 | - | - | decode -j 2 --format tif -o out one.rle two.rle"
"standard input to a file | cp \$F/good.rle in.rle | 0 | - | out.png | decode - out.png < in.rle"
"standard input to a file replaces an old output | cp \$F/good.pbm in.pbm; cp \$F/precious out.rle | 0 | - | out.rle | encode - out.rle < in.pbm"
"truncated standard input | cp \$F/truncated.rle in.rle | 1 | standard input: run data is damaged or the file ends before the last row | - | decode - out.png < in.rle"
"truncated standard input over a precious TIFF | cp \$F/truncated.rle in.rle; cp \$F/precious out.tif | 1 | ends before the last row | - | decode - out.tif < in.rle"
"truncated standard input to standard output as TIFF | cp \$F/truncated.rle in.rle | 1 | standard input: | - | decode --format tif - - < in.rle"
"a tall claim on standard input | cp \$F/tall.rle in.rle | 1 | claims 1000000 rows | - | decode - - < in.rle"
"a GIF on standard input | cp \$F/picture.gif in | 1 | standard input: a GIF image; encode reads PNG, TIFF, PBM, PGM, PPM and PAM | - | encode - out.rle < in"
"a truncated PNG on standard input to standard output | cp \$F/truncated.png in | 1 | standard input: | - | encode - - < in"
"empty standard input | : > empty | 1 | standard input: is empty | - | decode - out.png < empty"
"standard input with -o | mkdir out; cp \$F/good.rle in.rle | 2 | standard input (-) has no name | - | decode -o out - < in.rle"
"--format against the output's name | cp \$F/good.rle in.rle; cp \$F/precious out.png | 2 | the name says png, --format says tif | - | decode --format tif in.rle out.png"
"SIGTERM during a decode from standard input | ln -s \$F/4a0.rle a0.rle; cp \$F/precious out.tif | TERM2 | - | - | decode -j 1 - out.tif < a0.rle"
"SIGINT during a decode to standard output as TIFF | ln -s \$F/4a0.rle a0.rle | INT | - | - | decode -j 1 --format tif a0.rle -"
"SIGHUP during a decode from standard input to standard output | ln -s \$F/4a0.rle a0.rle | HUP | - | - | decode -j 1 - - < a0.rle"
"SIGTERM during an encode from standard input to standard output | ln -s \$F/4a0.pbm a0.pbm | TERM2 | - | - | encode -j 1 - - < a0.pbm"
"reader of a PNG on standard output gone | cp \$F/a0.rle a0.rle | PIPE | - | - | decode - - < a0.rle"
"reader of a TIFF on standard output gone | cp \$F/a0.rle a0.rle | PIPE | - | - | decode --format tif - - < a0.rle"
"reader of an Intergraph file on standard output gone | cp \$F/a0.pbm a0.pbm | PIPE | - | - | encode - - < a0.pbm"
)

# --- the runner -------------------------------------------------------------
# Every entry of a folder: type, link count, name, link target, and the
# contents' digest, so that any change to any file shows.
snapshot() {
    (cd "$1" && find . -mindepth 1 -printf '%y %n %p -> %l\n' | sort &&
        find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}

. "$(dirname "$0")/../support/open_temporaries.sh"

# The snapshot without the conversion's own temporary files, and the
# snapshot taken before it started.
user_files() { snapshot "$1" | grep -vE '/\.[^/]*\.tmp( |$)'; }
user_files_before() { grep -vE '/\.[^/]*\.tmp( |$)' <<< "$before"; }

failures=0 passes=0 index=0
fail() { echo "FAIL: $label: $*"; failures=$((failures + 1)); ok=0; }
for row in "${rows[@]}"; do
    index=$((index + 1))
    IFS='|' read -r label setup status message changed command <<< "$row"
    trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
    label=$(trim "$label") setup=$(trim "$setup") status=$(trim "$status") message=$(trim "$message")
    changed=$(trim "$changed") command=$(trim "$command")
    dir=$work/case-$index
    mkdir "$dir"
    (cd "$dir" && F=$fixtures && eval "$setup") || { echo "FAIL: $label: setup"; failures=$((failures + 1)); continue; }
    before=$(snapshot "$dir")
    ok=1
    stdin=/dev/null
    if [[ $command =~ ^(.*[^ ])\ +\<\ +([^ ]+)$ ]]; then
        command=${BASH_REMATCH[1]} stdin=${BASH_REMATCH[2]}
    fi
    read -r -a args <<< "$command"
    if [[ $status =~ ^(INT|TERM|HUP)([0-9]*)$ ]]; then
        signal=${BASH_REMATCH[1]} temporaries=${BASH_REMATCH[2]:-1}
        interrupted=0
        for attempt in 1 2 3 4 5; do
            # A background job of a script starts with SIGINT ignored: give
            # every signal its default action back, or the test tests nothing.
            (cd "$dir" && TMPDIR=$dir exec env --default-signal=INT,TERM,HUP "$tool" "${args[@]}" < "$stdin" \
                > "$work/stdout" 2> "$work/stderr") &
            pid=$!
            # Signalled only while stopped with the user's files as they were:
            # a temporary file still open may already be in place.
            if wait_for_temporaries "$dir" "$temporaries" "$pid" && stop_converting "$pid"; then
                [ "$(user_files "$dir")" = "$(user_files_before)" ] && kill -s "$signal" "$pid" && interrupted=1
                kill -s CONT "$pid"
            fi
            wait "$pid"
            actual=$?
            [ "$interrupted" -eq 1 ] && break
            # It ended, or had put its output in place, before it could be
            # stopped: nothing was tested, so the row runs again from its setup.
            rm -rf "$dir" && mkdir "$dir" && (cd "$dir" && F=$fixtures && eval "$setup")
            before=$(snapshot "$dir")
        done
        [ "$interrupted" -eq 1 ] || fail "the conversion ended before it could be interrupted, $attempt times"
        expected=$((128 + $(kill -l "$signal")))
    elif [ "$status" = PIPE ]; then
        (cd "$dir" && TMPDIR=$dir exec env --default-signal=PIPE "$tool" "${args[@]}" < "$stdin" 2> "$work/stderr") |
            head -c 1 > /dev/null
        actual=${PIPESTATUS[0]}
        expected=$((128 + $(kill -l PIPE)))
    else
        (cd "$dir" && TMPDIR=$dir "$tool" "${args[@]}" < "$stdin" > "$work/stdout" 2> "$work/stderr")
        actual=$?
        expected=$status
    fi
    [ "$actual" -eq "$expected" ] || fail "exit status $actual, expected $expected"
    if [ "$message" != "-" ] && ! grep -qF -- "$message" "$work/stderr"; then
        fail "message lacks '$message': $(head -c 400 "$work/stderr")"
    fi
    after=$(snapshot "$dir")
    if [ "$changed" = "-" ]; then
        [ "$before" = "$after" ] || fail "files changed:"$'\n'"$(diff <(echo "$before") <(echo "$after"))"
    else
        # Only the named outputs may differ, and each must now be there whole.
        filter() { local text=$1; for f in $changed; do text=$(grep -vF -- "./$f" <<< "$text"); done; echo "$text"; }
        [ "$(filter "$before")" = "$(filter "$after")" ] ||
            fail "files other than $changed changed:"$'\n'"$(diff <(filter "$before") <(filter "$after"))"
        for f in $changed; do
            case $f in
            *.rle) "$tool" info "$dir/$f" > /dev/null 2>&1 || fail "$f is not a whole Intergraph file" ;;
            *.pdf) [ "$(head -c 5 "$dir/$f")" = "%PDF-" ] && tail -c 6 "$dir/$f" | grep -q '%%EOF' ||
                       fail "$f is not a whole PDF" ;;
            *) "$tool" encode "$dir/$f" "$work/check.rle" > /dev/null 2>&1 || fail "$f does not read back" ;;
            esac
            rm -f "$work/check.rle"
        done
    fi
    rm -rf "$dir"
    [ "$ok" -eq 1 ] && passes=$((passes + 1))
done

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
