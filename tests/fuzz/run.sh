#!/bin/sh
# run.sh - builds the libFuzzer harnesses and runs each for N seconds.
#
#   tests/fuzz/run.sh [SECONDS] [HARNESS...]
#
# SECONDS defaults to 60; without harness names every fuzz_*.cpp runs.
# Environment: BUILD (build folder, default <source>/../build-fuzz), JOBS
# (harnesses run at the same time and build jobs, default 4), WORK (corpora
# and crash files, default $BUILD/fuzz-work).  A harness that finds a fault
# leaves crash-*/leak-*/timeout-*/oom-* files in WORK/<harness>/ and the
# script exits 1 after all have run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
BUILD=${BUILD:-$src/../build-fuzz}
JOBS=${JOBS:-4}
WORK=${WORK:-$BUILD/fuzz-work}

if [ $# -gt 0 ]; then
  harnesses="$*"
else
  harnesses=$(cd "$here" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi

mkdir -p "$BUILD"
CC=clang-14 CXX=clang++-14 cmake -S "$src" -B "$BUILD" -DRIVEZODE_FUZZ=ON -DRIVEZODE_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$BUILD/fuzz-configure.log" 2>&1 ||
  { echo "configure failed: $BUILD/fuzz-configure.log"; exit 2; }
# shellcheck disable=SC2086
cmake --build "$BUILD" -j"$JOBS" --target $harnesses >"$BUILD/fuzz-build.log" 2>&1 ||
  { echo "build failed: $BUILD/fuzz-build.log"; exit 2; }

# Tiny text seeds for the text parsers; the binary formats' harnesses write
# their own seeds from the writers when RZFUZZ_SEEDS is set.
text_seeds() {
  d=$1
  case $2 in
  fuzz_header_memory|fuzz_header_file|fuzz_header_params|fuzz_message_identity)
    printf 'From: A <a@b.cz>\r\nSubject: =?iso-8859-2?Q?P=F8=EDliš?=\r\nContent-Type: multipart/mixed;\r\n boundary="xyz"; name=a.txt\r\nMessage-ID: <1@b>\r\n\r\nbody\r\n' >"$d/head1"
    printf 'From x Mon Jan  1\nX: (comment "q") v\n\tcont\nbad line\nContent-Disposition: attachment; filename="=?utf-8?B?w6E=?="\n\n' >"$d/head2" ;;
  fuzz_encoded_words)
    printf '=?iso-8859-2?Q?a=E8_b?= =?windows-1250?B?6Ok=?= plain =?x?q?=41?=' >"$d/words" ;;
  fuzz_rfc822_date)
    printf 'Mon, 1 Nov 1999 9:05:03 +0100' >"$d/d1"; printf '31 Dec 2099 23:59:59 GMT' >"$d/d2" ;;
  fuzz_box_file)
    printf 'POP.EXAMPLE.CZ&user\r\n000167890ABC0005uidl1<1@b>\r\n00006789ABCD0000VexMessageHeadersCrc32=0A0B0C0D\r\n' >"$d/box" ;;
  fuzz_command_file)
    printf 'XFILE\r\nP JNOVAK b10k\r\nS <s@x.cz>\r\nR "Jan N." <jan@example.org>, b@c (Bob)\r\n x@y\r\n' >"$d/xfile"
    printf 'U uucp host\nF D.ABCDEF1\nC rmail jan host!petr a!b!c@d\n' >"$d/uucp"
    printf '\007group: a@b, "q\\" x" <c@d>;rest\n(c (n)) e@f\n' >"$d/addresses" ;;
  fuzz_mime_body)
    printf '\000MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b1"\r\n\r\npre\r\n--b1\r\nContent-Type: text/plain; charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nP=F8=EDli=B9 =\r\nend\r\n--b1\r\nContent-Type: application/octet-stream; name="a.bin"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAwQF\r\n--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n\r\nx\r\n--b2--\r\n--b1--\r\nafter\r\n' >"$d/multipart"
    printf '\001Subject: old\r\n\r\ntext\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\nmore\r\n' >"$d/uuencoded" ;;
  fuzz_receive_ring)
    printf '\001\003+OK ready\r\nline two\nthree\rfour\r\n.\r\n' >"$d/lines" ;;
  esac
}

mkdir -p "$WORK"
failed=0
# Findings of an earlier run are kept aside so that this run reports its own.
for h in $harnesses; do
  if [ -d "$WORK/$h" ]; then
    for f in "$WORK/$h"/crash-* "$WORK/$h"/leak-* "$WORK/$h"/timeout-* "$WORK/$h"/oom-*; do
      [ -e "$f" ] && mkdir -p "$WORK/$h/earlier" && mv "$f" "$WORK/$h/earlier/"
    done
  fi
done
run_one() {
  h=$1
  dir=$WORK/$h
  mkdir -p "$dir/corpus" "$dir/seeds"
  text_seeds "$dir/seeds" "$h"
  RZFUZZ_SEEDS="$dir/seeds" "$BUILD/tests/fuzz/$h" -runs=0 "$dir/seeds" >/dev/null 2>&1
  (cd "$dir" && "$BUILD/tests/fuzz/$h" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -malloc_limit_mb=512 -max_len=65536 -print_final_stats=1 corpus seeds >"$dir/log.txt" 2>&1)
  rc=$?
  if [ $rc -ne 0 ] || ls "$dir" | grep -qE '^(crash|leak|timeout|oom|slow-unit)-'; then
    echo "FAULT $h (exit $rc): see $dir/log.txt"
    return 1
  fi
  echo "ok    $h: $(grep -E '^stat::number_of_executed_units' "$dir/log.txt" | awk '{print $2}') runs"
  return 0
}

running=0
for h in $harnesses; do
  ( run_one "$h" ) >"$WORK.$h.result" 2>&1 &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then wait; running=0; fi
done
wait
for h in $harnesses; do
  cat "$WORK.$h.result"
  grep -q '^FAULT' "$WORK.$h.result" && failed=1
  rm -f "$WORK.$h.result"
done
exit $failed
