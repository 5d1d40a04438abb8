#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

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

// SampleEquirectUnit of one image at many directions, with the image's checks and sizes
// worked out once and each lookup inlined into the caller's loop. The image must outlive it.
class EquirectSampler {
 public:
  explicit EquirectSampler(const Image& image);

  Rgb operator()(double dx, double dy, double dz) const { return At(Longitude(dx, dz), Latitude(dy)); }
  // The lookup in two steps: the direction's angles, then the image at them.
  static double Longitude(double dx, double dz) { return std::atan2(dx, dz); }
  static double Latitude(double dy) { return std::asin(std::clamp(dy, -1.0, 1.0)); }
  Rgb At(double longitude, double latitude) const;

 private:
  // The byte values as the doubles the blend works in.
  static constexpr std::array<double, 256> kByteToDouble = [] {
    std::array<double, 256> values{};
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = kByteToFloat[i];
    return values;
  }();
  static double Value(std::uint8_t b) { return kByteToDouble[b]; }
  static double Value(float v) { return v; }
  template <typename T>
  static Rgb Blend(const T* pixels, std::size_t topLeft, std::size_t topRight, std::size_t bottomLeft,
                   std::size_t bottomRight, double tx, double ty);

  const std::uint8_t* bytes_ = nullptr;
  const float* floats_ = nullptr;
  long long width_ = 0;
  long long height_ = 0;
};

template <typename T>
Rgb EquirectSampler::Blend(const T* pixels, std::size_t topLeft, std::size_t topRight, std::size_t bottomLeft,
                           std::size_t bottomRight, double tx, double ty) {
  double out[3];
  for (std::size_t c = 0; c < 3; ++c) {
    const double tl = Value(pixels[topLeft + c]);
    const double bl = Value(pixels[bottomLeft + c]);
    const double top = tl + (Value(pixels[topRight + c]) - tl) * tx;
    const double bottom = bl + (Value(pixels[bottomRight + c]) - bl) * tx;
    out[c] = top + (bottom - top) * ty;
  }
  return {out[0], out[1], out[2]};
}

inline Rgb EquirectSampler::At(double longitude, double latitude) const {
  if (!bytes_ && !floats_) return {0.0, 0.0, 0.0};
  constexpr double kPerTurn = 0.5 / std::numbers::pi;
  constexpr double kPerHalfTurn = 1.0 / std::numbers::pi;
  const double u = 0.5 + longitude * kPerTurn;
  const double v = 0.5 - latitude * kPerHalfTurn;
  const double px = u * static_cast<double>(width_) - 0.5;
  const double py = v * static_cast<double>(height_) - 0.5;
  // u and v lie in [0, 1], so px and py lie in [-0.5, size - 0.5] and are never -0: the
  // truncation stepped down below zero is their floor.
  long long ix = static_cast<long long>(px);
  long long iy = static_cast<long long>(py);
  ix -= px < static_cast<double>(ix);
  iy -= py < static_cast<double>(iy);
  // A tap is at most one column past either edge, and rows stop at the first and last.
  const long long x0 = ix < 0 ? ix + width_ : ix;
  const long long x1 = ix + 1 >= width_ ? ix + 1 - width_ : ix + 1;
  const long long y0 = std::clamp(iy, 0LL, height_ - 1);
  const long long y1 = std::clamp(iy + 1, 0LL, height_ - 1);
  const long long top = y0 * width_;
  const long long bottom = y1 * width_;
  const auto at = [](long long pixel) { return static_cast<std::size_t>(pixel) * 4; };
  const double tx = px - static_cast<double>(ix);
  const double ty = py - static_cast<double>(iy);
  return bytes_ ? Blend(bytes_, at(top + x0), at(top + x1), at(bottom + x0), at(bottom + x1), tx, ty)
                : Blend(floats_, at(top + x0), at(top + x1), at(bottom + x0), at(bottom + x1), tx, ty);
}

}  // namespace host
