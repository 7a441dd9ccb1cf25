# Sourced by the test and demo scripts: a private 32-bit Wine prefix in DIR
# (the tests' build tree, or the demo's own folder, so the two never share
# state), a display (Xvfb when none is given), a persistent wineserver.
# Usage: . scripts/wine-env.sh DIR
tarn_build_dir=$(cd "$1" && pwd)
export WINEPREFIX="$tarn_build_dir/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

tarn_xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 91 130); do
    # A lock whose server has gone (killed with its shell) is stale: Xvfb
    # takes such a display over itself.
    if [ -e "/tmp/.X$n-lock" ] && kill -0 "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" 2>/dev/null; then
      continue
    fi
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    tarn_xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    break
  done
fi

if [ ! -f "$WINEPREFIX/.tarn-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 </dev/null || true
  wineserver -w
  # Without a window manager Wine waits 2 s whenever a top-level window is
  # hidden, unless its windows are unmanaged.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
  wineserver -w
  touch "$WINEPREFIX/.tarn-ready"
fi

# A persistent wineserver, warmed up once with its streams detached, so that
# each test process starts in tens of milliseconds and inherits no pipes.
# One left running for this prefix (an earlier shell that did not clean up)
# serves as well.
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null || true

tarn_wine_cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$tarn_xvfb_pid" ]; then
    kill "$tarn_xvfb_pid" 2>/dev/null || true
    # A later sourcing in this shell must start a display of its own.
    unset DISPLAY
    tarn_xvfb_pid=""
  fi
}
