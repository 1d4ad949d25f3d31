#!/usr/bin/env bash
# The man pages render without a warning (man --warnings -l), and rivezode(1)
# names every command that "rivezode --help" lists, and every option of
# their --help texts.
#   man_render.sh SOURCEDIR RIVEZODE
set -euo pipefail
src=$1
program=$2
status=0
for page in "$src/man/rivezode.1" "$src/man/rivezode.conf.5"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || status=1
  if [ -n "$warnings" ]; then
    echo "man_render: $(basename "$page"):" >&2
    echo "$warnings" >&2
    status=1
  fi
done
text=$(MANWIDTH=200 man -l "$src/man/rivezode.1" 2>/dev/null)
for command in $("$program" --help | awk '/^  [a-z]/ {print $1}'); do
  grep -q "^ *$command" <<<"$text" || { echo "man_render: rivezode(1) lacks the command $command" >&2; status=1; }
  for option in $("$program" "$command" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$text" ||
      { echo "man_render: rivezode(1) lacks $command's option $option" >&2; status=1; }
  done
done
[ $status -eq 0 ] && echo "man_render: ok"
exit $status
