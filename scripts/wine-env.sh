# Sourced, never run: sets up this shell to start Wine for one prefix, the one
# way every script and test starts it.
#
#   . scripts/wine-env.sh PREFIX
#
# The prefix's architecture decides which Wine runs it: "win32" (the i686
# build, the program as shipped) runs under Debian's 32-bit Wine, "win64" (the
# x86_64 build, for machines that run no 32-bit x86 code) under its 64-bit
# Wine. With wine32 installed, Debian's `wine`, `wineboot`, `winepath` and
# `regedit` always take the 32-bit loader, so a win64 prefix gets the
# commands of scripts/wine64/ first on PATH, which start the 64-bit loader.
# A prefix made for one architecture refuses the other.
#
# The architecture is the one recorded in the prefix (PREFIX/.orv-arch, kept
# by copies of it), else the one its build tree records (the file wine-arch
# beside it, written by CMake), else ORV_WINE_ARCH, else win32.
orv_wine_arch() {
  local p=$1 a=""
  [ -f "$p/.orv-arch" ] && a=$(cat "$p/.orv-arch")
  [ -z "$a" ] && [ -f "$(dirname "$p")/wine-arch" ] && a=$(cat "$(dirname "$p")/wine-arch")
  [ -z "$a" ] && a=${ORV_WINE_ARCH:-win32}
  echo "$a"
}
orv_wine_env() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  export WINEARCH
  WINEARCH=$(orv_wine_arch "$1")
  if [ "$WINEARCH" = win64 ]; then
    export WINELOADER=/usr/lib/wine/wine64
    case ":$PATH:" in *":$here/wine64:"*) ;; *) export PATH="$here/wine64:$PATH" ;; esac
  else
    unset WINELOADER
  fi
}
[ $# -ge 1 ] && orv_wine_env "$1"
