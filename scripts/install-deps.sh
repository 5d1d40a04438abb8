#!/usr/bin/env bash
# Installs the Debian packages the build needs, and any named on the command line; touches apt
# only when something is missing. Usage: scripts/install-deps.sh [PACKAGE...]
set -euo pipefail
packages=(
  build-essential cmake pkg-config ccache lld
  juce-modules-source-data
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libtiff-dev libstb-dev
  libcairo2-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  nlohmann-json3-dev libcli11-dev libtbb-dev zlib1g-dev libisal-dev
  groff faketime optipng
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
