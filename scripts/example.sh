#!/usr/bin/env bash
# The main job on the example post office: builds the rivezode command when
# needed, creates the example post office (scripts/make-example-po.sh) in the
# build folder, puts one Internet message into the example user's incoming
# queue (as a POP3 retrieval leaves it: a D-file with the message and its
# X-file) and delivers the queue into the mailboxes with "rivezode process",
# then shows what the post office holds.
#
#   RIVEZODE_BUILD         build folder (default: build/)
#   RIVEZODE_EXAMPLE_PO    where the example post office is made
#                          (default: the build folder's example-po/)
#   RIVEZODE_EXAMPLE_USER  the local user whose queue is processed (JNOVAK)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${RIVEZODE_BUILD:-$top/build}
po=${RIVEZODE_EXAMPLE_PO:-$build/example-po}
user=${RIVEZODE_EXAMPLE_USER:-JNOVAK}

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target rivezode_cli >/dev/null
rivezode=$build/rivezode

if [ ! -x "$top/scripts/make-example-po.sh" ]; then
  echo "example: scripts/make-example-po.sh is not there yet, so no example post office can be made"
  exit 0
fi
echo "example: creating the example post office in $po"
RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$po" "$user"

# The user's incoming queue is the post office folder + the user's name.
pofolder=$(sed -n 's/^post office folder: //p' <<<"$("$rivezode" po show "$po")")
if [ -z "$pofolder" ]; then
  echo "example: cannot tell the post office folder from 'rivezode po show'" >&2
  exit 1
fi
queue=$pofolder$user
mkdir -p "$queue"
printf '%s\r\n' \
  "Return-Path: <eva.mala@example.net>" \
  "From: Eva Mala <eva.mala@example.net>" \
  "To: Jan Novak <jan.novak@example.org>" \
  "Subject: =?ISO-8859-2?Q?Pozdrav_z_V=ECtrn=ED?=" \
  "Date: Tue, 22 Dec 2026 10:00:00 +0100" \
  "Message-ID: <example-1@example.net>" \
  "MIME-Version: 1.0" \
  "Content-Type: text/plain; charset=ISO-8859-2" \
  "Content-Transfer-Encoding: quoted-printable" \
  "" \
  "Dobr=FD den, pos=EDl=E1m pozdrav." \
  >"$queue/e0000001.d"
printf 'XFILE\r\nP %s %s\r\n' "$user" example >"$queue/e0000001.x"
echo "example: queued one message for $user in $queue"

echo "example: rivezode process --system-folder $po --user $user"
set +e
"$rivezode" process --system-folder "$po" --user "$user"
status=$?
set -e
echo "example: exit status $status"

echo "example: files in the post office now:"
(cd "$po" && find . -type f | sort | sed 's/^\.\//  /')
exit "$status"
