#!/usr/bin/env bash
# Installs what is missing, builds, and starts Qavo.exe under Wine: on $DISPLAY when there is
# one, otherwise on a virtual display, where it saves a screenshot after a few seconds and
# prints its path. Extra arguments go to Qavo.exe.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QAVO_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh" >/dev/null
exe=$build/Qavo/Qavo.exe
if [ ! -f "$exe" ]; then
  echo "run: Qavo.exe is not built yet; the output folder $build/Qavo holds: $(ls "$build/Qavo" | tr '\n' ' ')"
  exit 0
fi
export WINEPREFIX=${WINEPREFIX:-$build/run-prefix} WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all}
export LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8 WINEDLLOVERRIDES=mscoree,mshtml=
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$exe" "$@"
fi
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$build/run-display" </dev/null >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$build/run-display" ] && break; sleep 0.1; done
export DISPLAY=:$(tr -dc 0-9 < "$build/run-display")
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # A prefix's first boot leaves its services half started: end them, the program's start
  # brings them up afresh.
  wineboot -i </dev/null >/dev/null 2>&1
  wineserver -k </dev/null >/dev/null 2>&1 || true
fi
wine "$exe" "$@" </dev/null >"$build/run.log" 2>&1 &
sleep "${QAVO_SHOT_DELAY:-8}"
shot=$build/screenshot.png
"$top/scripts/screenshot.sh" "$shot"
echo "run: screenshot saved to $shot"
wineserver -k </dev/null >/dev/null 2>&1 || true
