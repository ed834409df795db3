#!/usr/bin/env bash
# Makes a new, throwaway Wine prefix in DIR for the Windows tests.
set -euo pipefail
prefix=${1:?usage: wine-prefix.sh DIR}
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A server left running from an earlier prefix in DIR would keep its files.
wineserver -k 2>/dev/null || true
rm -rf "$prefix"
wineboot -i >/dev/null 2>&1
wineserver -w
