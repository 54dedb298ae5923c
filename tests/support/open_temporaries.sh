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

# signal_stopped PID SIGNAL: stops the process and, only once it is seen
# stopped, sends it SIGNAL and lets it go on, so that a conversion near its
# end cannot finish between the look at its files and the signal, however
# loaded the machine. Fails, having sent nothing, when it ended first.
signal_stopped() {
    local pid=$1 signal=$2 state
    kill -s STOP "$pid" 2>/dev/null || return 1
    for _ in $(seq 500); do
        state=$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) || return 1
        case $state in
        T | t) kill -s "$signal" "$pid" && kill -s CONT "$pid"; return 0 ;;
        Z | X) return 1 ;;
        esac
        sleep 0.01
    done
    kill -s CONT "$pid"
    return 1
}
