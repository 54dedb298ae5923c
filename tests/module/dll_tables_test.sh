#!/usr/bin/env bash
# Reads the built DLL's export and import tables and fails on any difference
# from what the host expects: exports DllMain 1, fltInfo 100, fltLoad 101,
# fltSave 102 and nothing else; imports from QUILLON.DLL by ordinal only, and
# otherwise only from KERNEL32.dll and the C runtime; and asks to be loaded
# at the base the build sets (GNU ld's own would follow the output's path).
# Usage: dll_tables_test.sh OBJDUMP DLL IMAGE_BASE
set -u
objdump=$1 dll=$2 image_base=$3
dump=$("$objdump" -p "$dll") || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Names map to ordinals through the name pointer table: row [i] is ordinal
# base + i. The address table must hold exactly the four entries.
base=$(printf '%s\n' "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\)/\1/p' | head -1)
[ "$base" = "1" ] || fail "ordinal base is '$base', not 1"
exports=$(printf '%s\n' "$dump" | awk -v base="${base:-1}" '
    /^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
    on && /^[ \t]*$/ { on = 0 }
    on { gsub(/[\[\]]/, " "); print $1 + base, $2 }' | sort -n | tr '\n' ';')
[ "$exports" = "1 DllMain;100 fltInfo;101 fltLoad;102 fltSave;" ] || fail "exports are '$exports'"
addresses=$(printf '%s\n' "$dump" | awk '
    /^Export Address Table --/ { on = 1; next }
    on && /^[ \t]*$/ { on = 0 }
    on && /\+base/ { gsub(/[\[\]]/, " "); print $3 }' | tr '\n' ' ')
[ "$addresses" = "1 100 101 102 " ] || fail "export address table holds ordinals '$addresses'"

dlls=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p' | sort -u | tr '\n' ' ')
for d in $dlls; do
    case "$d" in
    QUILLON.DLL|KERNEL32.dll|msvcrt.dll) ;;
    *) fail "unexpected import library $d" ;;
    esac
done
printf '%s\n' "$dump" | grep -q "DLL Name: QUILLON.DLL" || fail "QUILLON.DLL is not imported"

# The QUILLON.DLL block: every entry an ordinal ("<none>" for a name), and
# exactly the nine.
quillon=$(printf '%s\n' "$dump" | awk '
    /DLL Name:/ { on = ($3 == "QUILLON.DLL"); next }
    on && NF == 3 && /^[ \t]*[0-9a-f]+[ \t]+[0-9]+/ { print $2, $3 }')
named=$(printf '%s\n' "$quillon" | awk '$2 != "<none>"')
[ -z "$named" ] || fail "QUILLON.DLL entries imported by name: $named"
ordinals=$(printf '%s\n' "$quillon" | awk '{print $1}' | sort -n | tr '\n' ' ')
[ "$ordinals" = "163 174 179 188 189 190 191 192 221 " ] || fail "QUILLON.DLL ordinals are '$ordinals'"

base=$(printf '%s\n' "$dump" | sed -n 's/^ImageBase[[:space:]]*//p')
[ $((16#${base:-0})) -eq $((image_base)) ] || fail "image base is 0x$base, not $image_base"

size=$(stat -c %s "$dll")
echo "ingrrle.dll: $size bytes; imports: $dlls"
[ "$failures" -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
[ "$failures" -eq 0 ]
