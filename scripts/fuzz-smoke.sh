#!/usr/bin/env bash
# Runs every fuzz target of a clang fuzz build for a fixed time: the codec's
# from a seed corpus of encoder output, the GIF reader's from
# tests/fuzz/gif-seeds.
#   scripts/fuzz-smoke.sh BUILD_DIR SECONDS
# The test script uses 20 seconds a target. A longer run, for example ten
# minutes a target:
#   scripts/fuzz-smoke.sh build/fuzz 600
# New inputs land in BUILD_DIR/fuzz-corpus/<target>; crashes in BUILD_DIR/fuzz-crashes.
set -euo pipefail
build=${1:?usage: fuzz-smoke.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz-smoke.sh BUILD_DIR SECONDS}
corpus=$build/fuzz-corpus
crashes=$build/fuzz-crashes
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$corpus"/decode "$corpus"/lz "$corpus"/rle "$corpus"/gif "$crashes"
"$build"/fuzz/zvq_fuzz_seeds "$corpus"
cp "$root"/tests/fuzz/gif-seeds/*.gif "$corpus"/gif/

failed=0
for target in decode lz rle gif; do
  bin=$build/fuzz/zvq_${target}_fuzz
  [ "$target" = gif ] && bin=$build/fuzz/orv_gif_fuzz
  if [ ! -x "$bin" ]; then
    echo "fuzz-smoke: $bin missing" >&2
    failed=1
    continue
  fi
  echo "== fuzzing $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$crashes/$target-" -print_final_stats=1 "$corpus/$target" \
      >"$build/fuzz-$target.log" 2>&1; then
    echo "fuzz-smoke: $target failed, see $build/fuzz-$target.log" >&2
    tail -n 30 "$build/fuzz-$target.log" >&2
    failed=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/fuzz-$target.log" | tail -n 2
  fi
done
exit $failed
