#!/usr/bin/env bash
# Sets up, builds, and runs the program under Wine against the test projector,
# inside a network namespace with loopback only, on a private X display that
# shows a page of the screen corpus:
#   bash scripts/run.sh [SECONDS]
# 1. orvicast.exe starts in a Wine virtual desktop; its main window is
#    photographed (build/run/window.png).
# 2. "orvicast.exe -ip 127.0.0.1" mirrors the display to the projector for
#    SECONDS (default 10); "orvicast.exe -stop" from a second process ends it.
#    Wine runs every program of the prefix in the virtual desktop once one
#    is open, so what is mirrored is that desktop with the main window.
# 3. The projector's statistics are printed and its last decoded picture is
#    written to build/run/projector.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:-10}
[ "$(id -u)" -eq 0 ] || { echo "run.sh: needs root for its network namespace" >&2; exit 1; }
bash scripts/setup.sh
# The i686 build (the program as it ships) where this machine runs 32-bit x86
# code, the x86_64 build of the same sources under 64-bit Wine where not.
. scripts/windows-arch.sh
arch=$(orv_windows_arch)
tree=$(orv_wintree "$arch")
echo "--- Windows build: $arch ($(orv_arch_why))"
# Optimised builds of their own (the test command's native build carries the
# sanitizers): build/release/native and build/release/win32 (or win64).
rel=build/release
mkdir -p "$rel"
cmake -S . -B "$rel/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=OFF -DORV_BENCH=OFF \
  >"$rel/native-configure.log"
ninja -C "$rel/native" orv-projector
cmake -S . -B "$rel/$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BENCH=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$(orv_toolchain "$arch")" >"$rel/$tree-configure.log"
ninja -C "$rel/$tree" orvicast

out=$root/build/run
rm -rf "$out"; mkdir -p "$out"
base=$root/$rel/$tree/wineprefix
# The Wine server must start inside the namespace: a private copy of the prefix.
scripts/wine-prefix-copy.sh "$base" "$out/prefix"

export ORV_OUT=$out ORV_SECONDS=$seconds ORV_ROOT=$root ORV_REL=$root/$rel ORV_TREE=$tree
export ORV_PICTURE=$(ls "$root"/../shared/corpus/text-*.png 2>/dev/null | head -n 1)
scripts/netns-run.sh -- xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
  set -u
  out=$ORV_OUT
  export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  . "$ORV_ROOT/scripts/wine-env.sh" "$WINEPREFIX"
  exe=$ORV_REL/$ORV_TREE/orvicast.exe
  "$ORV_REL/native/tools/projector/orv-projector" --bind 127.0.0.1 --control 20100 --no-discovery \
    --out-dir "$out" </dev/null >"$out/projector.log" 2>&1 &
  projector=$!
  ctl() { python3 -c "import socket,sys; s=socket.create_connection((\"127.0.0.1\",20100)); s.sendall((sys.argv[1]+\"\n\").encode()); print(s.recv(4096).decode().strip())" "$1"; }
  [ -n "$ORV_PICTURE" ] && { display -geometry +0+0 "$ORV_PICTURE" & }
  sleep 1

  echo "--- orvicast.exe in a Wine virtual desktop"
  wine explorer /desktop=orvicast,1280x800 "$exe" >"$out/window.log" 2>&1 &
  window=""
  for _ in $(seq 100); do
    window=$(xdotool search --name "orvicast - Wine desktop" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break; sleep 0.2
  done
  sleep 4
  if [ -n "$window" ]; then import -window "$window" "$out/window.png"; else import -window root "$out/window.png"; fi

  echo "--- orvicast.exe -ip 127.0.0.1 for $ORV_SECONDS s"
  timeout $((ORV_SECONDS + 120)) wine "$exe" -ip 127.0.0.1 >"$out/ip.log" 2>&1 &
  mirror=$!
  sleep "$ORV_SECONDS"
  import -window root "$out/screen.png"
  timeout 60 wine "$exe" -stop >"$out/stop.log" 2>&1 || echo "-stop did not finish"
  wait $mirror && echo "the -ip instance ended" || echo "the -ip instance ended with code $?"
  ctl stats
  ctl "snap projector.ppm" >/dev/null
  sleep 1
  kill $projector 2>/dev/null
  wineserver -k 2>/dev/null || true
' || true

echo "--- projector"
cat "$out/projector.log"
[ -f "$out/projector.ppm" ] && convert "$out/projector.ppm" "$out/projector.png"
echo "main window: $out/window.png"
echo "screen while mirroring: $out/screen.png"
echo "projector's picture: $out/projector.png"
echo "program log: $(ls "$out"/prefix/drive_c/users/*/Temp/Orvicast.log 2>/dev/null)"
