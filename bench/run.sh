#!/usr/bin/env bash
# The encoder benchmark in one command: builds zvq_bench in Release and runs
# it natively (ZVQ against TurboJPEG on the corpus), then, when MinGW-w64 and
# Wine are installed, the 32-bit Windows build under Wine as a second figure
# and the Windows / native ratios of the corpus medians.
#
#   bash bench/run.sh [--native-only] [zvq_bench arguments: --time S, corpus names]
#
# Build folders: $ORV_BENCH_BUILD/native and /win32 (default build/bench).
# Times are only comparable within one run on a quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${ORV_BENCH_BUILD:-$root/build/bench}")
windows=1
if [ "${1:-}" = "--native-only" ]; then
  windows=0
  shift
fi
mkdir -p "$out"

echo "== native (Release)"
cmake -S "$root" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$out/native-configure.log"
ninja -C "$out/native" zvq_bench orv_corpus >"$out/native-build.log"
"$out/native/bench/zvq_bench" "$@" | tee "$out/native.txt"

if [ $windows = 1 ] && ! bash "$root/scripts/runs-i386.sh"; then
  echo
  echo "== Windows i686 under Wine: not run (this machine runs no 32-bit x86 programs, and Wine needs them)"
elif [ $windows = 1 ] && command -v i686-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  echo
  echo "== Windows i686 (Release) under Wine"
  cmake -S "$root" -B "$out/win32" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >"$out/win32-configure.log"
  ninja -C "$out/win32" zvq_bench orv_corpus >"$out/win32-build.log"
  "$root/scripts/wine-run.sh" "$out/win32/wineprefix" "$out/win32/bench/zvq_bench.exe" "$@" \
    | tr -d '\r' | tee "$out/win32.txt"
  echo
  echo "== Windows / native, corpus medians (goal: within 1.5)"
  paste <(grep '^summary' "$out/native.txt" | tr ' ' '\n' | grep =) \
        <(grep '^summary' "$out/win32.txt" | tr ' ' '\n' | grep =) |
    awk -F'[=\t]' '$2 > 0 { printf "  %-8s native %8.3f ms   windows %8.3f ms   ratio %5.2f\n", $1, $2, $4, $4 / $2 }'
fi
