#!/usr/bin/env bash
# Builds the Windows target (i686, or x86_64 on a machine that runs no 32-bit
# x86 code: scripts/windows-arch.sh) and runs the acceptance tests: the whole program
# used through the screen under Wine, in English and in Chinese, against the
# test projector in a network namespace (tests/acceptance/). Needs root.
#
#   scripts/acceptance.sh [--docs]
#
# The screenshots of every step land in build/win32/acceptance/LANG/shots/
# (build/win64/... for the x86_64 build).
# --docs copies the main window with the projector in its list, as each run
# photographed it, to docs/main-window-en.png and docs/main-window-zh.png.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh || exit 1
. scripts/windows-arch.sh
arch=$(orv_windows_arch) || exit 1
tree=build/$(orv_wintree "$arch")
echo "acceptance: the $arch build ($(orv_arch_why))"
cmake -S . -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$(orv_toolchain "$arch")" >/dev/null || exit 1
ninja -C "$tree" -j4 || exit 1
ctest --test-dir "$tree" -L acceptance --output-on-failure
rc=$?
if [ "${1:-}" = --docs ]; then
  for lang in en:en_GB zh:zh_CN; do
    shot=$tree/acceptance/${lang#*:}/main-window.png
    if [ -f "$shot" ]; then
      cp "$shot" "docs/main-window-${lang%%:*}.png"
    else
      echo "acceptance: no main window picture from the ${lang#*:} run"
    fi
  done
fi
exit $rc
