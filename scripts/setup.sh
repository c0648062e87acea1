#!/usr/bin/env bash
# Installs what both builds and the tests need (Debian 12). Safe to run again.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PKGS=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
      g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
      wine wine32 xvfb xauth x11-utils imagemagick libturbojpeg0-dev libxml2-utils iproute2 iputils-ping
      procps psmisc util-linux file python3 fonts-noto-cjk locales trayer xdotool)
missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  missing=("${PKGS[@]}")
else
  for p in "${PKGS[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${PKGS[@]}"
fi
# Wine takes the user's language from LANG: the tests start the program in
# Chinese (PRC) and in English (United Kingdom).
for loc in zh_CN en_GB; do
  if ! locale -a 2>/dev/null | grep -qix "$loc.utf-\?8"; then
    echo "setup: building locale $loc.UTF-8"
    $SUDO localedef -i "$loc" -f UTF-8 "$loc.UTF-8"
  fi
done
echo "setup: done"
