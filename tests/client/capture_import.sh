#!/usr/bin/env bash
# Compares a GDI capture with ImageMagick's view of the same X screen: the
# probe shows a pattern and captures it (cursor drawn in), this script reads
# the root window while the pattern is still up. Outside the cursor every
# pixel must match; inside it the capture shows the probe's black cursor.
# Usage: capture_import.sh PROBE.exe WINEPREFIX WORKDIR WINE_RUN
set -euo pipefail
probe=$1 prefix=$2 work=$3 wine_run=$4
: "${DISPLAY:?needs the X display that Wine draws on}"
rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$prefix" "$probe" "Z:$work" > "$work/probe.log" 2>&1 &
pid=$!
for _ in $(seq 1 1200); do
  [ -f "$work/ready" ] && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
if [ ! -f "$work/ready" ]; then
  wait $pid || echo "probe exit code $?"
  cat "$work/probe.log"
  echo "FAIL: the probe never got ready"
  exit 1
fi
import -window root -depth 8 "$work/root.png"
touch "$work/done"
wait $pid
read -r w h x0 y0 x1 y1 < "$work/geometry.txt"
convert -size "${w}x${h}" -depth 8 "BGRA:$work/capture.raw" -alpha off "$work/capture.png"
convert "$work/root.png" -alpha off -fill black -stroke none -draw "rectangle $x0,$y0 $x1,$y1" "$work/expected.png"
ae=$(compare -metric AE "$work/capture.png" "$work/expected.png" null: 2>&1 || true)
raw_ae=$(compare -metric AE "$work/capture.png" "$work/root.png" null: 2>&1 || true)
echo "screen ${w}x${h}, cursor box $x0,$y0-$x1,$y1"
echo "pixels differing from import with the cursor box painted black: $ae"
echo "pixels differing from import as read: $raw_ae"
if [ "$ae" != "0" ]; then
  echo "FAIL: the capture differs from the screen"
  exit 1
fi
# The snapshot the start wrote is the same screen, read back by ImageMagick.
bmp_ae=$(compare -metric AE "$work/Orvicast.bmp" "$work/expected.png" null: 2>&1 || true)
echo "pixels of the snapshot BMP differing from the same: $bmp_ae"
if [ "$bmp_ae" != "0" ]; then
  echo "FAIL: the snapshot differs from the screen"
  exit 1
fi
# The cursor must really be there: the pattern under it is never black.
if [ "$raw_ae" != "$(( (x1 - x0 + 1) * (y1 - y0 + 1) ))" ]; then
  echo "FAIL: the cursor is missing or not where it was put"
  exit 1
fi
echo PASS
