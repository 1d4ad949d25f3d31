#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own.
# The layers, bottom up (areas on one line share a layer):
#   platform
#   common
#   net store
#   mime
#   pop3 incoming outgoing
#   interface
#   cli
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
declare -A rank=([platform]=0 [common]=1 [net]=2 [store]=2 [mime]=3
                 [pop3]=4 [incoming]=4 [outgoing]=4 [interface]=5 [cli]=6)
bad=0
while IFS= read -r file; do
  rel=${file#"$top"/}
  case "$rel" in
    cli/*) own=cli ;;
    src/*) own=${rel#src/}; own=${own%%/*} ;;
    *) continue ;;
  esac
  [ -n "${rank[$own]:-}" ] || continue
  while IFS=: read -r line target; do
    area=${target%%/*}
    [ -n "${rank[$area]:-}" ] || continue
    if [ "${rank[$area]}" -gt "${rank[$own]}" ]; then
      echo "$rel:$line: includes $target, which is above $own"
      bad=1
    fi
  done < <(grep -n -o '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z_]*/[^"]*"' "$file" |
           sed -E 's/^([0-9]+):.*"([^"]*)"/\1:\2/')
done < <(find "$top/src" "$top/cli" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.inc' \))
exit $bad
