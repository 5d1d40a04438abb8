#!/usr/bin/env bash
# Redraws the manual's pictures (doc/pictures/*.png) from the example scenes with the built
# orbelo-host, small, so the manual stays light. Run by hand after a build when a picture should
# change; commit the output. The same build draws the same bytes every time, so a run changes
# only the pictures whose pixels changed: the clock that dates the dome master's information
# block stands still (faketime; the monotonic clock runs, for the render's own waits), and
# optipng packs every picture the same way, smaller than the renderer's fast deflate.
# Usage: scripts/draw-manual-pictures.sh [BUILD_DIR [OUT_DIR]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-$root/doc/pictures}
ex="$root/Examples"
mkdir -p "$out"
cd "$root"
host() {
  FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=UTC faketime -f "2026-01-01 12:00:00" "$build/bin/orbelo-host" "$@" >/dev/null
}

render() { # NAME SCENE WIDTH HEIGHT [options...]
  local name=$1 scene=$2 w=$3 h=$4
  shift 4
  host render "$ex/$scene.json" -o "$out/$name.png" --width "$w" --height "$h" --samples 4 "$@"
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
render cylindrical_vertical Cylindrical 76 480 --set tag.ORBELOTAG_CYL_VERTICAL=1
# An editor render: the preview crop of the lens inside the view's frame.
render editor Fisheye 320 180 --editor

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
render mirrors Fulldome 384 192 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=1 \
  --set vp.ORBELOVP_FLIP_LEFT_X=true --set vp.ORBELOVP_FLIP_RIGHT_Y=true
# Interlacing shows only at the pixel level: small renders, enlarged on the page.
render interlaced Panorama360 96 48 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=2 \
  --set vp.ORBELOVP_INTERLACE=1
render checkerboard Panorama360 96 48 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=2 \
  --set vp.ORBELOVP_INTERLACE=2
for eye in 0 1; do
  render "eye$eye" Panorama360 256 128 "${stereo[@]}" --set vp.ORBELOVP_STEREO_OUTPUT=3 --set vp.ORBELOVP_SINGLE_EYE=$eye
done
render swap Panorama360 256 128 "${stereo[@]}" --set vp.ORBELOVP_SWAP_EYES=true
render eyeshift Panorama360 256 128 "${stereo[@]}" --set vp.ORBELOVP_STEREO_SHIFT=16
# The separation falloff example, without and with its falloff.
render falloff_off PanoramaFalloff 256 128 --set tag.ORBELOTAG_STEREO_FALLOFF=false
render falloff_on PanoramaFalloff 256 128

# Overlays: the finished dome master.
render domemaster DomeMaster 256 256

# The viewport drawing and the XY pad.
for scene in Fulldome LittlePlanet Panorama360 Cylindrical Cubemap; do
  host draw "$ex/$scene.json" -o "$out/draw_${scene,,}.png" --width 320 --height 240
done
host draw "$ex/Panorama360.json" -o "$out/draw_eyes.png" --width 320 --height 240 \
  --set render.HOST_RENDER_STEREO=true --set tag.ORBELOTAG_DIRECTION_HEADING=0.6 \
  --set tag.ORBELOTAG_EYE_SEPARATION=20 --set tag.ORBELOTAG_ZERO_PARALLAX=150
# The pad takes input only while stereo is on, as it is enabled only then.
host pad "$ex/Fulldome.json" --set render.HOST_RENDER_STEREO=true --events "down 50,50; move 80,40; up" \
  -o "$out/pad_dome.png"
host pad "$ex/Panorama360.json" --set render.HOST_RENDER_STEREO=true --events "down 100,50; move 150,40; up" \
  -o "$out/pad_pano.png"
optipng -quiet -o2 -strip all "$out"/*.png
echo "Drew $(ls "$out"/*.png | wc -l) pictures into $out"
