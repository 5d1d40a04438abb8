#!/usr/bin/env bash
# Installs what is missing, configures and builds. Usage: [JOBS=N] scripts/build.sh [BUILD_DIR] [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
bash "$root/scripts/install-deps.sh"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# Release with the benchmarks by default: the build the figures come from stays warning-free
# under the tests' own build, at no extra cost; options given later override these.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORBELO_BENCH=ON "$@" >/dev/null
cmake --build "$build" -j "$jobs"
