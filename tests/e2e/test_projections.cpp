// Mono projections rendered through the program: each pixel's view direction, read from the
// direction-coded sky, against the projection's geometry. The camera sits unrotated at the
// origin, so world directions are camera directions.
#include <cmath>

#include "render_harness.h"

namespace e2e {
namespace {

constexpr double kDeg = kPi / 180.0;

Scene ProjectionScene(int projection, int width, int height) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.tag["ORBELOTAG_PROJECTION"] = IntValue(projection);
  return scene;
}

// Equidistant fisheye of the given field of view: the angle from +Z grows linearly with the
// distance from the image centre (fov / 2 at the inscribed circle), +X right, +Y up.
Vec FisheyeDirection(double u, double v, double fov) {
  const double px = 2.0 * u - 1.0;
  const double py = 1.0 - 2.0 * v;
  const double theta = std::hypot(px, py) * fov * 0.5;
  const double phi = std::atan2(py, px);
  return {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)};
}

double FisheyeRadius(double u, double v) { return std::hypot(2.0 * u - 1.0, 1.0 - 2.0 * v); }

using Projections = RenderTest;

TEST_F(Projections, FullPanoramaLooksAlongTheAxes) {
  constexpr int kW = 256, kH = 128;
  const Image image = Render(ProjectionScene(0, kW, kH));
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);
  // One pixel spans 360/256 degrees across and 180/128 down.
  const double pixel = std::max(2.0 * kPi / kW, kPi / kH);
  struct Case {
    const char* where;
    double u, v;
    Vec expected;
  };
  for (const Case& c : {Case{"centre", 0.5, 0.5, {0, 0, 1}}, Case{"u = 0.75", 0.75, 0.5, {1, 0, 0}},
                        Case{"u = 0.25", 0.25, 0.5, {-1, 0, 0}}, Case{"left edge", 0.0, 0.5, {0, 0, -1}},
                        Case{"top row", 0.5, 0.0, {0, 1, 0}}, Case{"bottom row", 0.5, 1.0, {0, -1, 0}}}) {
    const int x = std::min(kW - 1, static_cast<int>(c.u * kW));
    const int y = std::min(kH - 1, static_cast<int>(c.v * kH));
    EXPECT_TRUE(LooksAlong(image, x, y, c.expected, pixel)) << c.where;
  }
}

TEST_F(Projections, FullPanoramaFollowsLongitudeAndLatitude) {
  constexpr int kW = 256, kH = 128;
  const Image image = Render(ProjectionScene(0, kW, kH));
  EXPECT_TRUE(FollowsModel(
      image, [](double u, double v) { return std::optional(EquirectDirection(u, v)); },
      std::max(2.0 * kPi / kW, kPi / kH), 8));
}

TEST_F(Projections, FisheyeDiscWithBlackOutside) {
  constexpr int kW = 128;
  Scene scene = ProjectionScene(1, kW, kW);
  scene.videoPost["ORBELOVP_OUTSIDE_MODE"] = IntValue(0);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kW);
  // The default field of view is 180 degrees over the disc's diameter of 128 pixels.
  const double pixel = kPi / kW;
  const double onePixelRadius = 2.0 / kW;
  EXPECT_TRUE(LooksAlong(image, kW / 2, kW / 2, {0, 0, 1}, pixel)) << "centre";
  EXPECT_TRUE(FollowsModel(
      image,
      [&](double u, double v) -> std::optional<Vec> {
        if (FisheyeRadius(u, v) > 1.0 - 1.5 * onePixelRadius) return std::nullopt;
        return FisheyeDirection(u, v, kPi);
      },
      pixel, 4));

  int outside = 0, rim = 0;
  for (int y = 0; y < kW; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double r = FisheyeRadius((x + 0.5) / kW, (y + 0.5) / kW);
      if (r > 1.0 + 1.5 * onePixelRadius) {
        ++outside;
        EXPECT_TRUE(image.IsBlack(x, y)) << "outside the disc at (" << x << ", " << y << "): " << image.Rgb(x, y);
      } else if (r < 1.0 - 0.6 * onePixelRadius && r > 1.0 - 1.6 * onePixelRadius) {
        // The outermost ring inside the rim looks at right angles to the axis.
        ++rim;
        EXPECT_NEAR(AngleBetween(image.Direction(x, y), {0, 0, 1}), 90.0 * kDeg, 2.0 * pixel)
            << "rim pixel (" << x << ", " << y << ")";
      }
    }
  }
  EXPECT_GT(outside, kW * kW / 8);
  EXPECT_GT(rim, kW);
}

TEST_F(Projections, FisheyeOutsideModeNoneSeesBehindTheCamera) {
  constexpr int kW = 128;
  Scene scene = ProjectionScene(1, kW, kW);
  scene.videoPost["ORBELOVP_OUTSIDE_MODE"] = IntValue(2);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  const double pixel = kPi / kW;
  // A corner lies sqrt(2) radii out: sqrt(2) * 90 = 127 degrees from the axis, behind the
  // camera.
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{kW - 1, 0}, std::pair{0, kW - 1}, std::pair{kW - 1, kW - 1}}) {
    EXPECT_FALSE(image.IsBlack(x, y)) << "corner (" << x << ", " << y << ")";
    EXPECT_LT(image.Direction(x, y).z, 0.0) << "corner (" << x << ", " << y << ")";
    EXPECT_TRUE(LooksAlong(image, x, y, FisheyeDirection((x + 0.5) / kW, (y + 0.5) / kW, kPi), 2.0 * pixel));
  }
  EXPECT_TRUE(FollowsModel(
      image, [](double u, double v) { return std::optional(FisheyeDirection(u, v, kPi)); }, 2.0 * pixel, 8));
}

TEST_F(Projections, PartialPanoramaSpansItsRange) {
  constexpr int kW = 256, kH = 128;
  Scene scene = ProjectionScene(0, kW, kH);
  scene.tag["ORBELOTAG_PANO_RANGE"] = BoolValue(true);
  scene.tag["ORBELOTAG_PANO_FOV"] = FloatValue(kPi);
  scene.tag["ORBELOTAG_PANO_LAT_LOW"] = FloatValue(-kPi / 4.0);
  scene.tag["ORBELOTAG_PANO_LAT_HIGH"] = FloatValue(kPi / 4.0);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);
  // 180 degrees over 256 pixels across, 90 degrees over 128 down.
  const double pixel = std::max(kPi / kW, kPi / 2.0 / kH);
  const double s = std::sqrt(0.5);
  EXPECT_TRUE(LooksAlong(image, 0, kH / 2, {-1, 0, 0}, pixel)) << "left edge";
  EXPECT_TRUE(LooksAlong(image, kW - 1, kH / 2, {1, 0, 0}, pixel)) << "right edge";
  EXPECT_TRUE(LooksAlong(image, kW / 2, 0, {0, s, s}, pixel)) << "top row";
  EXPECT_TRUE(LooksAlong(image, kW / 2, kH - 1, {0, -s, s}, pixel)) << "bottom row";
  EXPECT_TRUE(LooksAlong(image, kW / 2, kH / 2, {0, 0, 1}, pixel)) << "centre";
  // Longitude -90..90 degrees left to right, latitude 45..-45 degrees top to bottom.
  EXPECT_TRUE(FollowsModel(
      image,
      [](double u, double v) {
        const double lon = (u - 0.5) * kPi;
        const double lat = (0.5 - v) * kPi / 2.0;
        return std::optional(Vec{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)});
      },
      pixel, 8));
}

// A horizontal cylinder of height 100 looks level from every row, and each row's rays start
// at its own height: +50 at the top row down to -50 at the bottom row, along the camera's up
// axis. A red wall in front of the camera reaches from y = 25 upwards (its base far below any
// level ray's reach from a single point), so looking forward the rows whose rays start above
// 25, the top quarter of the image, see the wall and the rows below see the level sky. A
// single-point camera would see all or none of the wall along a level column.
TEST_F(Projections, HorizontalCylinderRowsStartAtTheirHeight) {
  constexpr int kW = 256, kH = 128;
  constexpr double kBase = 25.0;
  Scene scene = ProjectionScene(2, kW, kH);
  scene.tag["ORBELOTAG_CYL_HEIGHT"] = FloatValue(100.0);
  // x from -1000 to 1000, y from 25 to 1025, z from 400 to 600: every forward ray within 30
  // degrees of +Z that starts above y = 25 hits its front face.
  scene.objects.push_back(Box({0, kBase + 500.0, 500.0}, {2000, 1000, 200}, {1, 0, 0}));
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);
  const double pixel = 2.0 * kPi / kW;

  int wall = 0, sky = 0;
  for (int y = 0; y < kH; ++y) {
    const double originHeight = 50.0 - 100.0 * (y + 0.5) / kH;
    for (int x = 0; x < kW; ++x) {
      const double u = (x + 0.5) / kW;
      const double longitude = (u - 0.5) * 2.0 * kPi;
      const Vec rgb = image.Rgb(x, y);
      if (std::abs(longitude) <= 30.0 * kDeg && std::abs(originHeight - kBase) > 1.0) {
        const bool hits = originHeight > kBase;
        EXPECT_EQ(IsRedMarker(rgb), hits)
            << "pixel (" << x << ", " << y << ") with rays from height " << originHeight << ": " << rgb;
      }
      if (IsRedMarker(rgb)) {
        ++wall;
        continue;
      }
      ++sky;
      const Vec d = image.Direction(x, y);
      EXPECT_NEAR(d.y, 0.0, 1e-4) << "pixel (" << x << ", " << y << ") is not level: " << d;
      EXPECT_TRUE(LooksAlong(image, x, y, EquirectDirection(u, 0.5), pixel));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(wall, 0);
  EXPECT_GT(sky, 0);
}

class SingleCubeFace : public RenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(SingleCubeFace, ShowsTheChosenFace) {
  const CubeFace& c = Face(GetParam());
  constexpr int kW = 64;
  Scene scene = ProjectionScene(3, kW, kW);
  scene.videoPost["ORBELOVP_CUBE_LAYOUT"] = IntValue(6);
  scene.videoPost["ORBELOVP_CUBE_FACE"] = IntValue(c.id);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kW);
  // A face spans 90 degrees; its centre pixel is the widest.
  const double pixel = kPi / 2.0 / kW;
  EXPECT_TRUE(LooksAlong(image, kW / 2, kW / 2, c.centre, pixel)) << "centre";
  EXPECT_TRUE(FollowsModel(
      image, [&](double u, double v) { return std::optional(CubeDirection(c, u, v)); }, pixel, 4));
}

INSTANTIATE_TEST_SUITE_P(Faces, SingleCubeFace, ::testing::Range(0, 6),
                         [](const auto& info) { return std::string(Face(info.param).name); });

}  // namespace
}  // namespace e2e
