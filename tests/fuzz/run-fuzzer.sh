#!/usr/bin/env bash
# Runs a fuzzer for SECONDS from its seed corpus; what it finds goes to a
# scratch folder, so the committed corpus stays as it is.
set -euo pipefail
fuzzer=$(realpath "${1:?usage: run-fuzzer.sh FUZZER SEEDS SECONDS}")
seeds=$(realpath "${2:?usage: run-fuzzer.sh FUZZER SEEDS SECONDS}")
seconds=${3:?usage: run-fuzzer.sh FUZZER SEEDS SECONDS}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$scratch" "$seeds"
