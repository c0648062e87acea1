#!/usr/bin/env bash
# Prints where every thread of a Wine program stands, for a test that finds
# it stuck: the Linux backtraces of all its threads (gdb: the display
# driver's, Xlib's and XCB's frames) and Wine's own ("bt all" of winedbg: the
# Windows frames). Each tool is bounded. Runs with the program's WINEPREFIX
# and Wine environment (scripts/wine-env.sh).
#
#   wine-threads.sh PROGRAM_NAME [WHY]
#
# PROGRAM_NAME is the program file's name: its Wine processes are the ones
# whose command line holds it and whose executable is Wine's loader.
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM_NAME [WHY]" >&2; exit 2; }
name=$1
echo "== stuck: ${2:-}"
echo "== $(date -u +%T) processes"
ps -eo pid,ppid,stat,wchan:24,etimes,args --forest | grep -v ' \\_ \[' | cut -c1-200
for p in $(pgrep -f -- "$name"); do
  case $(readlink "/proc/$p/exe" 2>/dev/null) in */wine*) ;; *) continue ;; esac
  echo "== gdb: the Linux threads of process $p"
  timeout 60 gdb -p "$p" -batch -nx -ex "set pagination off" -ex "info threads" \
    -ex "thread apply all bt 40" 2>&1 | grep -v '^\[New LWP\|^warning: \|^Missing separate'
done
echo "== winedbg: bt all"
printf 'bt all\nquit\n' | timeout 60 winedbg 2>&1 | tr -d '\r'
