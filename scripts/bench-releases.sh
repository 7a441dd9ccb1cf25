#!/usr/bin/env bash
# Patch maker benchmark on whole release folders: tarn-pack on each release
# (all cores; wall time and peak memory), then each changed file on its own
# with tarn-diff, zstd -19 --long=31 --patch-from and xdelta3 -e -9 -B <old
# size>, every patch applied again and compared with the new file. Prints a
# markdown table per release, the totals and the goals on stdout, progress on
# stderr. Figures only.
#
# The releases come from Debian (fetch-releases.sh, into
# ~/.cache/tarn-updater/releases).
#
# With --series NAME, instead: one package from several old releases of a
# series of builds (fetch-releases.sh; kernel-series: four kernel builds'
# module trees) against a package from each old release alone, zstd's
# patches and the files whole, with the goals and a chart
# (scripts/bench-series.py); with --wine also the real updater under Wine
# applying that package to each old release.
#
# Usage: scripts/bench-releases.sh [--releases a,b] [--build DIR] [--work DIR] [--jobs-1]
#                                  [--format zstd|bsdiff40] [--fresh-others]
#        scripts/bench-releases.sh --series NAME [--wine] [--chart FILE] [--build DIR] [--work DIR]
#   --releases  only these (default: firefox-esr, libreoffice, libc6)
#   --build     native build folder (default build/native)
#   --work      where packages and patches go while measured (default /dev/shm)
#   --jobs-1    also time tarn-pack --jobs 1 and check its package is the same
#   --format    the patch format tarn-pack and tarn-diff write (default zstd)
#   --fresh-others  measure zstd and xdelta3 again instead of taking their
#               figures from the cache (releases/makers.json) of earlier runs
#   --series    the series to measure (kernel-series)
#   --wine      apply the series' package under Wine too (Windows build in build/win32)
#   --chart     draw the series' comparison into this PNG
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$HOME/.cache/tarn-updater/releases
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

releases="firefox-esr,libreoffice,libc6" build=$root/build/native work_base=/dev/shm jobs1=""
series="" wine="" chart="" others=()
while [ $# -gt 0 ]; do
  case $1 in
    --releases) releases=${2:?--releases needs a list}; shift 2 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --work) work_base=${2:?--work needs a folder}; shift 2 ;;
    --jobs-1) jobs1=--jobs-1; shift ;;
    --format) others+=(--format "${2:?--format needs zstd or bsdiff40}"); shift 2 ;;
    --fresh-others) others+=(--fresh-others); shift ;;
    --series) series=${2:?--series needs a name}; shift 2 ;;
    --wine) wine=1; shift ;;
    --chart) chart=$(realpath -m "${2:?--chart needs a file}"); shift 2 ;;
    *) echo "usage: $0 [--releases a,b] [--build DIR] [--work DIR] [--jobs-1]" >&2
       echo "       $0 --series NAME [--wine] [--chart FILE] [--build DIR] [--work DIR]" >&2; exit 2 ;;
  esac
done

"$root/scripts/bootstrap.sh" >&2
if [ -n "$series" ]; then
  "$root/scripts/fetch-releases.sh" --only "$series" "$cache" >&2
else
  "$root/scripts/fetch-releases.sh" "$cache" >&2
fi

label="working tree at $(git -C "$root" rev-parse --short HEAD)"
if ! git -C "$root" diff --quiet HEAD -- tools patch cmake; then
  label="$label with uncommitted changes in tools/, patch/ or cmake/"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarn-diff tarn-patch tarn-pack >&2

if [ -n "$series" ]; then
  mkdir -p "$work_base"
  work=$(mktemp -d "$(realpath "$work_base")/tarn-bench-series.XXXXXX")
  extra=()
  [ -n "$chart" ] && extra+=(--chart "$chart")
  if [ -n "$wine" ]; then
    win32=$root/build/win32
    if [ ! -f "$win32/build.ninja" ]; then "$root/scripts/build.sh" "$win32" >&2; fi
    cmake --build "$win32" --target update_bench TarnUpdater >&2
    win32=$(cd "$win32" && pwd)
    # A prefix of its own, as bench-update.sh has.
    mkdir -p "$win32/bench-update"
    . "$root/scripts/wine-env.sh" "$win32/bench-update"
    trap 'tarn_wine_cleanup; rm -rf "$work"' EXIT
    extra+=(--wine --update-bench "$win32/bench/wine/update-bench.exe" --wine-cwd "$win32")
  else
    trap 'rm -rf "$work"' EXIT
  fi
  # Debian's Python, which has Debian's matplotlib for the chart.
  /usr/bin/python3 "$root/scripts/bench-series.py" --cache "$cache" --work "$work" --bin "$build/tools" \
    --label "$label" --load "$(cut -d' ' -f1-3 /proc/loadavg)" "${extra[@]}" "$series"
  exit 0
fi

IFS=, read -r -a names <<<"$releases"
mkdir -p "$work_base"
work=$(mktemp -d "$(realpath "$work_base")/tarn-bench-releases.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/scripts/bench-releases.py" --cache "$cache" --work "$work" --bin "$build/tools" \
  --label "$label" --load "$(cut -d' ' -f1-3 /proc/loadavg)" $jobs1 "${others[@]}" "${names[@]}"
