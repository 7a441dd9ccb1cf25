#!/bin/sh
# Drives for the end-to-end fault cases (FaultTest.cpp), mapped into a Wine
# prefix as drive letters:
#   T:  a 4 MiB tmpfs, small enough to fill with one file
#   S:  a tmpfs the tests write an installation into
#   R:  the same tmpfs as S:, bind-mounted read-only
# Mounting needs root (CI runs as root); without it, or without a prefix, no
# drive is made and the cases that need one skip, saying why.
#
#   fault-drives.sh up   BASE_DIR WINEPREFIX
#   fault-drives.sh down BASE_DIR WINEPREFIX
#
# "up" first takes down whatever an earlier, interrupted run left, so it can
# always be run again; "down" removes only what lies under BASE_DIR.
set -u
action=${1:?up or down}
base=${2:?base folder}
prefix=${3:?Wine prefix}
dosdevices="$prefix/dosdevices"

down() {
  for letter in t s r; do
    link="$dosdevices/$letter:"
    if [ -L "$link" ]; then
      case $(readlink "$link") in "$base"/*) rm -f "$link" ;; esac
    fi
  done
  # The read-only view goes before the tmpfs it shows.
  for dir in "$base/ro" "$base/rw" "$base/full"; do
    if mountpoint -q "$dir" 2>/dev/null; then
      umount "$dir" || umount -l "$dir"
    fi
    [ -d "$dir" ] && rmdir "$dir" 2>/dev/null
  done
  return 0
}

up() {
  down
  if [ "$(id -u)" != 0 ]; then
    echo "fault-drives: not root, so no fault drives; the cases that need them skip"
    return 0
  fi
  if [ ! -d "$dosdevices" ]; then
    echo "fault-drives: no Wine prefix at $prefix (source scripts/wine-env.sh first); the cases that need the drives skip"
    return 0
  fi
  for letter in t s r; do
    if [ -e "$dosdevices/$letter:" ] || [ -L "$dosdevices/$letter:" ]; then
      echo "fault-drives: drive $letter: is taken in $prefix; the cases that need the drives skip"
      return 0
    fi
  done
  mkdir -p "$base/full" "$base/rw" "$base/ro"
  if ! mount -t tmpfs -o size=4m,mode=0777 tarn-fault-full "$base/full" ||
     ! mount -t tmpfs -o size=32m,mode=0777 tarn-fault-rw "$base/rw" ||
     ! mount --bind "$base/rw" "$base/ro" ||
     ! mount -o remount,bind,ro "$base/ro"; then
    echo "fault-drives: mounting failed; the cases that need the drives skip"
    down
    return 0
  fi
  ln -s "$base/full" "$dosdevices/t:"
  ln -s "$base/rw" "$dosdevices/s:"
  ln -s "$base/ro" "$dosdevices/r:"
  echo "fault-drives: T: $base/full (4 MiB), S: $base/rw, R: $base/ro (read-only view of S:)"
}

case $action in
  up) up ;;
  down) down ;;
  *) echo "usage: $0 up|down BASE_DIR WINEPREFIX" >&2; exit 2 ;;
esac
