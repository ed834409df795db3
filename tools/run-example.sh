#!/usr/bin/env bash
# Builds envfill and expands examples/setup.ini with a sample environment,
# printing the result with its CR LF line ends shown as ^M.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/prerequisites.sh
install_prerequisites native
cmake --preset native >/dev/null
cmake --build --preset native --target envfill -j"$(nproc)" >/dev/null
output=$(mktemp --suffix=.ini)
trap 'rm -f "$output"' EXIT
env SystemRoot='C:\WINNT' ProgramFiles='C:\Program Files' USERNAME=jane \
  build/native/envfill examples/setup.ini "$output"
cat -v "$output"
