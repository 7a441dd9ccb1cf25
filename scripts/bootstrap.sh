#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the updater.
# Idempotent: packages already present are skipped.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

packages=(
  cmake make ninja-build pkg-config dpkg-dev
  gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev libz-mingw-w64-dev
  googletest
  wine wine32
  xvfb x11-apps imagemagick xauth
  bzip2 libbz2-dev zlib1g-dev clang libclang-rt-14-dev
  xdelta3 zstd python3 python3-matplotlib time
  osslsigncode openssl
  locales
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "bootstrap: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "bootstrap: all packages present"
fi

# A Russian locale in UTF-8: a Wine process started in it has code page 1251
# (the end-to-end test of a best-fit twin folder), while Wine keeps the Unix
# file names in UTF-8, as in every other test.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  echo "bootstrap: making the ru_RU.UTF-8 locale"
  $SUDO localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
fi
