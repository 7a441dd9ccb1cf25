#!/usr/bin/env bash
# Fetches whole release folders, two versions of one package's program folder
# from Debian bookworm and its security or updates suites, for the patch
# maker's release benchmark (bench-releases.sh). Each release ends up as
# CACHE/<name>/old and CACHE/<name>/new (folders); one already there is not
# fetched again. The packages are shared with fetch-pairs.sh's cache.
# Usage: fetch-releases.sh [CACHE_DIR]   (default ~/.cache/tarn-updater/releases)
set -euo pipefail
cache=${1:-$HOME/.cache/tarn-updater/releases}
debs=$HOME/.cache/tarn-updater/pairs/debs
mkdir -p "$cache" "$debs"

# name  package  old-version  new-version  folder-in-package
releases=(
  "firefox-esr  firefox-esr       140.12.0esr-1~deb12u1  153.9.0esr-1~deb12u1  usr/lib/firefox-esr"
  "libreoffice  libreoffice-core  4:7.4.7-1+deb12u13     4:7.4.7-1+deb12u14    usr/lib/libreoffice/program"
  "libc6        libc6             2.36-9+deb12u14        2.36-9+deb12u15       ."
)

for line in "${releases[@]}"; do
  read -r name package old new folder <<<"$line"
  dir="$cache/$name"
  [ -d "$dir/old" ] && [ -d "$dir/new" ] && continue
  mkdir -p "$dir"
  for side in old new; do
    version=${!side}
    deb=$(ls "$debs/${package}_${version/:/%3a}_"*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$deb" ]; then
      (cd "$debs" && apt-get download -qq "$package=$version" 2>/dev/null)
      deb=$(ls "$debs/${package}_${version/:/%3a}_"*.deb | head -n1)
    fi
    extract=$(mktemp -d)
    dpkg-deb -x "$deb" "$extract"
    rm -rf "$dir/$side.tmp"
    # Regular files only: symbolic links (into other packages) are no part of
    # a game folder.
    mkdir -p "$dir/$side.tmp"
    (cd "$extract/$folder" && find . -type f -print0 | tar --null -T - -cf -) | tar -xf - -C "$dir/$side.tmp"
    rm -rf "$extract"
    mv "$dir/$side.tmp" "$dir/$side"
  done
  echo "$package $old -> $new: $folder" > "$dir/source.txt"
  echo "fetch-releases: $name ($(find "$dir/old" -type f | wc -l) -> $(find "$dir/new" -type f | wc -l) files)"
done
