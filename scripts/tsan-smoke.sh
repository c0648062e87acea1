#!/usr/bin/env bash
# Builds the codec's ring and worker tests natively with ThreadSanitizer in
# the given build directory and runs them; any data race fails the run.
#   scripts/tsan-smoke.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: tsan-smoke.sh BUILD_DIR}
targets=(codec_ring_test codec_worker_test)

cmake -S "$root" -B "$dir" -G Ninja -DORV_TSAN=ON -DORV_SANITIZE=OFF -DORV_BENCH=OFF \
  >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
ninja -C "$dir" -j "$(nproc)" "${targets[@]}"

# Some kernels randomise mappings beyond what ThreadSanitizer accepts; running
# without address randomisation avoids its "unexpected memory mapping" abort.
run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for t in "${targets[@]}"; do
  echo "== $t (ThreadSanitizer)"
  "${run[@]}" "$dir/tests/$t" || status=1
done
exit $status
