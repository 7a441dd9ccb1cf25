#!/usr/bin/env bash
# Fetches pairs of real executables, two versions of the same file from
# Debian bookworm and its security or updates suites, for the patch maker's
# benchmark and its real-pair tests. Each pair ends up as CACHE/<name>/old and
# CACHE/<name>/new; a pair already there is not fetched again.
# Usage: fetch-pairs.sh [CACHE_DIR]   (default ~/.cache/tarn-updater/pairs)
set -euo pipefail
. "$(dirname "$0")/cached-deb.sh"
cache=${1:-$HOME/.cache/tarn-updater/pairs}
mkdir -p "$cache/debs"

# name  package  old-version  new-version  path-in-package
pairs=(
  "libc        libc6             2.36-9+deb12u14        2.36-9+deb12u15        lib/x86_64-linux-gnu/libc.so.6"
  "libcrypto   libssl3           3.0.17-1~deb12u2       3.0.22-1~deb12u2       usr/lib/x86_64-linux-gnu/libcrypto.so.3"
  "libgs       libgs10           10.0.0~dfsg-11+deb12u8 10.0.0~dfsg-11+deb12u9 usr/lib/x86_64-linux-gnu/libgs.so.10.00"
  "grubia32    grub-efi-ia32-bin 2.06-13+deb12u1        2.06-13+deb12u2        usr/lib/grub/i386-efi/monolithic/grubia32.efi"
  "libmergedlo libreoffice-core  4:7.4.7-1+deb12u13     4:7.4.7-1+deb12u14     usr/lib/libreoffice/program/libmergedlo.so"
  "libxul      firefox-esr       140.12.0esr-1~deb12u1  153.9.0esr-1~deb12u1   usr/lib/firefox-esr/libxul.so"
)

for line in "${pairs[@]}"; do
  read -r name package old new path <<<"$line"
  dir="$cache/$name"
  [ -f "$dir/old" ] && [ -f "$dir/new" ] && continue
  mkdir -p "$dir"
  for side in old new; do
    version=${!side}
    deb=$(cached_deb "$cache/debs" "$package" "$version")
    extract=$(mktemp -d)
    dpkg-deb -x "$deb" "$extract"
    cp "$extract/$path" "$dir/$side.tmp"
    rm -rf "$extract"
    mv "$dir/$side.tmp" "$dir/$side"
  done
  echo "$package $old -> $new: $path" > "$dir/source.txt"
  echo "fetch-pairs: $name ($(stat -c %s "$dir/old") -> $(stat -c %s "$dir/new") bytes)"
done
