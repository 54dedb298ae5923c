#!/usr/bin/env bash
# The shared library's dynamic symbol table holds the entry points and
# nothing else of the module's.
set -u
lib=$1
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
expected="DllMain fltInfo fltLoad fltSave "
if [ "$defined" != "$expected" ]; then
    echo "exported: $defined"
    echo "expected: $expected"
    exit 1
fi
undefined_ours=$(nm -D --undefined-only "$lib" | awk '$1 == "U" {print $2}' | grep -vE '^(host(Open|Close|Read|Write|Seek|Alloc|Free|CreatePalette|PrepareForSave)|memset|memcpy|__.*)(@.*)?$')
if [ -n "$undefined_ours" ]; then
    echo "unexpected imports: $undefined_ours"
    exit 1
fi
echo "exports and imports as expected"
