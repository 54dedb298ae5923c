#!/usr/bin/env bash
# Runs a Windows program under Wine in a 32-bit prefix inside the build tree.
# WINE_BUILD_DIR is set by the test properties; the current directory is the
# fallback.
export WINEARCH=win32
export WINEDEBUG=-all
# Wine turns Unix names into Windows ones through the locale's character
# set: in a bare environment (no LANG, as on a CI runner) no name outside
# ASCII could be opened, so the prefix always runs in a UTF-8 locale.
export LC_ALL=C.UTF-8
export WINEPREFIX="${WINE_BUILD_DIR:-$PWD}/wine-prefix"
exec wine "$@"
