#!/usr/bin/env bash
# systemd-analyze verify on the built rivezode.service and rivezode.timer,
# and the service's exposure as systemd-analyze security rates it (at most
# 2.0 of 10, read from the unit file itself: no running systemd needed).
# The units name the installed command; for the check the service runs the
# built one instead (nothing else is changed), and the man pages of
# Documentation= are found in the source tree.  Exit 77 (skipped) when
# systemd-analyze is not available.
#   units_verify.sh BUILDDIR SOURCEDIR
set -euo pipefail
build=$1
src=$2
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "units_verify: skipped, systemd-analyze is not available here (package systemd)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/rzunit.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/units" "$work/man/man1" "$work/man/man5"
sed "s|^ExecStart=[^ ]*/rivezode |ExecStart=$build/rivezode |" "$build/systemd/rivezode.service" \
  >"$work/units/rivezode.service"
cp "$build/systemd/rivezode.timer" "$work/units/"
grep -q "^ExecStart=$build/rivezode run" "$work/units/rivezode.service" ||
  { echo "units_verify: the service has no ExecStart=.../rivezode run" >&2; exit 1; }
cp "$src/man/rivezode.1" "$work/man/man1/"
cp "$src/man/rivezode.conf.5" "$work/man/man5/"
out=$(cd "$work/units" && MANPATH=$work/man systemd-analyze verify rivezode.service rivezode.timer 2>&1) ||
  { echo "$out" >&2; exit 1; }
# verify also reports some problems without failing.
if [ -n "$out" ]; then echo "$out" >&2; exit 1; fi
# The settings the service promises.
for want in Type=oneshot User=rivezode NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
            UMask=0007 LimitCORE=0 CapabilityBoundingSet= MemoryDenyWriteExecute=yes \
            SystemCallFilter=@system-service SystemCallArchitectures=native; do
  grep -qxF "$want" "$work/units/rivezode.service" || { echo "units_verify: no $want" >&2; exit 1; }
done
for want in Persistent=true "OnCalendar=*:0/5"; do
  grep -qxF "$want" "$work/units/rivezode.timer" || { echo "units_verify: no $want" >&2; exit 1; }
done
# The exposure: --threshold is ten times the shown level; a unit above it
# fails.  The overall line is kept for the message.
security=$(cd "$work/units" && systemd-analyze security --offline=yes --threshold=20 --no-pager \
             "$work/units/rivezode.service" 2>&1) && rated=0 || rated=$?
level=$(printf '%s\n' "$security" | sed -n 's/^.*Overall exposure level for rivezode.service: \([0-9.]*\).*$/\1/p')
[ -n "$level" ] || { echo "$security" >&2; echo "units_verify: no exposure level" >&2; exit 1; }
if [ "$rated" -ne 0 ]; then
  printf '%s\n' "$security" | grep '✗' >&2 || true
  echo "units_verify: systemd-analyze security rates rivezode.service $level, more than 2.0" >&2
  exit 1
fi
echo "units_verify: ok (exposure $level)"
