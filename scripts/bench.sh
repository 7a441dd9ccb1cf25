#!/usr/bin/env bash
# Patch engine benchmark (native Release build). Prints figures only.
# The first run generates a 256 MiB file pair and the three tools' patches
# under ~/.cache/tarn-updater/bench (a few minutes); later runs reuse them.
# Usage: scripts/bench.sh [--size MiB] [--runs N] [--cache DIR] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build="$root/build/native"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarn-bench
exec "$build/bench/tarn-bench" "$@"
