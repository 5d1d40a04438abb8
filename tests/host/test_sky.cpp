/*
 * Checks the host's direction-coded sky and its equirectangular sampler. For the sky, each case's
 * colour must decode through SkyColourToDirection to the normalised input direction. The colour's
 * offset from mid-grey, divided by 0.5, must be 0.7 on grid lines and 1.0 elsewhere, and a zero
 * vector must give black. For the sampler, a ramp image stores each pixel's column in red and its
 * row in green, so a bilinear sample reads back where it landed. This covers clamping at the
 * poles, wrapping across the u = 0/1 seam, and black for an empty image or a zero direction.
 */
#include "sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kDeg = std::numbers::pi / 180.0;

struct Direction {
  double x, y, z;
};

// Unit direction at the given latitude and longitude (degrees); longitude 0
// is +Z, 90 is +X.
Direction FromLatLong(double latitudeDeg, double longitudeDeg) {
  const double lat = latitudeDeg * kDeg;
  const double lon = longitudeDeg * kDeg;
  // Worked check: longitude 0 gives (0, 0, 1) and longitude 90 gives (1, 0, 0); latitude 90 gives
  // +Y whatever the longitude.
  return {std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

struct SkyCase {
  const char* label;
  Direction d;
  bool onGrid;
};

TEST(DirectionCodedSky, ColourDecodesToDirectionOnAndOffGridLines) {
  // Cell centres at 37.5 and 22.5 sit midway between multiples of 15 degrees. The paired cases put
  // the on/off edge between 0.25 and 0.35 degrees off a parallel, and between about 0.28 and 0.32
  // degrees of arc off a meridian (0.28 * cos 7.5°).
  const std::vector<SkyCase> cases = {
      {"+X", {1, 0, 0}, true},
      {"-X", {-1, 0, 0}, true},
      {"+Y", {0, 1, 0}, true},
      {"-Y", {0, -1, 0}, true},
      {"+Z", {0, 0, 1}, true},
      {"-Z", {0, 0, -1}, true},
      {"non-unit +Z", {0, 0, 5}, true},
      {"cell centre", FromLatLong(37.5, 22.5), false},
      {"cell centre, far side", FromLatLong(-52.5, -172.5), false},
      {"non-unit off grid", {0.3 * 7, 0.55 * 7, 0.8 * 7}, false},
      {"just inside a parallel", FromLatLong(30.25, 7.5), true},
      {"just outside a parallel", FromLatLong(30.35, 7.5), false},
      {"just inside a meridian", FromLatLong(7.5, 45.28), true},
      {"just outside a meridian", FromLatLong(7.5, 45.32), false},
      // A degree off a meridian is under 0.3 degrees of arc this close to the pole.
      {"near the pole beside a meridian", FromLatLong(82.5, 61.0), true},
      {"near the pole between meridians", FromLatLong(82.5, 52.5), false},
  };
  for (const SkyCase& c : cases) {
    const host::Rgb colour = host::DirectionCodedSky(c.d.x, c.d.y, c.d.z);
    double x, y, z;
    host::SkyColourToDirection(colour, x, y, z);
    // Inputs need not be unit length, and decoding yields the normalised direction; e.g. (0, 0, 5)
    // has length 5 and must decode to (0, 0, 1).
    const double length = std::sqrt(c.d.x * c.d.x + c.d.y * c.d.y + c.d.z * c.d.z);
    EXPECT_NEAR(x, c.d.x / length, 1e-9) << c.label;
    EXPECT_NEAR(y, c.d.y / length, 1e-9) << c.label;
    EXPECT_NEAR(z, c.d.z / length, 1e-9) << c.label;
    // k is the length of the colour's offset from (0.5, 0.5, 0.5) in units of 0.5. The grid only
    // shrinks that offset to 0.7 and keeps its direction, which is why decoding still recovers the
    // direction on grid lines.
    const double k =
        std::sqrt(std::pow(colour.r - 0.5, 2) + std::pow(colour.g - 0.5, 2) + std::pow(colour.b - 0.5, 2)) /
        0.5;
    EXPECT_NEAR(k, c.onGrid ? 0.7 : 1.0, 1e-12) << c.label;
  }
}

// A zero vector has no direction to encode, so it must give black rather than the mid-grey centre
// of the encoding.
TEST(DirectionCodedSky, ZeroVectorIsBlack) {
  const host::Rgb colour = host::DirectionCodedSky(0, 0, 0);
  EXPECT_EQ(colour.r, 0.0);
  EXPECT_EQ(colour.g, 0.0);
  EXPECT_EQ(colour.b, 0.0);
}

// Equirectangular test image whose red channel is the column index and green
// the row index, so a bilinear sample reads back its pixel coordinates.
host::FloatImage Ramp(int width, int height) {
  host::FloatImage image;
  image.width = width;
  image.height = height;
  image.rgba.resize(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* px = &image.rgba[(std::size_t(y) * width + x) * 4];
      px[0] = float(x);
      px[1] = float(y);
      // Blue is the same everywhere, so any bilinear blend must still read 0.5, as checked below.
      px[2] = 0.5f;
      px[3] = 1.0f;
    }
  }
  return image;
}

// Direction of texture coordinate (u, v) under the sky's equirectangular mapping.
Direction FromUv(double u, double v) { return FromLatLong((0.5 - v) * 180.0, (u - 0.5) * 360.0); }

struct EquirectCase {
  const char* label;
  Direction d;
  double column;  // expected red
  double row;     // expected green
};

TEST(SampleEquirect, MapsDirectionsToPixelCoordinates) {
  constexpr int kWidth = 6;  // +X (u = 0.75) falls on the centre of column 4
  constexpr int kHeight = 3;
  const host::FloatImage image = Ramp(kWidth, kHeight);
  // Expected values put pixel centres at u * width - 0.5 and v * height - 0.5; e.g. u = 0.3 gives
  // column 1.3 and v = 0.4 gives row 0.7. Rows clamp: +Y (v = 0) would be -0.5 and -Y (v = 1)
  // would be 2.5, but they read rows 0 and 2.
  const std::vector<EquirectCase> cases = {
      {"+Z is the image centre", {0, 0, 1}, 2.5, 1.0},
      {"+X is the u = 0.75 column", {1, 0, 0}, 4.0, 1.0},
      {"-X is the u = 0.25 column", {-1, 0, 0}, 1.0, 1.0},
      {"+Y is the top row", {0, 1, 0}, 2.5, 0.0},
      {"-Y is the bottom row", {0, -1, 0}, 2.5, 2.0},
      {"non-unit input", {0, 0, 9}, 2.5, 1.0},
      {"interior blend", FromUv(0.3, 0.4), 0.3 * kWidth - 0.5, 0.4 * kHeight - 0.5},
      {"interior blend, lower right", FromUv(0.81, 0.77), 0.81 * kWidth - 0.5, 0.77 * kHeight - 0.5},
  };
  for (const EquirectCase& c : cases) {
    const host::Rgb s = host::SampleEquirect(image, c.d.x, c.d.y, c.d.z);
    EXPECT_NEAR(s.r, c.column, 1e-9) << c.label;
    EXPECT_NEAR(s.g, c.row, 1e-9) << c.label;
    EXPECT_NEAR(s.b, 0.5, 1e-9) << c.label;
  }
}

// Horizontal coordinates wrap. -Z is u = 0, pixel -0.5, halfway between column 5 and column 0, so
// red is (5 + 0) / 2 = 2.5. A quarter pixel right of the seam lands at -0.25, which is 0.75 of
// column 0 and 0.25 of column 5, so red is 1.25.
TEST(SampleEquirect, WrapsAcrossTheSeam) {
  constexpr int kWidth = 6;
  const host::FloatImage image = Ramp(kWidth, 3);
  // Red is 0 in the first column and 5 in the last; across u = 0/1 they blend.
  const std::vector<EquirectCase> cases = {
      {"-Z sits on the seam", {0, 0, -1}, 2.5, 1.0},
      {"-Z from the left", {-1e-12, 0, -1}, 2.5, 1.0},
      {"quarter pixel right of the seam", FromUv(0.25 / kWidth, 0.5), 5.0 - 5.0 * 0.75, 1.0},
      {"quarter pixel left of the seam", FromUv(1.0 - 0.25 / kWidth, 0.5), 5.0 - 5.0 * 0.25, 1.0},
  };
  for (const EquirectCase& c : cases) {
    const host::Rgb s = host::SampleEquirect(image, c.d.x, c.d.y, c.d.z);
    EXPECT_NEAR(s.r, c.column, 1e-9) << c.label;
    EXPECT_NEAR(s.g, c.row, 1e-9) << c.label;
  }
}

TEST(SampleEquirect, EmptyImageOrZeroDirectionIsBlack) {
  const host::FloatImage empty;
  const host::FloatImage image = Ramp(4, 2);
  // Each of the two samples is taken and checked in turn.
  for (const host::Rgb s : {host::SampleEquirect(empty, 0, 0, 1), host::SampleEquirect(image, 0, 0, 0)}) {
    EXPECT_EQ(s.r, 0.0);
    EXPECT_EQ(s.g, 0.0);
    EXPECT_EQ(s.b, 0.0);
  }
}

}  // namespace
