#!/usr/bin/env bash
# The engine's folders in layers, lowest first: a folder may include only
# folders before it. Prints which folders each one includes (and how
# often) and fails when an include runs from a lower folder to a higher
# one. Usage: scripts/layers.sh [--graph]
set -euo pipefail
cd "$(dirname "$0")/../src"
LAYERS=(common config transport articles par2 cache servers extract headers jobs download catalogue shell)
rank() { local i; for i in "${!LAYERS[@]}"; do [ "${LAYERS[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for dir in "${LAYERS[@]}"; do
  [ -d "$dir" ] || continue
  mine=$(rank "$dir")
  uses=$(grep -rhoE '^#include "[a-z]+/' "$dir" --include='*.h' --include='*.cpp' | sed -E 's/#include "([a-z]+)\//\1/' |
         { grep -vx "$dir" || true; } | sort | uniq -c | awk '{printf "%s(%s) ", $2, $1}')
  [ "${1:-}" = "--graph" ] && printf '%-10s -> %s\n' "$dir" "${uses:-(nothing)}"
  while read -r file target; do
    [ -n "$target" ] || continue
    r=$(rank "$target")
    if [ "$r" -lt 0 ] || [ "$r" -gt "$mine" ]; then
      echo "layers: $file includes $target/, a folder above $dir/"
      bad=1
    fi
  done < <(grep -rHoE '^#include "[a-z]+/' "$dir" --include='*.h' --include='*.cpp' |
           sed -E 's/:#include "([a-z]+)\//\t\1/' | awk -F'\t' -v d="$dir" '$2 != d {print $1, $2}')
done
exit $bad
