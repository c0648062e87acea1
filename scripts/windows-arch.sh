# Sourced, never run: which Windows build a script runs on this machine.
#
# The program as it ships is the i686 build. Wine runs it as 32-bit x86 Linux
# programs, which some machines' kernels do not run (IA-32 emulation off):
# there the same sources are built for x86_64 and run under 64-bit Wine.
# ORV_WINDOWS_ARCH=i686|x86_64|both chooses by hand.
#
#   orv_windows_archs     the architectures to run, one a line (fails, saying
#                         why, for a choice this machine cannot run)
#   orv_windows_arch      the one architecture a program is run with
#   orv_toolchain ARCH    the CMake toolchain file of ARCH
#   orv_wintree ARCH      the name of ARCH's build tree (win32 or win64)
#   orv_arch_why          why the choice fell as it did, for a script to print
orv_runs_i386() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }
orv_windows_archs() {
  case "${ORV_WINDOWS_ARCH:-}" in
    "")
      if orv_runs_i386; then echo i686; else echo x86_64; fi ;;
    i686 | both)
      if ! orv_runs_i386; then
        echo "ORV_WINDOWS_ARCH=$ORV_WINDOWS_ARCH: this machine runs no 32-bit x86 programs, so Wine cannot run the i686 build" >&2
        return 1
      fi
      echo i686
      [ "$ORV_WINDOWS_ARCH" = both ] && echo x86_64
      return 0 ;;
    x86_64) echo x86_64 ;;
    *) echo "ORV_WINDOWS_ARCH must be i686, x86_64 or both, not '$ORV_WINDOWS_ARCH'" >&2; return 1 ;;
  esac
}
orv_windows_arch() {
  local a
  a=$(orv_windows_archs) || return 1
  head -n 1 <<<"$a"
}
orv_toolchain() {
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  echo "$here/cmake/mingw-$1.cmake"
}
orv_wintree() { if [ "$1" = x86_64 ]; then echo win64; else echo win32; fi; }
orv_arch_why() {
  if [ -n "${ORV_WINDOWS_ARCH:-}" ]; then
    echo "chosen by ORV_WINDOWS_ARCH"
  elif orv_runs_i386; then
    echo "the program as it ships"
  else
    echo "this machine runs no 32-bit x86 programs, so the x86_64 build of the same sources under 64-bit Wine"
  fi
}
