#!/usr/bin/env bash
# Sets up, builds, and runs the mirroring engine under Wine against the test
# projector, on a private X display showing a picture of the screen corpus:
#   bash scripts/run.sh [SECONDS]
# The engine (orv-mirror.exe) switches the display mode, captures the screen,
# encodes and streams it over LQP; the projector (orv-projector, native)
# decodes every frame. At the end the projector's statistics are printed and
# its picture is written to build/run/projector.ppm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-10}
bash scripts/setup.sh
mkdir -p build
cmake -S . -B build/native -G Ninja -DORV_BENCH=OFF >build/native-configure.log
ninja -C build/native orv-projector
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >build/win32-configure.log
ninja -C build/win32 orv-mirror

out=$root/build/run
rm -rf "$out"; mkdir -p "$out"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
fifo=$out/projector.in; mkfifo "$fifo"
build/native/tools/projector/orv-projector --bind 127.0.0.1 --port "$port" --no-discovery \
  --out-dir "$out" <"$fifo" >"$out/projector.log" 2>&1 &
projector=$!
exec 7>"$fifo"
trap 'echo quit >&7 2>/dev/null; exec 7>&-; wait $projector 2>/dev/null || true' EXIT

export WINEPREFIX=$root/build/win32/wineprefix
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  display -geometry +0+0 "$1" & viewer=$!
  sleep 1
  scripts/wine-run.sh "$WINEPREFIX" build/win32/tools/mirror/orv-mirror.exe 127.0.0.1 --port "$2" --seconds "$3"
  kill $viewer 2>/dev/null; wineserver -k 2>/dev/null || true' _ \
  "$(ls ../shared/corpus/text-*.png 2>/dev/null | head -n 1)" "$port" "$seconds" || true

echo stats >&7
echo "snap projector.ppm" >&7
sleep 1
echo "--- projector"
cat "$out/projector.log"
echo "picture: $out/projector.ppm"
