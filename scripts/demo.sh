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
game_old="$out/game-1.0"
game_new="$out/game-1.1"
rm -rf "$install" "$shipped" "$game_old" "$game_new"
mkdir -p "$game_old/data" "$game_new/data"

# The publisher's two game folders: version 1.0 as installed, and 1.1.
printf 'Orlith 1.0\r\nRead me first.\r\n' > "$game_old/readme.txt"
printf 'Orlith 1.1\r\nNew in this version: the northern passes.\r\n' > "$game_new/readme.txt"
printf 'map north_passes\r\n' > "$game_new/data/north_passes.map"
touch "$game_old/english.txt" "$game_new/english.txt"
python3 "$root/scripts/demo-game.py" "$game_old/Orlith.exe" "$game_new/Orlith.exe" 3000000

# The publisher's key, made once (a demo key: a real one is kept secret).
win() { echo "Z:$(echo "$1" | tr / '\\')"; }
rm -f "$out/publisher.key" "$out/publisher.key.pub"
wine "$build/tools/tarn-pack.exe" --new-key "$(win "$out/publisher.key")" >/dev/null </dev/null

# One command makes the update from them: the updater, its messages, the
# script, the patch and the whole files, every patch checked, all signed.
if ! wine "$build/tools/tarn-pack.exe" --updater "$(win "$build/win32/TarnUpdater.exe")" \
    --loc "$(win "$build/win32/Loc.xml")" --delete-appdata shadercache.bin \
    --sign "$(win "$out/publisher.key")" --release 1.1 --order 11 \
    "$(win "$game_old")" "$(win "$game_new")" 'C:\OrlithUpdate' \
    >"$out/pack.txt" 2>"$out/pack-progress.txt" </dev/null; then
  tr -d '\r' < "$out/pack-progress.txt" >&2
  exit 1
fi
echo "tarn-pack:"
tr -d '\r' < "$out/pack.txt" | sed 's/^/  /'

# The installed game is version 1.0.
mkdir -p "$(dirname "$install")"
cp -r "$game_old" "$install"
wine reg add 'HKLM\SOFTWARE\Sandvale\Orlith' /v InstallPath /d 'C:\Games\Orlith' /f \
  >/dev/null 2>&1 </dev/null

# A stale cache file in the player's application-data folder, deleted by the update.
appdata_win=$(wine cmd /c echo %APPDATA% 2>/dev/null </dev/null | tr -d '\r')
appdata=$(winepath -u "$appdata_win" 2>/dev/null)
mkdir -p "$appdata/Ostrell Works/orlith"
echo "stale shader cache" > "$appdata/Ostrell Works/orlith/shadercache.bin"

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
if [ -f "$shipped/TarnUpdater.log" ]; then
  echo "The run's log file: C:\\OrlithUpdate\\TarnUpdater.log ($(stat -c %s "$shipped/TarnUpdater.log") bytes)."
fi
echo "Install folder after the update:"
(cd "$install" && find . -type f | sort | sed 's/^/  /')
if cmp -s "$install/Orlith.exe" "$game_new/Orlith.exe"; then
  echo "Orlith.exe is now version 1.1 ($(stat -c %s "$shipped/patches/Orlith.exe.bsdiff") bytes of patch)."
else
  echo "Orlith.exe is NOT version 1.1."
fi
exit "$status"
