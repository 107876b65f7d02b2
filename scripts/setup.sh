#!/usr/bin/env bash
# Installs everything the build and the tests need on a Debian 12 machine (as root) and
# builds libcurl for i686 Windows from Debian's own source package. Idempotent: a second
# run installs nothing new and reuses the cached libcurl build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
stamp=/var/lib/qavo-setup.stamp
packages=(
  cmake make ninja-build pkg-config git dpkg-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386 xvfb xauth x11-utils locales imagemagick
  googletest nginx-light python3 python3-pyftpdlib openssl curl aria2 ca-certificates
)

need_install=0
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "${packages[*]}" ]; then need_install=1; fi

if [ "$need_install" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --add-architecture i386
  # Source entries for the same archive and suites as the binary ones, for `apt-get source curl`.
  src=/etc/apt/sources.list.d/qavo-src.sources
  if [ ! -f "$src" ]; then
    : > "$src.tmp"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$src" ] || continue
      sed -n '/^Types:.*deb/,$p' "$f" | sed 's/^Types:.*/Types: deb-src/' >> "$src.tmp"
      echo >> "$src.tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/qavo-src.list || true
    fi
    mv "$src.tmp" "$src"
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
  sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
  echo "${packages[*]}" > "$stamp"
fi

"$here/build-curl.sh"
