#!/bin/sh
# mime_differential.sh - the differential test of the MIME body walker over
# many random messages: Python's email package writes them
# (mime_differential.py) and reads them back as the oracle; every message
# is walked into a mailbox and its letter and attachments compared.
#
# usage: tests/fuzz/mime_differential.sh [BUILD_FOLDER] [COUNT] [FIRST_SEED] [LAST_SEED]
#   defaults: $RIVEZODE_BUILD or build, 5000 messages, seeds 1 to 4
set -eu
build=${1:-${RIVEZODE_BUILD:-build}}
count=${2:-5000}
first=${3:-1}
last=${4:-4}
binary="$build/tests/t_mime_mime_differential_slow_test"
[ -x "$binary" ] || { echo "no $binary; build first" >&2; exit 2; }
seed=$first
status=0
while [ "$seed" -le "$last" ]; do
    echo "seed $seed, $count messages"
    RZ_MIME_DIFF_SEED=$seed RZ_MIME_DIFF_COUNT=$count "$binary" --gtest_brief=1 || status=1
    seed=$((seed + 1))
done
exit $status
