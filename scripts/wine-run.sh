#!/usr/bin/env bash
# Runs a Windows program under the test bed's Wine: private win32 prefix, Russian locale,
# the display and server addresses of the running test bed (see testbed.sh).
here=$(cd "$(dirname "$0")" && pwd)
: "${QAVO_BUILD:=$PWD}"
env_file=${QAVO_TESTBED_ENV:-}
if [ -z "$env_file" ]; then
  d=$QAVO_BUILD
  while [ "$d" != / ] && [ ! -f "$d/testbed/testbed.env" ]; do d=$(dirname "$d"); done
  env_file=$d/testbed/testbed.env
fi
[ -f "$env_file" ] && set -a && . "$env_file" && set +a
[ -n "${QAVO_SERVERS_ENV:-}" ] && [ -f "$QAVO_SERVERS_ENV" ] && set -a && . "$QAVO_SERVERS_ENV" && set +a
export WINEARCH=win32 WINEDEBUG=${WINEDEBUG:--all} LANG=ru_RU.UTF-8 LC_ALL=ru_RU.UTF-8
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
exec wine "$@"
