#!/bin/bash
# test-conditions.sh - runs the unit tests the way a different machine would
# run them, so that no test passes only because of the machine it ran on:
#   monotonic   the monotonic clock near 60 s, as on a machine booted a
#               minute ago (a time namespace; the tick then is small)
#   tokyo       TZ=Asia/Tokyo (east of UTC)
#   losangeles  TZ=America/Los_Angeles (west of UTC)
#   dateline    TZ=Pacific/Kiritimati (UTC+14: noon UTC is already the next day)
#   names       another host name (a UTS namespace) and another USER/LOGNAME
# After each run it lists the files the tests wrote into the build folder,
# created or appended to (ctest's own Testing/ folder aside): a test must
# leave nothing behind, a daily log file included.
#
# usage: scripts/test-conditions.sh [BUILD_FOLDER [CONDITION...]]
#   BUILD_FOLDER defaults to ./build; CONDITION defaults to all four.
#   MONOTONIC=seconds chooses another clock value (default 60);
#   CTEST_ARGS adds options to ctest (default "-L unit").
# The namespaces need root, or a kernel that lets unprivileged users create
# user namespaces; a condition that cannot be set up is reported as such.
# Exit status: 0 when every condition passed and nothing was left behind,
# 1 when a run failed or wrote files, 2 when a condition could not be set up.
set -u

build=${1:-build}
shift || true
conditions=("$@")
[ ${#conditions[@]} -gt 0 ] || conditions=(monotonic tokyo losangeles dateline names)
target=${MONOTONIC:-60}
ctest_args=${CTEST_ARGS:--L unit}
jobs=$(nproc 2>/dev/null || echo 4)

if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "test-conditions: $build is not a configured build folder" >&2
    exit 2
fi
build=$(cd "$build" && pwd)

# The monotonic clock now, in whole seconds (python's reading when there is
# one: /proc/uptime counts time suspended too).
monotonic_now() {
    if [ -x /usr/bin/python3 ]; then
        /usr/bin/python3 -c 'import time; print(int(time.monotonic()))'
    else
        cut -d. -f1 /proc/uptime
    fi
}

# A command that runs its arguments in new namespaces of the given kinds
# (unshare's options), as root or through a user namespace.
in_namespaces() {
    if [ "$(id -u)" -eq 0 ]; then
        unshare "$@"
    else
        unshare --user --map-root-user "$@"
    fi
}

# Files of the build folder written since the marker file was (new ones and
# ones a test appended to, such as a daily log file); ctest's own Testing/
# folder aside.
files_since() {
    (cd "$build" && find . -path ./Testing -prune -o \( -type f -o -type l \) -newer "$1" -print | LC_ALL=C sort)
}

status=0
for condition in "${conditions[@]}"; do
    marker=$(mktemp)
    echo "=== $condition"
    case $condition in
        monotonic)
            offset=$((target - $(monotonic_now)))
            probe='import time; print(int(time.monotonic()))'
            if ! seen=$(in_namespaces --time --monotonic="$offset" /usr/bin/python3 -c "$probe" 2>/dev/null) &&
               ! seen=$(in_namespaces --time --monotonic="$offset" cat /proc/uptime 2>/dev/null); then
                echo "test-conditions: no time namespace here (unshare --time); monotonic not tested" >&2
                status=2
                rm -f "$marker"
                continue
            fi
            echo "monotonic clock in the namespace: ${seen%%.*} s"
            (cd "$build" && in_namespaces --time --monotonic="$offset" ctest $ctest_args -j"$jobs" --output-on-failure)
            ;;
        tokyo)
            (cd "$build" && TZ=Asia/Tokyo ctest $ctest_args -j"$jobs" --output-on-failure)
            ;;
        losangeles)
            (cd "$build" && TZ=America/Los_Angeles ctest $ctest_args -j"$jobs" --output-on-failure)
            ;;
        dateline)
            (cd "$build" && TZ=Pacific/Kiritimati ctest $ctest_args -j"$jobs" --output-on-failure)
            ;;
        names)
            host=rz-test-host-with-a-long-name.invalid
            if ! in_namespaces --uts hostname "$host" 2>/dev/null; then
                echo "test-conditions: no UTS namespace here (unshare --uts); host name not tested" >&2
                status=2
                rm -f "$marker"
                continue
            fi
            (cd "$build" && USER=rz-someone-else LOGNAME=rz-someone-else \
                in_namespaces --uts sh -c 'hostname "$1" && shift && exec "$@"' sh "$host" \
                ctest $ctest_args -j"$jobs" --output-on-failure)
            ;;
        *)
            echo "test-conditions: unknown condition $condition" >&2
            rm -f "$marker"
            exit 2
            ;;
    esac
    rc=$?
    left=$(files_since "$marker")
    rm -f "$marker"
    if [ $rc -ne 0 ]; then
        echo "test-conditions: $condition: tests failed" >&2
        [ $status -eq 0 ] && status=1
    fi
    if [ -n "$left" ]; then
        echo "test-conditions: $condition: files written in $build:" >&2
        echo "$left" | sed 's/^/    /' >&2
        [ $status -eq 0 ] && status=1
    fi
done
exit $status
