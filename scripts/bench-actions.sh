#!/usr/bin/env bash
# What a copy or a delete action costs in the real updater under Wine, and how
# much of it is the file operation itself (figures only, not a test).
#
#   ./scripts/bench-actions.sh [BUILD_DIR] [--counts 1000,5000]
#
# BUILD_DIR is a Windows build (default build/win32; built with build.sh if the
# programs are missing). Works in a Wine prefix of its own, BUILD_DIR/bench-actions.
# For each count N: TarnUpdater.exe plays, through tarn-player.exe, a script of
# N copies of a 6-byte file into a fresh install folder, and one of N deletes
# of missing application-data files; action-fileops.exe then makes the same
# file calls N times alone. An empty script gives the fixed cost of a run
# (start, window, log read, screenshot, exit), which is taken off before
# dividing by N. Each figure is the best of --runs runs (default 3).
set -euo pipefail
# A failed run inside $(...) must stop the benchmark, not print a figure.
shopt -s inherit_errexit
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win32"
counts="1000,5000"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --counts) counts=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    -*) echo "usage: $0 [BUILD_DIR] [--counts N,M] [--runs R]" >&2; exit 2 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
updater="$build/win32/TarnUpdater.exe"
player="$build/tests/e2e/tarn-player.exe"
fileops="$build/bench/wine/action-fileops.exe"
if [ ! -f "$updater" ] || [ ! -f "$player" ] || [ ! -f "$fileops" ]; then
  "$root/scripts/build.sh" "$build" >/dev/null
fi

work="$build/bench-actions"
mkdir -p "$work"
. "$root/scripts/wine-env.sh" "$work" >/dev/null
trap tarn_wine_cleanup EXIT
drive_c="$WINEPREFIX/drive_c"
ship="$drive_c/BenchActions"
install="$drive_c/Games/Orlith"
wine reg add 'HKLM\SOFTWARE\Sandvale\Orlith' /v InstallPath /d 'C:\Games\Orlith' /f \
  >/dev/null 2>&1 </dev/null
rm -rf "$ship"
mkdir -p "$ship" "$install"
cp "$updater" "$build/win32/Loc.xml" "$ship/"
printf 'hello\n' > "$ship/small.txt"
rm -rf "$drive_c/users/$(whoami)/AppData/Roaming/Ostrell Works"

# script KIND N: the update script of N actions of one kind.
script() {
  {
    echo '<UpdaterScript>'
    for i in $(seq 1 "$2"); do
      if [ "$1" = copy ]; then
        echo "  <action type=\"copy\" source=\"small.txt\" target=\"f$i.txt\"/>"
      elif [ "$1" = delete ]; then
        echo "  <action type=\"delete\" folder=\"appdata\" target=\"d$i.txt\"/>"
      fi
    done
    echo '</UpdaterScript>'
  } > "$ship/UpdaterScript.xml"
}

fresh_install() { rm -rf "$install"; mkdir -p "$install"; }

# play KIND N: seconds of one whole run of the updater, checked for its end.
play() {
  script "$1" "$2"
  fresh_install
  local start end log="$work/player.log"
  start=$(date +%s.%N)
  (cd "$ship" && wine "$player" 'C:\BenchActions\TarnUpdater.exe' 'C:\BenchActions\shot.bmp' \
    </dev/null 2>/dev/null | tr -d '\r' > "$log") || { echo "the run failed:" >&2; cat "$log" >&2; exit 1; }
  end=$(date +%s.%N)
  grep -q '^Done!$' "$log" || { echo "the run did not end with Done!:" >&2; tail "$log" >&2; exit 1; }
  if [ "$1" = copy ] && [ "$(ls "$install" | wc -l)" != "$2" ]; then
    echo "the copy run left $(ls "$install" | wc -l) files, not $2" >&2; exit 1
  fi
  echo "$end - $start" | bc -l
}

# fileops KIND N: seconds of the file operations alone, timed inside.
fileops() {
  fresh_install
  local out
  if [ "$1" = copy ]; then
    out=$(wine "$fileops" copy "$2" 'C:\BenchActions\small.txt' 'C:\Games\Orlith' </dev/null 2>&1)
  else
    out=$(wine "$fileops" delete "$2" </dev/null 2>&1)
  fi
  echo "$out" | tr -d '\r' | awk '/^seconds/ {print $2; found=1} END {exit !found}' ||
    { echo "action-fileops failed: $out" >&2; exit 1; }
}

# best CMD...: the smallest of $runs results.
best() {
  local b="" t
  for _ in $(seq "$runs"); do
    t=$("$@")
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

ms() { printf '%.3f' "$(echo "$1 * 1000" | bc -l)"; }

echo "Machine: $(nproc) cores, $(wine --version), best of $runs runs; prefix $WINEPREFIX"
fixed=$(best play none 0)
echo "Fixed cost of a run (empty script): $(ms "$fixed") ms"
echo
printf '| %-6s | %5s | %9s | %16s | %16s | %16s |\n' action N "run s" "total ms/action" \
  "file op ms/action" "rest ms/action"
printf '|%s|%s|%s|%s|%s|%s|\n' -------- ------- ----------- ------------------ ------------------ ------------------
declare -A total_of rest_of run_of
for kind in copy delete; do
  for n in ${counts//,/ }; do
    run=$(best play "$kind" "$n")
    op=$(best fileops "$kind" "$n")
    total=$(echo "($run - $fixed) / $n" | bc -l)
    per_op=$(echo "$op / $n" | bc -l)
    rest=$(echo "$total - $per_op" | bc -l)
    run_of[$kind$n]=$run; total_of[$kind$n]=$total; rest_of[$kind$n]=$rest
    printf '| %-6s | %5d | %9.3f | %16s | %16s | %16s |\n' "$kind" "$n" "$run" "$(ms "$total")" \
      "$(ms "$per_op")" "$(ms "$rest")"
  done
done
echo
set -- ${counts//,/ }
if [ $# -ge 2 ]; then
  small=$1; large=${!#}
  for kind in copy delete; do
    printf '%s: run of %d / run of %d = %.2f (goal at most %.2f); rest per action %s / %s ms\n' \
      "$kind" "$large" "$small" "$(echo "${run_of[$kind$large]} / ${run_of[$kind$small]}" | bc -l)" \
      "$(echo "$large / $small * 1.1" | bc -l)" "$(ms "${rest_of[$kind$large]}")" \
      "$(ms "${rest_of[$kind$small]}")"
  done
fi
echo "Goal: the rest at most 2 ms per action."
