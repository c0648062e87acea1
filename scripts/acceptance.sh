#!/usr/bin/env bash
# Builds the Windows target and runs the acceptance tests: the whole program
# used through the screen under Wine, in English and in Chinese, against the
# test projector in a network namespace (tests/acceptance/). Needs root.
#
#   scripts/acceptance.sh [--docs]
#
# The screenshots of every step land in build/win32/acceptance/LANG/shots/.
# --docs copies the main window with the projector in its list, as each run
# photographed it, to docs/main-window-en.png and docs/main-window-zh.png.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1
cmake -S . -B build/win32 -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null || exit 1
ninja -C build/win32 -j4 || exit 1
ctest --test-dir build/win32 -L acceptance --output-on-failure
rc=$?
if [ "${1:-}" = --docs ]; then
  for lang in en:en_GB zh:zh_CN; do
    shot=build/win32/acceptance/${lang#*:}/main-window.png
    if [ -f "$shot" ]; then
      cp "$shot" "docs/main-window-${lang%%:*}.png"
    else
      echo "acceptance: no main window picture from the ${lang#*:} run"
    fi
  done
fi
exit $rc
