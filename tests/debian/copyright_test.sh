#!/bin/sh
# debian/copyright carries the licence of LICENSE (the words, whatever the
# line breaks; the format writes an empty line as " ."), and names the
# holder LICENSE names.
# usage: copyright_test.sh SOURCE_DIR
source_dir=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
words() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }

licence=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE" | words)
# The stand-alone paragraph that starts "License: Expat", its text indented.
stanza=$(awk 'BEGIN { RS = "" } /^License: Expat\n/' "$source_dir/debian/copyright" | tail -n +2 |
         sed 's/^ \.$//; s/^ //' | words)
[ -n "$licence" ] || fail "LICENSE holds no licence text"
[ "$stanza" = "$licence" ] || fail "debian/copyright's Expat text is not LICENSE's"
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
grep -qx "Copyright: $holder" "$source_dir/debian/copyright" || fail "debian/copyright does not name '$holder'"

[ "$failures" -eq 0 ] && echo "debian/copyright carries LICENSE: $holder"
[ "$failures" -eq 0 ]
