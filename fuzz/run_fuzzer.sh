#!/usr/bin/env bash
# Runs one fuzz target for a bounded time on a working copy of its seeds
# (and the real sample, where it is at hand), so the committed seeds stay
# as they are. Any crash fails the run and is left in the work directory.
# Usage: run_fuzzer.sh FUZZER SEEDS_DIR WORK_DIR SECONDS [SAMPLE]
set -u
fuzzer=$1 seeds=$2 work=$3 seconds=$4 sample=${5:-}
rm -rf "$work" && mkdir -p "$work/corpus" "$work/crashes"
cp "$seeds"/* "$work/corpus/"
if [ -n "$sample" ] && [ -f "$sample" ]; then
    # The sample with parameters behind it: its own size, 24 bytes a row, whole reads.
    { cat "$sample"; printf '\xbd\x00\x00\x00\x87\x00\x00\x00\x18\x00\x00\x00\x00'; } > "$work/corpus/sample"
fi
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/crashes/" \
    -rss_limit_mb=2048 "$work/corpus" 2>&1 | grep -E "^#[0-9]+[[:space:]]+(INITED|DONE)|ERROR|SUMMARY|^stat::"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || echo "fuzzer failed: see $work/crashes"
exit "$status"
