#!/usr/bin/env bash
# Builds the resource-image generator and redraws the images in res/ (or in
# the directory given as the first argument). Run by hand; commit the output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../../res}"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -Wall -Wextra -Werror "$here/draw_resources.cpp" -o "$build/draw_resources" \
  $(pkg-config --cflags --libs cairo cairo-ft freetype2 libpng libtiff-4)
"$build/draw_resources" "$out"
