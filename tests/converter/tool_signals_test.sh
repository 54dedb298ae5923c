#!/usr/bin/env bash
# No signal that ends the converter leaves a temporary file, at any -j: a
# batch of small drawings is interrupted again and again, by each of the
# signals in turn, at a random moment of its first tenth of a second, with
# temporary files that have no name until they are renamed into place
# and with files named from the start. Every run must die of its signal and
# leave only whole outputs. A write past the file-size limit fails the file
# ("File too large", status 1) and leaves nothing either.
# Usage: tool_signals_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR [RUNS]
set -u
tool=$1 make_example=$2 work=$3 runs=${4:-50}
. "$(dirname "$0")/../support/check_lib.sh"
ulimit -c 0  # SIGQUIT's default action would leave a core file

inputs=$work/inputs
mkdir "$inputs"
# Enough of them that a run on every core still lasts past the signal: a
# run that ends first tests nothing. (One cut short costs no more.)
"$make_example" drawing "$inputs/d000.rle" 900 600 || exit 1
for i in $(seq -w 1 399); do cp "$inputs/d000.rle" "$inputs/d$i.rle"; done

# Files of the run folder that must not be there: anything hidden, anything
# in its scratch folder, an output that is not a whole PNG.
leftovers() {
    local dir=$1 f
    find "$dir/out" "$dir/tmp" -mindepth 1 -name '.*' -print
    find "$dir/tmp" -mindepth 1 -print
    find "$dir" -maxdepth 1 -name 'core*' -print
    for f in "$dir"/out/*.png; do
        [ -e "$f" ] || continue
        tail -c 8 "$f" | grep -q IEND || echo "$f (not whole)"
    done
}

# interrupted JOBS SIGNAL NAMED: one run; 0 when it died of the signal and
# left nothing, 2 when it finished first (and left nothing), else 1.
interrupted() {
    local jobs=$1 signal=$2 named=$3 dir=$work/run pid status expected left
    rm -rf "$dir" && mkdir -p "$dir/out" "$dir/tmp"
    (cd "$dir" && TMPDIR=$dir/tmp INGRRLE_NAMED_TEMPORARIES=$named \
        exec env --default-signal=INT,TERM,HUP,QUIT,PIPE "$tool" decode -q -j "$jobs" -o out "$inputs"/*.rle \
        > /dev/null 2> "$dir/stderr") &
    pid=$!
    sleep "0.$(printf %02d $((RANDOM % 10)))"
    kill -s "$signal" "$pid" 2> /dev/null
    wait "$pid"
    status=$? expected=$((128 + $(kill -l "$signal")))
    left=$(leftovers "$dir")
    if [ -n "$left" ] || { [ "$status" -ne "$expected" ] && [ "$status" -ne 0 ]; }; then
        echo "-j $jobs SIG$signal (named temporaries: ${named:-no}): status $status, expected $expected; left: $left"
        return 1
    fi
    [ "$status" -eq "$expected" ] || return 2
}

signals=(INT TERM HUP QUIT PIPE)
for named in "" 1; do
    for jobs in 1 4 64; do
        bad=0 done_runs=0 attempts=0
        while [ "$done_runs" -lt "$runs" ] && [ "$attempts" -lt $((3 * runs)) ]; do
            attempts=$((attempts + 1))
            interrupted "$jobs" "${signals[attempts % ${#signals[@]}]}" "$named"
            case $? in
            0) done_runs=$((done_runs + 1)) ;;
            1) done_runs=$((done_runs + 1)) bad=$((bad + 1)) ;;
            esac
        done
        check "$done_runs of $runs runs interrupted at -j $jobs (named temporaries: ${named:-no}), $bad left a file or \
did not die" test "$done_runs" -eq "$runs" -a "$bad" -eq 0
    done
done

# A write past the file-size limit: the file fails, nothing is left.
past_limit() {  # past_limit ARGS...: under a limit of 64 KB
    local dir=$work/limit
    rm -rf "$dir" && mkdir -p "$dir/out" "$dir/tmp"
    (cd "$dir" && ulimit -f 64 && TMPDIR=$dir/tmp exec "$tool" "$@" > "$dir/stdout" 2> "$dir/stderr")
    local status=$?
    [ "$status" -eq 1 ] || { echo "status $status for $*: $(cat "$dir/stderr")"; return 1; }
    grep -q "File too large" "$dir/stderr" || { echo "no 'File too large' for $*: $(cat "$dir/stderr")"; return 1; }
    [ -z "$(find "$dir" -mindepth 1 -name '.*')$(find "$dir/tmp" -mindepth 1)" ] || { echo "left: $(find "$dir")"; return 1; }
}
"$make_example" drawing "$work/big.rle" 4000 3000 || exit 1
for format in pbm tif pdf; do
    check "decode to $format past the file-size limit" past_limit decode "$work/big.rle" "out/big.$format"
    check "a batch to $format past the file-size limit" past_limit decode -j 4 --format "$format" -o out \
        "$work/big.rle" "$inputs/d00.rle"
done
"$tool" decode "$work/big.rle" "$work/big.pbm" || exit 1
check "encode past the file-size limit" past_limit encode "$work/big.pbm" out/big.rle
check "decode to standard output as TIFF past the file-size limit" past_limit decode --format tif "$work/big.rle" -

report
