#!/usr/bin/env bash
# Builds the static Windows (x86_64 mingw-w64) libraries that Debian does not ship for mingw:
# libcurl over the native Schannel TLS, libzip and FreeType, each from Debian's own bookworm source
# package at a pinned version, and for the tests only, OpenSSL's libraries (the vendor-service
# stand-in) and cpp-httplib's whole header (Debian's binary package splits it into a Linux library). zlib and libgcrypt come from Debian's
# mingw-w64 packages instead.
#
#   bash scripts/windows-deps.sh            # prints the prefix on its last line
#
# MARVANE_WINDOWS_CACHE picks the cache folder (default ~/.cache/marvane-windows): sources/ holds
# the unpacked source packages, build/ the build folders, prefix/ the installed headers and .a files.
# A library whose stamp in prefix/stamps matches its pinned version and options is not built again.
# Only Debian's mirrors are contacted (apt-get source), nothing else.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
cache="${MARVANE_WINDOWS_CACHE:-$HOME/.cache/marvane-windows}"
prefix="$cache/prefix"
toolchain="$root/cmake/mingw-w64.cmake"
jobs="${MARVANE_WINDOWS_JOBS:-2}"

# The pinned bookworm source versions (binary NMUs such as libzip4 1.7.3-1+b1 share their source).
curl_version="7.88.1-10+deb12u15"
libzip_version="1.7.3-1"
freetype_version="2.12.1+dfsg-5+deb12u4"
openssl_version="3.0.20-1~deb12u2"
httplib_version="0.11.4+ds-1+deb12u1"

# Debian's mingw zlib comes as libz.a and an import library for zlib1.dll; CMake on Windows prefers
# the import library, so the static one is named outright (a library that records its zlib path,
# like FreeType's package file, would otherwise tie the executable to the DLL).
static_zlib=(-DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include)

log() { printf 'windows-deps: %s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# apt-get source needs deb-src entries for bookworm (and its updates and security suites, where
# the newer curl and freetype revisions live) and dpkg-source to unpack and patch.
ensure_apt_sources() {
  if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    log "adding deb-src entries for deb.debian.org bookworm"
    as_root tee /etc/apt/sources.list.d/marvane-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    as_root apt-get update -qq
  fi
  local missing=()
  command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
  [ -f /usr/x86_64-w64-mingw32/include/zlib.h ] || missing+=(libz-mingw-w64-dev)
  [ -f /usr/x86_64-w64-mingw32/include/gcrypt.h ] || missing+=(libgcrypt-mingw-w64-dev)
  command -v cmake >/dev/null || missing+=(cmake)
  command -v ninja >/dev/null || missing+=(ninja-build)
  if [ "${#missing[@]}" -gt 0 ]; then
    log "installing ${missing[*]}"
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# fetch <source package> <version>: unpacks the source package (Debian's patches applied) once and
# prints its folder.
fetch() {
  local pkg="$1" version="$2"
  local upstream="${version%-*}"
  upstream="${upstream#*:}"
  local dir="$cache/sources/$pkg-$version"
  if [ ! -f "$dir/.unpacked" ]; then
    rm -rf "$dir" "$cache/sources/tmp-$pkg"
    mkdir -p "$cache/sources/tmp-$pkg"
    log "fetching $pkg $version from Debian"
    if ! (cd "$cache/sources/tmp-$pkg" && apt-get source -qq "$pkg=$version" >&2); then
      # The package lists may predate the pinned revision: refresh them once and try again.
      as_root apt-get update -qq
      (cd "$cache/sources/tmp-$pkg" && apt-get source -qq "$pkg=$version" >&2) || {
        log "Debian's mirror has no $pkg $version (a newer revision replaced it?): update the pin in $0"
        exit 1
      }
    fi
    local unpacked
    unpacked="$(find "$cache/sources/tmp-$pkg" -mindepth 1 -maxdepth 1 -type d | head -n1)"
    [ -n "$unpacked" ] || { log "apt-get source $pkg=$version unpacked nothing"; exit 1; }
    mv "$unpacked" "$dir"
    rm -rf "$cache/sources/tmp-$pkg"
    touch "$dir/.unpacked"
  fi
  printf '%s\n' "$dir"
}

# up_to_date <name> <settings>: whether the library's stamp says it was built with these settings.
up_to_date() {
  [ -f "$prefix/stamps/$1" ] && [ "$(cat "$prefix/stamps/$1")" = "$2" ]
}

mark_built() {
  mkdir -p "$prefix/stamps"
  printf '%s' "$2" >"$prefix/stamps/$1"
}

# step <name> <step> <command...>: one step of a library's build, its output in a log of its own; on
# failure the log's end is shown and the script stops.
step() {
  local name="$1" what="$2"
  shift 2
  local out="$cache/build/$name.$what.log"
  "$@" >"$out" 2>&1 || { log "$what of $name failed, see $out"; tail -n 30 "$out" >&2; exit 1; }
}

# build <name> <version> <source folder> <cmake options...>: configures, builds and installs one
# library with the cross toolchain, unless its stamp says the same version and options are in place.
build() {
  local name="$1" version="$2" src="$3"
  shift 3
  local want="$version ${static_zlib[*]} $*"
  if up_to_date "$name" "$want"; then
    log "$name $version already built"
    return
  fi
  local bdir="$cache/build/$name"
  rm -rf "$bdir"
  log "building $name $version"
  local start=$SECONDS
  step "$name" configure cmake -S "$src" -B "$bdir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DMARVANE_WINDOWS_DEPS="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "${static_zlib[@]}" "$@"
  step "$name" build cmake --build "$bdir" -j"$jobs"
  step "$name" install cmake --install "$bdir"
  mark_built "$name" "$want"
  log "$name built in $((SECONDS - start)) s"
}

# build_openssl <version> <source folder>: OpenSSL's own Configure, static libraries and headers
# only (no programs or tests), into the prefix.
build_openssl() {
  local version="$1" src="$2"
  local options=(mingw64 no-shared no-tests no-module no-dso --prefix="$prefix" --libdir=lib)
  local want="$version ${options[*]}"
  if up_to_date openssl "$want"; then
    log "openssl $version already built"
    return
  fi
  local bdir="$cache/build/openssl"
  rm -rf "$bdir"
  mkdir -p "$bdir"
  log "building openssl $version"
  local start=$SECONDS
  step openssl configure env -C "$bdir" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-gcc-ar-posix \
    RANLIB=x86_64-w64-mingw32-gcc-ranlib-posix RC=x86_64-w64-mingw32-windres perl "$src/Configure" "${options[@]}"
  step openssl build make -C "$bdir" -j"$jobs" build_libs
  step openssl install make -C "$bdir" install_dev
  mark_built openssl "$want"
  log "openssl built in $((SECONDS - start)) s"
}

main() {
  mkdir -p "$cache/sources" "$cache/build" "$prefix"
  ensure_apt_sources

  local src
  src="$(fetch curl "$curl_version")"
  build curl "$curl_version" "$src" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_CA_PATH=none -DCURL_CA_BUNDLE=none

  src="$(fetch libzip "$libzip_version")"
  build libzip "$libzip_version" "$src" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
    -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

  src="$(fetch freetype "$freetype_version")"
  build freetype "$freetype_version" "$src" \
    -DFT_REQUIRE_ZLIB=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON -DFT_DISABLE_HARFBUZZ=ON \
    -DFT_DISABLE_BROTLI=ON

  src="$(fetch openssl "$openssl_version")"
  build_openssl "$openssl_version" "$src"

  src="$(fetch cpp-httplib "$httplib_version")"
  mkdir -p "$prefix/include/httplib"
  cp "$src/httplib.h" "$prefix/include/httplib/httplib.h"

  printf '%s\n' "$prefix"
}

main "$@"
