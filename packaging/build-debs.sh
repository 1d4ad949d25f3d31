#!/usr/bin/env bash
# Builds the Debian packages (librivezode1, librivezode-dev, rivezode) into
# OUTDIR: a release build of the library and command configured for the
# prefix /usr (no tests), then CPack.
#   packaging/build-debs.sh BUILDDIR OUTDIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: build-debs.sh BUILDDIR OUTDIR}
out=${2:?usage: build-debs.sh BUILDDIR OUTDIR}
jobs=${RIVEZODE_JOBS:-$(nproc)}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DRIVEZODE_TESTS=OFF -DRIVEZODE_BENCH=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" -j "$jobs" >"$build.build.log" 2>&1 || { tail -50 "$build.build.log"; exit 1; }
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$build.cpack.log" 2>&1) || { cat "$build.cpack.log"; exit 1; }
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb
