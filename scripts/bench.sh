#!/usr/bin/env bash
# Patch engine benchmark (native Release build, and the Windows build under
# Wine), then what an action and a whole update cost under Wine
# (bench-actions.sh, bench-update.sh). Prints figures only.
# The first run generates a 256 MiB file pair and the three tools' patches
# under ~/.cache/tarn-updater/bench (a few minutes), and a patch for the real
# pair (~/.cache/tarn-updater/pairs/libxul, from scripts/fetch-pairs.sh);
# later runs reuse them.
# Usage: scripts/bench.sh [--size MiB] [--runs N] [--cache DIR] [--work DIR] [--pair NAME]
# Build trees: TARN_NATIVE_BUILD (default build/native), TARN_WIN32_BUILD
# (default build/win32; TARN_WIN32_BUILD=none leaves Wine out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build=${TARN_NATIVE_BUILD:-"$root/build/native"}
win32=${TARN_WIN32_BUILD:-"$root/build/win32"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarn-bench apply-bench
wine_options=()
if [ "$win32" != none ]; then
  cmake -S "$root" -B "$win32" -G Ninja --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$win32" --target tarn-patch crc-bench sha256-bench apply-bench
  # Sourced without -e: `wineserver -p` fails when the prefix's server is
  # already up, which is fine here.
  set +e
  . "$root/scripts/wine-env.sh" "$win32"
  set -e
  trap tarn_wine_cleanup EXIT
  wine_options=(--wine-patch "$win32/tools/tarn-patch.exe" --wine-crc "$win32/bench/wine/crc-bench.exe"
                --wine-sha256 "$win32/bench/wine/sha256-bench.exe")
fi
"$build/bench/tarn-bench" "${wine_options[@]}" "$@" </dev/null
if [ "$win32" != none ]; then
  # The two companions set up Wine prefixes of their own.
  tarn_wine_cleanup
  trap - EXIT
  echo
  echo "== What an action costs under Wine (scripts/bench-actions.sh) =="
  "$root/scripts/bench-actions.sh" "$win32" </dev/null
  echo
  echo "== A whole update under Wine (scripts/bench-update.sh) =="
  "$root/scripts/bench-update.sh" --build "$win32" --native "$build" </dev/null
fi
