#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, or
# of another area of its own layer: areas side by side (the POP3 client, the
# incoming and the outgoing side; the connections and the store) share
# nothing but what lies below them.
# The layers, bottom up (areas on one line share a layer):
#   platform
#   common
#   net store
#   mime
#   post
#   pop3 incoming outgoing
#   interface
#   cli
# An include is taken as pointing into an area when its quoted name begins
# with the area's folder ("pop3/box_file.h"); names without a folder
# ("rivezode.h") belong to no area.
#   check-layers.sh [ROOT]   ROOT: the tree holding src/ and cli/ (default:
#                            the tree this script belongs to)
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
top=${top%/}
declare -A rank=([platform]=0 [common]=1 [net]=2 [store]=2 [mime]=3 [post]=4
                 [pop3]=5 [incoming]=5 [outgoing]=5 [interface]=6 [cli]=7)
folders=()
for folder in "$top/src" "$top/cli"; do
  [ -d "$folder" ] && folders+=("$folder")
done
if [ ${#folders[@]} -eq 0 ]; then
  echo "check-layers: no src/ or cli/ under $top" >&2
  exit 2
fi
bad=0
# One grep over every file: each hit comes as the file's name ended by a
# NUL, then "line:#include "area/name"".
while IFS= read -r -d '' file && IFS= read -r hit; do
  rel=${file#"$top"/}
  case "$rel" in
    cli/*) own=cli ;;
    src/*) own=${rel#src/}; own=${own%%/*} ;;
    *) continue ;;
  esac
  [ -n "${rank[$own]:-}" ] || continue
  line=${hit%%:*}
  target=${hit#*\"}
  target=${target%\"}
  area=${target%%/*}
  [ -n "${rank[$area]:-}" ] || continue
  if [ "${rank[$area]}" -gt "${rank[$own]}" ]; then
    echo "$rel:$line: includes $target, which is above $own"
    bad=1
  elif [ "${rank[$area]}" -eq "${rank[$own]}" ] && [ "$area" != "$own" ]; then
    echo "$rel:$line: includes $target, which stands beside $own"
    bad=1
  fi
done < <(grep -r -n -o -H -Z --include='*.cpp' --include='*.h' --include='*.inc' \
           '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_]*/[^"]*"' "${folders[@]}")
# grep: 0 hits found, 1 none, 2 a file could not be read.
status=0
wait $! || status=$?
if [ "$status" -gt 1 ]; then
  echo "check-layers: the sources could not be read" >&2
  exit 2
fi
exit $bad
