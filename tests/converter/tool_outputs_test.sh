#!/usr/bin/env bash
# Outputs of every kind, one row per case: the converter writes through
# symbolic links into their targets, writes FIFOs, sockets, devices and
# standard output directly (never replacing them with a file), keeps a
# replaced file's mode, owner and group, takes names up to NAME_MAX, and
# leaves nothing beside any of them. Device rows run as root only inside a
# tmpfs mounted in a mount namespace of the test's own, so that nothing of
# the machine's /dev is touched; rows as another user use setpriv, with a
# copy of the converter and of the fixtures that user can reach.
# Usage: tool_outputs_test.sh INGRRLE MAKE_EXAMPLE WORK_DIR
set -u
tool=$1 make_example=$2 work=$3
. "$(dirname "$0")/../support/check_lib.sh"
. "$(dirname "$0")/../support/other_user.sh"
F=$work/fixtures
mkdir "$F"
"$make_example" drawing "$F/in.rle" 1203 777 || exit 1
"$tool" decode "$F/in.rle" "$F/in.pbm" || exit 1
for ext in png tif pbm pdf; do "$tool" decode "$F/in.rle" "$F/ref.$ext" || exit 1; done
"$tool" encode "$F/in.pbm" "$F/ref.rle" || exit 1
other=$other_uid
root=0; [ "$(id -u)" -eq 0 ] && root=1
# As root, the rows as another user run a copy of the converter, in a folder
# beside a copy of the fixtures, where that user can reach both.
other_ready=0
if [ "$root" -eq 1 ] && other_user_prepare "$tool"; then
    cp -a "$F" "$other_dir/fixtures" && chmod -R a+rX "$other_dir/fixtures" && other_ready=1
fi

# Readers of a FIFO or socket in the background, into a file; bounded in
# time, so that a converter that does not write them fails the row.
read_fifo() { timeout 20 cat "$1" > "$2" & }
serve_socket() {  # serve_socket PATH COPY: accepts one connection, copies it to COPY
    timeout 20 python3 - "$1" "$2" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(1)
open(sys.argv[2] + ".ready", "w").close()
connection, _ = server.accept()
with open(sys.argv[2], "wb") as out:
    while chunk := connection.recv(65536):
        out.write(chunk)
PY
    for _ in $(seq 500); do [ -e "$2.ready" ] && break; sleep 0.01; done
    rm -f "$2.ready"
}

# PDFs alike but for the second they were made in.
same_pdf() {
    cmp <(sed -E 's/CreationDate \(D:[0-9]+Z\)//' "$1") <(sed -E 's/CreationDate \(D:[0-9]+Z\)//' "$2")
}

# Each row: LABEL | NEEDS | SETUP | COMMAND | CHECK
#   NEEDS   - (anyone), root, user (not root, or root through setpriv)
#   SETUP   shell commands in the row's folder (cwd), $F the fixtures
#   COMMAND the converter's arguments; "AS_OTHER " in front runs it as
#           user 65534; "| CMD" after it pipes standard output to CMD
#   CHECK   shell commands that must succeed afterwards; then nothing but
#           the files named in the row may be in the folder
long218=$(printf 'a%.0s' $(seq 214)).png long230=$(printf 'b%.0s' $(seq 226)).png long255=$(printf 'c%.0s' $(seq 251)).rle
rows=(
"a FIFO named out.png gets the PNG | - | mkfifo out.png; read_fifo out.png got | decode \$F/in.rle out.png | test -p out.png && cmp got \$F/ref.png"
"a FIFO named out.tif gets the TIFF, spooled first | - | mkfifo out.tif; read_fifo out.tif got | decode \$F/in.rle out.tif | test -p out.tif && cmp got \$F/ref.tif"
"a FIFO named out.pdf gets the PDF | - | mkfifo out.pdf; read_fifo out.pdf got | decode \$F/in.rle out.pdf | test -p out.pdf && same_pdf got \$F/ref.pdf"
"a FIFO as encode's output gets the Intergraph file | - | mkfifo out.rle; read_fifo out.rle got | encode \$F/in.pbm out.rle | test -p out.rle && cmp got \$F/ref.rle"
"a socket named out.png gets the PNG | - | serve_socket out.png \$PWD/got | decode \$F/in.rle out.png | test -S out.png && cmp got \$F/ref.png"
"/dev/stdout to a pipe gets the PNG | - | : | decode --format png \$F/in.rle /dev/stdout | cat > got | cmp got \$F/ref.png"
"/dev/stdout to a pipe gets the Intergraph file | - | : | encode \$F/in.pbm /dev/stdout | cat > got | cmp got \$F/ref.rle"
"/dev/fd/1 to a pipe gets the TIFF | - | : | decode --format tif \$F/in.rle /dev/fd/1 | cat > got | cmp got \$F/ref.tif"
"a link to /dev/stdout | - | ln -s /dev/stdout link.pbm | decode \$F/in.rle link.pbm | cat > got | test -L link.pbm && cmp got \$F/ref.pbm"
"a link to a file: the target replaced, the link kept | - | echo old > real.png; ln -s real.png out.png | decode \$F/in.rle out.png | test -L out.png && cmp real.png \$F/ref.png"
"a link into another folder: nothing left in either | - | mkdir sub; echo old > sub/real.rle; ln -s sub/real.rle out.rle | encode \$F/in.pbm out.rle | test -L out.rle && cmp sub/real.rle \$F/ref.rle && test \"\$(ls -A sub)\" = real.rle"
"a dangling link: its target created | - | ln -s made.png out.png | decode \$F/in.rle out.png | test -L out.png && cmp made.png \$F/ref.png"
"a 0600 output stays 0600 | - | echo old > out.png; chmod 0600 out.png | decode \$F/in.rle out.png | test \"\$(stat -c %a out.png)\" = 600 && cmp out.png \$F/ref.png"
"a 0755 output stays 0755 | - | echo old > out.rle; chmod 0755 out.rle | encode \$F/in.pbm out.rle | test \"\$(stat -c %a out.rle)\" = 755"
"a 0444 output stays 0444 when root replaces it | root | echo old > out.png; chmod 0444 out.png | decode \$F/in.rle out.png | test \"\$(stat -c %a out.png)\" = 444 && cmp out.png \$F/ref.png"
"another user's file keeps its owner and group when root replaces it | root | echo old > out.tif; chown $other:$other out.tif; chmod 0640 out.tif | decode \$F/in.rle out.tif | test \"\$(stat -c %u:%g:%a out.tif)\" = $other:$other:640"
"as another user, their own file keeps its mode | user | chmod 0777 .; echo old > out.png; chown $other:$other out.png; chmod 0604 out.png | AS_OTHER decode \$F/in.rle out.png | test \"\$(stat -c %u:%a out.png)\" = $other:604 && cmp out.png \$F/ref.png"
"as another user, a group-writable file keeps its group and mode | user | chmod 0777 .; echo old > out.png; chown 0:$other out.png; chmod 0664 out.png | AS_OTHER decode \$F/in.rle out.png | test \"\$(stat -c %g:%a out.png)\" = $other:664 && cmp out.png \$F/ref.png"
"as another user, root's set-ID file is not made a set-ID file of theirs | root | chmod 0777 .; echo old > out.rle; chmod 06777 out.rle | AS_OTHER encode \$F/in.pbm out.rle | test \"\$(stat -c %u:%g:%a out.rle)\" = $other:$other:777 && cmp out.rle \$F/ref.rle"
"as another user, their group gets no more than anyone where the old group is not kept | root | chmod 0777 .; echo old > out.png; chmod 0676 out.png | AS_OTHER decode \$F/in.rle out.png | test \"\$(stat -c %u:%g:%a out.png)\" = $other:$other:666 && cmp out.png \$F/ref.png"
"as another user, a read-only file is refused and kept | user | chmod 0777 .; echo old > out.png; chmod 0444 out.png | AS_OTHER decode \$F/in.rle out.png | ! cmp -s out.png \$F/ref.png && test \"\$(cat out.png)\" = old"
"as another user, /dev/null is written | user | : | AS_OTHER decode --format pbm \$F/in.rle /dev/null | test -c /dev/null"
"a name of 218 bytes | - | : | decode \$F/in.rle $long218 | cmp $long218 \$F/ref.png"
"a name of 230 bytes over an old file | - | echo old > $long230 | decode \$F/in.rle $long230 | cmp $long230 \$F/ref.png"
"a name of 255 bytes | - | : | encode \$F/in.pbm $long255 | cmp $long255 \$F/ref.rle"
"a batch into a folder through a link | - | mkdir real; ln -s real out | decode -j 2 --format pbm -o out \$F/in.rle | test -L out && cmp real/in.pbm \$F/ref.pbm"
)

index=0
for row in "${rows[@]}"; do
    index=$((index + 1))
    IFS='|' read -r label needs setup command rest <<< "$row"
    trim() { local s=$1; s=${s#"${s%%[![:space:]]*}"}; printf '%s' "${s%"${s##*[![:space:]]}"}"; }
    label=$(trim "$label") needs=$(trim "$needs") setup=$(trim "$setup") command=$(trim "$command") rest=$(trim "$rest")
    pipe_to= checks=$rest
    if [[ $rest == *"|"* ]]; then pipe_to=$(trim "${rest%%|*}") checks=$(trim "${rest#*|}"); fi
    if [ "$needs" = root ] && [ "$root" -eq 0 ]; then echo "skipped (needs root): $label"; continue; fi
    runner=() program=$tool dir=$work/case-$index fixtures=$F
    if [[ $command == AS_OTHER\ * ]]; then
        command=${command#AS_OTHER }
        if [ "$root" -eq 1 ]; then
            [ "$other_ready" -eq 1 ] || { echo "skipped ($other_skip): $label"; continue; }
            runner=("${other_runner[@]}") program=$other_tool dir=$other_dir/case-$index fixtures=$other_dir/fixtures
        fi
    fi
    mkdir "$dir"
    (
        cd "$dir" || exit 1
        F=$fixtures
        eval "$setup" || { echo "setup failed"; exit 1; }
        command=${command//\$F/$F}
        read -r -a args <<< "$command"
        if [ -n "$pipe_to" ]; then
            timeout 20 "${runner[@]}" "$program" "${args[@]}" 2> "$work/stderr" | eval "$pipe_to"
            status=${PIPESTATUS[0]}
        else
            timeout 20 "${runner[@]}" "$program" "${args[@]}" > /dev/null 2> "$work/stderr"
            status=$?
        fi
        wait  # the row's readers
        case $label in *refused*) expected=1 ;; *) expected=0 ;; esac
        [ "$status" -eq "$expected" ] || { echo "status $status: $(cat "$work/stderr")"; exit 1; }
        eval "$checks" || { echo "check failed: $checks"; ls -la; exit 1; }
        left=$(find . -name '.*' ! -name . ! -name ..)
        [ -z "$left" ] || { echo "left beside it: $left"; exit 1; }
    )
    check "$label" test $? -eq 0
    rm -rf "$dir"
done

# Devices as root, in a tmpfs of a mount namespace of the test's own.
devices() {
    local dir=$work/devices
    mkdir -p "$dir"
    unshare --mount --propagation private sh -c '
        set -e
        mount -t tmpfs -o mode=0755 scratch "$1"
        cd "$1"
        mknod null c 1 3 && chmod 0666 null
        mknod zero c 1 5 && chmod 0666 zero
        "$2" decode --format pbm "$3/in.rle" null
        "$2" decode --format tif "$3/in.rle" zero
        ln -s zero zero.png
        "$2" decode "$3/in.rle" zero.png
        "$2" encode "$3/in.pbm" null
        test -c null && test -c zero && test -L zero.png
        test "$(ls -A | sort | tr "\n" " ")" = "null zero zero.png "
        cd /
        umount "$1"
    ' sh "$dir" "$tool" "$F"
}
if [ "$root" -eq 1 ]; then
    if unshare --mount --propagation private true 2>/dev/null; then
        check "character devices (in a private tmpfs) are written, never replaced" devices
    else
        echo "skipped: devices as root need unshare --mount, which is not permitted here"
    fi
fi

report
