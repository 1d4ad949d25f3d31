#!/usr/bin/env bash
# The main job on the example post office: Internet mail from a POP3 server
# into the post office's mailboxes.
#
#   1. installs the missing Debian packages (scripts/install-deps.sh, as root
#      or with sudo) and builds rivezode (scripts/build.sh);
#   2. creates the example post office in the build folder
#      (scripts/make-example-po.sh);
#   3. starts a private Dovecot POP3 server on a free 127.0.0.1 port with the
#      account "jan.novak" (APOP allowed) holding three sample messages: a
#      plain letter, a Czech one (ISO-8859-2, quoted-printable) and one with a
#      small base64 attachment; and the account "office" with two messages
#      for several people of the post office;
#   4. runs "rivezode list", "rivezode receive --apop" and "rivezode count"
#      (which then finds nothing new) for the local user JNOVAK: the messages
#      land in JNOVAK's mailbox;
#   5. receives the "office" account by address (local user PODLEADR): each
#      message lands in the mailbox of every recipient it names;
#   6. shows the mailboxes with "rivezode mailbox ls" and one message with
#      "rivezode mailbox show".
#
# Dovecot and its temporary folder are removed on every way out; the example
# post office stays in the build folder for a look.  The password is made up
# per run and kept in a file of mode 0600; it never appears on a command line.
#
#   RIVEZODE_BUILD         build folder (default: build/)
#   RIVEZODE_EXAMPLE_PO    where the example post office is made
#                          (default: the build folder's example-po/)
#   RIVEZODE_EXAMPLE_USER  the local user who receives the mail (JNOVAK)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${RIVEZODE_BUILD:-$top/build}
po=${RIVEZODE_EXAMPLE_PO:-$build/example-po}
user=${RIVEZODE_EXAMPLE_USER:-JNOVAK}
account=jan.novak

say() { echo "example: $*"; }
fail() { echo "example: FAILED: $*" >&2; exit 1; }
# A command that fails without a message of ours still says where it was.
trap 'echo "example: FAILED: \"$BASH_COMMAND\" (line $LINENO) exited with $?" >&2' ERR

# --- packages and build ---------------------------------------------------
needed=(build-essential cmake pkg-config libgtest-dev libgmock-dev libssl-dev zlib1g-dev
        libstorm-dev python3 dovecot-core dovecot-pop3d)
missing=()
for p in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "missing packages: ${missing[*]}"
  "$top/scripts/install-deps.sh" || fail "scripts/install-deps.sh could not install the packages"
fi

mkdir -p "$build"
buildlog=$build/example-build.log
say "building in $build (scripts/build.sh, output in $buildlog)"
RIVEZODE_BUILD=$build "$top/scripts/build.sh" >"$buildlog" 2>&1 ||
  { tail -n 30 "$buildlog" >&2; fail "the build failed (the whole output is in $buildlog)"; }
rivezode=$build/rivezode
[ -x "$rivezode" ] || fail "the build made no $rivezode"

# --- the example post office ------------------------------------------------
say "creating the example post office in $po"
RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$po" "$user" >/dev/null ||
  fail "scripts/make-example-po.sh could not create the post office"
# The user's incoming queue is the post office folder + the user's name.
pofolder=$(sed -n 's/^post office folder: //p' <<<"$("$rivezode" po show "$po")")
[ -n "$pofolder" ] || fail "cannot tell the post office folder from 'rivezode po show'"
queue=$pofolder$user

# --- a private Dovecot POP3 server ----------------------------------------
# Everything of the server lives in one temporary folder below /tmp (socket
# paths under base_dir must stay short), removed again on every way out.
tmp=$(mktemp -d /tmp/rzex.XXXXXX)
chmod 755 "$tmp"   # the mail user must reach its mailbox below it
dovecot_pid=
cleanup() {
  if [ -n "$dovecot_pid" ]; then
    # Dovecot runs in a session of its own (setsid): its group is its pid.
    kill -TERM -- "-$dovecot_pid" 2>/dev/null || true
    for _ in $(seq 20); do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$dovecot_pid" 2>/dev/null || true
    wait "$dovecot_pid" 2>/dev/null || true
  fi
  rm -rf -- "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Dovecot refuses to handle mail as root: as root the mailbox belongs to the
# system user "mail", otherwise to the calling user.  Dovecot's own processes
# (which read the account file) run as "dovecot" as root, else as the caller.
if [ "$(id -u)" -eq 0 ]; then
  mail_user=mail internal_user=dovecot
else
  mail_user=$(id -un) internal_user=$(id -un)
fi
mail_uid=$(id -u "$mail_user") || fail "no system user $mail_user"
mail_gid=$(id -g "$mail_user")
id -u "$internal_user" >/dev/null 2>&1 || fail "no system user $internal_user (package dovecot-core)"

# A new password each run, in a file only its owner can read.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
( umask 077; printf '%s\n' "$password" >"$tmp/password" )
# Dovecot's account file holds the password in the clear (APOP needs it).
# Both accounts share the run's password.
office=office
( umask 077
  for a in "$account" "$office"; do
    printf '%s:{PLAIN}%s:%s:%s::%s::\n' "$a" "$password" "$mail_uid" "$mail_gid" "$tmp/m/$a"
  done >"$tmp/passwd" )
chown "$internal_user" "$tmp/passwd"

# The sample messages, written into the accounts' Maildirs.
box=$tmp/m/$account
mkdir -p "$box/cur" "$box/new" "$box/tmp"
deliver() {  # deliver N: stdin becomes the Nth message of the mailbox $box
  local name=$((1766390000 + $1)).M$1P$$.example
  ( umask 077; cat >"$box/tmp/$name" )
  mv "$box/tmp/$name" "$box/new/$name"
}
deliver 1 <<'MAIL'
Return-Path: <petr.kral@example.net>
From: Petr Kral <petr.kral@example.net>
To: Jan Novak <jan.novak@example.org>
Subject: Meeting on Monday
Date: Tue, 22 Dec 2026 09:15:00 +0100
Message-ID: <example-1@example.net>
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

Hello Jan,

the meeting is on Monday at ten in the small room.

Petr
MAIL
deliver 2 <<'MAIL'
Return-Path: <eva.mala@example.net>
From: =?ISO-8859-2?Q?Eva_Mal=E1?= <eva.mala@example.net>
To: Jan Novak <jan.novak@example.org>
Subject: =?ISO-8859-2?Q?Pozdrav_z_V=ECtrn=ED?=
Date: Tue, 22 Dec 2026 10:00:00 +0100
Message-ID: <example-2@example.net>
MIME-Version: 1.0
Content-Type: text/plain; charset=ISO-8859-2
Content-Transfer-Encoding: quoted-printable

Dobr=FD den,

pos=EDl=E1m pozdrav z V=ECtrn=ED. P=F8=ED=B9t=ED t=FDden se u=BE uvid=EDme.

Eva Mal=E1
MAIL
attachment=$(printf 'item;count\r\npaper;12\r\ntoner;2\r\n' | base64)
deliver 3 <<MAIL
Return-Path: <office@example.net>
From: Office <office@example.net>
To: jan.novak@example.org
Subject: The order list
Date: Tue, 22 Dec 2026 11:30:00 +0100
Message-ID: <example-3@example.net>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="example-boundary"

--example-boundary
Content-Type: text/plain; charset=us-ascii

The order list is attached.

--example-boundary
Content-Type: text/csv; name="order.csv"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="order.csv"

$attachment
--example-boundary--
MAIL
# The office account: mail for several people, delivered by its addresses.
box=$tmp/m/$office
mkdir -p "$box/cur" "$box/new" "$box/tmp"
deliver 4 <<'MAIL'
Return-Path: <supplier@example.net>
From: Supplier <supplier@example.net>
To: "Kral, Petr" <petr.kral@example.org>
Cc: info@example.org
Subject: Delivery dates
Date: Tue, 22 Dec 2026 12:00:00 +0100
Message-ID: <example-4@example.net>

The paper arrives on Thursday, the toner next week.
MAIL
deliver 5 <<'MAIL'
Return-Path: <eva.mala@example.net>
From: Eva Mala <eva.mala@example.net>
To: jan.novak@example.org, petr.kral@example.org
Subject: Christmas party
Date: Tue, 22 Dec 2026 13:00:00 +0100
Message-ID: <example-5@example.net>

The party starts at six.
MAIL
chown -R "$mail_uid:$mail_gid" "$tmp/m"

# write_config PORT: Dovecot's whole configuration (no system files used).
write_config() {
  cat >"$tmp/dovecot.conf" <<CONF
protocols = pop3
listen = 127.0.0.1
base_dir = $tmp/b
state_dir = $tmp/s
log_path = $tmp/dovecot.log
info_log_path = $tmp/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain apop
first_valid_uid = $mail_uid
first_valid_gid = $mail_gid
mail_location = maildir:$tmp/m/%u
pop3_uidl_format = %08Xu%08Xv
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $tmp/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u $tmp/passwd
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $1
  }
  inet_listener pop3s {
    port = 0
  }
}
CONF
  if [ "$(id -u)" -ne 0 ]; then
    # Without root: no chroot, and Dovecot's own processes and sockets
    # belong to the caller and the caller's group.
    cat >>"$tmp/dovecot.conf" <<CONF
default_internal_user = $internal_user
default_internal_group = $(id -gn)
default_login_user = $internal_user
service anvil {
  chroot =
}
service pop3-login {
  chroot =
}
CONF
  fi
}

# wait_ready PORT: waits (20 s at most) for Dovecot's POP3 greeting.
wait_ready() {
  /usr/bin/python3 - "$1" "$dovecot_pid" <<'PY'
import os, socket, sys, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
end = time.time() + 20
while time.time() < end:
    try:
        os.kill(pid, 0)
    except OSError:
        sys.exit(1)  # Dovecot has ended
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            if s.recv(512).startswith(b"+OK"):
                s.sendall(b"QUIT\r\n")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
}

# A free port is found by binding port 0; should another program take it
# before Dovecot does, the start is tried again on a new one.
port=
for attempt in 1 2 3 4 5; do
  try_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  write_config "$try_port"
  : >"$tmp/dovecot.log"
  setsid /usr/sbin/dovecot -F -c "$tmp/dovecot.conf" </dev/null >>"$tmp/dovecot.log" 2>&1 &
  dovecot_pid=$!
  if wait_ready "$try_port"; then port=$try_port; break; fi
  kill -TERM -- "-$dovecot_pid" 2>/dev/null || true
  wait "$dovecot_pid" 2>/dev/null || true
  dovecot_pid=
  grep -q 'in use' "$tmp/dovecot.log" || break
done
if [ -z "$port" ]; then
  cat "$tmp/dovecot.log" >&2 || true
  fail "Dovecot did not start (its log is above)"
fi
say "Dovecot $(/usr/sbin/dovecot --version | cut -d' ' -f1) serves POP3 account $account on 127.0.0.1:$port"

# --- the main job ---------------------------------------------------------
pop3=(--system-folder "$po" --user "$user" --server "127.0.0.1:$port" --pop3-user "$account"
      --apop --password-file "$tmp/password")
# run COMMAND: runs "rivezode COMMAND" for the account, shows it and its exit status.
run() {
  local status=0
  echo
  say "rivezode $1 --system-folder $po --user $user --server 127.0.0.1:$port --pop3-user $account --apop --password-file PASSWORD-FILE"
  "$rivezode" "$1" "${pop3[@]}" || status=$?
  say "exit status $status"
  if [ "$status" -ne 0 ]; then
    echo "example: Dovecot's log:" >&2
    sed 's/^/  /' "$tmp/dovecot.log" >&2 || true
    fail "rivezode $1 failed with exit status $status"
  fi
}
run list      # the three messages, all new
run receive   # fetches them into the incoming queue
run count     # nothing new on the server now

# --- mail for several people, by address ----------------------------------
echo
say "rivezode receive --system-folder $po --user PODLEADR --server 127.0.0.1:$port --pop3-user $office --password-file PASSWORD-FILE"
status=0
"$rivezode" receive --system-folder "$po" --user PODLEADR --server "127.0.0.1:$port" \
  --pop3-user "$office" --password-file "$tmp/password" || status=$?
say "exit status $status"
[ "$status" -eq 0 ] || fail "rivezode receive by address failed with exit status $status"

# --- what arrived -----------------------------------------------------------
# Each message is now a post-office message in the mailbox of each of its
# recipients: header record, letter, attachments and addresses, in the
# post office's cipher.
for box in JNOVAK PKRAL; do
  echo
  say "rivezode mailbox ls --system-folder $po --user $box"
  "$rivezode" mailbox ls --system-folder "$po" --user "$box" | sed 's/^/  /'
done
echo
say "rivezode mailbox ls --system-folder $po --user SINFO"
"$rivezode" mailbox ls --system-folder "$po" --user SINFO | sed 's/^/  /'
# The message with the attachment (else the newest) of JNOVAK's mailbox,
# shown whole.
first=$("$rivezode" mailbox ls --system-folder "$po" --user "$user" --json |
  /usr/bin/python3 -c 'import json,sys
m=json.load(sys.stdin)["messages"]
a=[x for x in m if x.get("attachments")]
print((a or m)[0]["name"] if m else "")')
[ -n "$first" ] || fail "no message arrived in the mailbox of $user"
echo
say "rivezode mailbox show $first --system-folder $po --user $user"
"$rivezode" mailbox show "$first" --system-folder "$po" --user "$user" | sed 's/^/  /'
# The queues are empty again; the box files (.pmx) record what was fetched
# from each account, so that nothing is fetched twice.
for f in "$queue"/*.[pP][mM][xX]; do
  [ -e "$f" ] || fail "rivezode receive left no box file in $queue"
  echo
  say "the box file $(basename "$f"):"
  tr -d '\r' <"$f" | sed 's/^/  /'
done
echo
say "done; the example post office stays in $po"
