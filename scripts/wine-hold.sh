#!/usr/bin/env bash
# Keeps a Wine prefix's wineserver up until `wineserver -k`, for a run of many
# Wine programs on one prefix (a test suite, a test script):
#
#   wine-hold.sh PREFIX
#
# Why: a wineserver shuts down by itself once its last program has ended (at
# once under Debian, which starts it with -p0); a program that connects in
# that moment is dropped before it runs ("wine client error:...: recvmsg: Connection reset by peer"). A
# server that never shuts down by itself cannot drop anyone. The caller ends
# it, on every way out: trap 'WINEPREFIX=PREFIX wineserver -k' EXIT.
#
# Wine's own processes (services and the drivers and services it starts) are
# started by the first program and keep its stderr open until the server
# ends. Under a held server that is the end of the run, so a first program
# whose output is read to its end (a test under ctest) would wait for ever.
# They are started here, with stdio on /dev/null. (The desktop's explorer
# is not among them: it ends by itself soon after the last window.)
#
# When another server of the prefix does not end within a minute (someone's
# program still runs there), nothing is held and programs share that server
# as before; the exit status is then 1.
set -u
[ $# -eq 1 ] || { echo "usage: $0 PREFIX" >&2; exit 2; }
prefix=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
. "$here/wine-env.sh" "$prefix"
# Makes the prefix when missing (under its own, ending server).
"$here/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
# A server already running cannot be made to stay; wait for it to end.
timeout 60 wineserver -w 2>/dev/null || { echo "wine-hold.sh: a wineserver of $prefix still runs" >&2; exit 1; }
wineserver -p </dev/null >/dev/null 2>&1 || { echo "wine-hold.sh: wineserver -p failed" >&2; exit 1; }
"$here/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1
exit 0
