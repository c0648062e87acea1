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
# Optimised builds of their own (the test command's native build carries the
# sanitizers): build/release/native and build/release/win32.
rel=build/release
mkdir -p "$rel"
cmake -S . -B "$rel/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=OFF -DORV_BENCH=OFF \
  >"$rel/native-configure.log"
ninja -C "$rel/native" orv-projector
cmake -S . -B "$rel/win32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >"$rel/win32-configure.log"
ninja -C "$rel/win32" orv-mirror

out=$root/build/run
rm -rf "$out"; mkdir -p "$out"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
fifo=$out/projector.in; mkfifo "$fifo"
"$rel/native/tools/projector/orv-projector" --bind 127.0.0.1 --port "$port" --no-discovery \
  --out-dir "$out" <"$fifo" >"$out/projector.log" 2>&1 &
projector=$!
exec 7>"$fifo"
trap 'echo quit >&7 2>/dev/null; exec 7>&-; wait $projector 2>/dev/null || true' EXIT

export WINEPREFIX=$root/$rel/win32/wineprefix REL=$rel
xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  display -geometry +0+0 "$1" & viewer=$!
  sleep 1
  scripts/wine-run.sh "$WINEPREFIX" "$REL/win32/tools/mirror/orv-mirror.exe" 127.0.0.1 --port "$2" --seconds "$3"
  kill $viewer 2>/dev/null; wineserver -k 2>/dev/null || true' _ \
  "$(ls ../shared/corpus/text-*.png 2>/dev/null | head -n 1)" "$port" "$seconds" || true

echo stats >&7
echo "snap projector.ppm" >&7
sleep 1
echo "--- projector"
cat "$out/projector.log"
echo "picture: $out/projector.ppm"
