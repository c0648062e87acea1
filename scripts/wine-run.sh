#!/usr/bin/env bash
# Runs a Windows program under Wine in a private prefix (first argument), made on
# first use. CTest calls it as the cross-compiling emulator.
set -u
prefix=$(realpath -m "$1"); shift
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml=;winemenubuilder.exe=d"}
export WINEARCH=win32
if [ ! -f "$prefix/.orv-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.orv-ready" ]; then
      wineboot -i >/dev/null 2>&1
      # No crash dialog: a crashing test must fail, not wait for a click.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.orv-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
