#!/usr/bin/env bash
# POP3 fetch of N messages from a private Dovecot server on 127.0.0.1:
# "rivezode fetch" (and "rivezode receive") against Debian's mpop and
# fetchmail, each run on the same mailbox, best of R rounds, ending with one
# table of wall times and the speed ratio rivezode/peer.
#
#   bench/pop3_fetch.sh [N [R]]          defaults: 200 messages, 3 rounds
#
# "rivezode fetch" lists the server's messages (one session, with the
# heads), then retrieves them all (a second session); "rivezode receive"
# retrieves the new ones in one session.  Both store the raw messages in the
# incoming queue of an example post office and then walk the queue, which
# converts and delivers what it can (the table says how many were
# delivered); the peers only write the raw messages (mpop an mbox file,
# fetchmail a BSMTP file).  Every round starts from a new post office or an
# empty output file, so every message is new each time; the server keeps
# its messages (no deletion).  A tool that fetches fewer than N messages
# stops the script.  Missing
# packages (dovecot-pop3d, mpop, fetchmail, the build tools) are installed
# with apt-get as root or with sudo; a peer that cannot be had is skipped.
# Dovecot is started here and stopped on every way out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}
count=${1:-200}
rounds=${2:-3}
case "$count$rounds" in *[!0-9]*|'') echo "usage: $0 [N [R]]" >&2; exit 64;; esac
[ "$count" -ge 1 ] && [ "$rounds" -ge 1 ] || { echo "usage: $0 [N [R]]" >&2; exit 64; }

# --- packages -----------------------------------------------------------
if [ "$(id -u)" -eq 0 ]; then as_root=()
elif command -v sudo >/dev/null 2>&1; then as_root=(sudo)
else as_root=(false)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
updated=no
install_packages() {  # install_packages PACKAGE...: 0 when all are there afterwards
  local missing=() p
  for p in "$@"; do installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "pop3_fetch: installing ${missing[*]}"
  if [ "$updated" = no ]; then "${as_root[@]}" apt-get update -q >/dev/null || true; updated=yes; fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null || return 1
}
install_packages build-essential cmake python3 dovecot-core dovecot-pop3d ||
  { echo "pop3_fetch: cannot install the build tools or Dovecot" >&2; exit 1; }
have_mpop=yes; install_packages mpop || have_mpop=no
have_fetchmail=yes; install_packages fetchmail || have_fetchmail=no

# --- the rivezode command ------------------------------------------------
cmake -S "$top" -B "$build" -DRIVEZODE_BENCH=ON -DRIVEZODE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target rivezode_cli rz_measure >/dev/null
rivezode=$build/rivezode

# --- Dovecot ------------------------------------------------------------
# Socket paths under base_dir must stay short: always below /tmp.
root=$(mktemp -d /tmp/rzpf.XXXXXX)
chmod 755 "$root"
dovecot_pid=
cleanup() {
  if [ -n "$dovecot_pid" ]; then
    # The master runs in a session of its own (setsid): its group is its pid.
    kill -TERM -- "-$dovecot_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$dovecot_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$dovecot_pid" 2>/dev/null || true
  fi
  rm -rf -- "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Dovecot refuses mail as root: the mailbox belongs to "mail" when run as root.
if [ "$(id -u)" -eq 0 ]; then mail_user=mail; else mail_user=$(id -un); fi
mail_uid=$(id -u "$mail_user"); mail_gid=$(id -g "$mail_user")
maildir=$root/m/bench
mkdir -p "$maildir/cur" "$maildir/new" "$maildir/tmp"
chown -R "$mail_uid:$mail_gid" "$root/m"
password=bench-secret-2026
printf '%s\n' "$password" >"$root/password"
chmod 600 "$root/password"
printf 'bench:{PLAIN}%s:%s:%s::%s::\n' "$password" "$mail_uid" "$mail_gid" "$maildir" >"$root/passwd"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
{
  echo "protocols = pop3"
  echo "listen = 127.0.0.1"
  echo "base_dir = $root/b"
  echo "state_dir = $root/s"
  echo "log_path = $root/dovecot.log"
  echo "info_log_path = $root/dovecot.log"
  echo "ssl = no"
  echo "disable_plaintext_auth = no"
  echo "auth_mechanisms = plain apop"
  echo "first_valid_uid = $mail_uid"
  echo "first_valid_gid = $mail_gid"
  echo "mail_location = maildir:$root/m/%u"
  echo "pop3_uidl_format = %08Xu%08Xv"
  echo "passdb {"
  echo "  driver = passwd-file"
  echo "  args = scheme=PLAIN username_format=%u $root/passwd"
  echo "}"
  echo "userdb {"
  echo "  driver = passwd-file"
  echo "  args = username_format=%u $root/passwd"
  echo "}"
  echo "service pop3-login {"
  echo "  inet_listener pop3 {"
  echo "    address = 127.0.0.1"
  echo "    port = $port"
  echo "  }"
  echo "  inet_listener pop3s {"
  echo "    port = 0"
  echo "  }"
  echo "}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "default_internal_user = $mail_user"
    echo "default_login_user = $mail_user"
    echo "service anvil {"
    echo "  chroot ="
    echo "}"
    echo "service pop3-login {"
    echo "  chroot ="
    echo "}"
  fi
} >"$root/dovecot.conf"

# --- the messages ---------------------------------------------------------
# Mail of an office: plain letters, Czech quoted-printable ones and some
# with a base64 attachment; 1 KB to about 60 KB, fixed seed.
/usr/bin/python3 - "$maildir" "$count" <<'PY'
import base64, os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(2026)
words = ("the post office message delivered mailbox archive of and to a in is that for it with "
         "as was on invoice report meeting please find enclosed yesterday Brno Praha").split()
def text(n):
    out, line = [], []
    while sum(len(l) + 1 for l in out) < n:
        line.append(rnd.choice(words))
        if len(" ".join(line)) > 66:
            out.append(" ".join(line)); line = []
    return "\n".join(out) + "\n"
for i in range(1, count + 1):
    kind = i % 4
    head = ("Return-Path: <sender%d@example.net>\nFrom: Sender %d <sender%d@example.net>\n"
            "To: jan.novak@example.org\nSubject: Message %d of the benchmark\n"
            "Date: Tue, 22 Dec 2026 09:%02d:%02d +0100\nMessage-ID: <bench.%d@example.net>\n"
            "MIME-Version: 1.0\n" % (i, i, i, i, i // 60 % 60, i % 60, i))
    body_size = rnd.randint(800, 12000)
    if kind == 3:
        blob = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(5000, 40000)))
        b64 = base64.encodebytes(blob).decode()
        msg = (head + 'Content-Type: multipart/mixed; boundary="b%d"\n\n--b%d\n'
               "Content-Type: text/plain; charset=us-ascii\n\n%s--b%d\n"
               'Content-Type: application/octet-stream; name="data%d.bin"\n'
               "Content-Transfer-Encoding: base64\n"
               'Content-Disposition: attachment; filename="data%d.bin"\n\n%s--b%d--\n'
               % (i, i, text(body_size), i, i, i, b64, i))
    elif kind == 2:
        body = text(body_size).replace(" post ", " po=B9ta ").replace(" message ", " zpr=E1va ")
        msg = (head + "Content-Type: text/plain; charset=ISO-8859-2\n"
               "Content-Transfer-Encoding: quoted-printable\n\n" + body)
    else:
        msg = head + "Content-Type: text/plain; charset=us-ascii\n\n" + text(body_size)
    name = "%d.M%dP1.bench" % (1000000000 + i, i)
    with open(os.path.join(folder, "tmp", name), "w") as f:
        f.write(msg)
    os.rename(os.path.join(folder, "tmp", name), os.path.join(folder, "new", name))
PY
chown -R "$mail_uid:$mail_gid" "$maildir"
total_bytes=$(cat "$maildir"/new/* | wc -c)

setsid /usr/sbin/dovecot -F -c "$root/dovecot.conf" </dev/null >/dev/null 2>&1 &
dovecot_pid=$!
# Ready when the greeting comes (20 s at most).
ready=no
if /usr/bin/python3 - "$port" <<'PY'
import socket, sys, time
end = time.time() + 20
while time.time() < end:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
            if s.recv(512).startswith(b"+OK"):
                s.sendall(b"QUIT\r\n")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
then ready=yes; fi
if [ "$ready" != yes ]; then
  echo "pop3_fetch: Dovecot did not start" >&2
  cat "$root/dovecot.log" >&2 || true
  exit 1
fi

# --- the runs -------------------------------------------------------------
fail() { echo "pop3_fetch: $*" >&2; exit 1; }
# measure OUTPUT COMMAND...: runs COMMAND with its output into OUTPUT and
# sets status, seconds (wall time) and peak_kb (peak resident memory of the
# command and the children it waited for).
measure() {
  local result
  result=$("$build/bench/rz_measure" "$@") || fail "cannot run $2"
  read -r status seconds peak_kb <<<"$result"
}
declare -A best peak outcome
status=0 seconds=0 peak_kb=0
record() {  # record TOOL: keeps the best time and the highest peak memory
  local old=${best[$1]:-}
  if [ -z "$old" ] || awk -v a="$seconds" -v b="$old" 'BEGIN { exit !(a < b) }'; then best[$1]=$seconds; fi
  if [ "${peak[$1]:-0}" -lt "$peak_kb" ]; then peak[$1]=$peak_kb; fi
}
run_rivezode() {  # run_rivezode fetch|receive
  local po=$root/po
  RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$po" JNOVAK >/dev/null
  local args=(--system-folder "$po" --user JNOVAK --server "127.0.0.1:$port" --pop3-user bench
              --password-file "$root/password" --quiet)
  [ "$1" = fetch ] && args+=(--retrieve all)
  measure "$root/rivezode.out" "$rivezode" "$1" "${args[@]}"
  [ "$status" -eq 0 ] || { cat "$root/rivezode.out" >&2; fail "rivezode $1 failed ($status)"; }
  # What the queue walk did: delivered copies (.zas header records) and
  # pairs still waiting in the queue.
  local delivered queued still_new
  delivered=$(find "$po" -type f -iname '*.zas' | wc -l)
  queued=$(find "$po" -type f -iname '*.x' | wc -l)
  # Every message must have been fetched: by the box file none is new now.
  "$rivezode" count --system-folder "$po" --user JNOVAK --server "127.0.0.1:$port" \
    --pop3-user bench --password-file "$root/password" --quiet >"$root/count.out" 2>&1 ||
    { cat "$root/count.out" >&2; fail "rivezode count failed after $1"; }
  still_new=$(sed -n 's/^new: \([0-9][0-9]*\) message.*/\1/p' "$root/count.out")
  [ "$still_new" = 0 ] ||
    { cat "$root/count.out" >&2; fail "rivezode $1 left ${still_new:-some} of $count messages not fetched"; }
  # ... and each is in the queue or delivered.
  [ $((delivered + queued)) -ge "$count" ] ||
    fail "rivezode $1: only $delivered delivered and $queued queued of $count messages"
  rm -rf -- "$po"
  outcome[rivezode $1]="$delivered delivered, $queued left in the queue"
  record "rivezode $1"
}

run_mpop() {
  local out=$root/mpop.mbox got
  rm -f "$out" "$root/mpop.uidls"
  : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 --port="$port" --user=bench \
    --auth=user --tls=off --passwordeval="cat $root/password" --deliver="mbox,$out" --keep=on \
    --only-new=off --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop failed ($status)"; }
  got=$(grep -c '^From ' "$out" || true)
  [ "$got" -eq "$count" ] || fail "mpop fetched $got of $count messages"
  record mpop
}

run_fetchmail() {
  local out=$root/fetchmail.bsmtp rc=$root/fetchmailrc got
  rm -f "$out" "$root/fetchmail.ids"
  {
    echo "set no syslog"
    echo "poll 127.0.0.1 with proto POP3 port $port no dns"
    echo "  user \"bench\" there with password \"$password\" is \"$(id -un)\" here"
    echo "  options fetchall keep sslproto '' bsmtp \"$out\""
  } >"$rc"
  chmod 600 "$rc"
  measure "$root/fetchmail.out" env FETCHMAILHOME="$root" fetchmail --fetchmailrc "$rc" \
    --idfile "$root/fetchmail.ids" --nodetach --silent
  # Exit status 1 means "no mail", anything above 1 a failure.
  [ "$status" -le 1 ] || { cat "$root/fetchmail.out" >&2; fail "fetchmail failed ($status)"; }
  got=$(grep -c '^MAIL FROM:' "$out" || true)
  [ "$got" -eq "$count" ] || fail "fetchmail fetched $got of $count messages"
  record fetchmail
}

tools=("rivezode fetch" "rivezode receive")
[ "$have_mpop" = yes ] && tools+=(mpop)
[ "$have_fetchmail" = yes ] && tools+=(fetchmail)
for ((r = 1; r <= rounds; ++r)); do
  for tool in "${tools[@]}"; do
    case "$tool" in
      "rivezode fetch") run_rivezode fetch ;;
      "rivezode receive") run_rivezode receive ;;
      mpop) run_mpop ;;
      fetchmail) run_fetchmail ;;
    esac
  done
done

# --- the table ------------------------------------------------------------
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr)"
echo "mailbox: $count messages, $total_bytes bytes, Dovecot $(/usr/sbin/dovecot --version | cut -d' ' -f1); best of $rounds rounds"
echo
printf '%-18s %10s %10s %10s %12s\n' tool seconds msg/s MB/s "peak KiB"
printf '%s\n' "-------------------------------------------------------------------"
for tool in "${tools[@]}"; do
  awk -v t="$tool" -v s="${best[$tool]}" -v n="$count" -v b="$total_bytes" -v m="${peak[$tool]}" \
    'BEGIN { printf "%-18s %10.3f %10.1f %10.2f %12d\n", t, s, n / s, b / s / 1e6, m }'
done
echo
for ours in "rivezode fetch" "rivezode receive"; do
  for peer in mpop fetchmail; do
    [ -n "${best[$peer]:-}" ] || continue
    awk -v o="$ours" -v p="$peer" -v a="${best[$ours]}" -v b="${best[$peer]}" \
      'BEGIN { printf "speed %s / %s: %.2f\n", o, p, b / a }'
  done
done
echo "(above 1: rivezode faster; peak KiB: the largest resident size of the tool's processes)"
for ours in "rivezode fetch" "rivezode receive"; do
  echo "after $ours: ${outcome[$ours]}"
done
