#!/usr/bin/env bash
# Draws every picture of the program's resources with ImageMagick, from
# nothing but shapes, into OUT_DIR:
#   draw.sh OUT_DIR
# icons 128 (program) and 136 (tray) at 16, 32 and 48 pixels; the device
# list's row images 152 (projector hotspot) and 153 (projector on the LAN),
# 34 x 50 on magenta, the image list's mask colour; the status pictures 165
# (connected) and 167 (idle); the title-bar PNGs with transparent
# surroundings: 150 logo, 175 about, 176 close, 177 help, 178 minimise; the
# GIF89a animations 172 (searching: 23 frames, 100 ms each) and 179
# (connecting: 12 frames, 200 ms each), both 170 x 170.
set -euo pipefail
out=$1
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
blue='rgb(27,162,222)'   # the main window's background
deep='rgb(14,96,150)'
white='rgb(255,255,255)'
# No time stamps or tool names in the files: the same script draws the same bytes.
strip=(-strip -define png:exclude-chunks=date,time)

# An open arc as short lines (ImageMagick 6 closes partial ellipses, arc
# paths and even stroked polylines): centre, radius, start and end angle in
# degrees, clockwise from three o'clock.
arc() {
  awk -v cx="$1" -v cy="$2" -v r="$3" -v a="$4" -v b="$5" 'BEGIN {
    p = 3.14159265358979 / 180; n = int((b - a) / 5) + 1; printf "stroke-linecap round"
    for (i = 0; i < n; i++) {
      s = (a + (b - a) * i / n) * p; e = (a + (b - a) * (i + 1) / n) * p
      printf " line %.1f,%.1f %.1f,%.1f", cx + r * cos(s), cy + r * sin(s), cx + r * cos(e), cy + r * sin(e) } }'
}

# ---- icons: a screen with a play triangle, on a rounded blue square ----
icon_frame() {  # size fill out
  local s=$1 fill=$2 o=$3
  local r=$((s / 5)) m=$((s / 16))
  convert -size "${s}x${s}" xc:none -fill "$fill" \
    -draw "roundrectangle $m,$m $((s - 1 - m)),$((s - 1 - m)) $r,$r" \
    -fill "$white" -draw "rectangle $((s * 3 / 16)),$((s * 4 / 16)) $((s * 13 / 16 - 1)),$((s * 11 / 16 - 1))" \
    -fill "$fill" -draw "polygon $((s * 7 / 16)),$((s * 5 / 16)) $((s * 7 / 16)),$((s * 10 / 16 - 1)) $((s * 10 / 16)),$((s * 15 / 32))" \
    -fill "$white" -draw "rectangle $((s * 6 / 16)),$((s * 12 / 16)) $((s * 10 / 16 - 1)),$((s * 12 / 16 + s / 16))" \
    "${strip[@]}" "PNG32:$o"
}
for s in 16 32 48; do
  icon_frame $s "$blue" "$tmp/main$s.png"
  icon_frame $s "$deep" "$tmp/tray$s.png"
done
convert "$tmp/main16.png" "$tmp/main32.png" "$tmp/main48.png" "$out/icon128.ico"
convert "$tmp/tray16.png" "$tmp/tray32.png" "$tmp/tray48.png" "$out/icon136.ico"

# ---- row images, 34 x 50, on magenta (the mask) ----
# 152: a hotspot, three arcs over a dot; 153: a projector on a network line.
convert -size 34x50 xc:magenta -fill none -stroke "$white" -strokewidth 3 \
  -draw "$(arc 17 31 15 225 315)" -draw "$(arc 17 31 10 225 315)" -draw "$(arc 17 31 5 225 315)" \
  -stroke none -fill "$white" -draw "circle 17,31 17,34" \
  -type TrueColor "BMP3:$out/bitmap152.bmp"
convert -size 34x50 xc:magenta -fill "$white" -draw "roundrectangle 4,15 29,31 3,3" \
  -fill "$blue" -draw "circle 11,23 11,27" -fill "$white" -draw "rectangle 16,31 18,38" \
  -draw "rectangle 6,38 28,40" -type TrueColor "BMP3:$out/bitmap153.bmp"

# ---- status pictures, 170 x 120 on the window's blue ----
status() {  # screen-fill extra out
  convert -size 170x120 "xc:$blue" -fill "$white" -draw "roundrectangle 20,10 150,90 6,6" \
    -fill "$1" -draw "rectangle 27,17 143,83" -fill "$white" -draw "rectangle 78,90 92,102" \
    -draw "roundrectangle 55,102 115,108 3,3" "${@:2:$(($# - 2))}" -type TrueColor "BMP3:${!#}"
}
status 'rgb(120,140,155)' "$out/bitmap167.bmp"
status 'rgb(26,178,58)' -stroke "$white" -strokewidth 7 -fill none -draw "polyline 60,50 78,68 112,34" \
  "$out/bitmap165.bmp"

# ---- title-bar buttons: white marks on transparent ----
mark() {  # w h draw... out
  local w=$1 h=$2; shift 2
  local o=${!#}
  convert -size "${w}x${h}" xc:none -stroke "$white" -fill none -strokewidth 2 "${@:1:$(($# - 1))}" \
    "${strip[@]}" "PNG32:$o"
}
mark 32 20 -strokewidth 3 -draw "circle 10,10 10,3" -stroke none -fill "$white" \
  -draw "polygon 18,4 30,10 18,16" "$out/png150.png"
mark 16 20 -draw "circle 8,10 8,3" -stroke none -fill "$white" -draw "rectangle 7,9 8,13" \
  -draw "rectangle 7,6 8,7" "$out/png175.png"
mark 16 20 -draw "line 3,5 12,14" -draw "line 12,5 3,14" "$out/png176.png"
mark 16 20 -draw "$(arc 8 7 4 180 405)" -draw "line 11,9 8,12" -stroke none -fill "$white" \
  -draw "rectangle 7,12 8,13" -draw "rectangle 7,15 8,16" "$out/png177.png"
mark 16 20 -draw "line 3,14 12,14" "$out/png178.png"

# ---- animations, 170 x 170, GIF89a, looping ----
# 172 searching: a sweep turning once in 23 steps around a projector dot.
frames=()
for i in $(seq 0 22); do
  a=$((i * 360 / 23))
  f=$tmp/search$i.gif
  convert -size 170x170 "xc:$blue" -fill none -stroke 'rgb(120,200,240)' -strokewidth 2 \
    -draw "circle 85,85 85,20" -draw "circle 85,85 85,45" \
    -stroke "$white" -strokewidth 6 -draw "$(arc 85 85 65 $a $((a + 70)))" \
    -stroke none -fill "$white" -draw "circle 85,85 85,97" "$f"
  frames+=("$f")
done
convert -delay 10 -loop 0 "${frames[@]}" "GIF:$out/gif172.gif"
# 179 connecting: a PC and a projector, a dot travelling between them.
frames=()
for i in $(seq 0 11); do
  x=$((45 + i * 80 / 11))
  f=$tmp/conn$i.gif
  convert -size 170x170 "xc:$blue" -fill "$white" \
    -draw "roundrectangle 10,60 50,92 3,3" -draw "rectangle 26,92 34,100" -draw "rectangle 18,100 42,104" \
    -draw "roundrectangle 120,62 160,90 5,5" -fill "$blue" -draw "circle 132,76 132,82" \
    -fill 'rgb(120,200,240)' -draw "rectangle 55,75 115,77" \
    -fill "$white" -draw "circle $((x + 10)),76 $((x + 10)),82" "$f"
  frames+=("$f")
done
convert -delay 20 -loop 0 "${frames[@]}" "GIF:$out/gif179.gif"
