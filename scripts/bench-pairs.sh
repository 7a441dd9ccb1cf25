#!/usr/bin/env bash
# Patch maker benchmark on real pairs of executables: tarn-diff against
# xdelta3 -9 and zstd -19 --patch-from, patch size, time and peak memory to
# make, time to apply (each output checked against the new file). Prints a
# markdown table and the goals on stdout, progress on stderr. Figures only.
#
# The pairs come from Debian (fetch-pairs.sh) plus TarnUpdater.exe itself,
# built from two fixed commits of this repository into the same cache once.
#
# Usage: scripts/bench-pairs.sh [--pairs a,b,c] [--build DIR] [--work DIR] [--rev COMMIT]
#   --pairs  only these pairs (names of folders in the cache; default: the
#            seven fetched or built here)
#   --build  native build folder for tarn-diff and tarn-patch (default build/native)
#   --work   where patches and outputs go while measured (default /dev/shm)
#   --rev    build tarn-diff and tarn-patch from this commit instead of the
#            working tree (sources extracted into BUILD/src, built in BUILD/bin)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=$HOME/.cache/tarn-updater/pairs
# The machine is shared; builds stay at four jobs unless told otherwise.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

updater_old=0d25e60
updater_new=d6e53b2
# The default pairs: fetch-pairs.sh's and the updater's own. Other folders in
# the cache (someone's experiment) are measured only when asked for.
default_pairs=(libc libcrypto libgs grubia32 libmergedlo libxul tarnupdater)

pairs="" build="" work_base=/dev/shm rev=""
while [ $# -gt 0 ]; do
  case $1 in
    --pairs) pairs=${2:?--pairs needs a list}; shift 2 ;;
    --build) build=${2:?--build needs a folder}; shift 2 ;;
    --work) work_base=${2:?--work needs a folder}; shift 2 ;;
    --rev) rev=${2:?--rev needs a commit}; shift 2 ;;
    *) echo "usage: $0 [--pairs a,b,c] [--build DIR] [--work DIR] [--rev COMMIT]" >&2; exit 2 ;;
  esac
done

"$root/scripts/bootstrap.sh" >&2
"$root/scripts/fetch-pairs.sh" "$cache" >&2

# TarnUpdater.exe at two commits, built from `git archive` (the working tree
# is left alone). Tests are configured off first: only the program is kept.
updater_pair() {
  local dir=$cache/tarnupdater side commit tmp
  [ -f "$dir/old" ] && [ -f "$dir/new" ] && return
  mkdir -p "$dir"
  for side in old new; do
    [ -f "$dir/$side" ] && continue
    [ $side = old ] && commit=$updater_old || commit=$updater_new
    tmp=$dir/build-$commit
    rm -rf "$tmp"
    mkdir -p "$tmp/src"
    git -C "$root" archive "$commit" | tar -x -C "$tmp/src"
    echo "bench-pairs: building TarnUpdater.exe at $commit" >&2
    cmake -S "$tmp/src" -B "$tmp/build" -G Ninja --no-warn-unused-cli \
      -DCMAKE_TOOLCHAIN_FILE="$tmp/src/cmake/toolchain-i686-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTARN_BUILD_TESTS=OFF >/dev/null
    "$tmp/src/scripts/build.sh" "$tmp/build" >/dev/null
    cp "$tmp/build/app/TarnUpdater.exe" "$dir/$side.tmp"
    mv "$dir/$side.tmp" "$dir/$side"
    rm -rf "$tmp"
  done
  echo "TarnUpdater.exe $updater_old -> $updater_new: app/TarnUpdater.exe (scripts/build.sh, MinGW-w64 i686 Release)" \
    > "$dir/source.txt"
  echo "bench-pairs: tarnupdater ($(stat -c %s "$dir/old") -> $(stat -c %s "$dir/new") bytes)" >&2
}
updater_pair

# tarn-diff and tarn-patch, native Release.
if [ -n "$rev" ]; then
  rev_hash=$(git -C "$root" rev-parse --short "$rev^{commit}")
  build=${build:-$root/build/native-$rev_hash}
  src=$build/src bin=$build/bin
  rm -rf "$src"
  mkdir -p "$src"
  git -C "$root" archive "$rev_hash" | tar -x -C "$src"
  label="commit $rev_hash"
else
  build=${build:-$root/build/native}
  src=$root bin=$build
  label="working tree at $(git -C "$root" rev-parse --short HEAD)"
  if ! git -C "$root" diff --quiet HEAD -- tools patch cmake; then
    label="$label with uncommitted changes in tools/, patch/ or cmake/"
  fi
fi
bin=$(realpath -m "$bin")
cmake -S "$src" -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$bin" --target tarn-diff tarn-patch >&2

# Smallest old file first.
names=("${default_pairs[@]}")
[ -n "$pairs" ] && IFS=, read -r -a names <<<"$pairs"
for name in "${names[@]}"; do
  if [[ $name == */* || $name == .* ]] || [ ! -f "$cache/$name/old" ] || [ ! -f "$cache/$name/new" ]; then
    echo "bench-pairs: no pair '$name' in $cache" >&2
    exit 2
  fi
done
mapfile -t names < <(for name in "${names[@]}"; do
  echo "$(stat -c %s "$cache/$name/old") $name"; done | sort -n | cut -d' ' -f2)

mkdir -p "$work_base"
work=$(mktemp -d "$(realpath "$work_base")/tarn-bench-pairs.XXXXXX")
trap 'rm -rf "$work"' EXIT

python3 "$root/scripts/bench-pairs.py" --cache "$cache" --work "$work" \
  --tarn-diff "$bin/tools/tarn-diff" --tarn-patch "$bin/tools/tarn-patch" \
  --label "$label" --load "$(cut -d' ' -f1-3 /proc/loadavg)" "${names[@]}"
