#include "sky.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Where the four pixels around a sample point start in the image's values, and the point's
// place between them.
struct Taps {
  std::size_t topLeft, topRight, bottomLeft, bottomRight;
  double tx, ty;
};

// The byte values as the doubles the blend works in.
constexpr std::array<double, 256> kByteToDouble = [] {
  std::array<double, 256> values{};
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = kByteToFloat[i];
  return values;
}();

double Value(std::uint8_t b) { return kByteToDouble[b]; }
double Value(float v) { return v; }

template <typename T>
Rgb Blend(const T* pixels, const Taps& taps) {
  double out[3];
  for (std::size_t c = 0; c < 3; ++c) {
    const double topLeft = Value(pixels[taps.topLeft + c]);
    const double bottomLeft = Value(pixels[taps.bottomLeft + c]);
    const double top = topLeft + (Value(pixels[taps.topRight + c]) - topLeft) * taps.tx;
    const double bottom = bottomLeft + (Value(pixels[taps.bottomRight + c]) - bottomLeft) * taps.tx;
    out[c] = top + (bottom - top) * taps.ty;
  }
  return {out[0], out[1], out[2]};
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
  if (!image.IsValid()) return {0.0, 0.0, 0.0};
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);

  constexpr double kPerTurn = 0.5 / std::numbers::pi;
  constexpr double kPerHalfTurn = 1.0 / std::numbers::pi;
  const double u = 0.5 + std::atan2(dx, dz) * kPerTurn;
  const double v = 0.5 - std::asin(std::clamp(dy, -1.0, 1.0)) * kPerHalfTurn;
  const double px = u * static_cast<double>(width) - 0.5;
  const double py = v * static_cast<double>(height) - 0.5;
  const double fx = std::floor(px);
  const double fy = std::floor(py);

  const auto w = static_cast<long long>(width);
  const auto h = static_cast<long long>(height);
  // u lies in [0, 1], so a tap is at most one column past either edge.
  auto column = [w](long long i) { return static_cast<std::size_t>(i < 0 ? i + w : i >= w ? i - w : i); };
  auto row = [h](long long j) { return static_cast<std::size_t>(std::clamp(j, 0LL, h - 1)); };
  const std::size_t x0 = column(static_cast<long long>(fx));
  const std::size_t x1 = column(static_cast<long long>(fx) + 1);
  const std::size_t y0 = row(static_cast<long long>(fy));
  const std::size_t y1 = row(static_cast<long long>(fy) + 1);
  const Taps taps{(y0 * width + x0) * 4, (y0 * width + x1) * 4, (y1 * width + x0) * 4, (y1 * width + x1) * 4,
                  px - fx, py - fy};
  return image.IsBytes() ? Blend(image.rgba8.data(), taps) : Blend(image.rgbaF.data(), taps);
}

}  // namespace host
