#!/usr/bin/env bash
# Creates the example post office in FOLDER with the rivezode command only:
# a LAN post office "EXAMPLE" of the Internet domain example.org, two local
# users and a mailbox with Internet names.
#
#   make-example-po.sh FOLDER [USER]
#
# USER is the key of the first local user (default JNOVAK).  The rivezode
# binary is $RIVEZODE_BIN, else $RIVEZODE, else $RIVEZODE_BUILD/rivezode
# (default build/rivezode).  A folder that holds an example post office made
# by this script earlier is replaced; any other existing post office is left
# alone and the script fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FOLDER [USER]" >&2
  exit 64
fi
po=$1
user=${2:-JNOVAK}
rivezode=${RIVEZODE_BIN:-${RIVEZODE:-${RIVEZODE_BUILD:-$top/build}/rivezode}}
if [ ! -x "$rivezode" ]; then
  echo "make-example-po: $rivezode is not built (scripts/build.sh)" >&2
  exit 1
fi

marker=.rivezode-example-po
if [ -e "$po/kelt.emi" ]; then
  if [ -e "$po/$marker" ]; then
    rm -rf -- "$po"
  else
    echo "make-example-po: $po already holds a post office that this script did not make" >&2
    exit 1
  fi
fi

keyfile=$(mktemp)
trap 'rm -f "$keyfile"' EXIT
printf 'EXAMPLE1\n' >"$keyfile"

"$rivezode" po init "$po" --name EXAMPLE --kind LAN --domain example.org \
  --uucp-node example --cipher 1 --store-key-file "$keyfile"
touch "$po/$marker"

lower=$(printf '%s' "$user" | tr 'A-Z' 'a-z')
"$rivezode" po adduser "$po" "$user" --inet "jan.novak" --inet "$lower@example.org" \
  --lek --pop3 --local-name >/dev/null
"$rivezode" po adduser "$po" PKRAL --inet "petr.kral@example.org" --inet "pkral" >/dev/null
"$rivezode" po addmailbox "$po" SINFO --inet "info@example.org" --inet "office"

"$rivezode" po show "$po"
