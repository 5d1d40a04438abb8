#!/usr/bin/env bash
# Sets up, builds, shows the plug-in's console lines and registrations, and renders an example
# scene. Usage: scripts/run-example.sh [SCENE] [OUTPUT]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scene=${1:-$root/Examples/DomeMaster.json}
out=${2:-$root/build/out/domemaster.png}
bash "$root/scripts/build.sh" "$root/build"
mkdir -p "$(dirname "$out")"
"$root/build/bin/orbelo-host" console
"$root/build/bin/orbelo-host" render "$scene" -o "$out" --progress
echo "Rendered $scene to $out"
