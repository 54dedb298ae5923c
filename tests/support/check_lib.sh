# Sourced by the shell tests, with `work` set to their scratch folder: makes
# it afresh and removes it however the script ends, with any folder added
# to remove_at_exit; `check LABEL COMMAND...`
# counts a pass or prints the failure; `report` ends the script with the
# counts and its status.
rm -rf "$work" && mkdir -p "$work" || exit 1
remove_at_exit=("$work")
trap 'rm -rf "${remove_at_exit[@]}"' EXIT
failures=0 passes=0
check() {
    local label=$1; shift
    if "$@"; then passes=$((passes + 1)); else echo "FAIL: $label"; failures=$((failures + 1)); fi
}
report() {
    echo "$passes passed, $failures failed"
    [ "$failures" -eq 0 ]
}
