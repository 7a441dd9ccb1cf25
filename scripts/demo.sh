#!/usr/bin/env bash
# The main job: builds the updater and runs it under Wine against a sample game
# installation, the way a player would. Prints the log the window showed, saves
# a PNG screenshot of the window as it stood at the end, presses OK and exits
# with the updater's exit code.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bootstrap.sh"
build="$root/build/win32"
"$root/scripts/build.sh" "$build" >/dev/null

# The demo's own Wine prefix, in build/demo: its game installation, registry
# value and application data never meet the tests' prefix in build/win32.
out="$root/build/demo"
mkdir -p "$out"
. "$root/scripts/wine-env.sh" "$out"
trap tarn_wine_cleanup EXIT

drive_c="$WINEPREFIX/drive_c"
install="$drive_c/Games/Orlith"
shipped="$drive_c/OrlithUpdate"
rm -rf "$install" "$shipped"
mkdir -p "$install/data" "$shipped"

# The installed game, version 1.0, and what the update ships.
printf 'Orlith 1.0\r\nRead me first.\r\n' > "$install/readme.txt"
printf 'Orlith 1.1\r\nNew in this version: the northern passes.\r\n' > "$shipped/readme.txt"
printf 'map north_passes\r\n' > "$shipped/north_passes.map"
touch "$install/english.txt"

# The game's main file, patched from 1.0 to 1.1 with the project's own patch maker.
python3 "$root/scripts/demo-game.py" "$install/Orlith.exe" "$out/Orlith-1.1.exe" 3000000
(cd "$install" && wine "$build/tools/tarn-diff.exe" Orlith.exe \
  "Z:$(echo "$out" | tr / '\\')\\Orlith-1.1.exe" "Z:$(echo "$shipped" | tr / '\\')\\Orlith.exe.bsdiff" \
  >/dev/null 2>&1 </dev/null)
crc() { python3 -c 'import sys, zlib; print("0x%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$1"; }
old_crc=$(crc "$install/Orlith.exe")
new_crc=$(crc "$out/Orlith-1.1.exe")

cat > "$shipped/UpdaterScript.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<UpdaterScript>
  <action type="patch" target="Orlith.exe" patchFile="Orlith.exe.bsdiff" oldCrc="$old_crc" newCrc="$new_crc"/>
  <action type="copy" source="readme.txt" target="readme.txt"/>
  <action type="copy" source="north_passes.map" target="data\north_passes.map"/>
  <action type="delete" folder="appdata" target="shadercache.bin"/>
</UpdaterScript>
XML
wine reg add 'HKLM\SOFTWARE\Sandvale\Orlith' /v InstallPath /d 'C:\Games\Orlith' /f \
  >/dev/null 2>&1 </dev/null

# A stale cache file in the player's application-data folder, deleted by the update.
appdata_win=$(wine cmd /c echo %APPDATA% 2>/dev/null </dev/null | tr -d '\r')
appdata=$(winepath -u "$appdata_win" 2>/dev/null)
mkdir -p "$appdata/Ostrell Works/orlith"
echo "stale shader cache" > "$appdata/Ostrell Works/orlith/shadercache.bin"

cp "$build/app/TarnUpdater.exe" "$build/app/Loc.xml" "$shipped/"

# The game is running when the player starts the update.
wine "$build/tests/e2e/orlith_standin.exe" 'C:\game-closed.txt' >/dev/null 2>&1 </dev/null &
sleep 1

set +e
(cd "$out" && wine "$build/tests/e2e/tarn-player.exe" 'C:\OrlithUpdate\TarnUpdater.exe' \
  'Z:'"$(echo "$out" | tr / '\\')"'\window.bmp' </dev/null 2>/dev/null | tr -d '\r')
status=${PIPESTATUS[0]}
set -e
/usr/bin/convert "$out/window.bmp" "$out/TarnUpdater.png"
echo "Screenshot of the window: $out/TarnUpdater.png"
[ -f "$drive_c/game-closed.txt" ] && echo "The game was asked to close." && rm -f "$drive_c/game-closed.txt"
echo "Install folder after the update:"
(cd "$install" && find . -type f | sort | sed 's/^/  /')
if cmp -s "$install/Orlith.exe" "$out/Orlith-1.1.exe"; then
  echo "Orlith.exe is now version 1.1 ($(stat -c %s "$shipped/Orlith.exe.bsdiff") bytes of patch)."
else
  echo "Orlith.exe is NOT version 1.1."
fi
exit "$status"
