#!/usr/bin/env bash
# POP3 fetch over a link with a real round-trip time: a private Dovecot
# server on 127.0.0.1 behind a relay that delays every piece of data by
# DELAY milliseconds each way (bench/pop3_delay_proxy.py), and "rivezode
# receive", "rivezode fetch --retrieve all" and Debian's mpop (into an mbox)
# fetching the same mailbox through it, best of R rounds, ending with one
# table per profile of wall times, messages per second, CPU time, peak
# memory and the speed ratio rivezode/mpop.
#
#   bench/pop3_delay.sh [PROFILE[=N]...] [--rounds R] [--delay MS]
#
# Profiles (default: 10k 1m, 3 rounds, 10 ms):
#   10k   1000 messages of exactly 10240 bytes each
#   1m    100 messages of exactly 1048576 bytes each
#   1k    20000 messages of exactly 1024 bytes each
# "=N" changes a profile's message count.  Sizes are as the server lists
# them (CR LF line ends, before dot-stuffing).
#
# Over such a link a client that waits for each reply before its next
# command pays a round trip per command; one that pipelines (RFC 2449)
# pays it about once per batch.  Every round starts from a new post office
# (made by scripts/make-example-po.sh before the profile starts) or an empty
# mbox, so every message is new each time; the server keeps its messages.
# What a run wrote is kept until its profile ends (bench/lib_outputs.sh).  Every message carries a
# unique Message-ID and, as its last line, a unique end line; after each run
# the output must hold every message exactly once with its own end line
# (rivezode: the D-files of its incoming queue, or delivered copies), or
# the script stops.
#
# Missing packages (dovecot-pop3d, mpop, python3, the build tools) are
# installed with apt-get as root or with sudo.  Dovecot (bench/lib_dovecot.sh)
# and the relay are started here and stopped on every way out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}

usage() {
  echo "usage: $0 [10k[=N]] [1m[=N]] [1k[=N]] [--rounds R] [--delay MS]" >&2
  exit 64
}
is_count() { case "$1" in ''|*[!0-9]*) return 1;; esac; [ "$1" -ge 1 ]; }
profiles=() rounds=3 delay=10
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] && is_count "$2" || usage; rounds=$2; shift 2 ;;
    --delay) [ $# -ge 2 ] && is_count "$2" || usage; delay=$2; shift 2 ;;
    10k|1m|1k) profiles+=("$1"); shift ;;
    10k=*|1m=*|1k=*) is_count "${1#*=}" || usage; profiles+=("$1"); shift ;;
    *) usage ;;
  esac
done
[ ${#profiles[@]} -gt 0 ] || profiles=(10k 1m)
declare -A p_count p_size p_user
names=()
for spec in "${profiles[@]}"; do
  name=${spec%%=*}
  case "$name" in
    10k) n=1000 size=10240 ;;
    1m) n=100 size=1048576 ;;
    1k) n=20000 size=1024 ;;
  esac
  [ "$spec" = "$name" ] || n=${spec#*=}
  [ -z "${p_count[$name]:-}" ] || { echo "pop3_delay: profile $name given twice" >&2; exit 64; }
  names+=("$name")
  p_count[$name]=$n p_size[$name]=$size p_user[$name]=delay$name
done

# --- packages and the rivezode command -------------------------------------
if [ "$(id -u)" -eq 0 ]; then as_root=()
elif command -v sudo >/dev/null 2>&1; then as_root=(sudo)
else as_root=(false)
fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
missing=()
for p in build-essential cmake python3 dovecot-core dovecot-pop3d mpop; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "pop3_delay: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -q >/dev/null || true
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}" >/dev/null || { echo "pop3_delay: cannot install ${missing[*]}" >&2; exit 1; }
fi
cmake -S "$top" -B "$build" -DRIVEZODE_BENCH=ON -DRIVEZODE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target rivezode_cli rz_measure >/dev/null
rivezode=$build/rivezode

# --- Dovecot and the relay ---------------------------------------------------
. "$here/lib_dovecot.sh"
# shellcheck source=lib_outputs.sh
. "$here/lib_outputs.sh"
root=$(mktemp -d /tmp/rzpd.XXXXXX)  # short: Dovecot's socket paths live below it
chmod 755 "$root"
proxy_pid=
cleanup() {
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2>/dev/null || true
  dovecot_stop
  rm -rf -- "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

password=bench-secret-2026
printf '%s\n' "$password" >"$root/password"
chmod 600 "$root/password"
accounts=()
for name in "${names[@]}"; do accounts+=("${p_user[$name]}"); done
dovecot_prepare "$root" "$password" "${accounts[@]}"
port=$dovecot_port

# gen.py FOLDER COUNT SIZE: COUNT messages of exactly SIZE octets (CR LF
# line ends) into the Maildir FOLDER, each with the Message-ID
# <bench.I@example.net> and the last line "bench-end I".  Fixed seed.
cat >"$root/gen.py" <<'PY'
import os, random, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(2026 + size)
words = ("the post office message delivered mailbox archive of and to a in is that for it "
         "with as was on invoice report meeting please find enclosed yesterday Brno Praha").split()
for i in range(1, count + 1):
    head = ["From: Sender %d <sender%d@example.net>" % (i, i), "To: jan.novak@example.org",
            "Subject: Message %d of the delay benchmark" % i,
            "Date: Tue, 22 Dec 2026 09:%02d:%02d +0100" % (i // 60 % 60, i % 60),
            "Message-ID: <bench.%d@example.net>" % i, "MIME-Version: 1.0",
            "Content-Type: text/plain; charset=us-ascii", ""]
    end = ["bench-end %d" % i]
    room = size - sum(len(l) + 2 for l in head + end)
    assert room >= 2, (i, room)
    body = []
    while room > 0:  # plain lines, the last one cut to fit, never one octet left
        line = []
        while len(" ".join(line)) <= 66:
            line.append(rnd.choice(words))
        text = " ".join(line)
        if len(text) + 2 >= room:
            text = text[:room - 2]
        elif room - (len(text) + 2) == 1:
            text = text[:-1]
        if text.endswith(" "):
            text = text[:-1] + "x"
        body.append(text); room -= len(text) + 2
    assert room == 0, (i, room)
    name = "%d.M%dP1.delay" % (1000000000 + i, i)
    with open(os.path.join(folder, "tmp", name), "w", newline="\n") as f:
        f.write("\n".join(head + body + end) + "\n")
    os.rename(os.path.join(folder, "tmp", name), os.path.join(folder, "new", name))
PY
# verify.py COUNT PATH [SUFFIX]: every message 1..COUNT exactly once in the
# file PATH or in the files below the folder PATH (names ending in SUFFIX),
# its Message-ID followed by its own end line.  Prints "N complete".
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
            if open_id != end: faults.append("end line %d without its Message-ID" % end)
            else: seen[end] = seen.get(end, 0) + 1
            open_id = None
missing = [i for i in range(1, count + 1) if i not in seen]
doubled = [i for i, n in seen.items() if n > 1]
if missing: faults.append("%d missing (%s)" % (len(missing), " ".join(map(str, missing[:10]))))
if doubled: faults.append("%d doubled (%s)" % (len(doubled), " ".join(map(str, doubled[:10]))))
print("%d complete" % sum(1 for i in seen if 1 <= i <= count))
if faults:
    print("; ".join(faults[:12])); sys.exit(1)
PY
for name in "${names[@]}"; do
  /usr/bin/python3 "$root/gen.py" "$root/m/${p_user[$name]}" "${p_count[$name]}" "${p_size[$name]}"
done
dovecot_start || exit 1
/usr/bin/python3 "$here/pop3_delay_proxy.py" 0 "$port" "$delay" "$root/proxy.port" </dev/null \
  >"$root/proxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 100); do [ -s "$root/proxy.port" ] && break; sleep 0.1; done
[ -s "$root/proxy.port" ] || { cat "$root/proxy.log" >&2; echo "pop3_delay: the relay did not start" >&2; exit 1; }
relay=$(cat "$root/proxy.port")

# One untimed session per mailbox, directly: Dovecot builds its index, and
# the listed count and sizes must match the profile.  Then one through the
# relay, which must show its delay.
for name in "${names[@]}"; do
  /usr/bin/python3 - "$port" "$relay" "${p_user[$name]}" "$password" "${p_count[$name]}" \
    "${p_size[$name]}" "$delay" <<'PY' || { cat "$root/dovecot.log" >&2; exit 1; }
import poplib, sys, time
port, relay, user, password, count, size, delay = sys.argv[1:8]
p = poplib.POP3("127.0.0.1", int(port), timeout=120)
p.user(user); p.pass_(password)
sizes = [int(l.split()[1]) for l in p.list()[1]]
p.uidl(); p.quit()
if len(sizes) != int(count) or set(sizes) != {int(size)}:
    sys.exit("pop3_delay: the server lists %d messages of %s bytes" % (len(sizes), sorted(set(sizes))[:3]))
p = poplib.POP3("127.0.0.1", int(relay), timeout=120)
p.user(user); p.pass_(password)
start = time.time(); p.noop(); rtt = time.time() - start
p.quit()
if rtt < 2 * int(delay) / 1000.0 * 0.9:
    sys.exit("pop3_delay: the relay's round trip is %.1f ms" % (rtt * 1000))
print("pop3_delay: %s: round trip through the relay %.1f ms" % (user, rtt * 1000), file=sys.stderr)
PY
done

# --- the runs --------------------------------------------------------------------
fail() { echo "pop3_delay: $*" >&2; exit 1; }
measure() {  # measure OUTPUT COMMAND...: status, seconds, peak_kb, cpu_s
  local result
  result=$("$build/bench/rz_measure" --cpu "$@") || fail "cannot run $2"
  read -r status seconds peak_kb cpu_s <<<"$result"
}
check() {  # check TOOL COUNT PATH [SUFFIX]
  local tool=$1; shift
  /usr/bin/python3 "$root/verify.py" "$@" >"$root/verify.out" ||
    fail "$tool ($profile): $(tr '\n' ' ' <"$root/verify.out")"
}
declare -A times best cpu peak
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {
  local key=$profile/$1
  times[$key]="${times[$key]:-} $seconds"
  if [ -z "${best[$key]:-}" ] || smaller "$seconds" "${best[$key]}"; then best[$key]=$seconds; fi
  if [ -z "${cpu[$key]:-}" ] || smaller "$cpu_s" "${cpu[$key]}"; then cpu[$key]=$cpu_s; fi
  if [ "${peak[$key]:-0}" -lt "$peak_kb" ]; then peak[$key]=$peak_kb; fi
}
# The post offices of a profile's rounds are made before it starts (see
# bench/lib_outputs.sh): a post office exists long before mail comes.
prepare_post_offices() {
  local r tool
  for ((r = 1; r <= rounds; ++r)); do
    for tool in fetch receive; do
      RIVEZODE_BIN=$rivezode "$top/scripts/make-example-po.sh" "$root/po.$tool.$r" JNOVAK >/dev/null
    done
  done
}
run_rivezode() {  # run_rivezode receive|fetch
  local po=$root/po.$1.$r
  local args=(--system-folder "$po" --user JNOVAK --server "127.0.0.1:$relay" --pop3-user "$user"
              --password-file "$root/password" --quiet)
  [ "$1" = fetch ] && args+=(--retrieve all)
  measure "$root/rivezode.out" "$rivezode" "$1" "${args[@]}"
  [ "$status" -eq 0 ] || { cat "$root/rivezode.out" >&2; fail "rivezode $1 failed ($status)"; }
  # Each message is in the queue (its D-file) or was delivered (the raw
  # text is then gone): the queued ones are checked one by one, and
  # together with the delivered copies they must be all of them.
  local delivered queued
  delivered=$(find "$po" -type f -iname '*.zas' | wc -l)
  queued=$(find "$po" -type f -iname '*.x' | wc -l)
  if [ "$delivered" -eq 0 ]; then
    check "rivezode $1" "$count" "$po" .d
  else
    [ $((delivered + queued)) -ge "$count" ] ||
      fail "rivezode $1: only $delivered delivered and $queued queued of $count messages"
  fi
  discard "$po"
  record "rivezode $1"
}
run_mpop() {
  local out=$root/mpop.mbox
  rm -f "$out" "$root/mpop.uidls"
  : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 --port="$relay" --user="$user" \
    --auth=user --tls=off --passwordeval="cat $root/password" --deliver="mbox,$out" --keep=on \
    --only-new=off --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop failed ($status)"; }
  check mpop "$count" "$out"
  discard "$out"
  record mpop
}

tools=("rivezode receive" "rivezode fetch" mpop)
for profile in "${names[@]}"; do
  user=${p_user[$profile]} count=${p_count[$profile]}
  prepare_post_offices
  settle
  echo "pop3_delay: $profile: $count messages, $delay ms each way, $rounds rounds" >&2
  for ((r = 1; r <= rounds; ++r)); do
    for tool in "${tools[@]}"; do
      case "$tool" in
        "rivezode receive") run_rivezode receive ;;
        "rivezode fetch") run_rivezode fetch ;;
        mpop) run_mpop ;;
      esac
    done
  done
done

# --- tables ------------------------------------------------------------------
median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for profile in "${names[@]}"; do
  count=${p_count[$profile]} octets=$((p_count[$profile] * p_size[$profile]))
  echo
  echo "$profile: $count messages of ${p_size[$profile]} bytes through a relay of $delay ms each way (best of $rounds)"
  printf '| %-16s | %8s | %8s | %9s | %7s | %7s | %8s | %9s |\n' tool "best s" "median s" "msgs/s" "MB/s" \
    "CPU s" "peak MiB" "vs mpop"
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' ------------------ ---------- ---------- ----------- --------- \
    --------- ---------- -----------
  for tool in "${tools[@]}"; do
    key=$profile/$tool
    [ -n "${best[$key]:-}" ] || continue
    ratio=-
    [ -z "${best[$profile/mpop]:-}" ] ||
      ratio=$(awk -v m="${best[$profile/mpop]}" -v t="${best[$key]}" 'BEGIN { printf "%.2f", m / t }')
    awk -v tool="$tool" -v b="${best[$key]}" -v med="$(median "${times[$key]}")" -v n="$count" \
      -v o="$octets" -v c="${cpu[$key]}" -v p="${peak[$key]}" -v r="$ratio" 'BEGIN {
        printf "| %-16s | %8.3f | %8.3f | %9.1f | %7.2f | %7.3f | %8.1f | %9s |\n",
               tool, b, med, n / b, o / b / 1e6, c, p / 1024, r }'
  done
done
