#!/usr/bin/env bash
# SMTP sending to Postfix's smtp-sink on 127.0.0.1: "rivezode send" sending
# N queued messages of 10 KB over one session, against Postfix's
# smtp-source sending N messages of the same size over one session and
# msmtp (one process per message), best of R rounds; a table of wall and
# CPU times, messages and MB per second, peak memory and the speed ratio
# rivezode/peer; then each tool's peak memory on one message with a 200 MiB
# attachment.
#
#   bench/smtp_send.sh [--rounds R] [--count N] [--big MIB] [--no-msmtp]
#
# Defaults: 3 rounds, 1000 messages, a 200 MiB attachment (--big 0: none).
# --no-msmtp leaves msmtp out (at one process a message it takes about a
# minute a round).
#
# rivezode: a post office made with "rivezode po init" / "po adduser
# JNOVAK --inet jan.novak"; N messages queued, untimed, with "rivezode queue
# add --to bench@example.net --subject 'Bench message I' --text FILE"
# (a letter of 10000 octets of ASCII text whose last line is "bench-end I");
# each round sends a copy of that post office with "rivezode send".  The
# peers send what rivezode composed: the message smtp-sink received from it
# (10.3 KB) is smtp-source's message (-F, -d: one session, -N: numbered
# recipients) and, with its own Message-ID and end line, each of msmtp's.
#
# Checks: smtp-sink (-d) writes every message it accepts into a file; after
# each run every message must be there exactly once (rivezode by its
# subject, msmtp by its Message-ID, smtp-source by its numbered recipient)
# with its body as sent (smtp_check.py); for rivezode the outgoing queue must
# then be empty and prackom hold N sent records.  The large message: the
# attachment's decoded content must have the file's SHA-256.
#
# Missing packages (postfix for smtp-sink and smtp-source, msmtp, the build
# tools) are installed with apt-get as root or with sudo; a peer that cannot
# be had is left out.  smtp-sink runs as "mail" when the script runs as root,
# and is stopped on every way out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4), TMPDIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}

usage() { echo "usage: $0 [--rounds R] [--count N] [--big MIB] [--no-msmtp]" >&2; exit 64; }
is_count() { case "$1" in ''|*[!0-9]*) return 1;; esac; [ "$1" -ge 1 ]; }
rounds=3 count=1000 big=200 want_msmtp=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] && is_count "$2" || usage; rounds=$2; shift 2 ;;
    --count) [ $# -ge 2 ] && is_count "$2" || usage; count=$2; shift 2 ;;
    --big) [ $# -ge 2 ] && { [ "$2" = 0 ] || is_count "$2"; } || usage; big=$2; shift 2 ;;
    --no-msmtp) want_msmtp=no; shift ;;
    *) usage ;;
  esac
done

# --- packages -------------------------------------------------------------
bench_name=smtp_send
# shellcheck source=lib_packages.sh
. "$here/lib_packages.sh"
install_packages build-essential cmake python3 postfix ||
  { echo "smtp_send: cannot install the build tools or Postfix (smtp-sink)" >&2; exit 1; }
have_msmtp=$want_msmtp; [ "$have_msmtp" = no ] || install_packages msmtp || have_msmtp=no
have_source=yes; [ -x /usr/sbin/smtp-source ] || have_source=no

# --- the programs -----------------------------------------------------------
# The source tree as built (a "-dirty" tree has changes not committed yet).
tree=$(git -C "$top" describe --always --dirty 2>/dev/null || echo unknown)
cmake -S "$top" -B "$build" -DRIVEZODE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target rivezode_cli >/dev/null
rivezode=$build/rivezode

# Socket and dump paths: a private folder that "mail" may enter.
root=$(mktemp -d "${TMPDIR:-/tmp}/rzss.XXXXXX")
chmod 755 "$root"
sink_pid=
stop_sink() {
  if [ -n "$sink_pid" ]; then
    # The sink runs in a session of its own (setsid): its group is its pid.
    kill -TERM -- "-$sink_pid" 2>/dev/null || true
    for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$sink_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$sink_pid" 2>/dev/null || true
    wait "$sink_pid" 2>/dev/null || true
    sink_pid=
  fi
}
cleanup() { stop_sink; rm -rf -- "$root"; }
trap cleanup EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$root/rz_measure" "$here/measure_command.c"
fail() { echo "smtp_send: $*" >&2; exit 1; }

# --- smtp-sink ------------------------------------------------------------
dump=$root/dump
mkdir -p "$dump"
sink_user=()
if [ "$(id -u)" -eq 0 ]; then sink_user=(-u mail); chown mail:mail "$dump"; fi
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
setsid /usr/sbin/smtp-sink "${sink_user[@]}" -d "$dump/m." "127.0.0.1:$port" 256 </dev/null >"$root/sink.log" 2>&1 &
sink_pid=$!
/usr/bin/python3 - "$port" <<'PY' || { cat "$root/sink.log" >&2; fail "smtp-sink did not start"; }
import socket, sys, time
end = time.time() + 20
while time.time() < end:
    try:
        with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5) as s:
            if s.recv(512).startswith(b"220"):
                s.sendall(b"QUIT\r\n")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.1)
sys.exit(1)
PY
clear_dump() { find "$dump" -mindepth 1 -delete; }
# wait_dump N: smtp-sink has written N files (it writes before it replies;
# this only covers the last file being closed).
wait_dump() {
  local n
  for _ in $(seq 1 100); do
    n=$(find "$dump" -mindepth 1 -maxdepth 1 | wc -l)
    [ "$n" -ge "$1" ] && return 0
    sleep 0.1
  done
  return 0
}

# --- the queued post office --------------------------------------------------
/usr/bin/python3 - "$root/letter.txt" <<'PY'
import random, sys
rnd = random.Random(2026)
words = ("the post office message delivered mailbox archive of and to a in is that for it with "
         "as was on invoice report meeting please find enclosed yesterday Brno Praha").split()
lines, size = [], 0
while size < 9980:
    line = []
    while len(" ".join(line)) < 60:
        line.append(rnd.choice(words))
    lines.append(" ".join(line)); size += len(lines[-1]) + 1
text = "\n".join(lines) + "\n"
text = text[:9985].rsplit("\n", 1)[0] + "\n"
text += "x" * (10000 - len(text) - len("bench-end @N@\n") - 1) + "\n" + "bench-end @N@\n"
open(sys.argv[1], "w").write(text)
PY
make_po() {  # make_po FOLDER
  rm -rf -- "$1"
  "$rivezode" po init "$1" --name BENCH --kind LAN --domain example.org --uucp-node example \
    --cipher 0 --store-key BENCHKEY >/dev/null || fail "po init failed"
  "$rivezode" po adduser "$1" JNOVAK --inet jan.novak >/dev/null || fail "po adduser failed"
}
# The folders of a post office are absolute paths in its configuration, so
# each round restores the queued post office at the path it was made at.
po=$root/po queued=$root/queued-po
make_po "$po"
echo "smtp_send: queueing $count messages (untimed)" >&2
for ((i = 1; i <= count; ++i)); do
  sed "s/@N@/$i/" "$root/letter.txt" >"$root/letter.one"
  "$rivezode" queue add --system-folder "$po" --user JNOVAK --to bench@example.net \
    --subject "Bench message $i" --text "$root/letter.one" >/dev/null || fail "rivezode queue add failed"
done
mv "$po" "$queued"

# --- measuring --------------------------------------------------------------
status=0 seconds=0 peak_kb=0 cpu_s=0
measure() {  # measure OUTPUT COMMAND...: status, seconds, peak_kb, cpu_s
  local result
  result=$("$root/rz_measure" --cpu "$@") || fail "cannot run $2"
  read -r status seconds peak_kb cpu_s <<<"$result"
}
declare -A times best cpu peak octets
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {  # record KEY
  local key=$1
  times[$key]="${times[$key]:-} $seconds"
  if [ -z "${best[$key]:-}" ] || smaller "$seconds" "${best[$key]}"; then best[$key]=$seconds; fi
  if [ -z "${cpu[$key]:-}" ] || smaller "$cpu_s" "${cpu[$key]}"; then cpu[$key]=$cpu_s; fi
  if [ "${peak[$key]:-0}" -lt "$peak_kb" ]; then peak[$key]=$peak_kb; fi
}
check_dump() {  # check_dump TOOL KEY BODYFILE
  wait_dump "$count"
  /usr/bin/python3 "$here/smtp_check.py" "$dump" "$count" "$2" "$3" >"$root/check.out" ||
    fail "$1: $(tr '\n' ' ' <"$root/check.out")"
  octets[$1]=$(sed -n 's/^[0-9]* messages, \([0-9]*\) octets.*/\1/p' "$root/check.out")
}

run_rivezode() {
  rm -rf -- "$po"; cp -a "$queued" "$po"; clear_dump
  measure "$root/rivezode.out" "$rivezode" send --system-folder "$po" --user JNOVAK \
    --server "127.0.0.1:$port" --quiet
  [ "$status" -eq 0 ] || { tail -5 "$root/rivezode.out" >&2; fail "rivezode send failed ($status)"; }
  check_dump "rivezode send" subject "$root/letter.txt"
  local left sent
  left=$("$rivezode" mailbox ls --system-folder "$po" --outgoing --json |
         /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])')
  sent=$("$rivezode" mailbox ls --system-folder "$po" --sent --json |
         /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["count"])')
  [ "$left" -eq 0 ] && [ "$sent" -eq "$count" ] ||
    fail "rivezode send: $left messages left in the queue, $sent of $count filed as sent"
  rm -rf -- "$po"
  record "rivezode send"
}

# The peers' message: the first message smtp-sink got from rivezode, as sent
# (LF line ends: both peers send each line with CR LF).
strip_sink() {  # strip_sink DUMPFILE OUT: the message without the sink's lines
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
with open(sys.argv[1], "rb") as f, open(sys.argv[2], "wb") as out:
    line = f.readline()
    while line.startswith(b"X-"): line = f.readline()
    if line.startswith(b"Received: "):
        line = f.readline()
        while line.startswith(b"\t"): line = f.readline()
    last = None
    while line:
        if last is not None: out.write(last)
        last, line = line, f.readline()
    if last is not None and last != b"\n": out.write(last)  # the sink's own empty line ends it
PY
}
peer_message() {
  clear_dump
  local first
  rm -rf -- "$po"; cp -a "$queued" "$po"
  "$rivezode" send --system-folder "$po" --user JNOVAK --server "127.0.0.1:$port" --quiet >/dev/null 2>&1 ||
    fail "rivezode send (the peers' message) failed"
  wait_dump "$count"
  rm -rf -- "$po"
  first=$(grep -l '^Subject: Bench message 1$' "$dump"/* | head -1) || true
  [ -n "$first" ] || fail "rivezode send (the peers' message) sent nothing"
  strip_sink "$first" "$root/sent.eml"
  # msmtp: numbered (Message-ID and end line); smtp-source: one fixed message.
  sed -e '0,/^Message-ID: /s/^Message-ID: .*/Message-ID: <bench.@N@@example.org>/' \
      -e 's/^bench-end 1$/bench-end @N@/' "$root/sent.eml" >"$root/peer.eml"
  sed 's/@N@/0/g' "$root/peer.eml" >"$root/source.eml"
  sed '1,/^$/d' "$root/source.eml" >"$root/source.body"
  clear_dump
}

run_source() {
  clear_dump
  measure "$root/source.out" /usr/sbin/smtp-source -d -s 1 -m "$count" -N -f jan.novak@example.org \
    -t bench@example.net -F "$root/source.eml" "127.0.0.1:$port"
  [ "$status" -eq 0 ] || { tail -5 "$root/source.out" >&2; fail "smtp-source failed ($status)"; }
  check_dump smtp-source rcpt "$root/source.body"
  record smtp-source
}

run_msmtp() {
  clear_dump
  measure "$root/msmtp.out" sh -c '
    i=0
    while [ "$i" -lt "$1" ]; do
      i=$((i + 1))
      sed "s/@N@/$i/g" "$2" | msmtp --file="$3" --host=127.0.0.1 --port="$4" --tls=off --auth=off \
        --from=jan.novak@example.org bench@example.net || exit 1
    done' sh "$count" "$root/peer.eml" "$root/msmtprc" "$port"
  [ "$status" -eq 0 ] || { tail -5 "$root/msmtp.out" >&2; fail "msmtp failed ($status)"; }
  check_dump msmtp msgid "$root/letter.txt"
  record msmtp
}

peers=()
[ "$have_source" = yes ] && peers+=(smtp-source)
[ "$have_msmtp" = yes ] && peers+=(msmtp)
: >"$root/msmtprc"; chmod 600 "$root/msmtprc"
if [ ${#peers[@]} -gt 0 ]; then peer_message; fi
tools=("rivezode send" ${peers[@]+"${peers[@]}"})
for ((r = 1; r <= rounds; ++r)); do
  echo "smtp_send: round $r of $rounds" >&2
  for tool in "${tools[@]}"; do
    case "$tool" in
      "rivezode send") run_rivezode ;;
      smtp-source) run_source ;;
      msmtp) run_msmtp ;;
    esac
  done
done

# --- one large attachment ------------------------------------------------------
declare -A big_peak big_time big_octets
if [ "$big" -gt 0 ]; then
  echo "smtp_send: one message with a $big MiB attachment" >&2
  head -c $((big * 1048576)) /dev/urandom >"$root/big.bin"
  big_sha=$(sha256sum "$root/big.bin" | cut -d' ' -f1)
  make_po "$po"
  printf 'The attachment.\n' >"$root/big.txt"
  "$rivezode" queue add --system-folder "$po" --user JNOVAK --to bench@example.net \
    --subject "Bench large message" --text "$root/big.txt" --attach "$root/big.bin" >/dev/null ||
    fail "rivezode queue add of the large attachment failed"
  rm -f "$root/big.bin"
  check_big() {  # check_big TOOL: the one dumped message carries the attachment
    local file
    wait_dump 1
    file=$(find "$dump" -mindepth 1 -maxdepth 1 | head -1)
    [ -n "$file" ] || fail "$1: smtp-sink got no message"
    /usr/bin/python3 "$here/smtp_check.py" --attachment "$file" "$big_sha" >"$root/check.out" ||
      fail "$1 (large): $(tr '\n' ' ' <"$root/check.out")"
    big_peak[$1]=$peak_kb big_time[$1]=$seconds
    big_octets[$1]=$(cut -d' ' -f1 "$root/check.out")
  }
  clear_dump
  measure "$root/rivezode.out" "$rivezode" send --system-folder "$po" --user JNOVAK \
    --server "127.0.0.1:$port" --quiet
  [ "$status" -eq 0 ] || { tail -5 "$root/rivezode.out" >&2; fail "rivezode send (large) failed ($status)"; }
  check_big "rivezode send"
  rm -rf -- "$po"
  if [ ${#peers[@]} -gt 0 ]; then
    strip_sink "$(find "$dump" -mindepth 1 -maxdepth 1 | head -1)" "$root/big.eml"
    for tool in "${peers[@]}"; do
      clear_dump
      case "$tool" in
        smtp-source)
          measure "$root/source.out" /usr/sbin/smtp-source -d -s 1 -m 1 -f jan.novak@example.org \
            -t bench@example.net -F "$root/big.eml" "127.0.0.1:$port" ;;
        msmtp)
          measure "$root/msmtp.out" sh -c 'exec msmtp --file="$1" --host=127.0.0.1 --port="$2" --tls=off \
            --auth=off --from=jan.novak@example.org bench@example.net <"$3"' sh "$root/msmtprc" "$port" \
            "$root/big.eml" ;;
      esac
      [ "$status" -eq 0 ] || fail "$tool (large) failed ($status)"
      check_big "$tool"
    done
    rm -f "$root/big.eml"
  fi
  clear_dump
fi

# --- the tables ------------------------------------------------------------
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "machine: $(nproc) CPUs, ${model:-unknown CPU}, $(uname -sr); tree: $tree"
versions=" Postfix smtp-sink/smtp-source $(dpkg-query -W -f='${Version}' postfix)"
[ "$have_msmtp" = yes ] && versions+=", msmtp $(dpkg-query -W -f='${Version}' msmtp)"
echo "server and peers:$versions; best of $rounds rounds"
echo
echo "== $count messages of 10 KB over one session (msmtp: one process each)"
printf '%-16s %9s %9s %9s %9s %8s %10s %12s\n' tool "best s" "median s" "cpu s" msg/s MB/s "peak KiB" "octets/msg"
printf '%s\n' "-------------------------------------------------------------------------------------------"
for tool in "${tools[@]}"; do
  awk -v t="$tool" -v s="${best[$tool]}" -v md="$(median <<<"${times[$tool]}")" -v c="${cpu[$tool]}" \
    -v n="$count" -v b="${octets[$tool]}" -v m="${peak[$tool]}" \
    'BEGIN { printf "%-16s %9.3f %9.3f %9.3f %9.1f %8.2f %10d %12d\n", t, s, md, c, n / s, b / s / 1e6, m, b / n }'
done
if [ ${#peers[@]} -gt 0 ]; then
  printf '%-16s' "rivezode/peer"
  for peer in "${peers[@]}"; do printf ' %12s' "$peer"; done
  printf '\n%-16s' "rivezode send"
  for peer in "${peers[@]}"; do
    awk -v a="${best[rivezode send]}" -v b="${best[$peer]}" 'BEGIN { printf " %12.2f", b / a }'
  done
  printf '\n'
fi
if [ "$big" -gt 0 ]; then
  echo
  echo "== one message with a $big MiB attachment"
  printf '%-16s %9s %10s %12s\n' tool "wall s" "peak KiB" "octets"
  for tool in "${tools[@]}"; do
    printf '%-16s %9.3f %10d %12d\n' "$tool" "${big_time[$tool]}" "${big_peak[$tool]}" "${big_octets[$tool]}"
  done
  echo "(rivezode send on 10 KB messages: ${peak[rivezode send]} KiB)"
fi
echo
echo "(rivezode/peer: best time of the peer / best time of rivezode, above 1: rivezode faster;"
echo " MB/s: 10^6 octets of the messages as sent (CR LF line ends) per second; cpu s: the least"
echo " CPU time over the rounds; peak KiB: the largest resident size of the tool's processes;"
echo " every message reached smtp-sink once with its body as sent.  The peers send the message"
echo " rivezode composed; rivezode also composes each message from the post office's store"
echo " files and files it as sent)"
