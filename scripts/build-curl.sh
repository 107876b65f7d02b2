#!/usr/bin/env bash
# Cross-builds libcurl for i686 Windows (Schannel; HTTP, HTTPS, FTP, FTPS only) from
# Debian's patched source, cached by version and recipe under $QAVO_DEPS (default
# /var/cache/qavo). The DLL names no path of this machine: the source folder is mapped away,
# and no CA bundle or folder of it is built in (Schannel uses the system store).
set -euo pipefail

deps=${QAVO_DEPS:-/var/cache/qavo}
ver=$(apt-cache showsrc curl 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
[ -n "$ver" ] || { echo "build-curl: no source package for curl (deb-src missing?)" >&2; exit 1; }
# The recipe's revision is part of the cache name, so a changed recipe builds afresh.
out="$deps/curl-$ver-r2"
if [ -f "$out/bin/libcurl.dll" ] && [ -f "$out/lib/libcurl.dll.a" ]; then
  echo "$out" > "$deps/curl-current"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
( cd "$work" && apt-get source -qq --download-only "curl=$ver" >/dev/null && dpkg-source -x --no-check ./*.dsc src >/dev/null )

cat > "$work/tc.cmake" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
TC

off=()
for p in DICT FILE GOPHER IMAP LDAP LDAPS MQTT POP3 RTSP SMB SMTP TELNET TFTP; do off+=("-DCURL_DISABLE_$p=ON"); done
cmake -S "$work/src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/tc.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-ffile-prefix-map=$work/=" -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DCMAKE_INSTALL_PREFIX="$out" \
  -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc" \
  -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
  -DBUILD_LIBCURL_DOCS=OFF -DBUILD_MISC_DOCS=OFF -DENABLE_CURL_MANUAL=OFF \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
  -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_USE_GSSAPI=OFF \
  -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON "${off[@]}" >"$work/configure.log" 2>&1 \
  || { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
rm -rf "$out.tmp"
DESTDIR= cmake --install "$work/build" --prefix "$out.tmp" >/dev/null
rm -rf "$out" && mv "$out.tmp" "$out"
echo "$out" > "$deps/curl-current"
echo "build-curl: libcurl $ver built into $out"
