#!/usr/bin/env bash
# Checks that a Windows program is 32-bit and needs no DLL beyond the
# system's own.
set -euo pipefail
program=${1:?usage: check-imports.sh PROGRAM [OBJDUMP]}
objdump=${2:-i686-w64-mingw32-objdump}
headers=$("$objdump" -p "$program")
grep -q '^Magic[[:space:]]*010b' <<<"$headers" || { echo "$program is no PE32 program"; exit 1; }
grep -q 'Subsystem[[:space:]]*00000003' <<<"$headers" || { echo "$program is no console program"; exit 1; }
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr '[:upper:]' '[:lower:]' | sort -u)
unexpected=$(grep -v -x -E 'kernel32\.dll|user32\.dll|msvcrt\.dll' <<<"$imports" || true)
if [ -n "$unexpected" ]; then
  echo "$program needs DLLs beyond the system's own:"
  echo "$unexpected"
  exit 1
fi
echo "$program imports only:" $imports
