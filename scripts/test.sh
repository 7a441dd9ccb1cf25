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

# ---- Native build and tests, then short fuzzing runs ----------------------
native="$root/build/native"
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native"
ctest --test-dir "$native" --output-on-failure --timeout 300 </dev/null

# clang with ASan and UBSan on the engine, the update's logic, bzip2, TinyXML
# and the tests; libFuzzer on top for the fuzz targets. The engine's and the
# logic's tests run here too, sanitized.
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON >/dev/null
cmake --build "$fuzz" --target tarn_patch_fuzzer tarn_fuzz_seeds tarn_patch_tests \
  tarn_script_fuzzer tarn_loc_fuzzer core_test
"$fuzz/tests/core/core_test" --gtest_brief=1 </dev/null
"$fuzz/tests/patch/tarn_patch_tests" --gtest_brief=1 </dev/null
rm -rf "$fuzz/seeds" && mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/fuzz/tarn_fuzz_seeds" "$fuzz/seeds"
# Exits non-zero, failing this script, on any crash or sanitizer report; the
# fuzzer's running commentary goes to a file, its end shown only on failure.
# Two runs: the seeds as they are (patches of several bzip2 blocks, slow to
# run), and inputs kept small, which the fuzzer gets through by the thousand.
for run in whole:0:45 small:8192:30; do
  IFS=: read -r name maxLength seconds <<<"$run"
  echo "Fuzzing the patch engine for $seconds s, $name inputs (log: $fuzz/fuzz-$name.log)"
  if ! "$fuzz/fuzz/tarn_patch_fuzzer" -max_total_time="$seconds" -max_len="$maxLength" \
      -print_final_stats=1 -artifact_prefix="$fuzz/" "$fuzz/corpus" "$fuzz/seeds" \
      </dev/null >"$fuzz/fuzz-$name.log" 2>&1; then
    tail -n 200 "$fuzz/fuzz-$name.log"
    echo "The fuzzer found a failing input (saved under $fuzz/)" >&2
    exit 1
  fi
  grep -E '^(stat::|Done)' "$fuzz/fuzz-$name.log" || true
done

# The parsers, 30 s each, seeded with the project's own scripts and tables.
mkdir -p "$fuzz/seeds-loc"
cp "$root/resources/Loc.xml" "$fuzz/seeds-loc/resources-Loc.xml"
for parser in script loc; do
  seeds="$root/fuzz/seeds/$parser"
  extra=""; [ "$parser" = loc ] && extra="$fuzz/seeds-loc"
  mkdir -p "$fuzz/corpus-$parser"
  echo "Fuzzing the $parser parser for 30 s (log: $fuzz/fuzz-$parser.log)"
  if ! "$fuzz/fuzz/tarn_${parser}_fuzzer" -max_total_time=30 -print_final_stats=1 \
      -artifact_prefix="$fuzz/" "$fuzz/corpus-$parser" "$seeds" $extra </dev/null \
      >"$fuzz/fuzz-$parser.log" 2>&1; then
    tail -n 200 "$fuzz/fuzz-$parser.log"
    echo "The $parser fuzzer found a failing input (saved under $fuzz/)" >&2
    exit 1
  fi
  grep -E '^(stat::|Done)' "$fuzz/fuzz-$parser.log" || true
done
