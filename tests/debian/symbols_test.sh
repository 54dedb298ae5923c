#!/usr/bin/env bash
# The host layer's symbols file lists exactly the calls its public header
# declares: a call added to one and not the other fails the package build
# late, so it is caught here first.
set -u
source_dir=$1
declared=$(grep -oE '\bihl[A-Za-z0-9]+\(' "$source_dir/bridge/ingrrle_host.h" | tr -d '(' | sort -u)
listed=$(grep -oE '^ ihl[A-Za-z0-9]+@' "$source_dir/debian/libingrrle-host0.symbols" | tr -d ' @' | sort -u)
difference=$(comm -3 <(printf '%s\n' "$declared") <(printf '%s\n' "$listed"))
if [ -n "$difference" ]; then
    echo "declared in ingrrle_host.h (left) or listed in the symbols file (right) only:"
    printf '%s\n' "$difference"
    exit 1
fi
echo "ok: $(printf '%s\n' "$declared" | wc -l) calls declared and listed"
