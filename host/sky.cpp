/*
 * Encodes view directions as colours and back, and samples an equirectangular image by direction.
 * DirectionCodedSky maps a unit direction d to 0.5 + 0.5·d per channel, scaled down on a 15° grid
 * of latitudes and meridians so the sky shows lines. SkyColourToDirection undoes this by
 * subtracting 0.5 and normalising, which also removes the grid's uniform scale. SampleEquirect
 * turns the same direction into image coordinates, with +y at the top row and +z at the centre
 * column, and blends the four nearest pixels.
 */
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
  // The negated comparison also catches NaN, and isfinite catches infinity; on false the
  // components are left unchanged.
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
  // Distance in degrees to the nearest multiple of 15: latitude 30.2 gives 0.2, inside the 0.3
  // half width, so it lies on a line.
  const double toParallel = std::abs(latitude - kGridSpacingDeg * std::round(latitude / kGridSpacingDeg));
  if (toParallel < kGridHalfWidthDeg) return true;
  // Measured on the sphere, so meridians keep their width towards the poles.
  const double longitude = std::atan2(x, z) / kDeg;
  const double offset = longitude - kGridSpacingDeg * std::round(longitude / kGridSpacingDeg);
  // hypot(x, z) is the cosine of the latitude, so this is the great-circle angle to the meridian's
  // plane: at the equator an offset of 0.3° reaches the half width, at latitude 60° it takes about
  // 0.6°.
  const double toMeridian = std::asin(std::hypot(x, z) * std::abs(std::sin(offset * kDeg))) / kDeg;
  return toMeridian < kGridHalfWidthDeg;
}

}  // namespace

Rgb DirectionCodedSky(double dx, double dy, double dz) {
  // Zero or non-finite directions come out black.
  if (!Normalise(dx, dy, dz)) return {0.0, 0.0, 0.0};
  // All three components share one factor, so the colour still points the same way from grey; +z
  // lies on the equator line, giving k 0.7 and colour (0.5, 0.5, 0.85).
  const double k = OnGridLine(dx, dy, dz) ? kGridShade : 1.0;
  return {0.5 + k * 0.5 * dx, 0.5 + k * 0.5 * dy, 0.5 + k * 0.5 * dz};
}

void SkyColourToDirection(const Rgb& c, double& dx, double& dy, double& dz) {
  dx = c.r - 0.5;
  dy = c.g - 0.5;
  dz = c.b - 0.5;
  // A mid-grey colour yields the zero direction.
  if (!Normalise(dx, dy, dz)) dx = dy = dz = 0.0;
}

Rgb SampleEquirect(const FloatImage& image, double dx, double dy, double dz) {
  const std::size_t width = image.width > 0 ? static_cast<std::size_t>(image.width) : 0;
  const std::size_t height = image.height > 0 ? static_cast<std::size_t>(image.height) : 0;
  // The buffer must hold exactly four floats per pixel; otherwise, or for an empty image, the
  // result is black.
  if (width == 0 || height == 0 || image.rgba.size() != width * height * 4) return {0.0, 0.0, 0.0};
  if (!Normalise(dx, dy, dz)) return {0.0, 0.0, 0.0};

  const double u = 0.5 + std::atan2(dx, dz) / (2.0 * std::numbers::pi);
  const double v = 0.5 - std::asin(std::clamp(dy, -1.0, 1.0)) / std::numbers::pi;
  // Pixel centres sit at half-integers: with width 4, u 0.5 gives px 1.5, so columns 1 and 2 are
  // blended equally.
  const double px = u * static_cast<double>(width) - 0.5;
  const double py = v * static_cast<double>(height) - 0.5;
  const double fx = std::floor(px);
  const double fy = std::floor(py);
  const double tx = px - fx;
  const double ty = py - fy;

  const auto w = static_cast<long long>(width);
  const auto h = static_cast<long long>(height);
  // Columns wrap around the seam, the double modulo turning -1 into w - 1 since C++ % keeps the
  // sign; rows are clamped at the poles instead.
  auto column = [w](long long i) { return static_cast<std::size_t>(((i % w) + w) % w); };
  auto row = [h](long long j) { return static_cast<std::size_t>(std::clamp(j, 0LL, h - 1)); };
  const std::size_t x0 = column(static_cast<long long>(fx));
  const std::size_t x1 = column(static_cast<long long>(fx) + 1);
  const std::size_t y0 = row(static_cast<long long>(fy));
  const std::size_t y1 = row(static_cast<long long>(fy) + 1);

  double out[3];
  // Only the first three channels are read; alpha is ignored.
  for (std::size_t c = 0; c < 3; ++c) {
    auto at = [&](std::size_t x, std::size_t y) {
      return static_cast<double>(image.rgba[(y * width + x) * 4 + c]);
    };
    const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    out[c] = top + (bottom - top) * ty;
  }
  return {out[0], out[1], out[2]};
}

}  // namespace host
