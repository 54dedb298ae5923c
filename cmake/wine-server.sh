#!/usr/bin/env bash
# Starts (start) or stops (stop) a persistent Wine server for the build
# tree's prefix, so that each test does not pay for Wine's start-up.
set -u
export WINEARCH=win32
export WINEDEBUG=-all
# Wine turns Unix names into Windows ones through the locale's character
# set: in a bare environment (no LANG, as on a CI runner) no name outside
# ASCII could be opened, so the prefix always runs in a UTF-8 locale.
export LC_ALL=C.UTF-8
export WINEPREFIX="${WINE_BUILD_DIR:-$PWD}/wine-prefix"
case "${1:-}" in
start)
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot -i </dev/null >/dev/null 2>&1
    ;;
stop)
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    # The server leaves its socket folder behind, TMP/wine-XXXXXX/server-D-I
    # with D and I the prefix's device and inode in hex: this prefix's alone.
    if [ -d "$WINEPREFIX" ]; then
        id=$(printf 'server-%x-%x' "$(stat -c %d "$WINEPREFIX")" "$(stat -c %i "$WINEPREFIX")")
        for folder in "${TMPDIR:-/tmp}"/wine-*/"$id"; do
            [ -d "$folder" ] || continue
            rm -rf "$folder"
            rmdir "$(dirname "$folder")" 2>/dev/null
        done
    fi
    exit 0
    ;;
*)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
