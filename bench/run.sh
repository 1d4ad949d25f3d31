#!/usr/bin/env bash
# Builds the benchmarks (-DRIVEZODE_BENCH=ON) into build-bench/ and runs
# every kernel of rivezode beside its peer (OpenSSL, zlib, StormLib,
# Python), ending with one table: throughput of each side and the ratio
# rivezode/peer.  Missing Debian packages for the build are installed (as
# root, or with sudo).
#
#   bench/run.sh [rz_bench options]     e.g. --benchmark_filter=implode
#
# Environment: RZ_BENCH_BUILD (build folder, default build-bench/ at the top
# of the source tree), RZ_BENCH_BUILD_TYPE (default RelWithDebInfo, the
# project's own), RZ_BENCH_JOBS (parallel compile jobs, default 4).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
build=${RZ_BENCH_BUILD:-$top/build-bench}
build_type=${RZ_BENCH_BUILD_TYPE:-RelWithDebInfo}
jobs=${RZ_BENCH_JOBS:-4}

packages=(build-essential cmake libbenchmark-dev libssl-dev zlib1g-dev libstorm-dev python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then as_root=()
  elif command -v sudo >/dev/null 2>&1; then as_root=(sudo)
  else echo "run.sh: missing packages (${missing[*]}) and neither root nor sudo" >&2; exit 1
  fi
  echo "run.sh: installing ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S "$top" -B "$build" -DRIVEZODE_BENCH=ON -DRIVEZODE_TESTS=OFF -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
cmake --build "$build" -j"$jobs" --target rz_bench

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
echo
echo "machine: $(nproc) CPUs, ${cpu:-unknown CPU}, $(uname -sr)"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" | head -1)
echo "build:   $build_type, $("${cxx:-c++}" --version | head -1)"
echo
exec "$build/bench/rz_bench" "$@"
