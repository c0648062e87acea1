#!/usr/bin/env bash
# The encoder benchmark in one command: builds zvq_bench in Release and runs
# it natively (ZVQ against TurboJPEG on the corpus), then, when MinGW-w64 and
# Wine are installed, the Windows build under Wine as a second figure (i686,
# or x86_64 on a machine that runs no 32-bit x86 code: scripts/windows-arch.sh)
# and the Windows / native ratios of the corpus medians.
#
#   bash bench/run.sh [--native-only] [zvq_bench arguments: --time S, corpus names]
#
# Build folders: $ORV_BENCH_BUILD/native and /win32 or /win64 (default build/bench).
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

. "$root/scripts/windows-arch.sh"
if [ $windows = 1 ] && ! arch=$(orv_windows_arch); then
  echo "== Windows under Wine: not run"
elif [ $windows = 1 ] && command -v "$arch-w64-mingw32-g++-posix" >/dev/null && command -v wine >/dev/null; then
  # The i686 build is the program as it ships; a machine that runs no 32-bit
  # x86 code measures the x86_64 build under 64-bit Wine instead.
  tree=$(orv_wintree "$arch")
  echo
  echo "== Windows $arch (Release) under Wine: $(orv_arch_why)"
  cmake -S "$root" -B "$out/$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$(orv_toolchain "$arch")" >"$out/$tree-configure.log"
  ninja -C "$out/$tree" zvq_bench orv_corpus >"$out/$tree-build.log"
  "$root/scripts/wine-run.sh" "$out/$tree/wineprefix" "$out/$tree/bench/zvq_bench.exe" "$@" \
    | tr -d '\r' | tee "$out/$tree.txt"
  echo
  echo "== Windows $arch / native, corpus medians (goal: within 1.5)"
  paste <(grep '^summary' "$out/native.txt" | tr ' ' '\n' | grep =) \
        <(grep '^summary' "$out/$tree.txt" | tr ' ' '\n' | grep =) |
    awk -F'[=\t]' '$2 > 0 { printf "  %-8s native %8.3f ms   windows %8.3f ms   ratio %5.2f\n", $1, $2, $4, $4 / $2 }'
fi
