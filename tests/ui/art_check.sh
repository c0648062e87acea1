#!/usr/bin/env bash
# Checks the drawn pictures with ImageMagick's identify, the outside reader:
# GIF89a animations of 170 x 170 with 23 frames of delay 10 and 12 of delay
# 20; PNGs with both fully transparent and opaque pixels; 24-bit row images
# of 34 x 50 with magenta (the mask) around the drawing; icons at 16, 32, 48.
#   art_check.sh ART_DIR
set -u
dir=$1
fail=0
check() {  # what expected actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected '$2', got '$3'"; fail=1; else echo "ok: $1 = $3"; fi
}
for entry in "gif172 23 10" "gif179 12 20"; do
  set -- $entry
  f=$dir/$1.gif
  check "$1 signature" GIF89a "$(head -c 6 "$f")"
  check "$1 frames" "$2" "$(identify "$f" | wc -l)"
  check "$1 delays" "$3" "$(identify -format '%T\n' "$f" | sort -u | tr '\n' ' ' | sed 's/ $//')"
  check "$1 canvas" "170x170" "$(identify -format '%Wx%H\n' "$f" | sort -u | tr '\n' ' ' | sed 's/ $//')"
done
for id in 150 175 176 177 178; do
  f=$dir/png$id.png
  check "png$id has alpha" "True" "$(identify -format '%A' "$f")"
  # Fully transparent somewhere (the background shows through) and opaque somewhere (the mark).
  check "png$id alpha range" "0 1" "$(convert "$f" -alpha extract -format '%[fx:minima] %[fx:maxima]' info:)"
done
for id in 152 153; do
  f=$dir/bitmap$id.bmp
  check "bitmap$id size" "34x50" "$(identify -format '%wx%h' "$f")"
  check "bitmap$id depth" "24" "$(file -b "$f" | sed -E 's/.* x ([0-9]+),.*/\1/')"
  check "bitmap$id corner is magenta" "srgb(255,0,255)" "$(convert "$f" -format '%[pixel:p{0,0}]' info:)"
done
for id in 165 167; do
  check "bitmap$id depth" "24" "$(file -b "$dir/bitmap$id.bmp" | sed -E 's/.* x ([0-9]+),.*/\1/')"
done
for id in 128 136; do
  check "icon$id sizes" "16x16 32x32 48x48" "$(identify -format '%wx%h\n' "$dir/icon$id.ico" | tr '\n' ' ' | sed 's/ $//')"
done
exit $fail
