#!/usr/bin/env bash
# Installs what is missing, builds every program and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/prerequisites.sh
# native: the POSIX program; asan: the same under the sanitizers; win32: the
# Windows program under Wine; fuzz: the fuzzers, each for a bounded time.
builds=(native asan win32 fuzz)
install_prerequisites "${builds[@]}"
jobs=$(nproc)
for build in "${builds[@]}"; do
  cmake --preset "$build"
  cmake --build --preset "$build" -j"$jobs"
done
for build in "${builds[@]}"; do
  echo "== tests of the $build build"
  ctest --preset "$build" -j"$jobs"
done
bash tools/check-packages.sh
