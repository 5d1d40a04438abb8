#!/usr/bin/env bash
# Redraws the manual's pictures (doc/pictures/*.png) from the example scenes with the built
# orbelo-host, small, so the manual stays light. Run by hand after a build when a picture should
# change; commit the output. Usage: scripts/draw-manual-pictures.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
host="$build/bin/orbelo-host"
out="$root/doc/pictures"
ex="$root/Examples"
mkdir -p "$out"
cd "$root"

render() { # NAME SCENE WIDTH HEIGHT [options...]
  local name=$1 scene=$2 w=$3 h=$4
  shift 4
  "$host" render "$ex/$scene.json" -o "$out/$name.png" --width "$w" --height "$h" --samples 4 "$@" >/dev/null
}
stereo=(--set render.HOST_RENDER_STEREO=true --set tag.ORBELOTAG_EYE_SEPARATION=40)

# Projections.
render fulldome Fulldome 192 192
render fisheye Fisheye 192 192
render littleplanet LittlePlanet 192 192
render panorama Panorama360 384 192
render partial Panorama360 288 144 --set tag.ORBELOTAG_PANO_RANGE=true --set tag.ORBELOTAG_PANO_FOV=3.141592653589793 \
  --set tag.ORBELOTAG_PANO_LAT_LOW=-0.7853981633974483 --set tag.ORBELOTAG_PANO_LAT_HIGH=0.7853981633974483
render cylindrical Cylindrical 480 76

# Cube layouts, each at its own aspect ratio.
render cube0 Cubemap 256 192 --set vp.ORBELOVP_CUBE_LAYOUT=0
render cube1 Cubemap 192 256 --set vp.ORBELOVP_CUBE_LAYOUT=1
render cube2 Cubemap 384 64 --set vp.ORBELOVP_CUBE_LAYOUT=2
render cube3 Cubemap 240 160 --set vp.ORBELOVP_CUBE_LAYOUT=3
render cube4 Cubemap 48 288 --set vp.ORBELOVP_CUBE_LAYOUT=4
render cube5 Cubemap 160 240 --set vp.ORBELOVP_CUBE_LAYOUT=5
render cube6 Cubemap 128 128 --set vp.ORBELOVP_CUBE_LAYOUT=6

# Stereo outputs of the panorama; the anaglyph once per colour scheme.
for scheme in 0 1 2 3 4; do
  render "anaglyph$scheme" Panorama360 256 128 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=0 \
    --set vp.ORBELOVP_ANAGLYPH_SCHEME=$scheme
done
render anaglyph_green Panorama360 256 128 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=0 \
  --set vp.ORBELOVP_ANAGLYPH_METHOD=1
render sidebyside Fulldome 384 192 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=1
render topbottom Panorama360 256 256 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=1 \
  --set vp.ORBELOVP_SBS_ORIENTATION=1
# Interlacing shows only at the pixel level: a small render, enlarged on the page.
render interlaced Panorama360 96 48 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=2 \
  --set vp.ORBELOVP_INTERLACE=1

# Overlays: the finished dome master.
render domemaster DomeMaster 256 256

# The viewport drawing and the XY pad.
"$host" draw "$ex/Fulldome.json" -o "$out/draw_fulldome.png" --width 320 --height 240 >/dev/null
"$host" draw "$ex/Panorama360.json" -o "$out/draw_eyes.png" --width 320 --height 240 \
  --set render.HOST_RENDER_STEREO=true --set tag.ORBELOTAG_DIRECTION_HEADING=0.6 \
  --set tag.ORBELOTAG_EYE_SEPARATION=20 --set tag.ORBELOTAG_ZERO_PARALLAX=150 >/dev/null
# The pad takes input with stereo on, where its element is enabled.
"$host" pad "$ex/Fulldome.json" --set render.HOST_RENDER_STEREO=true --events "down 50,50; move 80,40; up" \
  -o "$out/pad_dome.png" >/dev/null
"$host" pad "$ex/Panorama360.json" --set render.HOST_RENDER_STEREO=true --events "down 100,50; move 150,40; up" \
  -o "$out/pad_pano.png" >/dev/null
echo "Drew $(ls "$out"/*.png | wc -l) pictures into $out"
