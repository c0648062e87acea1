#!/usr/bin/env bash
# Sets up if needed, builds both targets and runs every test suite:
#   native  (gcc, AddressSanitizer + UBSan)       build/native
#   windows (MinGW-w64 i686, tests under Wine)    build/win32
#   fuzz    (clang libFuzzer, short fixed runs)   build/fuzz
# Prints one closing line "tests: N passed, M failed".
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1

jobs=$(nproc)
failed_suites=()
total_pass=0; total_fail=0

count() {  # adds the counts of a ctest log
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + t - f)); total_fail=$((total_fail + f))
  fi
}

run_suite() {  # name, build dir, ctest args...
  local name=$1 dir=$2; shift 2
  echo "== $name tests"
  ctest --test-dir "$dir" --output-on-failure "$@" 2>&1 | tee "$dir/ctest.log"
  local rc=${PIPESTATUS[0]}
  count "$dir/ctest.log"
  if [ "$rc" -ne 0 ]; then
    failed_suites+=("$name")
    # A suite that could not run at all still counts as a failure.
    grep -qE 'tests passed, [0-9]+ tests? failed' "$dir/ctest.log" || total_fail=$((total_fail + 1))
  fi
}

build() {  # name, dir, cmake args... [-- ninja targets]
  local name=$1 dir=$2; shift 2
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  [ $# -gt 0 ] && shift && targets=("$@")
  echo "== building $name"
  cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >"$root/build/$name-configure.log" 2>&1 \
    || { cat "$root/build/$name-configure.log"; return 1; }
  ninja -C "$dir" -j "$jobs" "${targets[@]}" || return 1
}

mkdir -p build
# The native suite runs a Debug build under the sanitizers; the Windows suite
# tests the optimised build that users run (RelWithDebInfo).
if build native build/native -DORV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite native build/native -j "$jobs" -LE windows-only
else
  failed_suites+=("native build"); total_fail=$((total_fail + 1))
fi

not_run=()
windows_build() {
  build windows build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_BENCH=ON
}
if ! bash scripts/runs-i386.sh; then
  # Wine cannot start on such a machine, so the suite could only report
  # every test as failed; the build still has to succeed.
  if windows_build; then
    echo "== windows tests: not run: this machine's kernel runs no 32-bit x86 programs, and Wine needs them"
    not_run+=("windows (this machine runs no 32-bit x86 programs)")
  else
    failed_suites+=("windows build"); total_fail=$((total_fail + 1))
  fi
elif windows_build; then
  # One private display for the whole Windows suite, and one wineserver for its
  # prefix, held up from before the first test until the suite ends (however
  # it ends): a server that shuts down between tests drops a test that starts
  # in that moment (scripts/wine-hold.sh).
  export WINEPREFIX=$root/build/win32/wineprefix
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    trap "wineserver -k 2>/dev/null" EXIT
    trap "exit 130" INT TERM HUP
    scripts/wine-hold.sh "$WINEPREFIX"
    ctest --test-dir build/win32 --output-on-failure -j '"$jobs"' 2>&1 | tee build/win32/ctest.log
    exit ${PIPESTATUS[0]}'
  rc=$?
  count build/win32/ctest.log
  if [ $rc -ne 0 ]; then
    failed_suites+=("windows")
    grep -qE 'tests passed, [0-9]+ tests? failed' build/win32/ctest.log || total_fail=$((total_fail + 1))
  fi
else
  failed_suites+=("windows build"); total_fail=$((total_fail + 1))
fi

if ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  if build fuzz build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORV_FUZZ=ON -DORV_BENCH=OFF \
      -- zvq_fuzz_seeds zvq_decode_fuzz zvq_lz_fuzz zvq_rle_fuzz orv_gif_fuzz orv_discovery_fuzz; then
    if [ -x scripts/fuzz-smoke.sh ]; then
      echo "== fuzz smoke runs"
      if scripts/fuzz-smoke.sh build/fuzz "${ORV_FUZZ_SECONDS:-20}"; then
        total_pass=$((total_pass + 1))
      else
        failed_suites+=("fuzz"); total_fail=$((total_fail + 1))
      fi
    fi
  else
    failed_suites+=("fuzz build"); total_fail=$((total_fail + 1))
  fi
fi

if [ -x scripts/tsan-smoke.sh ]; then
  echo "== ThreadSanitizer runs"
  if scripts/tsan-smoke.sh build/tsan; then
    total_pass=$((total_pass + 1))
  else
    failed_suites+=("tsan"); total_fail=$((total_fail + 1))
  fi
fi

echo
if [ ${#failed_suites[@]} -gt 0 ]; then
  echo "failed: ${failed_suites[*]}"
fi
if [ ${#not_run[@]} -gt 0 ]; then
  echo "not run: ${not_run[*]}"
fi
echo "tests: $total_pass passed, $total_fail failed"
[ ${#failed_suites[@]} -eq 0 ]
