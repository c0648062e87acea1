#!/usr/bin/env bash
# Installs what the builds and the tests need (Debian 12). Safe to run again.
# Both Windows targets are always built (MinGW-w64 i686 and x86_64); Wine is
# installed for the one whose suite runs here (scripts/windows-arch.sh): the
# 32-bit Wine where the machine runs 32-bit x86 code, the 64-bit one where it
# does not. Where it does, installing 64-bit Wine as well would change which
# server the i686 suite talks to (Debian's wineserver takes the 64-bit one
# whenever it is there), so it comes only when ORV_WINDOWS_ARCH asks for the
# x86_64 suite too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/windows-arch.sh"
archs=$(orv_windows_archs)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
PKGS=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
      g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
      wine xvfb xauth x11-utils imagemagick libturbojpeg0-dev libxml2-utils iproute2 iputils-ping
      procps psmisc util-linux file python3 fonts-noto-cjk locales trayer xdotool gdb)
grep -qx i686 <<<"$archs" && PKGS+=(wine32)
grep -qx x86_64 <<<"$archs" && PKGS+=(wine64)
if grep -qx i686 <<<"$archs" && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -q
fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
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
