#!/usr/bin/env bash
# Conversion of incoming MIME mail: "rivezode process" delivering a queue of
# generated messages into one mailbox (cipher modes 0 and 3, with and
# without archiving) against Debian's ripmime and munpack and a small GMime 3
# program (gmime_extract.c) extracting the same messages, best of R rounds,
# ending with a table of wall and CPU times, messages and MB per second,
# peak memory, how many attachments each tool wrote exactly, and the speed
# ratio rivezode/peer; then each tool's peak memory on the messages with
# 1 KiB attachments beside the ones with a 5 MiB attachment.
#
#   bench/convert_mime.sh [--rounds R] [--count N]
#
# The corpus (mime_corpus.py, Debian's /usr/bin/python3 email package,
# fixed seed): N messages (default 1000, about 93 MB) of six kinds, with
# attachments of 1 KiB to 5 MiB; the manifest records the SHA-256 of every
# attachment as Python decodes it.
#
# rivezode: a post office made with "rivezode po init --cipher 0|3" and
# "po adduser" (no POP3 raw copy); the messages are queued in the user's
# incoming queue as the receive leaves them (D-file, hard-linked to the
# corpus file, and the X-file "XFILE" / "P JNOVAK bench"), untimed; the
# timed command is "rivezode process".  Archiving is switched on by setting
# the post office's two archive options (letters, and attachments of every
# size) in kelt.emi and kelt.emy, which "po init" leaves off.  Afterwards:
# the queue must be empty and hold no temporary file, "rivezode mailbox ls"
# must list every message once (by its subject), and "rivezode mailbox
# extract" of every message must give every attachment with its exact bytes;
# with archiving, "rivezode archive ls" must find every message's header
# record and every stored file's CRC correct.
#
# Peers: ripmime (one process per message, as it takes one message; all into
# one folder, where it makes names unique), munpack -t (all messages in one
# process) and gmime_extract (all messages in one process, every leaf part
# decoded into a file of its own).  Their output is checked the same way
# (every attachment's bytes; text parts also with LF line ends or with one
# line end more); a peer that misses attachments keeps its figures, with the
# count shown in the table.  rivezode missing one stops the script.
#
# Missing packages (ripmime, mpack, libgmime-3.0-dev, pkg-config, the build
# tools) are installed with apt-get as root or with sudo; a peer that cannot
# be had is left out.
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_JOBS (compile jobs, default 4), TMPDIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
jobs=${RZ_BENCH_JOBS:-4}

usage() { echo "usage: $0 [--rounds R] [--count N]" >&2; exit 64; }
is_count() { case "$1" in ''|*[!0-9]*) return 1;; esac; [ "$1" -ge 1 ]; }
rounds=3 count=1000
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] && is_count "$2" || usage; rounds=$2; shift 2 ;;
    --count) [ $# -ge 2 ] && is_count "$2" || usage; count=$2; shift 2 ;;
    *) usage ;;
  esac
done

# --- packages -------------------------------------------------------------
bench_name=convert_mime
# shellcheck source=lib_packages.sh
. "$here/lib_packages.sh"
install_packages build-essential cmake python3 ||
  { echo "convert_mime: cannot install the build tools" >&2; exit 1; }
have_ripmime=yes; install_packages ripmime || have_ripmime=no
have_munpack=yes; install_packages mpack || have_munpack=no
have_gmime=yes; install_packages libgmime-3.0-dev pkg-config || have_gmime=no

# --- the programs ------------------------------------------------------------
# The source tree as built (a "-dirty" tree has changes not committed yet).
tree=$(git -C "$top" describe --always --dirty 2>/dev/null || echo unknown)
cmake -S "$top" -B "$build" -DRIVEZODE_TESTS=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target rivezode_cli >/dev/null
rivezode=$build/rivezode

root=$(mktemp -d "${TMPDIR:-/tmp}/rzcm.XXXXXX")
trap 'rm -rf -- "$root"' EXIT
trap 'exit 130' INT TERM
cc -O2 -o "$root/rz_measure" "$here/measure_command.c"
if [ "$have_gmime" = yes ]; then
  # shellcheck disable=SC2046
  cc -O2 -o "$root/gmime_extract" "$here/gmime_extract.c" $(pkg-config --cflags --libs gmime-3.0) ||
    have_gmime=no
fi

# --- the corpus ------------------------------------------------------------
echo "convert_mime: generating $count messages" >&2
/usr/bin/python3 "$here/mime_corpus.py" "$root/corpus" --count "$count" >&2
manifest=$root/corpus/manifest.json
# One list of message files per set: all, and the classes 1k and 5m.
/usr/bin/python3 - "$manifest" "$root" <<'PY'
import json, os, sys
m = json.load(open(sys.argv[1]))
folder = os.path.join(os.path.dirname(sys.argv[1]), "msg")
for name, pick in (("all", None), ("1k", "1k"), ("5m", "5m")):
    chosen = [x for x in m["messages"] if pick is None or x["class"] == pick]
    with open(os.path.join(sys.argv[2], "list." + name), "w") as f:
        for x in chosen:
            f.write(os.path.join(folder, x["file"]) + "\n")
    with open(os.path.join(sys.argv[2], "stat." + name), "w") as f:
        f.write("%d %d %d\n" % (len(chosen), sum(x["octets"] for x in chosen),
                                sum(len(x["attachments"]) for x in chosen)))
PY
declare -A set_count set_octets set_parts
for s in all 1k 5m; do
  read -r set_count[$s] set_octets[$s] set_parts[$s] <"$root/stat.$s"
done

# --- measuring and checking --------------------------------------------------
fail() { echo "convert_mime: $*" >&2; exit 1; }
status=0 seconds=0 peak_kb=0 cpu_s=0
measure() {  # measure OUTPUT COMMAND...: status, seconds, peak_kb, cpu_s
  local result
  result=$("$root/rz_measure" --cpu "$@") || fail "cannot run $2"
  read -r status seconds peak_kb cpu_s <<<"$result"
}
# check_extracted SET FOLDER: sets found ("F/E") from mime_check.py; 0 when complete.
found=
check_extracted() {
  local args=("$manifest" "$2") rc=0
  [ "$1" = all ] || args+=(--class "$1")
  /usr/bin/python3 "$here/mime_check.py" "${args[@]}" >"$root/check.out" || rc=$?
  found=$(sed -n '1s/^\([0-9]*\) of \([0-9]*\) attachments.*/\1\/\2/p' "$root/check.out")
  return $rc
}
declare -A times best cpu peak got
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
record() {  # record SET TOOL
  local key=$1/$2
  times[$key]="${times[$key]:-} $seconds"
  if [ -z "${best[$key]:-}" ] || smaller "$seconds" "${best[$key]}"; then best[$key]=$seconds; fi
  if [ -z "${cpu[$key]:-}" ] || smaller "$cpu_s" "${cpu[$key]}"; then cpu[$key]=$cpu_s; fi
  if [ "${peak[$key]:-0}" -lt "$peak_kb" ]; then peak[$key]=$peak_kb; fi
  got[$key]=$found
}

# make_po FOLDER MODE ARCHIVE: a post office with the user JNOVAK.
make_po() {
  rm -rf -- "$1"
  "$rivezode" po init "$1" --name BENCH --kind LAN --domain example.org --uucp-node example \
    --cipher "$2" --store-key BENCHKEY >/dev/null || fail "po init failed"
  "$rivezode" po adduser "$1" JNOVAK --inet jan.novak >/dev/null || fail "po adduser failed"
  if [ "$3" = yes ]; then
    # The archive options of delivered mail are the words 5 (letters: 2 =
    # archived) and 6 (attachments: 2 = every size) of the archive settings
    # at 1044 in the configuration record, which starts at 68 in the file
    # and is XORed with its key block: XORing the stored bytes with the new
    # value sets it, since "po init" writes the options as 0.
    /usr/bin/python3 - "$1" <<'PY' || fail "cannot switch archiving on"
import sys
for name in ("kelt.emi", "kelt.emy"):
    path = sys.argv[1] + "/" + name
    data = bytearray(open(path, "rb").read())
    for offset, value in ((68 + 1044 + 2 * 5, 2), (68 + 1044 + 2 * 6, 2)):
        data[offset] ^= value & 0xFF
        data[offset + 1] ^= value >> 8
    open(path, "wb").write(bytes(data))
PY
  fi
}

run_rivezode() {  # run_rivezode SET MODE ARCHIVE
  local set=$1 mode=$2 archive=$3 po=$root/po tool="rivezode mode $2" queue
  [ "$archive" = no ] || tool+=" +archive"
  make_po "$po" "$mode" "$archive"
  queue=$po/po/JNOVAK
  local i=0 name
  while read -r file; do
    i=$((i + 1)); name=$(printf '%08x' "$i")
    ln "$file" "$queue/$name.d" 2>/dev/null || cp "$file" "$queue/$name.d"
    printf 'XFILE\r\nP JNOVAK bench\r\n' >"$queue/$name.x"
  done <"$root/list.$set"
  measure "$root/rivezode.out" "$rivezode" process --system-folder "$po" --user JNOVAK --quiet
  [ "$status" -eq 0 ] || { cat "$root/rivezode.out" >&2; fail "rivezode process failed ($status)"; }
  local left
  left=$(find "$queue" -maxdepth 1 \( -iname '*.x' -o -iname '*.d' -o -iname '*.xxx' -o -iname '~is*' \) | wc -l)
  [ "$left" -eq 0 ] || fail "$tool: $left queue or temporary files left in $queue"
  # Every message listed once, by its subject.
  "$rivezode" mailbox ls --system-folder "$po" --user JNOVAK --json >"$root/ls.json" ||
    fail "$tool: rivezode mailbox ls failed"
  /usr/bin/python3 - "$root/ls.json" "$manifest" "$set" >"$root/names" <<'PY' || fail "$tool: $(cat "$root/names")"
import collections, json, sys
listed = json.load(open(sys.argv[1]))["messages"]
manifest = json.load(open(sys.argv[2]))["messages"]
want = sorted("Corpus message %d" % int(m["file"][:4]) for m in manifest
              if sys.argv[3] == "all" or m["class"] == sys.argv[3])
have = collections.Counter(m.get("subject") for m in listed)
bad = [m["name"] for m in listed if m.get("damaged")]
missing = [s for s in want if have[s] != 1]
if bad or missing or len(listed) != len(want):
    print("%d listed of %d, %d damaged, %d missing or doubled (%s)"
          % (len(listed), len(want), len(bad), len(missing), ", ".join(missing[:5])))
    sys.exit(1)
for m in listed:
    print(m["name"])
PY
  rm -rf -- "$root/out"
  mkdir -p "$root/out"
  while read -r name; do
    "$rivezode" mailbox extract "$name" --system-folder "$po" --user JNOVAK --out "$root/out/$name" \
      >/dev/null 2>"$root/extract.err" || { cat "$root/extract.err" >&2; fail "$tool: cannot extract $name"; }
  done <"$root/names"
  check_extracted "$set" "$root/out" || fail "$tool ($set): $(tr '\n' ' ' <"$root/check.out")"
  if [ "$archive" = yes ]; then
    "$rivezode" archive ls "$po/archive" --system-folder "$po" >"$root/archive.out" 2>&1 ||
      { tail -5 "$root/archive.out" >&2; fail "$tool: rivezode archive ls reports damage"; }
    local headers files stored
    headers=$(grep -c '\.ZAS .* header ok$' "$root/archive.out" || true)
    files=$(grep -c '^  [0-9A-F]\{8\}\.' "$root/archive.out" || true)
    stored=$(grep -c '^  [0-9A-F]\{8\}\..* ok$' "$root/archive.out" || true)
    [ "$headers" -eq "${set_count[$set]}" ] && [ "$files" -eq "$stored" ] ||
      fail "$tool: the archive holds $headers of ${set_count[$set]} header records, $stored of $files files correct"
  fi
  rm -rf -- "$po" "$root/out"
  record "$set" "$tool"
}

run_peer() {  # run_peer SET TOOL
  local set=$1 tool=$2 out=$root/out
  rm -rf -- "$out"; mkdir -p "$out"
  case "$tool" in
    ripmime)
      measure "$root/peer.out" sh -c 'while read -r f; do ripmime -i "$f" -d "$1" -q || exit 1; done <"$0"' \
        "$root/list.$set" "$out" ;;
    munpack)
      # munpack writes into the folder it is started in (-C); one call for all.
      measure "$root/peer.out" sh -c 'cd "$1" && exec xargs -a "$0" munpack -q -t' "$root/list.$set" "$out" ;;
    gmime)
      measure "$root/peer.out" "$root/gmime_extract" "$root/list.$set" "$out" ;;
  esac
  [ "$status" -eq 0 ] || { tail -5 "$root/peer.out" >&2; fail "$tool failed ($status)"; }
  check_extracted "$set" "$out" || echo "convert_mime: $tool ($set): $(tr '\n' ' ' <"$root/check.out")" >&2
  rm -rf -- "$out"
  record "$set" "$tool"
}

ours=("rivezode mode 0" "rivezode mode 0 +archive" "rivezode mode 3" "rivezode mode 3 +archive")
peers=()
[ "$have_ripmime" = yes ] && peers+=(ripmime)
[ "$have_munpack" = yes ] && peers+=(munpack)
[ "$have_gmime" = yes ] && peers+=(gmime)
tools=("${ours[@]}" ${peers[@]+"${peers[@]}"})
run_tool() {  # run_tool SET TOOL
  case "$2" in
    "rivezode mode 0") run_rivezode "$1" 0 no ;;
    "rivezode mode 0 +archive") run_rivezode "$1" 0 yes ;;
    "rivezode mode 3") run_rivezode "$1" 3 no ;;
    "rivezode mode 3 +archive") run_rivezode "$1" 3 yes ;;
    *) run_peer "$1" "$2" ;;
  esac
}
for ((r = 1; r <= rounds; ++r)); do
  echo "convert_mime: round $r of $rounds" >&2
  for set in all 1k 5m; do
    for tool in "${tools[@]}"; do run_tool "$set" "$tool"; done
  done
done

# --- the tables ------------------------------------------------------------
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo "machine: $(nproc) CPUs, ${model:-unknown CPU}, $(uname -sr); tree: $tree; file system of the work folder: $(df -T "$root" | awk 'NR == 2 { print $2 }')"
versions=
[ "$have_ripmime" = yes ] && versions+=" ripmime $(dpkg-query -W -f='${Version}' ripmime)"
[ "$have_munpack" = yes ] && versions+=" mpack $(dpkg-query -W -f='${Version}' mpack)"
[ "$have_gmime" = yes ] && versions+=" GMime $(pkg-config --modversion gmime-3.0)"
echo "peers:${versions:- none}; best of $rounds rounds"
echo
echo "== ${set_count[all]} messages, ${set_octets[all]} octets, ${set_parts[all]} attachments"
printf '%-26s %9s %9s %9s %9s %8s %10s %11s\n' tool "best s" "median s" "cpu s" msg/s MB/s "peak KiB" attachments
printf '%s\n' "-----------------------------------------------------------------------------------------------"
for tool in "${tools[@]}"; do
  key=all/$tool
  awk -v t="$tool" -v s="${best[$key]}" -v md="$(median <<<"${times[$key]}")" -v c="${cpu[$key]}" \
    -v n="${set_count[all]}" -v b="${set_octets[all]}" -v m="${peak[$key]}" -v g="${got[$key]}" \
    'BEGIN { printf "%-26s %9.3f %9.3f %9.3f %9.1f %8.2f %10d %11s\n", t, s, md, c, n / s, b / s / 1e6, m, g }'
done
if [ ${#peers[@]} -gt 0 ]; then
  echo
  printf '%-26s' "rivezode/peer (time)"
  for peer in "${peers[@]}"; do printf ' %9s' "$peer"; done
  printf '\n'
  for mine in "${ours[@]}"; do
    printf '%-26s' "$mine"
    for peer in "${peers[@]}"; do
      awk -v a="${best[all/$mine]}" -v b="${best[all/$peer]}" 'BEGIN { printf " %9.2f", b / a }'
    done
    printf '\n'
  done
fi
echo
echo "== peak memory (KiB) by attachment size"
printf '%-26s %16s %16s %10s\n' tool "1k: ${set_count[1k]} msgs" "5m: ${set_count[5m]} msgs" "grows by"
for tool in "${tools[@]}"; do
  awk -v t="$tool" -v a="${peak[1k/$tool]}" -v b="${peak[5m/$tool]}" \
    'BEGIN { printf "%-26s %16d %16d %10d\n", t, a, b, b - a }'
done
echo "(1k: the ${set_count[1k]} messages whose attachments are 1 KiB each, ${set_octets[1k]} octets;"
echo " 5m: the ${set_count[5m]} messages with an attachment of 5 MiB (and a small one in some), ${set_octets[5m]} octets)"
echo
echo "(rivezode/peer: best time of the peer / best time of rivezode, above 1: rivezode faster;"
echo " MB/s: 10^6 octets of the messages as queued per second; cpu s: the least CPU time over"
echo " the rounds; peak KiB: the largest resident size of the tool's processes over the rounds;"
echo " attachments: how many of the corpus's attachments the tool wrote with their exact bytes."
echo " rivezode writes the post office's copy: header record, letter, address and structure"
echo " files, attachments with their lists, change log; the peers write the decoded parts only)"
