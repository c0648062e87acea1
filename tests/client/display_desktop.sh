#!/usr/bin/env bash
# Runs the display-mode probe inside a Wine virtual desktop of 1920 x 1080
# (its own name, so runs never share a desktop) and reads the result from
# the probe's XML report: the exit status of the program does not come back
# through explorer. Wine lists no mode larger than the X screen, so on a
# smaller screen the desktop takes the screen's size, which stays a listed
# mode that a restore can find again.
# Usage: display_desktop.sh PROBE.exe WINEPREFIX WORKDIR WINE_RUN
set -uo pipefail
probe=$1 prefix=$2 work=$3 wine_run=$4
rm -rf "$work"
mkdir -p "$work"
report="$work/report.xml"
size=1920x1080
screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ && !done {print $2; done = 1}')
if [[ $screen =~ ^([0-9]+)x([0-9]+)$ ]]; then
  if [ "${BASH_REMATCH[1]}" -lt 1920 ] || [ "${BASH_REMATCH[2]}" -lt 1080 ]; then size=$screen; fi
fi
echo "virtual desktop $size"
timeout 240 "$wine_run" "$prefix" explorer "/desktop=orvmodes$$,$size" "$probe" \
  "--gtest_output=xml:Z:$report" > "$work/probe.log" 2>&1
# explorer may return before the program has written its report.
for _ in $(seq 1 600); do
  [ -s "$report" ] && grep -q '</testsuites>' "$report" && break
  sleep 0.2
done
cat "$work/probe.log"
if [ ! -s "$report" ]; then
  echo "FAIL: no report from the probe"
  exit 1
fi
grep -E '<testcase|<failure' "$report" | sed 's/^ *//' | cut -c1-200
if ! grep -q '<testsuites[^>]* failures="0"' "$report" || ! grep -q '<testsuites[^>]* errors="0"' "$report" \
   || grep -q '<testsuites[^>]* tests="0"' "$report"; then
  echo FAIL
  exit 1
fi
echo PASS
