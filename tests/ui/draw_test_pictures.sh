#!/usr/bin/env bash
# Draws the pictures of the custom controls' tests with ImageMagick into
# OUT_DIR (draw_test_pictures.sh OUT_DIR):
#   square.png      24 x 20, transparent but for an opaque square of
#                   rgb(100,50,200) from (4,4) to (15,15)
#   square300.png   the same picture marked 300 pixels per inch
#   alt.png         the same square in rgb(250,200,0)
#   anim3.gif       40 x 30, three whole frames red, green, blue, delay 10
#   fast.gif        40 x 30, four frames of delay 2 (shown 100 ms each)
#   still.gif       40 x 30, one image
#   picture.bmp     48 x 32 bitmap, for a picture that is not a GIF
#   disposal.gif    40 x 30: the left half white, then a 10 x 10 black
#                   square at (5,5) cleared to the background (disposal 2),
#                   then the right half red
#   broken.gif      two frames, the second one's image data not LZW
set -euo pipefail
out=$1
mkdir -p "$out"
strip=(-strip -define png:exclude-chunks=date,time)
square() {  # colour out [options]
  convert -size 24x20 xc:none -fill "$1" -draw "rectangle 4,4 15,15" "${@:3}" "PNG32:$2"
}
square 'rgb(100,50,200)' "$out/square.png" "${strip[@]}"
# -strip would drop the resolution chunk too.
square 'rgb(100,50,200)' "$out/square300.png" -define png:exclude-chunks=date,time -units PixelsPerInch -density 300
square 'rgb(250,200,0)' "$out/alt.png" "${strip[@]}"
convert -size 40x30 -delay 10 xc:red xc:lime xc:blue -loop 0 "$out/anim3.gif"
convert -size 40x30 -delay 2 xc:red xc:lime xc:blue xc:yellow -loop 0 "$out/fast.gif"
convert -size 40x30 xc:orange "$out/still.gif"
convert -size 48x32 xc:teal -type TrueColor "BMP3:$out/picture.bmp"
convert -delay 10 -page 40x30+0+0 -size 20x30 xc:white -dispose Background -page +5+5 -size 10x10 xc:black \
  -dispose None -page +20+0 -size 20x30 xc:red -loop 0 "$out/disposal.gif"
# broken.gif: the still picture's header and first image, then a frame
# whose image data is a code size of 13 and bytes no decoder takes.
head -c -1 "$out/still.gif" >"$out/broken.gif"  # without its trailer
printf '\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x28\x00\x1e\x00\x00\x0d\x04\xff\xff\xff\xff\x00\x3b' \
  >>"$out/broken.gif"
