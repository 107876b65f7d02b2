#!/usr/bin/env bash
# The Wine test bed: a private win32 prefix, one persistent wineserver, Xvfb on a free
# display and the test certificate authority trusted inside the prefix.
#   testbed.sh start DIR OUTDIR TESTBIN   writes DIR/testbed.env for scripts/wine-run.sh
#   testbed.sh stop DIR
set -euo pipefail
cmd=${1:?start|stop}; dir=${2:?testbed folder}
mkdir -p "$dir"; dir=$(cd "$dir" && pwd)
export WINEPREFIX=$dir/prefix WINEARCH=win32 WINEDEBUG=-all LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES=mscoree,mshtml=
here=$(cd "$(dirname "$0")" && pwd)
# Wine maps Z: to /. (winepath would start Wine processes that keep our output open.)
winpath() { printf 'Z:%s' "${1//\//\\}"; }

stop() {
  if [ -f "$dir/xvfb.pid" ]; then kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true; rm -f "$dir/xvfb.pid"; fi
  [ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -f "$dir/testbed.env"
}

case $cmd in
stop) stop; exit 0 ;;
start) ;;
*) echo "usage: testbed.sh start DIR OUTDIR TESTBIN | stop DIR" >&2; exit 2 ;;
esac
out=${3:?output folder}; out=$(cd "$out" && pwd)
stop

# Xvfb picks a free display itself and reports its number (safe with test beds running side by side).
rm -f "$dir/display"
setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
echo $! > "$dir/xvfb.pid"
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
n=$(tr -dc 0-9 < "$dir/display")
[ -n "$n" ] || { echo "testbed: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=:$n

mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i </dev/null >"$dir/wineboot.log" 2>&1 || { cat "$dir/wineboot.log" >&2; exit 1; }
  # The first boot of a prefix leaves its services half started (RpcSs cannot be started,
  # so every process that makes a window waits 10 s for it): start them afresh.
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -p </dev/null >/dev/null 2>&1
fi

# No window manager runs on Xvfb, yet Wine waits for one (2 s) to confirm every managed
# window it hides or destroys: Wine handles the prefix's windows itself.
if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
fi
# A program that crashes must end at once with its exit code: Wine would start its debugger
# (winedbg), which waits with the crashed process until ctest's time-out. A debugger command
# that cannot start lets the crash end the process. (A missing value means winedbg.)
if ! grep -q '"Debugger"="false"' "$WINEPREFIX/system.reg" 2>/dev/null; then
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d false /f \
    </dev/null >/dev/null 2>&1 || true
fi

# Test certificate authority, trusted by the prefix's root store.
"$here/testca.sh" "$dir/ca" >/dev/null
# The first Wine processes start the prefix's background services (and, for the first window,
# the desktop process); they must not inherit the caller's streams (ctest would wait on them).
bin=${4:?test program folder}
if [ -f "$bin/trustca.exe" ]; then
  wine "$bin/trustca.exe" "$(winpath "$dir/ca/ca.crt")" </dev/null >"$dir/trustca.log" 2>&1 || { cat "$dir/trustca.log" >&2; exit 1; }
fi
if [ -f "$bin/deskup.exe" ]; then
  wine "$bin/deskup.exe" </dev/null >/dev/null 2>&1 || true
else
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi

winout=$(winpath "$out")
cat > "$dir/testbed.env" <<ENV
WINEPREFIX='$WINEPREFIX'
DISPLAY=':$n'
WINEPATH='$winout'
QAVO_OUT='$out'
QAVO_TESTBED='$dir'
QAVO_SERVERS_ENV='$dir/servers/servers.env'
ENV
echo "testbed: prefix $WINEPREFIX, display :$n"
