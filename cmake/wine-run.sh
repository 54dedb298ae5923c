#!/usr/bin/env bash
# Runs a Windows program under Wine in a 32-bit prefix inside the build tree.
# WINE_BUILD_DIR is set by the test properties; the current directory is the
# fallback.
export WINEARCH=win32
export WINEDEBUG=-all
export WINEPREFIX="${WINE_BUILD_DIR:-$PWD}/wine-prefix"
exec wine "$@"
