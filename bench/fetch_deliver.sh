#!/usr/bin/env bash
# Fetch and deliver from a private Dovecot POP3 server on 127.0.0.1:
# "rivezode receive" (POP3 into the incoming queue, then converted and
# delivered into the user's mailbox; cipher modes 0 and 3) against Debian's
# mpop delivering into a Maildir and fetchmail handing each message to
# Dovecot's LDA (dovecot-lda) for a Maildir, best of R rounds; one table per
# profile of wall and CPU times, messages and MB per second, peak memory and
# the speed ratio rivezode/peer, then rivezode's peak memory on both sizes.
#
#   bench/fetch_deliver.sh [10k[=N]] [1m[=N]] [--rounds R]
#
# Profiles (default both, 3 rounds): 10k, 1000 messages of exactly 10240
# octets; 1m, 100 messages of exactly 1048576 octets (sizes as the server
# lists them: CR LF line ends).  fetch_messages.py writes them (fixed seed):
# every other message a plain letter, the others a letter with a base64
# attachment; each with its own Message-ID and end line.
#
# rivezode: each run starts from a new post office ("rivezode po init
# --cipher 0|3", "po adduser JNOVAK --inet jan.novak", no POP3 raw copy);
# afterwards the incoming queue must be empty, "rivezode count" must find
# nothing new on the server, "rivezode mailbox ls" must list every message
# once (by its subject) and "rivezode mailbox extract" give every attachment
# with its exact bytes (mime_check.py).  The peers: every message must be
# in the Maildir exactly once and end with the server's message whole
# (maildir_check.py).  The server keeps its messages (no deletion), so every
# round fetches them all again.
#
# As root, fetchmail (and with it dovecot-lda) runs as the user "mail", since
# the LDA does not deliver as root.  Dovecot is started by lib_dovecot.sh
# and stopped on every way out.  Missing packages (dovecot-core,
# dovecot-pop3d, mpop, fetchmail, the build tools) are installed with
# apt-get as root or with sudo; a peer that cannot be had is left out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}
# shellcheck source=lib_dovecot.sh
. "$here/lib_dovecot.sh"

usage() { echo "usage: $0 [10k[=N]] [1m[=N]] [--rounds R]" >&2; exit 64; }
is_count() { case "$1" in ''|*[!0-9]*) return 1;; esac; [ "$1" -ge 1 ]; }
profiles=() rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] && is_count "$2" || usage; rounds=$2; shift 2 ;;
    10k|1m) profiles+=("$1"); shift ;;
    10k=*|1m=*) is_count "${1#*=}" || usage; profiles+=("$1"); shift ;;
    *) usage ;;
  esac
done
[ ${#profiles[@]} -gt 0 ] || profiles=(10k 1m)
declare -A p_count p_size
names=()
for spec in "${profiles[@]}"; do
  name=${spec%%=*}
  case "$name" in
    10k) n=1000 size=10240 ;;
    1m) n=100 size=1048576 ;;
  esac
  [ "$spec" = "$name" ] || n=${spec#*=}
  [ -z "${p_count[$name]:-}" ] || { echo "fetch_deliver: profile $name given twice" >&2; exit 64; }
  names+=("$name"); p_count[$name]=$n p_size[$name]=$size
done

# --- packages -----------------------------------------------------------
bench_name=fetch_deliver
# shellcheck source=lib_packages.sh
. "$here/lib_packages.sh"
install_packages build-essential cmake python3 dovecot-core dovecot-pop3d ||
  { echo "fetch_deliver: cannot install the build tools or Dovecot" >&2; exit 1; }
have_mpop=yes; install_packages mpop || have_mpop=no
# dovecot-lda is part of dovecot-core in Debian 12.
have_fetchmail=yes; install_packages fetchmail || have_fetchmail=no
lda=/usr/lib/dovecot/dovecot-lda
[ -x "$lda" ] || have_fetchmail=no

# --- the programs ------------------------------------------------------------
# The source tree as built (a "-dirty" tree has changes not committed yet).
tree=$(git -C "$top" describe --always --dirty 2>/dev/null || echo unknown)
cmake -S "$top" -B "$build" -DRIVEZODE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target rivezode_cli >/dev/null
rivezode=$build/rivezode

root=$(mktemp -d /tmp/rzfd.XXXXXX)
chmod 755 "$root"
trap 'dovecot_stop; rm -rf -- "$root"' EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$root/rz_measure" "$here/measure_command.c"
fail() { echo "fetch_deliver: $*" >&2; exit 1; }

# --- Dovecot and its mailboxes ----------------------------------------------
password=bench-secret-2026
printf '%s\n' "$password" >"$root/password"
chmod 600 "$root/password"
accounts=()
for name in "${names[@]}"; do accounts+=("fd$name"); done
dovecot_prepare "$root" "$password" "${accounts[@]}"
for name in "${names[@]}"; do
  echo "fetch_deliver: $name: writing ${p_count[$name]} messages" >&2
  /usr/bin/python3 "$here/fetch_messages.py" "$root/m/fd$name" "${p_count[$name]}" "${p_size[$name]}" \
    "$root/manifest.$name.json" || fail "cannot write the messages of $name"
done
dovecot_start || fail "Dovecot did not start"
port=$dovecot_port
# One untimed session per mailbox: Dovecot builds its index there; the
# listed count and sizes must be the profile's.
for name in "${names[@]}"; do
  stat=$(/usr/bin/python3 - "$port" "fd$name" "$password" <<'PY'
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=120)
p.user(sys.argv[2]); p.pass_(sys.argv[3])
sizes = [int(l.split()[1]) for l in p.list()[1]]
p.uidl()
p.quit()
print(len(sizes), min(sizes), max(sizes))
PY
  ) || { cat "$root/dovecot.log" >&2; fail "cannot list the mailbox of $name"; }
  read -r n smallest largest <<<"$stat"
  [ "$n" -eq "${p_count[$name]}" ] && [ "$smallest" -eq "${p_size[$name]}" ] && [ "$largest" -eq "${p_size[$name]}" ] ||
    fail "the server lists $n messages of $smallest to $largest octets for $name"
done

# --- measuring --------------------------------------------------------------
status=0 seconds=0 peak_kb=0 cpu_s=0
measure() {  # measure OUTPUT COMMAND...: status, seconds, peak_kb, cpu_s
  local result
  result=$("$root/rz_measure" --cpu "$@") || fail "cannot run $2"
  read -r status seconds peak_kb cpu_s <<<"$result"
}
declare -A times best cpu peak
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {  # record TOOL (for $profile)
  local key=$profile/$1
  times[$key]="${times[$key]:-} $seconds"
  if [ -z "${best[$key]:-}" ] || smaller "$seconds" "${best[$key]}"; then best[$key]=$seconds; fi
  if [ -z "${cpu[$key]:-}" ] || smaller "$cpu_s" "${cpu[$key]}"; then cpu[$key]=$cpu_s; fi
  if [ "${peak[$key]:-0}" -lt "$peak_kb" ]; then peak[$key]=$peak_kb; fi
}
check_maildir() {  # check_maildir TOOL FOLDER
  /usr/bin/python3 "$here/maildir_check.py" "$root/m/$account" "$2" "$count" >"$root/check.out" ||
    fail "$1 ($profile): $(tr '\n' ' ' <"$root/check.out")"
}

run_rivezode() {  # run_rivezode MODE
  local mode=$1 po=$root/po tool="rivezode mode $1" queue
  rm -rf -- "$po"
  "$rivezode" po init "$po" --name BENCH --kind LAN --domain example.org --uucp-node example \
    --cipher "$mode" --store-key BENCHKEY >/dev/null || fail "po init failed"
  "$rivezode" po adduser "$po" JNOVAK --inet jan.novak >/dev/null || fail "po adduser failed"
  queue=$po/po/JNOVAK
  local login=(--system-folder "$po" --user JNOVAK --server "127.0.0.1:$port" --pop3-user "$account"
               --password-file "$root/password" --quiet)
  measure "$root/rivezode.out" "$rivezode" receive "${login[@]}"
  [ "$status" -eq 0 ] || { tail -5 "$root/rivezode.out" >&2; fail "$tool: rivezode receive failed ($status)"; }
  local left
  left=$(find "$queue" -maxdepth 1 \( -iname '*.x' -o -iname '*.d' -o -iname '*.xxx' -o -iname '~is*' \) | wc -l)
  [ "$left" -eq 0 ] || fail "$tool ($profile): $left queue or temporary files left in $queue"
  "$rivezode" count "${login[@]}" >"$root/count.out" 2>&1 || { cat "$root/count.out" >&2; fail "rivezode count failed"; }
  grep -q '^new: 0 message' "$root/count.out" || { cat "$root/count.out" >&2; fail "$tool left messages not fetched"; }
  "$rivezode" mailbox ls --system-folder "$po" --user JNOVAK --json >"$root/ls.json" ||
    fail "$tool: rivezode mailbox ls failed"
  /usr/bin/python3 - "$root/ls.json" "$count" >"$root/names" <<'PY' || fail "$tool ($profile): $(cat "$root/names")"
import collections, json, sys
listed = json.load(open(sys.argv[1]))["messages"]
count = int(sys.argv[2])
have = collections.Counter(m.get("subject") for m in listed)
missing = [i for i in range(1, count + 1) if have["Fetch message %d" % i] != 1]
if missing or len(listed) != count or any(m.get("damaged") for m in listed):
    print("%d listed of %d, %d missing or doubled (%s)" % (len(listed), count, len(missing),
          " ".join(map(str, missing[:10]))))
    sys.exit(1)
for m in listed:
    print(m["name"])
PY
  rm -rf -- "$root/out"; mkdir -p "$root/out"
  while read -r name; do
    "$rivezode" mailbox extract "$name" --system-folder "$po" --user JNOVAK --out "$root/out/$name" \
      >/dev/null 2>"$root/extract.err" || { cat "$root/extract.err" >&2; fail "$tool: cannot extract $name"; }
  done <"$root/names"
  /usr/bin/python3 "$here/mime_check.py" "$root/manifest.$profile.json" "$root/out" >"$root/check.out" ||
    fail "$tool ($profile): $(tr '\n' ' ' <"$root/check.out")"
  rm -rf -- "$po" "$root/out"
  record "$tool"
}

run_mpop() {
  local out=$root/mpop.maildir
  rm -rf -- "$out" "$root/mpop.uidls"; mkdir -p "$out/cur" "$out/new" "$out/tmp"
  : >"$root/mpoprc"; chmod 600 "$root/mpoprc"
  measure "$root/mpop.out" mpop --file="$root/mpoprc" --host=127.0.0.1 --port="$port" --user="$account" \
    --auth=user --tls=off --passwordeval="cat $root/password" --deliver="maildir,$out" --keep=on \
    --only-new=off --uidls-file="$root/mpop.uidls" --quiet
  [ "$status" -eq 0 ] || { cat "$root/mpop.out" >&2; fail "mpop failed ($status)"; }
  check_maildir mpop "$out"
  rm -rf -- "$out"
  record mpop
}

run_fetchmail() {
  # A private folder for fetchmail's rc and id files and the LDA's settings
  # and Maildir, owned by the user they run as.
  local dir=$root/fm out=$root/fm/maildir as_user=()
  rm -rf -- "$dir"; mkdir -p "$dir" "$out"
  {
    echo "mail_location = maildir:$out"
    echo "log_path = $dir/lda.log"
    echo "info_log_path = $dir/lda.log"
    echo "postmaster_address = postmaster@example.org"
    echo "ssl = no"
  } >"$dir/lda.conf"
  {
    echo "set no syslog"
    echo "poll 127.0.0.1 with proto POP3 port $port no dns"
    echo "  user \"$account\" there with password \"$password\" is \"$dovecot_mail_user\" here"
    echo "  options fetchall keep sslproto ''"
    echo "  mda \"$lda -c $dir/lda.conf -f %F\""
  } >"$dir/fetchmailrc"
  chmod 600 "$dir/fetchmailrc"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R "$dovecot_mail_uid:$dovecot_mail_gid" "$dir"
    as_user=(setpriv "--reuid=$dovecot_mail_uid" "--regid=$dovecot_mail_gid" --init-groups)
  fi
  measure "$root/fetchmail.out" "${as_user[@]}" env HOME="$dir" USER="$dovecot_mail_user" \
    FETCHMAILHOME="$dir" fetchmail --fetchmailrc "$dir/fetchmailrc" --idfile "$dir/fetchmail.ids" \
    --nodetach --silent
  # Exit status 1 means "no mail", anything above 1 a failure.
  [ "$status" -le 1 ] || { tail -5 "$root/fetchmail.out" "$dir/lda.log" >&2; fail "fetchmail failed ($status)"; }
  check_maildir "fetchmail+lda" "$out"
  rm -rf -- "$dir"
  record "fetchmail+lda"
}

ours=("rivezode mode 0" "rivezode mode 3")
peers=()
[ "$have_mpop" = yes ] && peers+=(mpop)
[ "$have_fetchmail" = yes ] && peers+=("fetchmail+lda")
tools=("${ours[@]}" ${peers[@]+"${peers[@]}"})
for profile in "${names[@]}"; do
  account=fd$profile count=${p_count[$profile]}
  echo "fetch_deliver: $profile: $count messages, $rounds rounds" >&2
  for ((r = 1; r <= rounds; ++r)); do
    for tool in "${tools[@]}"; do
      case "$tool" in
        "rivezode mode 0") run_rivezode 0 ;;
        "rivezode mode 3") run_rivezode 3 ;;
        mpop) run_mpop ;;
        fetchmail+lda) run_fetchmail ;;
      esac
    done
  done
done

# --- the tables -------------------------------------------------------------
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "machine: $(nproc) CPUs, ${model:-unknown CPU}, $(uname -sr); tree: $tree; file system of /tmp: $(df -T /tmp | awk 'NR == 2 { print $2 }')"
echo "server: Dovecot $(/usr/sbin/dovecot --version | cut -d' ' -f1) on 127.0.0.1; best of $rounds rounds"
versions=
[ "$have_mpop" = yes ] && versions+=" mpop $(dpkg-query -W -f='${Version}' mpop)"
[ "$have_fetchmail" = yes ] && versions+=" fetchmail $(dpkg-query -W -f='${Version}' fetchmail) with dovecot-lda"
echo "peers:${versions:- none}"
for profile in "${names[@]}"; do
  count=${p_count[$profile]} octets=$((p_count[$profile] * p_size[$profile]))
  echo
  echo "== $profile: $count messages of ${p_size[$profile]} octets"
  printf '%-18s %10s %10s %10s %10s %10s %12s\n' tool "best s" "median s" "cpu s" msg/s MB/s "peak KiB"
  printf '%s\n' "-----------------------------------------------------------------------------------------"
  for tool in "${tools[@]}"; do
    key=$profile/$tool
    awk -v t="$tool" -v s="${best[$key]}" -v md="$(median <<<"${times[$key]}")" -v c="${cpu[$key]}" \
      -v n="$count" -v b="$octets" -v m="${peak[$key]}" \
      'BEGIN { printf "%-18s %10.3f %10.3f %10.3f %10.1f %10.2f %12d\n", t, s, md, c, n / s, b / s / 1e6, m }'
  done
  if [ ${#peers[@]} -gt 0 ]; then
    printf '%-18s' "rivezode/peer"
    for peer in "${peers[@]}"; do printf ' %14s' "$peer"; done
    printf '\n'
    for mine in "${ours[@]}"; do
      printf '%-18s' "$mine"
      for peer in "${peers[@]}"; do
        awk -v a="${best[$profile/$mine]}" -v b="${best[$profile/$peer]}" 'BEGIN { printf " %14.2f", b / a }'
      done
      printf '\n'
    done
  fi
  # What the cipher costs: DES in mode 3 against the stream scrambling of mode 0.
  m0=$profile/"rivezode mode 0" m3=$profile/"rivezode mode 3"
  awk -v b0="${best[$m0]}" -v b3="${best[$m3]}" -v d0="$(median <<<"${times[$m0]}")" \
    -v d3="$(median <<<"${times[$m3]}")" -v c0="${cpu[$m0]}" -v c3="${cpu[$m3]}" \
    'BEGIN { printf "rivezode mode 3 / mode 0: best %.2f, median %.2f, cpu %.2f\n", b3 / b0, d3 / d0, c3 / c0 }'
done
echo
echo "(rivezode/peer: best time of the peer / best time of rivezode, above 1: rivezode faster;"
echo " cpu s: the least CPU time over the rounds (the tool and the children it waited for:"
echo " dovecot-lda for fetchmail; not the server); MB/s: 10^6 octets as the server lists them"
echo " per second; peak KiB: the largest resident size of the tool's processes.  rivezode"
echo " converts each message into the post office's copy (letter, attachments, records);"
echo " the peers store the raw message (dovecot-lda also keeps its Maildir index)"
if [ -n "${p_count[10k]:-}" ] && [ -n "${p_count[1m]:-}" ]; then
  echo
  for mine in "${ours[@]}"; do
    small=${peak[10k/$mine]} large=${peak[1m/$mine]}
    echo "memory $mine: peak $small KiB on 10k, $large KiB on 1m (grows by $((large - small)) KiB; one 1m message is $((p_size[1m] / 1024)) KiB)"
  done
fi
