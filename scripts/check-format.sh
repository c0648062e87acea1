#!/usr/bin/env bash
# Fails when a C or C++ source of the tree does not match .clang-format.
#   check-format.sh [SOURCE_DIR]
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 1
mapfile -t files < <(find base client codec net ui tools tests bench -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -not -path '*/corpus/*' 2>/dev/null | sort)
if clang-format --dry-run --Werror "${files[@]}"; then
  echo "format: ${#files[@]} files match .clang-format"
else
  echo "format: run clang-format -i on the files above"
  exit 1
fi
