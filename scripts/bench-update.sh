#!/usr/bin/env bash
# A whole update under Wine with the real TarnUpdater.exe, from start to
# "Done!", its time split into parts: the patch of the engine benchmark's
# 256 MiB pair, 1,000 small copies and 100 application-data deletes, with the
# stand-in game running; then an update of many small files: a release of
# fetch-releases.sh (by default two kernel builds' module trees, 4,022 files,
# every changed one a patch) packed by tarn-pack. Prints figures only.
#
# Usage: scripts/bench-update.sh [--build DIR] [--native DIR] [--updater EXE]
#                                [--copies N] [--deletes N] [--release NAME|none]
#                                [--cores N]
#   --build    Windows build folder (default build/win32); the Wine prefix is
#              its own (DIR/bench-update/wineprefix)
#   --native   native Release build folder for tarn-diff and tarn-pack
#              (default build/native)
#   --updater  measure this TarnUpdater.exe instead of the build's
#   --release  the release of many files (default kernel-modules); none
#              leaves it out
#   --cores    run the updaters on the first N cores only (taskset -c 0-N-1)
#
# The pair is the engine benchmark's (~/.cache/tarn-updater/bench, made by
# tarn-bench when missing). Its patch is made once per tarn-diff: the file is
# named after a digest of the tarn-diff that made it, so a patch of another
# maker is never used. The release's package is made the same way, once per
# tarn-pack, under ~/.cache/tarn-updater/bench/update.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
build=$root/build/win32 native=$root/build/native updater="" extra=() release=kernel-modules
cores=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --native) native=${2:?--native needs a folder}; shift 2 ;;
    --updater) updater=${2:?--updater needs a file}; shift 2 ;;
    --copies|--deletes) extra+=("$1" "${2:?$1 needs a number}"); shift 2 ;;
    --release) release=${2:?--release needs a name}; shift 2 ;;
    --cores) cores=(taskset -c "0-$(( ${2:?--cores needs a number} - 1 ))"); shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--native DIR] [--updater EXE] [--copies N] [--deletes N]" \
            "[--release NAME|none] [--cores N]" >&2
       exit 2 ;;
  esac
done
begun=$(date +%s)

"$root/scripts/bootstrap.sh" >&2
if [ ! -f "$build/build.ninja" ]; then "$root/scripts/build.sh" "$build" >&2; fi
cmake --build "$build" --target update_bench >&2
build=$(cd "$build" && pwd)
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" --target tarn-diff tarn-pack >&2
native=$(cd "$native" && pwd)

cache=$HOME/.cache/tarn-updater/bench
old=$cache/old-256M-v1.bin new=$cache/new-256M-v1.bin
if [ ! -f "$old" ] || [ ! -f "$new" ]; then
  cmake --build "$native" --target tarn-bench >&2
  "$native/bench/tarn-bench" --runs 1 >&2
fi
maker=$(sha256sum "$native/tools/tarn-diff" | cut -c1-12)
patch=$cache/update/tarn-256M-v1-$maker.bsdiff
if [ ! -f "$patch" ]; then
  mkdir -p "$cache/update"
  echo "making the pair's patch with $native/tools/tarn-diff (maker $maker)" >&2
  "$native/tools/tarn-diff" "$old" "$new" "$patch.partial" >&2
  mv "$patch.partial" "$patch"
fi

if [ "$release" != none ]; then
  "$root/scripts/fetch-releases.sh" --only "$release" >&2
  releases=$HOME/.cache/tarn-updater/releases
  [ -d "$releases/$release/old" ] || { echo "no release '$release' in $releases" >&2; exit 2; }
  packer=$(sha256sum "$native/tools/tarn-pack" | cut -c1-12)
  package=$cache/update/$release-$packer
  if [ ! -d "$package" ]; then
    mkdir -p "$cache/update"
    echo "packing $release with $native/tools/tarn-pack (packer $packer)" >&2
    rm -rf "$package.partial"
    # The updater shipped in it is replaced by the one measured.
    "$native/tools/tarn-pack" --updater "$build/win32/TarnUpdater.exe" --loc "$build/win32/Loc.xml" \
      "$releases/$release/old" "$releases/$release/new" "$package.partial" >&2
    mv "$package.partial" "$package"
  fi
fi

# A prefix of its own: the registry value and the folders it makes stay out
# of the tests' prefix.
mkdir -p "$build/bench-update"
. "$root/scripts/wine-env.sh" "$build/bench-update"
trap tarn_wine_cleanup EXIT
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "patch: $patch (tarn-diff $maker)"
run=(wine "$build/bench/wine/update-bench.exe" --old "$old" --new "$new" --patch "$patch"
     "${extra[@]}")
if [ -n "$updater" ]; then
  updater=$(cd "$(dirname "$updater")" && pwd)/$(basename "$updater")
  run+=(--updater "$updater")
fi
[ ${#cores[@]} -gt 0 ] && echo "updaters on cores ${cores[2]} (${cores[*]})"
(cd "$build" && "${cores[@]}" "${run[@]}" </dev/null) | tr -d '\r'
if [ "$release" != none ]; then
  echo
  run=(wine "$build/bench/wine/update-bench.exe" --release "$releases/$release/old"
       "$releases/$release/new" "$package")
  [ -n "$updater" ] && run+=(--updater "$updater")
  (cd "$build" && "${cores[@]}" "${run[@]}" </dev/null) | tr -d '\r'
fi
echo "benchmark took $(( $(date +%s) - begun )) s in all"
