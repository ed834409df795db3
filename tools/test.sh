#!/usr/bin/env bash
# Installs what is missing, builds every program and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/prerequisites.sh
install_prerequisites native
jobs=$(nproc)
cmake --preset native
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"
