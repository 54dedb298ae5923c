#!/usr/bin/env bash
# The man page passes mandoc's checker without a single message.
# usage: man_page_test.sh MANPAGE
set -u
page=$1
if ! command -v mandoc >/dev/null; then
    echo "mandoc is not installed (scripts/install-deps tests): skipped"
    exit 77
fi
messages=$(mandoc -T lint -W warning "$page" 2>&1)
if [ -n "$messages" ]; then
    printf 'FAIL: mandoc has something to say about %s:\n%s\n' "$page" "$messages"
    exit 1
fi
echo "mandoc -T lint -W warning: no messages"
