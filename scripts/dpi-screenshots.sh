#!/bin/bash
# The progress window at 100, 125, 150 and 200 % scaling, each a screenshot
# of its own: OUT_DIR/window-<dpi>.png. A prefix of its own in OUT_DIR, so
# the setting never reaches the tests' prefix; a screen large enough for 200 %.
# Usage: scripts/dpi-screenshots.sh BUILD_DIR OUT_DIR
set -eu
build=$(cd "$1" && pwd)
mkdir -p "$2/app"
out=$(cd "$2" && pwd)
cp "$build/win32/TarnUpdater.exe" "$build/win32/Loc.xml" "$out/app/"
echo '<UpdaterScript/>' >"$out/app/UpdaterScript.xml"
for n in $(seq 140 180); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  export DISPLAY=":$n"
  break
done
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 1
. "$(dirname "$0")/wine-env.sh" "$out"
cd "$out/app"
for dpi in 96 120 144 192; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  # Read as a program starts: a fresh wineserver for each setting.
  wineserver -k || true
  wineserver -w
  wine TarnUpdater.exe &
  sleep 7
  import -window root "$out/screen.png"
  convert "$out/screen.png" -trim +repage "$out/window-$dpi.png"
  wineserver -k || true
  wineserver -w
done
rm -f "$out/screen.png"
echo "$out/window-{96,120,144,192}.png"
