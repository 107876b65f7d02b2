#!/usr/bin/env bash
# What `cmake --install` gives a user: every deliverable, libcurl.dll and the settings.ini
# that lists the plug-ins, and no program file carrying debug information or a path of the
# machine that built it.   install_test.sh BUILD SOURCE
set -euo pipefail
build=$(cd "${1:?build folder}" && pwd)
src=$(cd "${2:?source folder}" && pwd)
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
cmake --install "$build" --prefix "$dest" >/dev/null

fail=0
bad() { echo "install_test: $*" >&2; fail=1; }

want="Clipmar.dll Loopa.dll Pagrim.dll Picvo.dll Qavo.exe QavoShare.dll libcurl.dll settings.ini"
got=$(cd "$dest" && ls -A | sort | tr '\n' ' ' | sed 's/ $//')
[ "$got" = "$want" ] || bad "installed files: '$got', expected '$want'"
cmp -s "$dest/settings.ini" "$src/shell/settings.ini" || bad "settings.ini differs from shell/settings.ini"

# Folders of this machine: the source, the build, the libcurl cache, and the usual roots.
roots='/(usr|etc|tmp|var|home|root|work|opt|srv|mnt|build)/'
for f in "$dest"/*.exe "$dest"/*.dll; do
  name=$(basename "$f")
  debug=$(i686-w64-mingw32-objdump -h "$f" | awk '$2 ~ /^\.z?debug/ {print $2}' | tr '\n' ' ')
  [ -z "$debug" ] || bad "$name carries debug sections: $debug"
  for p in "$src" "$build" /var/cache/qavo; do
    if grep -a -q -F "$p" "$f"; then bad "$name names $p"; fi
  done
  paths=$(i686-w64-mingw32-strings -a "$f" | { grep -E "(^|[^[:alnum:].:])$roots" || true; } | sort -u | head -5 | tr '\n' ' ')
  [ -z "$paths" ] || bad "$name names paths: $paths"
done
[ $fail = 0 ] && echo "install_test: $got"
exit $fail
