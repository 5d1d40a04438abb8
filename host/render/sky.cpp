#include "sky.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace host {
namespace {

constexpr double kGridSpacingDeg = 15.0;
constexpr double kGridHalfWidthDeg = 0.3;
constexpr double kGridShade = 0.7;
constexpr double kDeg = std::numbers::pi / 180.0;

// Scales (x, y, z) to unit length; false for the zero (or non-finite) vector.
bool Normalise(double& x, double& y, double& z) {
  const double length = std::sqrt(x * x + y * y + z * z);
  if (!(length > 0.0) || !std::isfinite(length)) return false;
  x /= length;
  y /= length;
  z /= length;
  return true;
}

// True when a unit direction lies within half a line width of a latitude
// circle or a meridian of the grid.
bool OnGridLine(double x, double y, double z) {
  const double latitude = std::asin(std::clamp(y, -1.0, 1.0)) / kDeg;
  const double toParallel = std::abs(latitude - kGridSpacingDeg * std::round(latitude / kGridSpacingDeg));
  if (toParallel < kGridHalfWidthDeg) return true;
  // Measured on the sphere, so meridians keep their width towards the poles.
  const double longitude = std::atan2(x, z) / kDeg;
  const double offset = longitude - kGridSpacingDeg * std::round(longitude / kGridSpacingDeg);
  const double toMeridian = std::asin(std::hypot(x, z) * std::abs(std::sin(offset * kDeg))) / kDeg;
  return toMeridian < kGridHalfWidthDeg;
}

}  // namespace

Rgb DirectionCodedSky(double dx, double dy, double dz) {
  if (!Normalise(dx, dy, dz)) return {0.0, 0.0, 0.0};
  const double k = OnGridLine(dx, dy, dz) ? kGridShade : 1.0;
  return {0.5 + k * 0.5 * dx, 0.5 + k * 0.5 * dy, 0.5 + k * 0.5 * dz};
}

void SkyColourToDirection(const Rgb& c, double& dx, double& dy, double& dz) {
  dx = c.r - 0.5;
  dy = c.g - 0.5;
  dz = c.b - 0.5;
  if (!Normalise(dx, dy, dz)) dx = dy = dz = 0.0;
}

Rgb SampleEquirect(const Image& image, double dx, double dy, double dz) {
  if (!Normalise(dx, dy, dz)) return {0.0, 0.0, 0.0};
  return SampleEquirectUnit(image, dx, dy, dz);
}

Rgb SampleEquirectUnit(const Image& image, double dx, double dy, double dz) {
  return EquirectSampler(image)(dx, dy, dz);
}

EquirectSampler::EquirectSampler(const Image& image) {
  if (!image.IsValid()) return;
  width_ = image.width;
  height_ = image.height;
  if (image.IsBytes()) {
    bytes_ = image.rgba8.data();
  } else {
    floats_ = image.rgbaF.data();
  }
}

}  // namespace host
