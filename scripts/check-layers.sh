#!/usr/bin/env bash
# Checks the house's layering: each module folder includes only the folders
# below it (ARCHITECTURE.md). Prints every include that breaks the rule and
# fails if there is one.
#   check-layers.sh [SOURCE_DIR]
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
declare -A allowed=(
  [codec]="codec"
  [base]="base"
  [client]="base client codec"
  [net]="base net"
  [ui]="base client net codec ui res"
)
bad=0
for module in "${!allowed[@]}"; do
  [ -d "$root/$module" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$hit")
    ok=0
    for a in ${allowed[$module]}; do [ "$a" = "$target" ] && ok=1; done
    if [ $ok -eq 0 ]; then
      echo "layers: ${file#$root/}:$line: $module/ must not include $target/"
      bad=1
    fi
  done < <(grep -nE '^\s*#\s*include "[a-z_]+/' -r "$root/$module" --include='*.h' --include='*.cpp' --include='*.rc' || true)
done
[ $bad -eq 0 ] && echo "layers: every module includes only what lies below it"
exit $bad
