#!/usr/bin/env bash
# Installs the build into a scratch DESTDIR (cmake --install), then builds a
# small C program outside the tree against the installed files twice, with
# pkg-config and with find_package(rivezode), and runs it: it calls one entry
# point of the installed librivezode.so.1.  Also checks the installed
# command, the SONAME link and the man pages.
#   install_consumer.sh BUILDDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/rzinst.XXXXXX")
# cmake --install records what it installed in the build folder's
# install_manifest.txt: the test leaves no such file behind, and a manifest
# of a real install made earlier is put back as it was.
manifest=$build/install_manifest.txt
[ -e "$manifest" ] && cp -p "$manifest" "$work/manifest.saved"
restore_manifest() {
  if [ -e "$work/manifest.saved" ]; then mv -f "$work/manifest.saved" "$manifest"; else rm -f "$manifest"; fi
}
trap 'restore_manifest; rm -rf "$work"' EXIT
prefix=/opt/rz-test
dest=$work/root
fail() { echo "install_consumer: $*" >&2; exit 1; }

# DESTDIR comes from the environment for cmake --install.
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install into DESTDIR failed"; }
root=$dest$prefix
libdir=$(dirname "$(find "$root" -name librivezode.so.1 | head -1)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "no librivezode.so.1 installed"
[ -L "$libdir/librivezode.so.1" ] || fail "librivezode.so.1 is not the SONAME link"
[ -L "$libdir/librivezode.so" ] || fail "librivezode.so (the link for -lrivezode) is missing"
[ -f "$root/include/rivezode.h" ] || fail "include/rivezode.h is missing"
soname=$(readelf -d "$libdir/librivezode.so.1" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ "$soname" = librivezode.so.1 ] || fail "SONAME is '$soname'"
"$root/bin/rivezode" --version | grep -q '^rivezode ' || fail "installed rivezode --version"
for page in man1/rivezode.1 man5/rivezode.conf.5; do
  ls "$root/share/man/$page"* >/dev/null 2>&1 || fail "man page $page is missing"
done

# pkg-config, with the DESTDIR as the sysroot of the installed paths.
pc=$(find "$root" -name rivezode.pc | head -1)
[ -n "$pc" ] || fail "rivezode.pc is missing"
grep -q "^prefix=$prefix\$" "$pc" || fail "rivezode.pc does not name the prefix $prefix"
export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$dest
cc $(pkg-config --cflags rivezode) "$here/consumer/consumer.c" -o "$work/consumer-pc" \
  $(pkg-config --libs rivezode) || fail "building with pkg-config failed"
readelf -d "$work/consumer-pc" | grep -q 'NEEDED.*\[librivezode.so.1\]' ||
  fail "the pkg-config program does not need librivezode.so.1"
LD_LIBRARY_PATH=$libdir "$work/consumer-pc" || fail "the pkg-config program failed"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

# find_package(rivezode) -> rivezode::rivezode.
cmake -S "$here/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$root" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "configuring with find_package failed"; }
cmake --build "$work/cmake-build" >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "building with find_package failed"; }
readelf -d "$work/cmake-build/consumer" | grep -q 'NEEDED.*\[librivezode.so.1\]' ||
  fail "the CMake program does not need librivezode.so.1"
LD_LIBRARY_PATH=$libdir "$work/cmake-build/consumer" || fail "the CMake program failed"
echo "install_consumer: ok"
