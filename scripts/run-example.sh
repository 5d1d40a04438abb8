#!/usr/bin/env bash
# Sets up, builds what it runs (the host program and both plug-ins, not the tests), shows the
# plug-in's console lines and registrations, and renders an example scene.
# Usage: scripts/run-example.sh [SCENE] [OUTPUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scene=${1:-$root/Examples/DomeMaster.json}
out=${2:-$root/build/out/domemaster.png}
bash "$root/scripts/install-deps.sh"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
# The same configuration as scripts/build.sh, so the two share one build folder without rebuilding.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DORBELO_BENCH=ON >/dev/null
cmake --build "$root/build" -j "$jobs" --target orbelo-host orbelo2023 Orbelo
mkdir -p "$(dirname "$out")"
"$root/build/bin/orbelo-host" console
"$root/build/bin/orbelo-host" render "$scene" -o "$out" --progress
echo "Rendered $scene to $out"
