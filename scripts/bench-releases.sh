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
# Usage: scripts/bench-releases.sh [--releases a,b] [--build DIR] [--work DIR] [--jobs-1]
#   --releases  only these (default: firefox-esr, libreoffice, libc6)
#   --build     native build folder (default build/native)
#   --work      where packages and patches go while measured (default /dev/shm)
#   --jobs-1    also time tarn-pack --jobs 1 and check its package is the same
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$HOME/.cache/tarn-updater/releases
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

releases="firefox-esr,libreoffice,libc6" build=$root/build/native work_base=/dev/shm jobs1=""
while [ $# -gt 0 ]; do
  case $1 in
    --releases) releases=${2:?--releases needs a list}; shift 2 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --work) work_base=${2:?--work needs a folder}; shift 2 ;;
    --jobs-1) jobs1=--jobs-1; shift ;;
    *) echo "usage: $0 [--releases a,b] [--build DIR] [--work DIR] [--jobs-1]" >&2; exit 2 ;;
  esac
done

"$root/scripts/bootstrap.sh" >&2
"$root/scripts/fetch-releases.sh" "$cache" >&2

label="working tree at $(git -C "$root" rev-parse --short HEAD)"
if ! git -C "$root" diff --quiet HEAD -- tools patch cmake; then
  label="$label with uncommitted changes in tools/, patch/ or cmake/"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target tarn-diff tarn-patch tarn-pack >&2

IFS=, read -r -a names <<<"$releases"
mkdir -p "$work_base"
work=$(mktemp -d "$(realpath "$work_base")/tarn-bench-releases.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/scripts/bench-releases.py" --cache "$cache" --work "$work" --bin "$build/tools" \
  --label "$label" --load "$(cut -d' ' -f1-3 /proc/loadavg)" $jobs1 "${names[@]}"
