#!/usr/bin/env bash
# The test of check-layers.sh: on a copy of src/ and cli/ the script passes;
# a file planted in any area with an include of any area above it, or of
# another area of its layer, makes the script fail and name that file, line
# and include; includes that stay in their area or point down leave it
# passing.  The copy lives in a temporary
# folder that is removed on every way out.
#   check-layers-test.sh [SOURCEDIR]
# The checks below read "test && test || fail": fail runs when either test fails.
# shellcheck disable=SC2015
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/.." && pwd)}
check=$src/scripts/check-layers.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/rzlayers.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp -R "$src/src" "$src/cli" "$work/"

failures=0
fail() {
  echo "check-layers-test: $*" >&2
  failures=$((failures + 1))
}

# Runs the script on the copy; sets out and status.
run() {
  status=0
  out=$("$check" "$work" 2>&1) || status=$?
}

run
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "the clean tree does not pass (status $status): $out"

# The areas bottom up, with their layers.
areas=(platform common net store mime post pop3 incoming outgoing interface cli)
declare -A rank=([platform]=0 [common]=1 [net]=2 [store]=2 [mime]=3 [post]=4
                 [pop3]=5 [incoming]=5 [outgoing]=5 [interface]=6 [cli]=7)
# The ways an include may be written and the kinds of file it may be in,
# taken in turn so that every area meets several of them.
spellings=('#include "%s"' '  #  include "%s"' $'#\tinclude\t"%s"' '# include"%s"')
names=(zz_probe.cpp zz_probe.h zz_probe.inc deeper/zz_probe.cpp)

# The folder of an area in the tree.
folder_of() { if [ "$1" = cli ]; then echo cli; else echo "src/$1"; fi; }

# Plants rel (under the copy) holding a comment line and the include,
# runs the script and removes the file again.
plant_and_run() {
  local rel=$1 include=$2
  mkdir -p "$(dirname "$work/$rel")"
  { echo "// a probe planted by check-layers-test.sh"; echo "$include"; } >"$work/$rel"
  run
  rm -f "$work/$rel"
  rmdir "$work/$(dirname "$rel")" 2>/dev/null || true
}

upward=0
turn=0
for own in "${areas[@]}"; do
  for target in "${areas[@]}"; do
    [ "${rank[$target]}" -gt "${rank[$own]}" ] || continue
    rel=$(folder_of "$own")/${names[turn % ${#names[@]}]}
    # shellcheck disable=SC2059
    include=$(printf "${spellings[turn % ${#spellings[@]}]}" "$target/probe.h")
    turn=$((turn + 1))
    plant_and_run "$rel" "$include"
    upward=$((upward + 1))
    want="$rel:2: includes $target/probe.h, which is above $own"
    [ "$status" -eq 1 ] && [ "$out" = "$want" ] ||
      fail "$own including $target ($include): status $status, output '$out', wanted '$want'"
  done
done
# Every area but the topmost has one above it; the layers above hold 51
# pairs in all.
[ "$upward" -eq 51 ] || fail "$upward upward includes were tried, not 51"

# An include of another area of the same layer fails too.
beside=0
for own in "${areas[@]}"; do
  for target in "${areas[@]}"; do
    [ "$own" != "$target" ] && [ "${rank[$target]}" -eq "${rank[$own]}" ] || continue
    rel=$(folder_of "$own")/${names[turn % ${#names[@]}]}
    # shellcheck disable=SC2059
    include=$(printf "${spellings[turn % ${#spellings[@]}]}" "$target/probe.h")
    turn=$((turn + 1))
    plant_and_run "$rel" "$include"
    beside=$((beside + 1))
    want="$rel:2: includes $target/probe.h, which stands beside $own"
    [ "$status" -eq 1 ] && [ "$out" = "$want" ] ||
      fail "$own including $target ($include): status $status, output '$out', wanted '$want'"
  done
done
# pop3, incoming and outgoing: 6 ordered pairs; net and store: 2.
[ "$beside" -eq 8 ] || fail "$beside includes beside were tried, not 8"

# Includes that are allowed: the same area, a layer below,
# a name without an area's folder, a folder that is no area, and text that
# is not an include line.
allowed=(
  "pop3|#include \"pop3/box_file.h\""
  "outgoing|#include \"post/probe.h\""
  "post|#include \"mime/probe.h\""
  "interface|#include \"pop3/probe.h\""
  "mime|#include \"common/probe.h\""
  "cli|#include \"interface/probe.h\""
  "cli|#include \"cli/probe.h\""
  "platform|#include \"rivezode.h\""
  "common|#include \"support/probe.h\""
  "common|// #include \"pop3/probe.h\""
  "platform|const char* text = \"#include \\\"cli/probe.h\\\"\";"
)
for item in "${allowed[@]}"; do
  own=${item%%|*}
  include=${item#*|}
  plant_and_run "$(folder_of "$own")/zz_probe.cpp" "$include"
  [ "$status" -eq 0 ] && [ -z "$out" ] || fail "$own with '$include' fails: status $status, output '$out'"
done

# Two offending files at once: both are named, the status is 1.
printf '#include "mime/a.h"\n' >"$work/src/net/zz_one.h"
printf '\n\n#include "pop3/b.h"\n' >"$work/src/common/zz_two.cpp"
run
rm -f "$work/src/net/zz_one.h" "$work/src/common/zz_two.cpp"
[ "$status" -eq 1 ] &&
  grep -qxF "src/net/zz_one.h:1: includes mime/a.h, which is above net" <<<"$out" &&
  grep -qxF "src/common/zz_two.cpp:3: includes pop3/b.h, which is above common" <<<"$out" ||
  fail "two offending files: status $status, output '$out'"

# And the copy is clean again.
run
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "the tree does not pass after the probes (status $status): $out"

if [ "$failures" -gt 0 ]; then
  echo "check-layers-test: $failures failure(s)" >&2
  exit 1
fi
echo "check-layers-test: ok ($upward upward and $beside beside includes caught)"
