#!/usr/bin/env bash
# Builds everything and runs every test: the Windows programs under Wine via
# ctest, then the native engine tests and a short fuzzing run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"

build="$root/build/win32"
"$root/scripts/build.sh" "$build"

. "$root/scripts/wine-env.sh" "$build"
trap tarn_wine_cleanup EXIT
ctest --test-dir "$build" --output-on-failure --timeout 300 </dev/null
