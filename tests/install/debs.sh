#!/usr/bin/env bash
# The Debian packages in CI, in steps that ctest runs as a fixture:
#   debs.sh build OUTDIR     builds librivezode1, librivezode-dev, rivezode
#   debs.sh check OUTDIR     control fields, contents, an install into a
#                            scratch root (dpkg --root), the installed command
#   debs.sh lintian OUTDIR   lintian without errors (exit 77: no lintian)
#   debs.sh clean OUTDIR     removes OUTDIR
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
step=$1
out=$2
fail() { echo "debs $step: $*" >&2; exit 1; }

case $step in
build)
  rm -rf "$out"
  mkdir -p "$out"
  "$top/packaging/build-debs.sh" "$out/build" "$out/debs"
  ;;
check)
  debs=$out/debs
  lib=$(ls "$debs"/librivezode1_*.deb) dev=$(ls "$debs"/librivezode-dev_*.deb)
  cli=$(ls "$debs"/rivezode_*.deb)
  version=$(dpkg-deb -f "$lib" Version)
  # Dependencies: the library's from dpkg-shlibdeps, the header package and
  # the command on exactly this library, the library's shlibs for programs
  # built on it.
  dpkg-deb -f "$lib" Depends | grep -q 'libc6 (>=' || fail "librivezode1 does not depend on libc6"
  dpkg-deb -f "$cli" Depends | grep -q 'libstdc++6' || fail "rivezode does not depend on libstdc++6"
  # libssl is loaded at the first TLS session and libcurl when an OAuth2
  # token is fetched, not linked: shlibdeps cannot see them.
  for d in "$lib" "$cli"; do
    dpkg-deb -f "$d" Depends | grep -q 'libssl3' || fail "$(basename "$d") does not depend on libssl3"
    dpkg-deb -f "$d" Depends | grep -q 'libcurl4' || fail "$(basename "$d") does not depend on libcurl4"
  done
  [ "$(dpkg-deb -f "$dev" Depends)" = "librivezode1 (= $version)" ] ||
    fail "librivezode-dev depends on '$(dpkg-deb -f "$dev" Depends)'"
  # The command carries the core itself: it goes with exactly its own
  # version of the library, so that both are always upgraded together.
  dpkg-deb -f "$cli" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qx "librivezode1 (= $version)" ||
    fail "rivezode depends on '$(dpkg-deb -f "$cli" Depends)', not on librivezode1 (= $version)"
  ctl=$(mktemp -d "${TMPDIR:-/tmp}/rzdeb.XXXXXX")
  trap 'rm -rf "$ctl"' EXIT
  dpkg-deb -e "$lib" "$ctl/lib"
  grep -qx "librivezode 1 librivezode1 (>= $version)" "$ctl/lib/shlibs" || fail "shlibs: $(cat "$ctl/lib/shlibs")"
  grep -qx "activate-noawait ldconfig" "$ctl/lib/triggers" || fail "no ldconfig trigger"

  # Contents, unpacked without dpkg's database.
  for d in "$lib" "$dev" "$cli"; do dpkg-deb -x "$d" "$ctl/x"; done
  multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
  for f in usr/lib/$multiarch/librivezode.so.1 usr/lib/$multiarch/librivezode.so \
           usr/include/rivezode.h usr/lib/$multiarch/pkgconfig/rivezode.pc \
           usr/lib/$multiarch/cmake/rivezode/rivezodeConfig.cmake usr/bin/rivezode \
           usr/share/man/man1/rivezode.1.gz usr/share/man/man5/rivezode.conf.5.gz \
           lib/systemd/system/rivezode.service lib/systemd/system/rivezode.timer \
           usr/lib/sysusers.d/rivezode.conf usr/share/bash-completion/completions/rivezode; do
    [ -e "$ctl/x/$f" ] || fail "$f is not in the packages"
  done
  grep -q '^ExecStart=/usr/bin/rivezode run' "$ctl/x/lib/systemd/system/rivezode.service" ||
    fail "the service does not run /usr/bin/rivezode"

  # Installed into a scratch root by dpkg itself (its own database there;
  # the system's libraries are not in it, hence --force-depends; the
  # maintainer scripts run outside a chroot and see DPKG_ROOT).
  root=$ctl/root
  # Not as root, dpkg may still unpack into a root of one's own.
  asuser=()
  [ "$(id -u)" -eq 0 ] || asuser=(--force-not-root)
  mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
  : >"$root/var/lib/dpkg/status"
  dpkg --root="$root" "${asuser[@]}" --force-depends --force-script-chrootless --log=/dev/null \
    -i "$lib" "$dev" "$cli" >"$ctl/dpkg.log" 2>&1 || { cat "$ctl/dpkg.log"; fail "dpkg --root -i failed"; }
  for p in librivezode1 librivezode-dev rivezode; do
    dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' "$p" | grep -q 'install ok installed' ||
      fail "$p is not installed in the scratch root"
  done
  LD_LIBRARY_PATH=$root/usr/lib/$multiarch "$root/usr/bin/rivezode" --version | grep -q '^rivezode' ||
    fail "the installed command does not run"
  dpkg --root="$root" "${asuser[@]}" --force-depends --force-script-chrootless --log=/dev/null \
    --purge rivezode librivezode-dev librivezode1 >"$ctl/dpkg.log" 2>&1 ||
    { cat "$ctl/dpkg.log"; fail "dpkg --root --purge failed"; }
  [ ! -e "$root/usr/bin/rivezode" ] || fail "purge left /usr/bin/rivezode"
  echo "debs check: ok ($version)"
  ;;
lintian)
  if ! command -v lintian >/dev/null 2>&1; then
    echo "debs lintian: skipped, lintian is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
  # Errors fail; warnings are shown.
  lintian --fail-on error --allow-root "$out"/debs/*.deb
  echo "debs lintian: no errors"
  ;;
clean)
  rm -rf "$out"
  ;;
*)
  fail "unknown step"
  ;;
esac
