#!/usr/bin/env bash
# Every option that the converter's help lists is documented in the man
# page, the command line's one reference, and the README restates none of
# them: it may use options in its examples, but a line that starts with an
# option (a row of a table of options, an item of a list of them) is a
# second copy, which drifts from the first. The options are read from the
# help itself: the general help, and each command's help for every command
# it names.
# usage: options_documented_test.sh INGRRLE MANPAGE README
set -u
tool=$1 page=$2 readme=$3
if ! command -v mandoc >/dev/null; then
    echo "mandoc is not installed (scripts/install-deps tests): skipped"
    exit 77
fi

general=$("$tool" --help) || { echo "FAIL: ingrrle --help failed"; exit 1; }
# Commands: those the usage lines name ("ingrrle info ..."), and those
# listed under a "Commands:" or "Subcommands:" heading.
commands=$( (printf '%s\n' "$general" | grep -oE 'ingrrle [a-z]+' | awk '{print $2}'
             printf '%s\n' "$general" | awk '/^[A-Za-z ]*[Cc]ommands:/ { on = 1; next }
                                             on && /^[ \t]+[a-z]/ { print $1; next }
                                             { on = 0 }') | grep -vx 'ingrrle' | sort -u)
[ -n "$commands" ] || { echo "FAIL: ingrrle --help names no command"; exit 1; }
help=$general
for command in $commands; do
    help+=$'\n'$("$tool" "$command" --help) || { echo "FAIL: ingrrle $command --help failed"; exit 1; }
done

# An option: a - or -- and a letter, not glued to a word before it (so that
# "1-bit" and "type-9" are not taken for options).
options=$(printf '%s\n' "$help" | grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' |
    sed -E 's/^[^-]+//' | sort -u)
[ -n "$options" ] || { echo "FAIL: no option found in the help"; exit 1; }

# The man page as a reader sees it (rendered, overstrike removed).
rendered=$(mandoc -T utf8 "$page" | sed 's/.\x08//g') || { echo "FAIL: mandoc cannot render $page"; exit 1; }

failures=0
mentions() {  # mentions TEXT OPTION: the option as a word of its own
    printf '%s\n' "$1" | grep -qE -- "(^|[^A-Za-z0-9_-])$2([^A-Za-z0-9_-]|\$)"
}
# A line of the README that defines an option: the option in backticks at
# its start, after any list or table markup.
restates() {  # restates OPTION: the README's lines that start with it
    grep -nE -- "^[[:space:]]*([-*+|][[:space:]]*)?\`$1([[:space:]=\`]|\$)" "$readme"
}
for option in $options; do
    mentions "$rendered" "$option" || { echo "FAIL: $option is in the help but not in the man page"; failures=$((failures + 1)); }
    if lines=$(restates "$option"); then
        printf 'FAIL: the README restates %s, which the man page documents:\n%s\n' "$option" "$lines"
        failures=$((failures + 1))
    fi
done
grep -q 'docs/cli\.md' "$readme" || { echo "FAIL: the README does not point to docs/cli.md, the options' reference"; failures=$((failures + 1)); }
echo "options in the help: $(echo $options)"
echo "commands: $(echo $commands)"
[ "$failures" -eq 0 ] && echo "all in the man page, none restated in the README" || echo "$failures failures"
[ "$failures" -eq 0 ]
