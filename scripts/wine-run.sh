#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (first argument), made on
# first use for the architecture of its build tree (scripts/wine-env.sh). CTest
# calls it as the cross-compiling emulator.
set -u
prefix=$(realpath -m "$1"); shift
export WINEPREFIX=$prefix
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh" "$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
if [ ! -f "$prefix/.orv-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.orv-ready" ]; then
      wineboot -i >/dev/null 2>&1
      echo "$WINEARCH" >"$prefix/.orv-arch"
      # No crash dialog: a crashing test must fail, not wait for a click.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.orv-ready"
    fi
  ) 9>"$prefix.lock"
fi
# The program's templates name the fonts "微软雅黑" and "宋体": Wine takes
# them to a CJK font from Debian (fonts-noto-cjk), so Chinese text shows
# glyphs, not boxes. regedit reads the names from a UTF-16 file, whatever
# the locale Wine runs under.
if [ ! -f "$prefix/.orv-fonts" ]; then
  (
    flock 9
    if [ ! -f "$prefix/.orv-fonts" ]; then
      reg=$(mktemp --suffix=.reg)
      {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n'
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
        for face in 微软雅黑 "Microsoft YaHei" 宋体 SimSun 新宋体 NSimSun; do
          printf '"%s"="Noto Sans CJK SC"\r\n' "$face"
        done
      } | iconv -f UTF-8 -t UTF-16 >"$reg"
      wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1
      wineserver -w
      rm -f "$reg"
      touch "$prefix/.orv-fonts"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
