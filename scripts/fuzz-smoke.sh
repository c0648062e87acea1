#!/usr/bin/env bash
# Runs every fuzz target of a clang fuzz build for a fixed time. The codec's
# targets start from the checked-in corpus (tests/fuzz/corpus/<target>, which
# holds every input that once crashed; the ordinary tests replay it) and a seed
# corpus of encoder output, with the codec log off; the GIF reader's from
# tests/fuzz/gif-seeds; the discovery reply parser's from its checked-in corpus.
#   scripts/fuzz-smoke.sh BUILD_DIR SECONDS
# The test script uses 20 seconds a target. A longer run, for example ten
# minutes a target:
#   scripts/fuzz-smoke.sh build/fuzz 600
# New inputs land in BUILD_DIR/fuzz-corpus/<target>; crashes in BUILD_DIR/fuzz-crashes.
# Worth keeping: merge them into the checked-in corpus with
#   BUILD_DIR/fuzz/zvq_<target>_fuzz -merge=1 tests/fuzz/corpus/<target> BUILD_DIR/fuzz-corpus/<target>
# and add a crashing input there under a name that says what it found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: fuzz-smoke.sh BUILD_DIR SECONDS}
seconds=${2:?usage: fuzz-smoke.sh BUILD_DIR SECONDS}
corpus=$build/fuzz-corpus
crashes=$build/fuzz-crashes
mkdir -p "$corpus"/decode "$corpus"/lz "$corpus"/rle "$corpus"/gif "$corpus"/discovery "$crashes"
"$build"/fuzz/zvq_fuzz_seeds "$corpus"
cp "$root"/tests/fuzz/gif-seeds/*.gif "$corpus"/gif/

failed=0
for target in decode lz rle gif discovery; do
  bin=$build/fuzz/zvq_${target}_fuzz
  [ "$target" = gif ] && bin=$build/fuzz/orv_gif_fuzz
  [ "$target" = discovery ] && bin=$build/fuzz/orv_discovery_fuzz
  if [ ! -x "$bin" ]; then
    echo "fuzz-smoke: $bin missing" >&2
    failed=1
    continue
  fi
  dirs=("$corpus/$target")
  [ -d "$root/tests/fuzz/corpus/$target" ] && dirs+=("$root/tests/fuzz/corpus/$target")
  echo "== fuzzing $target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$crashes/$target-" -print_final_stats=1 "${dirs[@]}" \
      >"$build/fuzz-$target.log" 2>&1; then
    echo "fuzz-smoke: $target failed, see $build/fuzz-$target.log" >&2
    tail -n 30 "$build/fuzz-$target.log" >&2
    failed=1
  else
    grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$build/fuzz-$target.log" | tail -n 2
  fi
done
exit $failed
