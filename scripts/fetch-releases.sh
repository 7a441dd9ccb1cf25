#!/usr/bin/env bash
# Fetches whole release folders, two versions of one package's program folder
# from Debian bookworm and its security or updates suites, for the patch
# maker's release benchmark (bench-releases.sh). Each release ends up as
# CACHE/<name>/old and CACHE/<name>/new (folders); one already there is not
# fetched again. The packages are shared with fetch-pairs.sh's cache.
# A package whose name changes between the two versions (a kernel's ABI) is
# given as OLD-NAME/NEW-NAME, and a folder whose name does too as a pattern
# that matches exactly one folder in each package.
#
# It also fetches series of several builds of one folder, for packages that
# bring any of several old releases to the newest (bench-releases.sh
# --series): CACHE/<name>/<n>-<version> for each build, oldest first, and
# CACHE/<name>/releases.txt naming those folders in that order.
# Usage: fetch-releases.sh [--only NAME] [CACHE_DIR]
#   (default ~/.cache/tarn-updater/releases; --only fetches that release or
#   series alone)
set -euo pipefail
. "$(dirname "$0")/cached-deb.sh"
only=""
if [ "${1:-}" = --only ]; then only=${2:?--only needs a release name}; shift 2; fi
cache=${1:-$HOME/.cache/tarn-updater/releases}
debs=$HOME/.cache/tarn-updater/pairs/debs
mkdir -p "$cache" "$debs"

# name  package  old-version  new-version  folder-in-package
releases=(
  "firefox-esr  firefox-esr       140.12.0esr-1~deb12u1  153.9.0esr-1~deb12u1  usr/lib/firefox-esr"
  "libreoffice  libreoffice-core  4:7.4.7-1+deb12u13     4:7.4.7-1+deb12u14    usr/lib/libreoffice/program"
  "libc6        libc6             2.36-9+deb12u14        2.36-9+deb12u15       ."
  # Two consecutive kernel builds' module trees: thousands of small files,
  # nearly every one changed a little.
  "kernel-modules  linux-image-6.1.0-59-amd64-unsigned/linux-image-6.1.0-60-amd64-unsigned  6.1.195-1  6.1.196-1  lib/modules/*"
)

# name  folder-in-package  package=version...  (oldest first)
# Debian's suites keep a few kernel builds: bookworm's point release and the
# last three of bookworm-security (the three consecutive 6.1.195 to 6.1.197;
# bookworm-updates, -proposed-updates and -backports hold no other 6.1.0-NN
# build). So the series is one build that players who skipped many releases
# have, then three consecutive ones.
series=(
  "kernel-series  lib/modules/*  linux-image-6.1.0-50-amd64-unsigned=6.1.176-1 linux-image-6.1.0-59-amd64-unsigned=6.1.195-1 linux-image-6.1.0-60-amd64-unsigned=6.1.196-1 linux-image-6.1.0-61-amd64-unsigned=6.1.197-1"
)

# Extracts the one folder matching `pattern` of package=version into `target`.
extract_folder() {
  local package=$1 version=$2 pattern=$3 target=$4 deb extract folder folders
  deb=$(cached_deb "$debs" "$package" "$version")
  extract=$(mktemp -d)
  dpkg-deb -x "$deb" "$extract"
  # shellcheck disable=SC2206  # the pattern is meant to be expanded here
  folders=("$extract"/$pattern)
  if [ "${#folders[@]}" != 1 ] || [ ! -d "${folders[0]}" ]; then
    echo "fetch-releases: '$pattern' names ${#folders[@]} folders in $deb, not one" >&2
    exit 1
  fi
  folder=${folders[0]#"$extract"/}
  rm -rf "$target.tmp"
  # Regular files only: symbolic links (into other packages) are no part of
  # a game folder.
  mkdir -p "$target.tmp"
  (cd "$extract/$folder" && find . -type f -print0 | tar --null -T - -cf -) | tar -xf - -C "$target.tmp"
  # A Windows folder holds one of two names that differ only in case (the
  # kernel's xt_HL.ko and xt_hl.ko): the lower-case one stays, as it sorts
  # last.
  (cd "$target.tmp" && find . -type f | LC_ALL=C sort | awk '
    { key = tolower($0); if (key in last) print last[key]; last[key] = $0 }' |
    while IFS= read -r dropped; do rm -- "$dropped"; done)
  rm -rf "$extract"
  mv "$target.tmp" "$target"
}

for line in "${series[@]}"; do
  read -r name pattern builds <<<"$line"
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  dir="$cache/$name"
  [ -f "$dir/releases.txt" ] && continue
  mkdir -p "$dir"
  n=0 list=()
  for build in $builds; do
    n=$((n + 1))
    package=${build%%=*} version=${build#*=}
    folder="$n-${version/:/_}"
    [ -d "$dir/$folder" ] || extract_folder "$package" "$version" "$pattern" "$dir/$folder"
    list+=("$folder")
  done
  echo "$builds: $pattern" > "$dir/source.txt"
  printf '%s\n' "${list[@]}" > "$dir/releases.txt"
  echo "fetch-releases: $name (${list[*]})"
done

for line in "${releases[@]}"; do
  read -r name packages old new pattern <<<"$line"
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  dir="$cache/$name"
  [ -d "$dir/old" ] && [ -d "$dir/new" ] && continue
  mkdir -p "$dir"
  for side in old new; do
    version=${!side}
    if [ "$side" = old ]; then package=${packages%%/*}; else package=${packages##*/}; fi
    extract_folder "$package" "$version" "$pattern" "$dir/$side"
  done
  echo "$packages $old -> $new: $pattern" > "$dir/source.txt"
  echo "fetch-releases: $name ($(find "$dir/old" -type f | wc -l) -> $(find "$dir/new" -type f | wc -l) files)"
done
