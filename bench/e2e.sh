#!/usr/bin/env bash
# End-to-end speed of the program as a user sees it: the Windows program under
# Wine mirrors a private 1920x1080 X display to the test projector on
# loopback while a scene plays on that display, with the program and the
# projector pinned to 2 and then 4 cores. Prints, per run, the frames a
# second and bytes a second that reached the projector (medians of its
# one-second counts after the warm-up) and the CPU each process used (100% =
# one core). Not a test: the figures depend on the machine and its load.
#
#   bash bench/e2e.sh [options]
#     --exe WIN_EXE         the program (default: orvicast.exe of an
#                           optimised build made in build/release)
#     --exe-args TEMPLATE   its arguments; {addr} {port} {seconds} are filled in
#                           (default: "-ip {addr}", which streams to port 20057
#                           until the script ends the run)
#     --previous-rev REV    also measure orvicast.exe built from git revision REV
#                           (--previous-type: its build type, default RelWithDebInfo)
#     --previous WIN_EXE    also measure this already built program
#     --cores "2 4"         core counts to pin to (cores 0..N-1)
#     --scene-cpus LIST     where the X server and the scene player run (default:
#                           the last two cores)
#     --scenes "scroll window clock"
#     --seconds N           length of each run (default 20); --warmup N (default 5)
#     --port N              projector port (default: 20057, the port of "-ip")
#
# Scenes (played at 60 Hz): scroll, the corpus scroll sequence shown full
# screen; window, a 480x360 window dragged across the desktop 8 pixels a
# frame; clock, the taskbar clock cell redrawn every frame.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# The whole run happens in a network namespace with loopback only
# (scripts/netns-run.sh): whatever program --exe and --exe-args name, a
# windowed start's discovery broadcasts or a ping cannot leave this host.
if [ -z "${ORV_E2E_INSIDE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "e2e.sh: needs root for its network namespace" >&2; exit 1; }
  ORV_E2E_INSIDE=1 exec "$root/scripts/netns-run.sh" -- bash "$0" "$@"
fi
adapters=$(ip -o addr show | awk '$2 != "lo" {print $2, $4}')
[ -z "$adapters" ] || { echo "e2e.sh: adapters besides loopback: $adapters" >&2; exit 1; }
out=$root/build/e2e
exe="" exe_args="" previous="" previous_rev="" previous_type=RelWithDebInfo
cores="2 4" scenes="scroll window clock" seconds=20 warmup=5 fixed_port=""
ncpu=$(nproc)
scene_cpus="$((ncpu - 2)),$((ncpu - 1))"
while [ $# -gt 0 ]; do
  case $1 in
    --exe) exe=$2; shift 2 ;;
    --exe-args) exe_args=$2; shift 2 ;;
    --previous) previous=$2; shift 2 ;;
    --previous-rev) previous_rev=$2; shift 2 ;;
    --previous-type) previous_type=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --scene-cpus) scene_cpus=$2; shift 2 ;;
    --scenes) scenes=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --port) fixed_port=$2; shift 2 ;;
    *) sed -n '2,30p' "$0"; exit 2 ;;
  esac
done
[ "$seconds" -gt "$((warmup + 2))" ] || { echo "--seconds must exceed the warm-up by 3 or more" >&2; exit 2; }
# The i686 build where this machine runs it, the x86_64 build otherwise.
. "$root/scripts/windows-arch.sh"
arch=$(orv_windows_arch) || exit 1
tree=$(orv_wintree "$arch")
export ORV_WINE_ARCH
ORV_WINE_ARCH=$([ "$arch" = x86_64 ] && echo win64 || echo win32)
echo "Windows build: $arch ($(orv_arch_why))"
[ -n "$exe_args" ] || exe_args="-ip {addr}"
[ -n "$fixed_port" ] || [[ "$exe_args" == *"{port}"* ]] || fixed_port=20057
mkdir -p "$out"

# The projector and the program, optimised.
toolchain=$(orv_toolchain "$arch")
cmake -S . -B build/release/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=OFF \
  -DORV_BENCH=OFF >"$out/native-configure.log"
ninja -C build/release/native orv-projector >"$out/native-build.log"
projector_bin=$root/build/release/native/tools/projector/orv-projector
if [ -z "$exe" ]; then
  cmake -S . -B "build/release/$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" >"$out/$tree-configure.log"
  ninja -C "build/release/$tree" orvicast >"$out/$tree-build.log"
  exe=$root/build/release/$tree/orvicast.exe
fi
if [ -n "$previous_rev" ]; then
  src=$out/rev-$previous_rev/src
  rm -rf "$src" && mkdir -p "$src"
  git archive "$previous_rev" | tar -x -C "$src"
  cmake -S "$src" -B "$out/rev-$previous_rev/win32" -G Ninja -DCMAKE_BUILD_TYPE="$previous_type" -DORV_BENCH=OFF \
    -DORV_SHARED_DIR="$(realpath -m "$root/../shared")" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    >"$out/rev-$previous_rev/configure.log"
  ninja -C "$out/rev-$previous_rev/win32" orvicast >"$out/rev-$previous_rev/build.log"
  previous=$out/rev-$previous_rev/win32/orvicast.exe
fi

# The scenes' frames, made once.
corpus=$(realpath -m "$root/../shared/corpus")
make_scenes() {
  local d=$out/scenes
  [ -f "$d/.done" ] && return
  rm -rf "$d" && mkdir -p "$d/scroll" "$d/window" "$d/clock"
  cp "$corpus"/scroll-?-1920x1080.png "$d/scroll/"
  local k
  for k in $(seq 0 29); do
    convert "$corpus/desktop-1920x1080.png" \( "$corpus/text-1920x1080.png" -crop 480x360+300+200 +repage \) \
      -geometry "+$((400 + 8 * k))+$((240 + 8 * k))" -composite "$d/window/$(printf %02d "$k").png"
  done
  for k in $(seq 0 7); do
    convert "$corpus/desktop-1920x1080.png" \( "$corpus/text-1920x1080.png" -crop "64x24+$((100 + 24 * k))+200" +repage \) \
      -geometry +1840+1052 -composite "$d/clock/$k.png"
  done
  touch "$d/.done"
}
make_scenes

ticks() {  # user + system clock ticks of a process, 0 once it is gone
  awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0
}
hz=$(getconf CLK_TCK)

# Processes of this run's Wine prefix: the program and the wineserver.
prefix_pids() {  # prefix, pattern
  local pid
  for pid in $(pgrep -f "$2" 2>/dev/null); do
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qx "WINEPREFIX=$1"; then echo "$pid"; fi
  done
}

results=$out/results.txt
: >"$results"
# One private prefix for every run, made before the first one is timed.
prefix=$out/wineprefix
"$root/scripts/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -k 2>/dev/null || true

run_one() {  # label, exe, cores, scene
  local label=$1 program=$2 n=$3 scene=$4
  local cpus run=$out/run-$label-$n-$scene
  cpus=$(seq -s, 0 $((n - 1)))
  rm -rf "$run" && mkdir -p "$run"
  local port=$fixed_port
  [ -n "$port" ] || port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

  exec 8>"$run/display"
  taskset -c "$scene_cpus" Xvfb -displayfd 8 -screen 0 1920x1080x24 -nolisten tcp >"$run/xvfb.log" 2>&1 &
  local xvfb=$!
  exec 8>&-
  local tries=0
  while [ ! -s "$run/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  local display=":$(head -n 1 "$run/display")"
  DISPLAY=$display taskset -c "$scene_cpus" animate -delay 1x60 -geometry +0+0 "$out/scenes/$scene"/*.png \
    >"$run/player.log" 2>&1 &
  local player=$!

  taskset -c "$cpus" "$projector_bin" --bind 127.0.0.1 --port "$port" --no-discovery --out-dir "$run" \
    </dev/null >"$run/projector.log" 2>&1 &
  local projector=$!
  sleep 2  # the player's first frames on the screen

  local args=${exe_args//\{addr\}/127.0.0.1}
  args=${args//\{port\}/$port}
  args=${args//\{seconds\}/$seconds}
  # shellcheck disable=SC2086
  DISPLAY=$display taskset -c "$cpus" "$root/scripts/wine-run.sh" "$prefix" "$program" $args \
    >"$run/program.log" 2>&1 &
  local program_pid=$!

  sleep "$warmup"
  # wine-run.sh execs Wine, which becomes the program's own process.
  local server
  server=$(prefix_pids "$prefix" wineserver | head -n 1)
  local pids=("$program_pid" "${server:-0}" "$projector" "$xvfb" "$player") before=() after=()
  local p t0 t1
  for p in "${pids[@]}"; do before+=("$(ticks "$p")"); done
  t0=$(date +%s.%N)
  sleep $((seconds - warmup - 2))
  for p in "${pids[@]}"; do after+=("$(ticks "$p")"); done
  t1=$(date +%s.%N)

  # Ends what this run started: the program (by its own time limit, else
  # with its prefix's wineserver), the projector, the player, the X server.
  local waited=0
  while kill -0 "$program_pid" 2>/dev/null && [ $waited -lt 100 ]; do sleep 0.1; waited=$((waited + 1)); done
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  wait "$program_pid" 2>/dev/null || true
  kill "$projector" "$player" 2>/dev/null || true
  wait "$projector" "$player" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true

  local cpu=()
  local i
  for i in 0 1 2 3 4; do
    cpu+=("$(awk -v a="${before[$i]}" -v b="${after[$i]}" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
      'BEGIN { d = b - a; if (d < 0) d = 0; printf "%.0f", 100 * d / hz / (t1 - t0) }')")
  done
  # The projector's one-second counts, after the warm-up.
  local fps bps
  fps=$(grep -o 'fps=[0-9.]*' "$run/projector.log" | tail -n +$((warmup + 1)) | cut -d= -f2 | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print 0 }')
  bps=$(grep -o 'bytes/s=[0-9]*' "$run/projector.log" | tail -n +$((warmup + 1)) | cut -d= -f2 | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2); else print 0 }')
  printf "%-10s %5s %-7s %7.1f %10.0f %8s%% %8s%% %8s%% %8s%% %8s%%\n" "$label" "$n" "$scene" "$fps" "$bps" \
    "${cpu[0]}" "${cpu[1]}" "${cpu[2]}" "${cpu[3]}" "${cpu[4]}" | tee -a "$results"
}

echo "program: $exe"
[ -n "$previous" ] && echo "previous: $previous"
echo "runs of $seconds s, figures after a $warmup s warm-up; program and projector on cores 0..N-1, X server"
echo "and scene player on $scene_cpus; CPU: 100% = one core"
printf "%-10s %5s %-7s %7s %10s %9s %9s %9s %9s %9s\n" build cores scene fps bytes/s program wineserv projectr \
  Xvfb player | tee -a "$results"
for n in $cores; do
  for scene in $scenes; do
    run_one current "$exe" "$n" "$scene"
    [ -z "$previous" ] || run_one previous "$previous" "$n" "$scene"
  done
done
echo "results: $results"
