# Sourced by the shell tests (after check_lib.sh) that run the converter as
# another user, uid 65534, through setpriv when they run as root. That user
# may not reach the build tree (a checkout under a mode-0700 folder such as
# root's home): `other_user_prepare TOOL` copies the program and the
# build's own libraries it links into a folder of the system's temporary
# folder that the user can reach, removed when the script ends. Then other_dir is that folder
# (for the rows' files), other_tool the copy and `as_other CMD...` runs CMD
# as the user, with the copy's libraries first; or, where no such copy can
# be run, other_user_prepare fails and other_skip says why, for the rows to
# be skipped with that reason (and a failure counted by check where
# INGRRLE_OTHER_USER_REQUIRED is set, as CI sets it). other_runner is the
# command as_other runs, as words to put before a program (for timeout,
# which runs no function).
other_uid=65534
other_dir="" other_tool="" other_skip="" other_runner=()

as_other() { "${other_runner[@]}" "$@"; }

# A folder uid 65534 can enter, in the first temporary folder that allows
# one; echoes nothing when none does.
other_user_folder() {
    local base dir
    for base in "${TMPDIR:-/tmp}" /tmp /var/tmp; do
        dir=$(mktemp -d "$base/ingrrle-other.XXXXXX" 2>/dev/null) || continue
        chmod 0755 "$dir"
        if setpriv --reuid=$other_uid --regid=$other_uid --clear-groups test -x "$dir" 2>/dev/null; then
            printf '%s\n' "$dir"
            return 0
        fi
        rmdir "$dir"
    done
}

other_user_prepare() {
    other_user_copy "$1" && return 0
    [ -z "${INGRRLE_OTHER_USER_REQUIRED:-}" ] ||
        check "the rows as uid $other_uid are run, as INGRRLE_OTHER_USER_REQUIRED asks ($other_skip)" false
    return 1
}

other_user_copy() {
    local tool=$1 lib name answer
    command -v setpriv >/dev/null || { other_skip="setpriv (util-linux) is missing"; return 1; }
    other_dir=$(other_user_folder)
    [ -n "$other_dir" ] || { other_skip="no temporary folder that uid $other_uid can enter"; return 1; }
    remove_at_exit+=("$other_dir")
    other_runner=(env "LD_LIBRARY_PATH=$other_dir/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
                  setpriv --reuid=$other_uid --regid=$other_uid --clear-groups)
    mkdir "$other_dir/bin"
    cp "$tool" "$other_dir/bin/" || { other_skip="cannot copy $tool to $other_dir"; return 1; }
    other_tool=$other_dir/bin/$(basename "$tool")
    # The libraries the loader finds outside the system's folders: the
    # build's own, by the names the program asks for.
    while read -r name lib; do
        case $lib in /usr/* | /lib/* | /lib64/* | /lib32/*) continue ;; esac
        cp -L "$lib" "$other_dir/bin/$name" || { other_skip="cannot copy $lib to $other_dir"; return 1; }
    done < <(ldd "$tool" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }')
    chmod -R a+rX "$other_dir"
    if ! answer=$(cd "$other_dir" && as_other "$other_tool" --version 2>&1); then
        other_skip="the converter copied to $other_dir does not run as uid $other_uid: $answer"
        return 1
    fi
}
