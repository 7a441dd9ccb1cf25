#!/usr/bin/env bash
# Fetches TinyXML, libbzip2, libdivsufsort, libsodium and libzstd from Debian's own
# bookworm source packages (with Debian's patches, security fixes included)
# into a cache outside the repository.
# Uses a private apt source list so that the system's own lists stay untouched.
# Usage: fetch-deps.sh CACHE_DIR   (prints nothing on success when already cached)
set -euo pipefail
cache=${1:?cache dir}
mkdir -p "$cache"
cd "$cache"

# Source package and the folder apt-get source unpacks it to.
want=(tinyxml:tinyxml-2.6.2 bzip2:bzip2-1.0.8 libdivsufsort:libdivsufsort-2.0.1
      libsodium:libsodium-1.0.18 libzstd:libzstd-1.5.4+dfsg2)
# Only what is missing is fetched: builds in other trees may be reading the rest.
missing=()
for entry in "${want[@]}"; do [ -f "${entry#*:}/.fetched" ] || missing+=("$entry"); done
[ "${#missing[@]}" = 0 ] && exit 0

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts"
cat > "$apt_dir/sources.list" <<LIST
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list"
      -o "Dir::Etc::SourceParts=$apt_dir/parts"
      -o "Dir::State::Lists=$apt_dir/lists"
      -o "Debug::NoDropPrivs=1" -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" -qq update
for entry in "${missing[@]}"; do
  pkg=${entry%%:*} d=${entry#*:}
  rm -rf ${pkg}-*/ ${pkg}_*
  # apt-get source takes the highest version of the two suites: the security fixes.
  apt-get "${opts[@]}" -qq source "$pkg" >/dev/null
  [ -d "$d" ] || { echo "fetch-deps: $d missing after apt-get source" >&2; exit 1; }
  touch "$d/.fetched"
done
