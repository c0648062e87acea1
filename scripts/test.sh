#!/usr/bin/env bash
# Sets up if needed, builds both targets and runs every test suite:
#   native  (gcc, AddressSanitizer + UBSan)       build/native
#   windows (MinGW-w64 i686 and x86_64)          build/win32, build/win64
#           tests under Wine on the one this machine runs (scripts/windows-arch.sh)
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

# Both Windows targets are built, the i686 one (the program as it ships) and
# the x86_64 one (the same sources, for machines that run no 32-bit x86
# code): a compile error in either fails the run. The suite runs on the one
# this machine can run, or on those ORV_WINDOWS_ARCH names
# (scripts/windows-arch.sh).
. scripts/windows-arch.sh
if ! archs=$(orv_windows_archs); then
  failed_suites+=("windows (ORV_WINDOWS_ARCH)"); total_fail=$((total_fail + 1)); archs=""
fi
built=()
for arch in i686 x86_64; do
  tree=build/$(orv_wintree "$arch")
  if build "windows $arch" "$tree" -DCMAKE_TOOLCHAIN_FILE="$(orv_toolchain "$arch")" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BENCH=ON; then
    built+=("$arch")
  else
    failed_suites+=("windows $arch build"); total_fail=$((total_fail + 1))
  fi
done
ran=()
for arch in $archs; do
  grep -qx "$arch" <<<"$(printf '%s\n' "${built[@]}")" || continue
  tree=build/$(orv_wintree "$arch")
  echo "== windows tests ($arch: $(orv_arch_why))"
  # One private display for the whole Windows suite, and one wineserver for its
  # prefix, held up from before the first test until the suite ends (however
  # it ends): a server that shuts down between tests drops a test that starts
  # in that moment (scripts/wine-hold.sh).
  ORV_TREE=$tree WINEPREFIX=$root/$tree/wineprefix xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    . scripts/wine-env.sh "$WINEPREFIX"
    trap "wineserver -k 2>/dev/null" EXIT
    trap "exit 130" INT TERM HUP
    scripts/wine-hold.sh "$WINEPREFIX"
    ctest --test-dir "$ORV_TREE" --output-on-failure -j '"$jobs"' 2>&1 | tee "$ORV_TREE/ctest.log"
    exit ${PIPESTATUS[0]}'
  rc=$?
  count "$tree/ctest.log"
  ran+=("$arch")
  if [ $rc -ne 0 ]; then
    failed_suites+=("windows $arch")
    grep -qE 'tests passed, [0-9]+ tests? failed' "$tree/ctest.log" || total_fail=$((total_fail + 1))
  fi
done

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
if [ ${#ran[@]} -gt 0 ]; then
  echo "windows suite: ${ran[*]} ($(orv_arch_why))"
fi
echo "tests: $total_pass passed, $total_fail failed"
[ ${#failed_suites[@]} -eq 0 ]
