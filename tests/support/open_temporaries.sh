# Sourced by the shell tests of interrupted runs.
# open_temporaries DIR PID: the temporary and spool files that process PID
# has open in DIR (or below it) with bytes in them, one a line: unnamed ones
# show in /proc as "DIR/#INODE (deleted)", named ones as .NAME.RANDOM.tmp.
open_temporaries() {
    local dir=$1 pid=$2 fd target
    for fd in /proc/"$pid"/fd/*; do
        target=$(readlink "$fd" 2>/dev/null) || continue
        case $target in
        "$dir"/*"#"*" (deleted)" | "$dir"/*.tmp) [ -s "$fd" ] && echo "$target" ;;
        esac
    done | sort -u
}

# wait_for_temporaries DIR COUNT PID: waits (at most about 20 s) until
# COUNT such files have bytes in them, the conversions under way; fails if
# the process ends first.
wait_for_temporaries() {
    local dir=$1 count=$2 pid=$3
    for _ in $(seq 2000); do
        [ "$(open_temporaries "$dir" "$pid" | wc -l)" -ge "$count" ] && return 0
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.01
    done
    return 1
}

# stop_converting PID: stops the process and waits until it is seen
# stopped, so that nothing it does can happen between a look at its files
# and a signal sent then (kill -s CONT lets it go on). Fails when it ended
# first.
stop_converting() {
    local pid=$1 state
    kill -s STOP "$pid" 2>/dev/null || return 1
    for _ in $(seq 500); do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 1
        case $state in
        T | t) return 0 ;;
        Z | X) return 1 ;;
        esac
        sleep 0.01
    done
    kill -s CONT "$pid"
    return 1
}
