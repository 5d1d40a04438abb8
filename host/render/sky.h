#pragma once

#include "image_io.h"

namespace host {

struct Rgb {
  double r, g, b;
};

// Directions are left-handed: +X right, +Y up, +Z forward.

// Direction-coded sky: colour = 0.5 + k * 0.5 * d per channel (r from x, g
// from y, b from z) with k = 0.7 on grid lines every 15 degrees of latitude and
// longitude (0.6 degrees wide) and k = 1 elsewhere, so normalize(colour - 0.5)
// is always the direction. The input is normalised; the zero vector is black.
Rgb DirectionCodedSky(double dx, double dy, double dz);

// Inverse of DirectionCodedSky: normalize(c - 0.5), or zero for mid grey.
void SkyColourToDirection(const Rgb& c, double& dx, double& dy, double& dz);

// Bilinear lookup in an equirectangular image of bytes or floats: the centre is +Z, the
// right +X, the top row +Y. Wraps horizontally, clamps vertically; pixel centres sit at
// (i + 0.5) / width. Each tap is converted as it is read, a byte b to b / 255.0f. An empty
// image or a zero direction gives black.
Rgb SampleEquirect(const Image& image, double dx, double dy, double dz);
// The same for a direction already of unit length, which is taken as it is.
Rgb SampleEquirectUnit(const Image& image, double dx, double dy, double dz);

}  // namespace host
