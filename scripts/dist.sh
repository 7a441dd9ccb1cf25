#!/usr/bin/env bash
# Makes the folders a publisher is given, each whole on its own:
#   OUT_DIR/windows  TarnUpdater.exe, Loc.xml, tarn-pack.exe, tarn-diff.exe,
#                    tarn-patch.exe, PUBLISHERS.txt
#   OUT_DIR/native   tarn-pack, tarn-diff, tarn-patch for this machine, with
#                    the same TarnUpdater.exe and Loc.xml, PUBLISHERS.txt
# tarn-pack ships the TarnUpdater.exe and Loc.xml beside it, so either folder
# packs an update as it stands.
#
#   scripts/dist.sh [OUT_DIR]
#       builds build/win32 and build/native first; OUT_DIR is dist/ by default
#   scripts/dist.sh --from WIN32_BUILD [--native NATIVE_BUILD] OUT_DIR
#       from builds already made (the tests use this; without --native only
#       OUT_DIR/windows is made)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

win32="" native="" out=""
if [ "${1:-}" = "--from" ]; then
  win32=${2:?"--from needs the Windows build folder"}
  shift 2
  if [ "${1:-}" = "--native" ]; then
    native=${2:?"--native needs the native build folder"}
    shift 2
  fi
  out=${1:?"the output folder is missing"}
else
  out=${1:-"$root/dist"}
  win32="$root/build/win32"
  native="$root/build/native"
  "$root/scripts/bootstrap.sh"
  "$root/scripts/build.sh" "$win32"
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$native" --target tarn-pack tarn-diff tarn-patch
fi

# A folder is made beside its place and renamed there whole, so that a
# failed copy never leaves half a folder to be shipped.
assemble() {
  local name=$1 tools=$2 suffix=$3
  local final="$out/$name" work="$out/.$name.dist-$$"
  rm -rf "$work"
  mkdir -p "$work"
  cp "$win32/win32/TarnUpdater.exe" "$work/"
  cp "$root/resources/Loc.xml" "$work/"
  cp "$root/resources/PUBLISHERS.txt" "$work/"
  for tool in tarn-pack tarn-diff tarn-patch; do
    cp "$tools/tools/$tool$suffix" "$work/"
  done
  rm -rf "$final"
  mv "$work" "$final"
  echo "$final"
}

mkdir -p "$out"
assemble windows "$win32" .exe
if [ -n "$native" ]; then
  assemble native "$native" ""
fi
