#!/usr/bin/env bash
# At -j N every file of a batch, and every band, block and strip of each,
# runs on one pool of N + 1 workers: the converter never has more than
# N + 2 threads (the pool's and the main thread), however many large files
# it converts and whatever their formats. The process's threads are
# counted in /proc/PID/task throughout each run (each file alone used to
# start a pool of its own: at -j 4, 29 threads).
# usage: batch_threads_test.sh INGRRLE MAKE_DITHERED WORKDIR
set -u
tool=$1 make_dithered=$2 work=$3
[ -d /proc/self/task ] || { echo "SKIP: no /proc/PID/task to count threads in"; exit 77; }
. "$(dirname "$0")/../support/check_lib.sh"
shopt -s nullglob

# A quarter of an A0 sheet of dithered shading: large enough to be decoded
# and saved in bands, and its outputs coded on the workers.
"$make_dithered" "$work/sheet.pbm" 13248 4680 || exit 1
"$tool" encode "$work/sheet.pbm" "$work/sheet.rle" || exit 1
mkdir "$work/in"
for i in 1 2 3 4 5; do
    ln -s ../sheet.rle "$work/in/sheet$i.rle"
    ln -s ../sheet.pbm "$work/in/sheet$i.pbm"
done

# most_threads COMMAND...: runs it; prints the most threads it was seen
# with and its exit status.
most_threads() {
    "$@" > /dev/null 2> "$work/stderr" &
    local pid=$! most=0 tasks
    while kill -0 "$pid" 2> /dev/null; do
        tasks=(/proc/"$pid"/task/*)
        [ "${#tasks[@]}" -gt "$most" ] && most=${#tasks[@]}
    done
    wait "$pid"
    echo "$most $?"
}

# within JOBS MOST STATUS: the run succeeded, was seen with its pool's
# threads and never had more than JOBS + 2.
within() {
    local jobs=$1 most=$2 status=$3
    [ "$status" -eq 0 ] || { echo "exit status $status: $(head -c 300 "$work/stderr")"; return 1; }
    [ "$most" -ge 2 ] || { echo "seen with $most threads: the pool's were never counted"; return 1; }
    [ "$most" -le $((jobs + 2)) ] || { echo "$most threads at -j $jobs, more than $((jobs + 2))"; return 1; }
}

for jobs in 1 2 4; do
    for format in tif png pdf; do
        rm -rf "$work/out"
        read -r most status < <(most_threads "$tool" decode -q -j "$jobs" --format "$format" -o "$work/out" \
            "$work"/in/*.rle)
        check "decode of five sheets to $format at -j $jobs: $most threads" within "$jobs" "$most" "$status"
    done
    rm -rf "$work/out"
    read -r most status < <(most_threads "$tool" encode -q -j "$jobs" -o "$work/out" "$work"/in/*.pbm)
    check "encode of five sheets at -j $jobs: $most threads" within "$jobs" "$most" "$status"
done
report
