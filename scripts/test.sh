#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test.
# Tests that need a real server start it themselves on 127.0.0.1 and stop it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${RIVEZODE_BUILD:-$top/build}
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
