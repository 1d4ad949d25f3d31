#!/usr/bin/env bash
# POP3 fetch from a private Dovecot server on 127.0.0.1: "rivezode fetch"
# and "rivezode receive" against Debian's mpop (into an mbox and into a
# Maildir), fetchmail, getmail6 and a plain RETR loop, each run on the same
# mailbox, best of R rounds, ending with one table per mailbox profile of
# wall times, CPU times, messages per second, peak memory and the speed
# ratio rivezode/peer.
#
#   bench/pop3_fetch.sh [PROFILE[=N]...] [--rounds R]
#   bench/pop3_fetch.sh N [R]              the old form: random=N, R rounds
#
# Profiles (default: 10k 1m, 3 rounds):
#   10k      1000 messages of exactly 10240 bytes each
#   1m       100 messages of exactly 1048576 bytes each
#   1k       20000 messages of exactly 1024 bytes each
#   random   200 office messages of 1 to about 60 KB (the mixed mailbox)
#   idle     nothing new: 20000 messages of 1024 bytes on the server, all
#            fetched before (untimed), then "rivezode count", "rivezode
#            receive" and mpop (its UIDL file filled by an untimed run) find
#            nothing to fetch; the figure that counts is the CPU time
#   10k-tls  the mailbox of 10k, fetched over TLS from the first byte
#   1m-tls   the mailbox of 1m, fetched over TLS from the first byte
# "=N" changes a profile's message count (e.g. 1m=20 for a quick run).
# For the TLS profiles Dovecot gets a second listener that speaks TLS from
# the first byte (ssl = required), with a server certificate for 127.0.0.1
# signed by a private authority made here with the openssl command (fixed
# validity dates, so the run does not depend on today's date); every tool
# trusts that authority: "rivezode ... --server tls://127.0.0.1:PORT" through
# a settings file named by RIVEZODE_CONF, mpop, fetchmail, getmail6 and the
# RETR loop through their own CA options.
# Sizes are as the server lists them (RFC 1939 octets: CR LF line ends,
# before dot-stuffing); MB/s uses the server's total of those octets.
#
# "rivezode fetch" lists the server's messages (one session, with the
# heads), then retrieves them all (a second session); "rivezode receive"
# retrieves the new ones in one session.  Both store the raw messages in the
# incoming queue of an example post office and then walk the queue, which
# converts and delivers what it can (the table says how many were
# delivered, and one more receive per round, timed by its status texts,
# how long the POP3 session and the delivery each took); the peers only
# write the raw messages (mpop an mbox file or a
# Maildir, fetchmail a BSMTP file, getmail6 a Maildir, the RETR loop one
# file of all replies).  Every round starts from a
# new post office or an empty output, so every message is new each time;
# the server keeps its messages (no deletion).
#
# Every message carries a unique Message-ID and, as its last line, a unique
# end line; after each run the output of the tool must hold every message
# exactly once, each with its Message-ID followed by its own end line (so a
# lost, doubled or truncated message is found).  A tool that fails that
# check stops the script.  With both fixed-size profiles the script also
# compares rivezode's peak memory on the 1 MiB messages with that on the
# 10 KiB ones: it stays bounded when it grows by less than one message.
#
# Missing packages (dovecot-pop3d, mpop, fetchmail, getmail6, the build
# tools) are installed with apt-get as root or with sudo; a peer that cannot
# be had is skipped.  Dovecot is started here and stopped on every way out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}

# --- arguments ------------------------------------------------------------
usage() {
  echo "usage: $0 [10k[=N]] [1m[=N]] [1k[=N]] [random[=N]] [idle[=N]] [10k-tls[=N]] [1m-tls[=N]] [--rounds R]" >&2
  echo "       $0 N [R]    (random=N, R rounds)" >&2
  exit 64
}
is_count() { case "$1" in ''|*[!0-9]*) return 1;; esac; [ "$1" -ge 1 ]; }
profiles=() rounds=3
if [ $# -ge 1 ] && is_count "$1"; then
  # The old form: N mixed messages, R rounds.
  [ $# -le 2 ] || usage
  profiles=("random=$1")
  if [ $# -eq 2 ]; then is_count "$2" || usage; rounds=$2; fi
else
  while [ $# -gt 0 ]; do
    case "$1" in
      --rounds) [ $# -ge 2 ] && is_count "$2" || usage; rounds=$2; shift 2 ;;
      --rounds=*) is_count "${1#--rounds=}" || usage; rounds=${1#--rounds=}; shift ;;
      10k|1m|1k|random|idle|10k-tls|1m-tls) profiles+=("$1"); shift ;;
      10k=*|1m=*|1k=*|random=*|idle=*|10k-tls=*|1m-tls=*) is_count "${1#*=}" || usage; profiles+=("$1"); shift ;;
      *) usage ;;
    esac
  done
  [ ${#profiles[@]} -gt 0 ] || profiles=(10k 1m)
fi
# Each profile: its name, message count, message size (0: mixed sizes),
# the POP3 account that holds its mailbox and whether it is fetched over TLS.
declare -A p_count p_size p_user p_tls
names=() any_tls=no
for spec in "${profiles[@]}"; do
  name=${spec%%=*}
  case "$name" in
    10k) n=1000 size=10240 ;;
    1m) n=100 size=1048576 ;;
    1k) n=20000 size=1024 ;;
    random) n=200 size=0 ;;
    idle) n=20000 size=1024 ;;
    10k-tls) n=1000 size=10240 ;;
    1m-tls) n=100 size=1048576 ;;
  esac
  [ "$spec" = "$name" ] || n=${spec#*=}
  [ -z "${p_count[$name]:-}" ] || { echo "pop3_fetch: profile $name given twice" >&2; exit 64; }
  names+=("$name")
  p_count[$name]=$n p_size[$name]=$size p_user[$name]=bench$name p_tls[$name]=no
  case "$name" in *-tls) p_tls[$name]=yes any_tls=yes ;; esac
done

# --- packages -----------------------------------------------------------
bench_name=pop3_fetch
# shellcheck source=lib_packages.sh
. "$here/lib_packages.sh"
install_packages build-essential cmake python3 dovecot-core dovecot-pop3d ||
  { echo "pop3_fetch: cannot install the build tools or Dovecot" >&2; exit 1; }
have_mpop=yes; install_packages mpop || have_mpop=no
have_fetchmail=yes; install_packages fetchmail || have_fetchmail=no
have_getmail=yes; install_packages getmail6 || have_getmail=no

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

# Dovecot refuses mail as root: the mailboxes belong to "mail" when run as
# root (getmail6 also refuses to deliver as root and writes as "mail" then).
if [ "$(id -u)" -eq 0 ]; then mail_user=mail; else mail_user=$(id -un); fi
mail_uid=$(id -u "$mail_user"); mail_gid=$(id -g "$mail_user")
# make_certificates FOLDER: a private certificate authority and a server
# certificate for 127.0.0.1 (IP and DNS names, as clients check either),
# both made by "openssl ca" with fixed dates (2000 to 2099), so they are
# valid whatever day the script runs.  Sets tls_ca, tls_cert and tls_key.
make_certificates() {
  local dir=$1
  mkdir -p "$dir"
  : >"$dir/index.txt"
  cat >"$dir/ca.cnf" <<CNF
[ca]
default_ca = bench_ca
[bench_ca]
dir = $dir
database = $dir/index.txt
new_certs_dir = $dir
serial = $dir/serial
default_md = sha256
policy = bench_policy
copy_extensions = copy
unique_subject = no
[bench_policy]
commonName = supplied
[ca_ext]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = CA:false
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
  echo 1000 >"$dir/serial"
  {
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$dir/ca.key" -out "$dir/ca.csr" -subj '/CN=rivezode bench authority' &&
    openssl ca -batch -config "$dir/ca.cnf" -selfsign -keyfile "$dir/ca.key" -in "$dir/ca.csr" \
      -out "$dir/ca.crt" -extensions ca_ext -notext \
      -startdate 20000101000000Z -enddate 20991231235959Z &&
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$dir/server.key" -out "$dir/server.csr" -subj '/CN=127.0.0.1' \
      -addext 'subjectAltName=IP:127.0.0.1,DNS:127.0.0.1' &&
    openssl ca -batch -config "$dir/ca.cnf" -cert "$dir/ca.crt" -keyfile "$dir/ca.key" \
      -in "$dir/server.csr" -out "$dir/server.crt" -extensions server_ext -notext \
      -startdate 20000101000000Z -enddate 20991231235959Z &&
    openssl verify -CAfile "$dir/ca.crt" "$dir/server.crt"
  } >"$dir/openssl.log" 2>&1 ||
    { cat "$dir/openssl.log" >&2; echo "pop3_fetch: cannot make the certificates" >&2; exit 1; }
  chmod 644 "$dir/ca.crt" "$dir/server.crt"
  chmod 600 "$dir/server.key" "$dir/ca.key"
  tls_ca=$dir/ca.crt tls_cert=$dir/server.crt tls_key=$dir/server.key
}
password=bench-secret-2026
printf '%s\n' "$password" >"$root/password"
chmod 600 "$root/password"
: >"$root/passwd"
for name in "${names[@]}"; do
  box=$root/m/${p_user[$name]}
  mkdir -p "$box/cur" "$box/new" "$box/tmp"
  printf '%s:{PLAIN}%s:%s:%s::%s::\n' "${p_user[$name]}" "$password" "$mail_uid" "$mail_gid" \
    "$box" >>"$root/passwd"
done
chown -R "$mail_uid:$mail_gid" "$root/m"

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
tls_port=0
if [ "$any_tls" = yes ]; then
  command -v openssl >/dev/null 2>&1 || install_packages openssl ||
    { echo "pop3_fetch: the TLS profiles need the openssl command" >&2; exit 1; }
  tls_port=$port
  while [ "$tls_port" = "$port" ]; do
    tls_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  done
  make_certificates "$root/tls"
  # rivezode finds the authority in its settings file, one section per
  # server name as passed; the file must be readable by its owner only.
  tls_server=tls://127.0.0.1:$tls_port
  printf '[%s]\nca_file = %s\n' "$tls_server" "$tls_ca" >"$root/rivezode.conf"
  chmod 600 "$root/rivezode.conf"
fi
{
  echo "protocols = pop3"
  echo "listen = 127.0.0.1"
  echo "base_dir = $root/b"
  echo "state_dir = $root/s"
  echo "log_path = $root/dovecot.log"
  echo "info_log_path = $root/dovecot.log"
  if [ "$any_tls" = yes ]; then
    # Every login must be secured; Dovecot counts a connection from the
    # machine itself as secured, so the plain listener still serves the
    # other profiles.  The session log names each client's cipher.
    echo "ssl = required"
    echo "ssl_cert = <$tls_cert"
    echo "ssl_key = <$tls_key"
    echo "login_log_format_elements = user=<%u> method=%m rip=%r lip=%l mpid=%e %c tls=<%k>"
  else
    echo "ssl = no"
  fi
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
  if [ "$any_tls" = yes ]; then
    echo "    address = 127.0.0.1"
    echo "    port = $tls_port"
    echo "    ssl = yes"
  else
    echo "    port = 0"
  fi
  echo "  }"
  echo "}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "default_internal_user = $mail_user"
    echo "default_internal_group = $(id -gn)"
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
# gen.py MODE FOLDER COUNT writes COUNT messages into the Maildir FOLDER.
# Every message has the Message-ID <bench.I@example.net> and ends with the
# line "bench-end I" (after the closing boundary in a multipart message).
# MODE "random": mail of an office, plain letters, Czech quoted-printable
# ones and some with a base64 attachment; 1 KB to about 60 KB.  MODE SIZE:
# messages of exactly SIZE octets with CR LF line ends: for 10 KiB in turn
# a plain letter, a Czech quoted-printable one and one with a small base64
# attachment; for larger sizes a Czech quoted-printable report every fourth
# message and a letter with a base64 attachment otherwise.  Fixed seeds.
cat >"$root/gen.py" <<'PY'
import base64, os, random, sys
mode, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
words = ("the post office message delivered mailbox archive of and to a in is that for it with "
         "as was on invoice report meeting please find enclosed yesterday Brno Praha").split()

def store(i, msg):
    name = "%d.M%dP1.bench" % (1000000000 + i, i)
    with open(os.path.join(folder, "tmp", name), "w", newline="\n") as f:
        f.write(msg)
    os.rename(os.path.join(folder, "tmp", name), os.path.join(folder, "new", name))

def head(i):
    return ("Return-Path: <sender%d@example.net>\nFrom: Sender %d <sender%d@example.net>\n"
            "To: jan.novak@example.org\nSubject: Message %d of the benchmark\n"
            "Date: Tue, 22 Dec 2026 09:%02d:%02d +0100\nMessage-ID: <bench.%d@example.net>\n"
            "MIME-Version: 1.0\n" % (i, i, i, i, i // 60 % 60, i % 60, i))

if mode == "random":
    rnd = random.Random(2026)
    def text(n):
        out, line = [], []
        while sum(len(l) + 1 for l in out) < n:
            line.append(rnd.choice(words))
            if len(" ".join(line)) > 66:
                out.append(" ".join(line)); line = []
        return "\n".join(out) + "\n"
    for i in range(1, count + 1):
        kind = i % 4
        body_size = rnd.randint(800, 12000)
        if kind == 3:
            blob = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(5000, 40000)))
            b64 = base64.encodebytes(blob).decode()
            msg = (head(i) + 'Content-Type: multipart/mixed; boundary="b%d"\n\n--b%d\n'
                   "Content-Type: text/plain; charset=us-ascii\n\n%s--b%d\n"
                   'Content-Type: application/octet-stream; name="data%d.bin"\n'
                   "Content-Transfer-Encoding: base64\n"
                   'Content-Disposition: attachment; filename="data%d.bin"\n\n%s--b%d--\n'
                   % (i, i, text(body_size), i, i, i, b64, i))
        elif kind == 2:
            body = text(body_size).replace(" post ", " po=B9ta ").replace(" message ", " zpr=E1va ")
            msg = (head(i) + "Content-Type: text/plain; charset=ISO-8859-2\n"
                   "Content-Transfer-Encoding: quoted-printable\n\n" + body)
        else:
            msg = head(i) + "Content-Type: text/plain; charset=us-ascii\n\n" + text(body_size)
        store(i, msg + "bench-end %d\n" % i)
    sys.exit(0)

size = int(mode)
rnd = random.Random(2026 + size)
def wire(lines):  # octets with CR LF line ends
    return sum(len(l) + 2 for l in lines)
def word_line(width=66):
    line = []
    while len(" ".join(line)) <= width:
        line.append(rnd.choice(words))
    return " ".join(line)
def czech_line():  # quoted-printable, within 76 characters
    return word_line(48).replace("post", "po=B9ta").replace("message", "zpr=E1va")
def text(n):  # Czech quoted-printable lines of about n octets
    out, got = [], 0
    while got < n:
        out.append(czech_line()); got += len(out[-1]) + 2
    return out
def filler(room):  # plain lines of exactly room octets (room is 0 or at least 2)
    out = []
    while room > 0:
        line = word_line()
        if len(line) + 2 >= room:  # the last line, cut to fit
            line = line[:room - 2]
        elif room - (len(line) + 2) == 1:  # never leave a single octet
            line = line[:-1]
        if line.endswith(" "): line = line[:-1] + "x"
        out.append(line); room -= len(line) + 2
    assert room == 0
    return out
for i in range(1, count + 1):
    top_lines = head(i).splitlines()
    if size <= 65536:
        kind = ("plain", "czech", "attachment")[i % 3]
    else:
        kind = "czech" if i % 4 == 0 else "attachment"
    if kind == "plain":
        before = top_lines + ["Content-Type: text/plain; charset=us-ascii", ""]
        after = ["bench-end %d" % i]
    elif kind == "czech":
        before = (top_lines + ["Content-Type: text/plain; charset=ISO-8859-2",
                               "Content-Transfer-Encoding: quoted-printable", ""]
                  + text(size // 3))
        after = ["bench-end %d" % i]
    else:
        if size < 4096:  # the head alone is about 300 octets
            n = rnd.randint(size * 8 // 100, size * 16 // 100)
        elif size <= 65536:
            n = rnd.randint(size * 29 // 100, size * 48 // 100)
        else:
            n = rnd.randint(size * 67 // 100, size * 71 // 100)
        b64 = base64.encodebytes(rnd.randbytes(n)).decode().splitlines()
        before = top_lines + ['Content-Type: multipart/mixed; boundary="b%d"' % i, "",
                              "--b%d" % i, "Content-Type: text/plain; charset=us-ascii", ""]
        after = (["--b%d" % i, 'Content-Type: application/octet-stream; name="data%d.bin"' % i,
                  "Content-Transfer-Encoding: base64",
                  'Content-Disposition: attachment; filename="data%d.bin"' % i, ""]
                 + b64 + ["--b%d--" % i, "bench-end %d" % i])
    room = size - wire(before) - wire(after)
    assert room >= 2, (i, room)
    lines = before + filler(room) + after
    assert wire(lines) == size
    store(i, "\n".join(lines) + "\n")
PY
for name in "${names[@]}"; do
  box=$root/m/${p_user[$name]}
  mode=${p_size[$name]}; [ "$mode" -ne 0 ] || mode=random
  /usr/bin/python3 "$root/gen.py" "$mode" "$box" "${p_count[$name]}"
  chown -R "$mail_uid:$mail_gid" "$box"
done

# verify.py COUNT PATH [SUFFIX]: checks the messages a tool wrote into the
# file PATH (all in one: mbox, BSMTP) or into the files below the folder
# PATH (one a file; with SUFFIX only the files whose names end so, any
# case; files holding no message are left aside).  In every file the
# Message-IDs and end lines must come in pairs of the same number, each
# number 1 to COUNT once.  Prints "N complete"; with a fault it prints what
# is missing, doubled or broken and exits with 1.
# phases.py COMMAND...: runs a "rivezode receive" without --quiet and prints
# two times in seconds: when its status says the POP3 session is over and
# the queue walk begins ("Zpracovávám došlé zásilky..."), and when it ends.
cat >"$root/phases.py" <<'PY'
import subprocess, sys, time
start = time.monotonic()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
pending, walk = b"", None
while True:
    chunk = p.stdout.read1(65536)
    if not chunk:
        break
    if walk is None:
        pending = (pending + chunk)[-4096:]
        if "Zpracovávám došlé zásilky".encode() in pending:
            walk = time.monotonic() - start
p.wait()
end = time.monotonic() - start
if p.returncode != 0 or walk is None:
    sys.exit(1)
print("%.3f %.3f" % (walk, end))
PY

cat >"$root/verify.py" <<'PY'
import os, re, sys
count, path = int(sys.argv[1]), sys.argv[2]
suffix = sys.argv[3].lower() if len(sys.argv) > 3 else None
token = re.compile(rb"^(?:Message-ID: <bench\.(\d+)@example\.net>|bench-end (\d+))\r?$", re.M)
files = [path]
if os.path.isdir(path):
    files = [os.path.join(d, f) for d, _, fs in os.walk(path) for f in fs
             if suffix is None or f.lower().endswith(suffix)]
seen, faults = {}, []
for name in files:
    with open(name, "rb") as f:
        data = f.read()
    open_id = None
    for m in token.finditer(data):
        if m.group(1) is not None:
            if open_id is not None: faults.append("message %s has no end line" % open_id)
            open_id = int(m.group(1))
        else:
            end = int(m.group(2))
            if open_id != end:
                faults.append("end line %d without its Message-ID" % end)
            else:
                seen[end] = seen.get(end, 0) + 1
            open_id = None
    if open_id is not None: faults.append("message %s has no end line" % open_id)
missing = [i for i in range(1, count + 1) if i not in seen]
doubled = [i for i, n in seen.items() if n > 1]
foreign = [i for i in seen if not 1 <= i <= count]
if missing: faults.append("%d missing (%s)" % (len(missing), " ".join(map(str, missing[:10]))))
if doubled: faults.append("%d doubled (%s)" % (len(doubled), " ".join(map(str, doubled[:10]))))
if foreign: faults.append("unknown numbers %s" % " ".join(map(str, foreign[:10])))
print("%d complete" % sum(1 for i in seen if 1 <= i <= count))
if faults:
    print("; ".join(faults[:12]))
    sys.exit(1)
PY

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

# One untimed session per mailbox first: Dovecot builds its index and
# learns the sizes there, so no tool pays for that.  It also gives the
# server's message count and total octets, which must match the profile.
# A TLS profile's session goes over the TLS listener, checking the
# certificate against the private authority as every tool will.
declare -A p_octets
tls_session=
for name in "${names[@]}"; do
  list_port=$port list_ca=
  [ "${p_tls[$name]}" = no ] || list_port=$tls_port list_ca=$tls_ca
  stat=$(/usr/bin/python3 - "$list_port" "${p_user[$name]}" "$password" "$list_ca" <<'PY'
import poplib, ssl, sys
if sys.argv[4]:
    p = poplib.POP3_SSL("127.0.0.1", int(sys.argv[1]), timeout=120,
                        context=ssl.create_default_context(cafile=sys.argv[4]))
    tls = "%s %s" % (p.sock.version(), p.sock.cipher()[0])
else:
    p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=120)
    tls = "-"
p.user(sys.argv[2]); p.pass_(sys.argv[3])
sizes = [int(l.split()[1]) for l in p.list()[1]]
p.uidl()
p.quit()
print(len(sizes), sum(sizes), min(sizes), max(sizes), tls)
PY
  ) || { cat "$root/dovecot.log" >&2; echo "pop3_fetch: cannot list the mailbox of $name" >&2; exit 1; }
  read -r n octets smallest largest session_tls <<<"$stat"
  [ "${p_tls[$name]}" = no ] || tls_session=$session_tls
  [ "$n" -eq "${p_count[$name]}" ] ||
    { echo "pop3_fetch: the server lists $n of ${p_count[$name]} messages of $name" >&2; exit 1; }
  if [ "${p_size[$name]}" -ne 0 ] &&
     { [ "$smallest" -ne "${p_size[$name]}" ] || [ "$largest" -ne "${p_size[$name]}" ]; }; then
    echo "pop3_fetch: the server lists sizes $smallest to $largest, not ${p_size[$name]}" >&2; exit 1
  fi
  p_octets[$name]=$octets
done

# --- the runs -------------------------------------------------------------
fail() { echo "pop3_fetch: $*" >&2; exit 1; }
# shellcheck source=lib_outputs.sh
. "$here/lib_outputs.sh"
# measure OUTPUT COMMAND...: runs COMMAND with its output into OUTPUT and
# sets status, seconds (wall time), peak_kb (peak resident memory of the
# command and the children it waited for) and cpu_s (their CPU seconds,
# user and system).
measure() {
  local result
  result=$("$build/bench/rz_measure" --cpu "$@") || fail "cannot run $2"
  read -r status seconds peak_kb cpu_s <<<"$result"
}
# check TOOL COUNT PATH [SUFFIX]: every message must be in what TOOL wrote.
check() {
  local tool=$1; shift
  /usr/bin/python3 "$root/verify.py" "$@" >"$root/verify.out" ||
    fail "$tool ($profile): $(tr '\n' ' ' <"$root/verify.out")"
}
# Results by "PROFILE/TOOL": all times of the rounds, the best, the least
# CPU time, the highest peak memory, and for rivezode what its queue walk did.
declare -A times best cpu cpus peak outcome tls_of
status=0 seconds=0 peak_kb=0 cpu_s=0 srv_tls=no
profile='' user='' count=0
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {  # record TOOL: keeps the time, the best time and CPU time, the highest peak memory
  local key=$profile/$1 old=${best[$profile/$1]:-}
  times[$key]="${times[$key]:-} $seconds"
  cpus[$key]="${cpus[$key]:-} $cpu_s"
  if [ -z "$old" ] || smaller "$seconds" "$old"; then best[$key]=$seconds; fi
  if [ -z "${cpu[$key]:-}" ] || smaller "$cpu_s" "${cpu[$key]}"; then cpu[$key]=$cpu_s; fi
  if [ "${peak[$key]:-0}" -lt "$peak_kb" ]; then peak[$key]=$peak_kb; fi
  # Over TLS: the protocol and cipher of the tool's last login, as Dovecot logged it.
  if [ "$srv_tls" = yes ]; then
    tls_of[$key]=$(sed -n 's/.*pop3-login: .*Login: .* tls=<\([^>]*\)>.*/\1/p' "$root/dovecot.log" | tail -1)
  fi
}
# The post offices of a profile's runs are made before the profile starts
# (and so before its pause): a post office exists long before mail comes,
# and settings files only just written are read again by every message
# (a file changed within the last two seconds cannot be trusted to look
# changed by its times, so it is not kept between messages).
prepare_post_offices() {
  local r tool
  for ((r = 1; r <= rounds; ++r)); do
    for tool in fetch receive phases; do
      RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$root/po.$tool.$r" JNOVAK >/dev/null
    done
  done
}
run_rivezode() {  # run_rivezode fetch|receive
  local po=$root/po.$1.$r
  local args=(--system-folder "$po" --user JNOVAK --server "$rz_server" --pop3-user "$user"
              --password-file "$root/password" --quiet)
  [ "$1" = fetch ] && args+=(--retrieve all)
  measure "$root/rivezode.out" ${rz_env[@]+"${rz_env[@]}"} "$rivezode" "$1" "${args[@]}"
  [ "$status" -eq 0 ] || { cat "$root/rivezode.out" >&2; fail "rivezode $1 failed ($status)"; }
  # What the queue walk did: delivered copies (.zas header records) and
  # pairs still waiting in the queue (the D-file holds the raw message).
  local delivered queued still_new
  delivered=$(find "$po" -type f -iname '*.zas' | wc -l)
  queued=$(find "$po" -type f -iname '*.x' | wc -l)
  # Every message must have been fetched: by the box file none is new now.
  ${rz_env[@]+"${rz_env[@]}"} "$rivezode" count --system-folder "$po" --user JNOVAK --server "$rz_server" \
    --pop3-user "$user" --password-file "$root/password" --quiet >"$root/count.out" 2>&1 ||
    { cat "$root/count.out" >&2; fail "rivezode count failed after $1"; }
  still_new=$(sed -n 's/^new: \([0-9][0-9]*\) message.*/\1/p' "$root/count.out")
  [ "$still_new" = 0 ] ||
    { cat "$root/count.out" >&2; fail "rivezode $1 left ${still_new:-some} of $count messages not fetched"; }
  # ... and each is in the queue or delivered.  The queued ones are checked
  # message by message; while nothing is delivered that is all of them.
  if [ "$delivered" -eq 0 ]; then
    check "rivezode $1" "$count" "$po" .d
  else
    [ $((delivered + queued)) -ge "$count" ] ||
      fail "rivezode $1: only $delivered delivered and $queued queued of $count messages"
    /usr/bin/python3 "$root/verify.py" "$count" "$po" .d >"$root/verify.out" || true
    grep -q "^$queued complete" "$root/verify.out" ||
      fail "rivezode $1 ($profile): the queue does not hold $queued complete messages: $(tr '\n' ' ' <"$root/verify.out")"
  fi
  discard "$po"
  outcome[$profile/rivezode $1]="$delivered delivered, $queued left in the queue"
  record "rivezode $1"
  [ "$1" = receive ] && run_rivezode_phases
  return 0
}
# One more "rivezode receive" per round, not quiet, timed by its status
# texts: how long the POP3 session took (fetching into the incoming queue,
# with the box file) and how long the queue walk then took (converting and
# delivering into the post office), the part the peers have no counterpart
# for.  The best session and the walk of that run are reported.
declare -A session_best walk_of
run_rivezode_phases() {
  local po=$root/po.phases.$r result session total
  result=$(${rz_env[@]+"${rz_env[@]}"} /usr/bin/python3 "$root/phases.py" "$rivezode" receive \
    --system-folder "$po" --user JNOVAK --server "$rz_server" --pop3-user "$user" \
    --password-file "$root/password") || fail "rivezode receive (timed by its status texts) failed"
  read -r session total <<<"$result"
  if [ -z "${session_best[$profile]:-}" ] || smaller "$session" "${session_best[$profile]}"; then
    session_best[$profile]=$session
    walk_of[$profile]=$(awk -v a="$session" -v b="$total" 'BEGIN { printf "%.3f", b - a }')
  fi
  discard "$po"
}

run_mpop() {
  local out=$root/mpop.mbox
  rm -f "$out" "$root/mpop.uidls"
  : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 "${mpop_conn[@]}" --user="$user" \
    --auth=user --passwordeval="cat $root/password" --deliver="mbox,$out" --keep=on \
    --only-new=off --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop failed ($status)"; }
  check mpop "$count" "$out"
  rm -f "$out"
  record mpop
}

run_mpop_maildir() {
  local out=$root/mpop.maildir
  discard "$out"
  rm -f -- "$root/mpop.uidls"
  mkdir -p "$out/cur" "$out/new" "$out/tmp"
  : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 "${mpop_conn[@]}" --user="$user" \
    --auth=user --passwordeval="cat $root/password" --deliver="maildir,$out" --keep=on \
    --only-new=off --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop (Maildir) failed ($status)"; }
  check "mpop (Maildir)" "$count" "$out/new"
  discard "$out"
  record mpop-mdir
}

# The floor: one session that logs in, sends RETR for every message in turn
# and appends each reply's text to one file, nothing else.
cat >"$root/retr.py" <<'PY'
import socket, sys
port, user, password, count, out = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
s = socket.create_connection(("127.0.0.1", port))
recv = s.recv
if len(sys.argv) > 6:  # TLS from the first byte, the certificate checked against this authority
    import ssl
    s = ssl.create_default_context(cafile=sys.argv[6]).wrap_socket(s, server_hostname="127.0.0.1")
    def recv(n):
        # As a plain socket's recv: all that has arrived, up to n, not one
        # TLS record (16 KB) a call, which would make the loop below copy
        # and search a 1 MB reply many times over.
        parts = [s.recv(n)]
        got = len(parts[0])
        s.setblocking(False)
        try:
            while got < n:
                part = s.recv(n - got)
                if not part:
                    break
                parts.append(part); got += len(part)
        except ssl.SSLWantReadError:
            pass
        finally:
            s.setblocking(True)
        return b"".join(parts)
buf = b""
def reply():
    global buf
    while b"\r\n" not in buf:
        buf += recv(65536)
    line, buf = buf.split(b"\r\n", 1)
    if not line.startswith(b"+OK"):
        sys.exit("refused: %r" % line)
reply()
s.sendall(b"USER %s\r\n" % user.encode()); reply()
s.sendall(b"PASS %s\r\n" % password.encode()); reply()
with open(out, "wb") as f:
    for i in range(1, count + 1):
        s.sendall(b"RETR %d\r\n" % i)
        reply()
        while True:
            end = buf.find(b"\r\n.\r\n")
            if end >= 0 or buf == b".\r\n":
                break
            buf += recv(1 << 20)
        if end < 0:
            buf = b""
        else:
            f.write(buf[:end + 2]); buf = buf[end + 5:]
s.sendall(b"QUIT\r\n"); reply()
PY
run_raw_retr() {
  local out=$root/retr.out.txt
  rm -f "$out"
  measure "$root/retr.log" /usr/bin/python3 "$root/retr.py" "$srv_port" "$user" "$password" "$count" "$out" \
    ${retr_ca[@]+"${retr_ca[@]}"}
  [ "$status" -eq 0 ] || { cat "$root/retr.log" >&2; fail "the RETR loop failed ($status)"; }
  check "RETR loop" "$count" "$out"
  rm -f "$out"
  record raw-RETR
}

run_fetchmail() {
  local out=$root/fetchmail.bsmtp rc=$root/fetchmailrc
  rm -f "$out" "$root/fetchmail.ids"
  {
    echo "set no syslog"
    echo "poll 127.0.0.1 with proto POP3 port $srv_port no dns"
    echo "  user \"$user\" there with password \"$password\" is \"$(id -un)\" here"
    echo "  options fetchall keep $fetchmail_tls bsmtp \"$out\""
  } >"$rc"
  chmod 600 "$rc"
  # Its own lock file: as root fetchmail would otherwise share one with any
  # other fetchmail running on the machine and refuse to start.
  measure "$root/fetchmail.out" env FETCHMAILHOME="$root" fetchmail --fetchmailrc "$rc" \
    --idfile "$root/fetchmail.ids" --pidfile "$root/fetchmail.pid" --nodetach --silent
  # Exit status 1 means "no mail", anything above 1 a failure.
  [ "$status" -le 1 ] || { cat "$root/fetchmail.out" >&2; fail "fetchmail failed ($status)"; }
  check fetchmail "$count" "$out"
  rm -f "$out"
  record fetchmail
}

run_getmail() {
  # A private getmail folder (rc file, its record of seen messages) and a
  # new Maildir each run; read_all fetches every message, none is deleted.
  local dir=$root/getmail out=$root/getmail.maildir
  rm -rf -- "$dir"
  discard "$out"
  mkdir -p "$dir" "$out/cur" "$out/new" "$out/tmp"
  [ "$(id -u)" -ne 0 ] || chown -R "$mail_uid:$mail_gid" "$out"
  {
    echo "[retriever]"
    if [ "$srv_tls" = yes ]; then
      echo "type = SimplePOP3SSLRetriever"
      echo "ca_certs = $tls_ca"
    else
      echo "type = SimplePOP3Retriever"
    fi
    echo "server = 127.0.0.1"
    echo "port = $srv_port"
    echo "username = $user"
    echo "password_command = (\"/bin/cat\", \"$root/password\")"
    echo "[destination]"
    echo "type = Maildir"
    echo "path = $out/"
    [ "$(id -u)" -ne 0 ] || echo "user = $mail_user"
    echo "[options]"
    echo "verbose = 0"
    echo "read_all = true"
    echo "delete = false"
    echo "message_log_syslog = false"
  } >"$dir/getmailrc"
  chmod 600 "$dir/getmailrc"
  measure "$root/getmail.out" getmail --getmaildir="$dir" --rcfile="$dir/getmailrc" --quiet
  [ "$status" -eq 0 ] || { cat "$root/getmail.out" >&2; fail "getmail failed ($status)"; }
  check getmail6 "$count" "$out/new"
  discard "$out"
  record getmail6
}

# The idle profile: one untimed "rivezode receive" fills a post office's box
# file with every message of the server (and delivers them); each round then
# starts from a copy of that post office.  mpop's UIDL file is filled the
# same way.  Nothing may be fetched in a timed round.
prepare_idle() {
  local po=$root/idle-po
  RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$po" JNOVAK >/dev/null
  echo "pop3_fetch: idle: fetching $count messages once (untimed)" >&2
  "$rivezode" receive --system-folder "$po" --user JNOVAK --server "127.0.0.1:$port" \
    --pop3-user "$user" --password-file "$root/password" --quiet >"$root/idle.out" 2>&1 ||
    { cat "$root/idle.out" >&2; fail "idle: the first rivezode receive failed"; }
  idle_queued=$(find "$po" -type f -iname '*.x' | wc -l)
  if [ "$have_mpop" = yes ]; then
    : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
    rm -f "$root/idle.uidls" "$root/idle.mbox"
    mpop --file="$root/mpoprc" --host=127.0.0.1 --port="$port" --user="$user" --auth=user \
      --tls=off --passwordeval="cat $root/password" --deliver="mbox,$root/idle.mbox" --keep=on \
      --only-new=on --uidls-file="$root/idle.uidls" --quiet >"$root/idle.out" 2>&1 ||
      { cat "$root/idle.out" >&2; fail "idle: the first mpop run failed"; }
    check mpop "$count" "$root/idle.mbox"
    rm -f "$root/idle.mbox"
  fi
}
run_rivezode_idle() {  # run_rivezode_idle count|receive
  local po=$root/po
  discard "$po"
  cp -a "$root/idle-po" "$po"
  measure "$root/rivezode.out" "$rivezode" "$1" --system-folder "$po" --user JNOVAK \
    --server "127.0.0.1:$port" --pop3-user "$user" --password-file "$root/password" --quiet
  [ "$status" -eq 0 ] || { cat "$root/rivezode.out" >&2; fail "rivezode $1 failed ($status)"; }
  if [ "$1" = count ]; then
    grep -q '^new: 0 message' "$root/rivezode.out" ||
      { cat "$root/rivezode.out" >&2; fail "rivezode count found new messages"; }
  else
    grep -q '^not retrieved: 0 message' "$root/rivezode.out" ||
      { cat "$root/rivezode.out" >&2; fail "rivezode receive left messages"; }
    local queued
    queued=$(find "$po" -type f -iname '*.x' | wc -l)
    [ "$queued" -eq "$idle_queued" ] || fail "rivezode receive fetched again ($queued queued, $idle_queued before)"
  fi
  discard "$po"
  outcome[$profile/rivezode $1]="nothing fetched"
  record "rivezode $1"
}
run_mpop_idle() {
  rm -f "$root/mpop.mbox"
  cp "$root/idle.uidls" "$root/mpop.uidls"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 --port="$port" --user="$user" \
    --auth=user --tls=off --passwordeval="cat $root/password" --deliver="mbox,$root/mpop.mbox" \
    --keep=on --only-new=on --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop failed ($status)"; }
  [ ! -s "$root/mpop.mbox" ] || fail "mpop fetched again with nothing new"
  record mpop
}

peers=()
[ "$have_mpop" = yes ] && peers+=(mpop mpop-mdir)
[ "$have_fetchmail" = yes ] && peers+=(fetchmail)
[ "$have_getmail" = yes ] && peers+=(getmail6)
peers+=(raw-RETR)
# profile_tools PROFILE: the tools, ours and the peers run on the profile.
profile_tools() {
  if [ "$1" = idle ]; then
    ours=("rivezode count" "rivezode receive") ppeers=()
    [ "$have_mpop" = yes ] && ppeers=(mpop)
  else
    ours=("rivezode fetch" "rivezode receive") ppeers=(${peers[@]+"${peers[@]}"})
  fi
  tools=("${ours[@]}" ${ppeers[@]+"${ppeers[@]}"})
}
# profile_connection PROFILE: how each tool reaches the profile's mailbox,
# the plain listener or the TLS one with the private authority trusted.
profile_connection() {
  if [ "${p_tls[$1]}" = yes ]; then
    srv_tls=yes srv_port=$tls_port rz_server=$tls_server
    rz_env=(env "RIVEZODE_CONF=$root/rivezode.conf")
    mpop_conn=(--port="$tls_port" --tls=on --tls-starttls=off --tls-trust-file="$tls_ca")
    fetchmail_tls="ssl sslcertck sslcertfile \"$tls_ca\""
    retr_ca=("$tls_ca")
  else
    srv_tls=no srv_port=$port rz_server=127.0.0.1:$port rz_env=()
    mpop_conn=(--port="$port" --tls=off)
    fetchmail_tls="sslproto ''"
    retr_ca=()
  fi
}
idle_queued=0
for profile in "${names[@]}"; do
  user=${p_user[$profile]} count=${p_count[$profile]}
  profile_connection "$profile"
  profile_tools "$profile"
  [ "$profile" = idle ] || prepare_post_offices
  settle
  echo "pop3_fetch: $profile: $count messages, $rounds rounds" >&2
  [ "$profile" != idle ] || prepare_idle
  for ((r = 1; r <= rounds; ++r)); do
    for tool in "${tools[@]}"; do
      case "$profile/$tool" in
        "idle/rivezode count") run_rivezode_idle count ;;
        "idle/rivezode receive") run_rivezode_idle receive ;;
        idle/mpop) run_mpop_idle ;;
        */"rivezode fetch") run_rivezode fetch ;;
        */"rivezode receive") run_rivezode receive ;;
        */mpop) run_mpop ;;
        */mpop-mdir) run_mpop_maildir ;;
        */raw-RETR) run_raw_retr ;;
        */fetchmail) run_fetchmail ;;
        */getmail6) run_getmail ;;
      esac
    done
  done
done

# --- the tables -----------------------------------------------------------
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr)"
echo "server: Dovecot $(/usr/sbin/dovecot --version | cut -d' ' -f1) on 127.0.0.1; best of $rounds rounds"
peer_versions=
[ "$have_mpop" = yes ] && peer_versions+=" mpop $(dpkg-query -W -f='${Version}' mpop)"
[ "$have_fetchmail" = yes ] && peer_versions+=" fetchmail $(dpkg-query -W -f='${Version}' fetchmail)"
[ "$have_getmail" = yes ] && peer_versions+=" getmail6 $(dpkg-query -W -f='${Version}' getmail6)"
echo "peers:${peer_versions:- none}"
if [ "$any_tls" = yes ]; then
  echo "TLS: $(openssl version | cut -d' ' -f1-2), certificate of a private authority (P-256);" \
    "the listing session got ${tls_session/ / with }"
fi
for profile in "${names[@]}"; do
  count=${p_count[$profile]} octets=${p_octets[$profile]}
  profile_tools "$profile"
  echo
  if [ "$profile" = idle ]; then
    echo "== idle: nothing new, $count box entries and messages on the server"
  elif [ "${p_tls[$profile]}" = yes ]; then
    echo "== $profile: $count messages of ${p_size[$profile]} octets ($octets octets in all) over TLS, $tls_server"
  elif [ "${p_size[$profile]}" -ne 0 ]; then
    echo "== $profile: $count messages of ${p_size[$profile]} octets ($octets octets in all)"
  else
    echo "== $profile: $count mixed messages, $octets octets in all"
  fi
  if [ "$profile" = idle ]; then
    printf '%-18s %10s %10s %10s %10s %10s %12s\n' tool "best s" "median s" "cpu s" "cpu med s" "" "peak KiB"
  else
    printf '%-18s %10s %10s %10s %10s %10s %12s\n' tool "best s" "median s" "cpu s" msg/s MB/s "peak KiB"
  fi
  printf '%s\n' "-----------------------------------------------------------------------------------------"
  for tool in "${tools[@]}"; do
    key=$profile/$tool
    awk -v t="$tool" -v s="${best[$key]}" -v md="$(median <<<"${times[$key]}")" -v c="${cpu[$key]}" \
      -v cm="$(median <<<"${cpus[$key]}")" \
      -v n="$count" -v b="$octets" -v m="${peak[$key]}" -v idle=$([ "$profile" = idle ] && echo 1 || echo 0) \
      'BEGIN { if (idle) printf "%-18s %10.3f %10.3f %10.3f %10.3f %10s %12d\n", t, s, md, c, cm, "", m;
               else printf "%-18s %10.3f %10.3f %10.3f %10.1f %10.2f %12d\n", t, s, md, c, n / s, b / s / 1e6, m }'
  done
  if [ ${#ppeers[@]} -gt 0 ]; then
    printf '%-18s' "rivezode/peer"
    for peer in "${ppeers[@]}"; do printf ' %10s' "$peer"; done
    [ "$profile" != idle ] || printf ' %10s %10s' "(CPU)" "(CPU med)"
    printf '\n'
    for mine in "${ours[@]}"; do
      printf '%-18s' "$mine"
      for peer in "${ppeers[@]}"; do
        awk -v a="${best[$profile/$mine]}" -v b="${best[$profile/$peer]}" 'BEGIN { printf " %10.2f", b / a }'
      done
      if [ "$profile" = idle ]; then
        awk -v a="${cpu[$profile/$mine]}" -v b="${cpu[$profile/mpop]}" \
          'BEGIN { if (a > 0) printf " %10.2f", b / a; else printf " %10s", "-" }'
        awk -v a="$(median <<<"${cpus[$profile/$mine]}")" -v b="$(median <<<"${cpus[$profile/mpop]}")" \
          'BEGIN { if (a > 0) printf " %10.2f", b / a; else printf " %10s", "-" }'
      fi
      printf '\n'
    done
  fi
  for mine in "${ours[@]}"; do
    echo "after $mine: ${outcome[$profile/$mine]}"
  done
  if [ -n "${session_best[$profile]:-}" ]; then
    echo "rivezode receive in parts (not quiet, best session of $rounds): POP3 session ${session_best[$profile]} s" \
      "(fetching into the incoming queue), then ${walk_of[$profile]} s converting and delivering"
  fi
  if [ "${p_tls[$profile]}" = yes ]; then
    for tool in "${tools[@]}"; do
      printf 'TLS of %-17s %s\n' "$tool:" "${tls_of[$profile/$tool]:-(not in the log)}"
    done
  fi
done
echo
echo "(rivezode/peer: best time of the peer / best time of rivezode, above 1: rivezode faster;"
echo " cpu s: the least CPU time (user and system) over the rounds; MB/s: 10^6 octets as the"
echo " server lists them per second; peak KiB: the largest resident size of the tool's"
echo " processes over the rounds; every tool got every message complete)"

# rivezode's memory must not grow with the size of a message: on the 1 MiB
# messages its peak stays within one message of its peak on the 10 KiB ones.
# The same over TLS.
for pair in "10k 1m" "10k-tls 1m-tls"; do
  read -r small_p large_p <<<"$pair"
  [ -n "${p_count[$small_p]:-}" ] && [ -n "${p_count[$large_p]:-}" ] || continue
  echo
  for ours in "rivezode fetch" "rivezode receive"; do
    small=${peak[$small_p/$ours]} large=${peak[$large_p/$ours]}
    grow=$((large - small)) limit=$((${p_size[$large_p]} / 1024))
    if [ "$grow" -lt "$limit" ]; then verdict="bounded"; else verdict="NOT bounded"; fi
    echo "memory $ours: peak $small KiB on $small_p, $large KiB on $large_p (grows by $grow KiB, one message is $limit KiB): $verdict"
  done
done
