// Stereo renders through the program: the parallax of a near object between the two eyes
// against the eye geometry, and the video post's composition of the eye passes against the
// eyes rendered one at a time.
#include <cmath>
#include <string>
#include <vector>

#include "render_harness.h"

namespace e2e {
namespace {

constexpr double kSeparation = 20.0;
constexpr double kDistance = 100.0;
constexpr double kRadius = 10.0;

// Eye 0 sits s/2 to the camera's left, eye 1 s/2 to its right. A point straight ahead at
// distance D is seen by eye 0 turned atan((s/2) / D) to the right and by eye 1 as far to
// the left: the two views differ by 2 atan((s/2) / D). (Baselines that turn with the ray put
// the eye on a circle of radius s/2 and see the point at asin((s/2) / D) instead, which for
// s/2 / D = 0.1 differs by 0.06 degrees: far below a pixel.)
const double kParallax = 2.0 * std::atan(kSeparation / 2.0 / kDistance);

Scene StereoScene(int projection, int output, int width, int height) {
  Scene scene;
  scene.width = width;
  scene.height = height;
  scene.stereo = true;
  scene.tag["ORBELOTAG_PROJECTION"] = IntValue(projection);
  scene.tag["ORBELOTAG_EYE_SEPARATION"] = FloatValue(kSeparation);
  scene.videoPost["ORBELOVP_STEREO_OUTPUT"] = IntValue(output);
  return scene;
}

// Centroids of the red marker in the left and the right half of a side-by-side frame, each in
// its half's own pixel coordinates.
struct EyeCentroids {
  Centroid left;
  Centroid right;
};

::testing::AssertionResult FindMarkers(const Image& left, const Image& right, EyeCentroids& out) {
  const auto l = RedMarkerCentroid(left);
  const auto r = RedMarkerCentroid(right);
  if (!l || !r)
    return ::testing::AssertionFailure() << "the marker is missing from the " << (l ? "right" : "left") << " eye";
  out = {*l, *r};
  return ::testing::AssertionSuccess();
}

struct ParallaxCase {
  const char* name;
  int projection;
  int method;
  Vec sphere;
  double expectedX;  // horizontal offset, left eye minus right eye, in pixels
  double expectedY;  // size of the vertical offset in pixels
  int width = 1024;
  int height = 256;
  double zeroParallax = 0.0;  // convergence distance; 0 switches the convergence off
};

// Full panorama side by side at 1024 x 256: each eye gets 512 x 256 pixels for 360 x 180
// degrees. A point at +X seen with a baseline along X (method 0) lies on the baseline: no
// parallax. Methods 1 and 2 turn the baseline with the ray, so at +X it runs front to back and
// the parallax is the same as straight ahead; method 3 rolls it upright, so the parallax
// there is vertical.
constexpr double kPanoX = 512.0 / (2.0 * kPi);
constexpr double kPanoY = 256.0 / kPi;
const double kPanoParallax = kParallax * kPanoX;
const double kPanoVertical = kParallax * kPanoY;
// Dome: a 180 degree fisheye of 256 x 256 per eye, the camera pitched up at the zenith. The
// sphere straight up lies at the disc centre, where the equidistant fisheye maps angles to
// 128 / (pi / 2) pixels per radian; the baseline runs along the camera's X, which is the
// image's horizontal.
constexpr double kDomeScale = 128.0 / (kPi / 2.0);
const double kDomeParallax = kParallax * kDomeScale;
// Cube cross of 128-pixel cells per eye: the front face is a pinhole view of 90 degrees, so
// a point at x / z across the face lands 64 * x / z pixels from its centre. From eye 0 the
// sphere lies at x / z = (s/2) / D, from eye 1 at -(s/2) / D.
constexpr double kCubeCell = 128.0;
const double kCubeOffset = 2.0 * (kSeparation / 2.0 / kDistance) * kCubeCell / 2.0;

const ParallaxCase kParallaxCases[] = {
    {"PanoramaAheadMethod0", 0, 0, {0, 0, kDistance}, kPanoParallax, 0.0},
    {"PanoramaAheadMethod1", 0, 1, {0, 0, kDistance}, kPanoParallax, 0.0},
    {"PanoramaAheadMethod2", 0, 2, {0, 0, kDistance}, kPanoParallax, 0.0},
    {"PanoramaAheadMethod3", 0, 3, {0, 0, kDistance}, kPanoParallax, 0.0},
    {"PanoramaSideMethod0", 0, 0, {kDistance, 0, 0}, 0.0, 0.0},
    {"PanoramaSideMethod1", 0, 1, {kDistance, 0, 0}, kPanoParallax, 0.0},
    {"PanoramaSideMethod2", 0, 2, {kDistance, 0, 0}, kPanoParallax, 0.0},
    {"PanoramaSideMethod3", 0, 3, {kDistance, 0, 0}, 0.0, kPanoVertical},
    // Converging both eyes on a point at the sphere's distance leaves the sphere no parallax.
    {"PanoramaConvergedOnTheSphere", 0, 2, {0, 0, kDistance}, 0.0, 0.0, 1024, 256, kDistance},
    {"DomeZenithMethod0", 1, 0, {0, kDistance, 0}, kDomeParallax, 0.0, 512, 256},
    {"DomeZenithMethod2", 1, 2, {0, kDistance, 0}, kDomeParallax, 0.0, 512, 256},
    {"CubeFrontMethod0", 3, 0, {0, 0, kDistance}, kCubeOffset, 0.0, 1024, 384},
    {"CubeFrontMethod2", 3, 2, {0, 0, kDistance}, kCubeOffset, 0.0, 1024, 384},
};

void PrintTo(const ParallaxCase& c, std::ostream* os) { *os << c.name; }

class StereoParallax : public RenderTest, public ::testing::WithParamInterface<ParallaxCase> {};

TEST_P(StereoParallax, MatchesTheEyeGeometry) {
  const ParallaxCase& c = GetParam();
  Scene scene = StereoScene(c.projection, 1, c.width, c.height);
  scene.tag["ORBELOTAG_STEREO_METHOD"] = IntValue(c.method);
  scene.tag["ORBELOTAG_CONVERGENCE"] = IntValue(c.zeroParallax > 0.0 ? 1 : 0);
  if (c.zeroParallax > 0.0) scene.tag["ORBELOTAG_ZERO_PARALLAX"] = FloatValue(c.zeroParallax);
  if (c.projection == 1) {
    // As the Fulldome example: a dome fisheye, the camera pitched up to the zenith.
    scene.tag["ORBELOTAG_FISH_TYPE"] = IntValue(1);
    scene.cameraRot = {0, kPi / 2.0, 0};
  }
  // The cube map uses the default layout, the horizontal cross: 6 faces times 2 eyes.
  if (c.projection == 3) scene.videoPost["ORBELOVP_CUBE_LAYOUT"] = IntValue(0);
  scene.objects.push_back(Sphere(c.sphere, kRadius, {1, 0, 0}));
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), c.height);

  const int half = c.width / 2;
  Image left = image.Region(0, 0, half, c.height);
  Image right = image.Region(half, 0, half, c.height);
  if (c.projection == 3) {
    // Both halves hold the horizontal cross; the front face is cell (1, 1) of each.
    const int cell = half / 4;
    ASSERT_EQ(cell, static_cast<int>(kCubeCell));
    ASSERT_EQ(c.height / 3, cell);
    left = left.Region(cell, cell, cell, cell);
    right = right.Region(cell, cell, cell, cell);
    EXPECT_TRUE(LooksAlong(left, cell / 4, cell / 4, CubeDirection(Face(kFaceF), 0.25, 0.25), 0.05))
        << "left eye's front face";
    EXPECT_TRUE(LooksAlong(right, cell / 4, cell / 4, CubeDirection(Face(kFaceF), 0.25, 0.25), 0.05))
        << "right eye's front face";
  }
  EyeCentroids eyes;
  ASSERT_TRUE(FindMarkers(left, right, eyes));
  EXPECT_GT(eyes.left.pixels, 20);
  EXPECT_NEAR(eyes.left.x - eyes.right.x, c.expectedX, 1.0)
      << "left eye at x " << eyes.left.x << ", right eye at x " << eyes.right.x;
  EXPECT_NEAR(std::abs(eyes.left.y - eyes.right.y), c.expectedY, 1.0)
      << "left eye at y " << eyes.left.y << ", right eye at y " << eyes.right.y;
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoParallax, ::testing::ValuesIn(kParallaxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A scene whose two eyes differ everywhere: coloured spheres close by in several directions,
// and the default convergence, which turns each eye's rays a little.
Scene CompositionScene(int output, int width, int height) {
  Scene scene = StereoScene(0, output, width, height);
  scene.objects.push_back(Sphere({0, 0, 60}, 15, {1, 0, 0}));
  scene.objects.push_back(Sphere({60, 10, 0}, 15, {0, 1, 0}));
  scene.objects.push_back(Sphere({-40, -20, 40}, 15, {0, 0, 1}));
  scene.objects.push_back(Sphere({0, 30, -50}, 15, {1, 1, 0}));
  return scene;
}

class StereoComposition : public RenderTest {
 protected:
  // Eye 0 (the left) and eye 1 rendered alone at the given size.
  void RenderEyes(int width, int height) {
    const auto scene = WriteScene(CompositionScene(3, width, height));
    leftEye = RenderFile(scene, {"--set", "vp.ORBELOVP_SINGLE_EYE=0"});
    rightEye = RenderFile(scene, {"--set", "vp.ORBELOVP_SINGLE_EYE=2"});
    ASSERT_EQ(leftEye.Width(), width);
    ASSERT_EQ(rightEye.Width(), width);
    ASSERT_GT(CountDifferentPixels(leftEye, rightEye, 1e-4), width * height / 2) << "the eyes hardly differ";
  }

  Image leftEye;
  Image rightEye;
};

constexpr int kW = 256;
constexpr int kH = 128;
constexpr double kSame = 1e-5;

struct SideBySideCase {
  const char* name;
  int orientation;  // 0 left and right, 1 top and bottom
  bool swap;
  bool flipLeftX, flipLeftY, flipRightX, flipRightY;
};

const SideBySideCase kSideBySideCases[] = {
    {"LeftRight", 0, false, false, false, false, false},
    {"TopBottom", 1, false, false, false, false, false},
    {"Swapped", 0, true, false, false, false, false},
    {"TopBottomSwapped", 1, true, false, false, false, false},
    {"FlipLeftX", 0, false, true, false, false, false},
    {"FlipLeftY", 0, false, false, true, false, false},
    {"FlipRightX", 0, false, false, false, true, false},
    {"FlipRightY", 0, false, false, false, false, true},
    // The flips belong to the eyes, wherever the swap puts them.
    {"SwappedFlipLeftX", 0, true, true, false, false, false},
    {"TopBottomFlipRightY", 1, false, false, false, false, true},
};

void PrintTo(const SideBySideCase& c, std::ostream* os) { *os << c.name; }

class StereoSideBySide : public StereoComposition, public ::testing::WithParamInterface<SideBySideCase> {};

TEST_P(StereoSideBySide, HalvesHoldTheEyes) {
  const SideBySideCase& c = GetParam();
  const bool topBottom = c.orientation == 1;
  const int eyeW = topBottom ? kW : kW / 2;
  const int eyeH = topBottom ? kH / 2 : kH;
  RenderEyes(eyeW, eyeH);
  if (HasFatalFailure()) return;
  Scene scene = CompositionScene(1, kW, kH);
  scene.videoPost["ORBELOVP_SBS_ORIENTATION"] = IntValue(c.orientation);
  scene.videoPost["ORBELOVP_SWAP_EYES"] = BoolValue(c.swap);
  scene.videoPost["ORBELOVP_FLIP_LEFT_X"] = BoolValue(c.flipLeftX);
  scene.videoPost["ORBELOVP_FLIP_LEFT_Y"] = BoolValue(c.flipLeftY);
  scene.videoPost["ORBELOVP_FLIP_RIGHT_X"] = BoolValue(c.flipRightX);
  scene.videoPost["ORBELOVP_FLIP_RIGHT_Y"] = BoolValue(c.flipRightY);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);

  Image left = leftEye;
  if (c.flipLeftX) left = left.MirroredX();
  if (c.flipLeftY) left = left.MirroredY();
  Image right = rightEye;
  if (c.flipRightX) right = right.MirroredX();
  if (c.flipRightY) right = right.MirroredY();
  const Image& first = c.swap ? right : left;
  const Image& second = c.swap ? left : right;
  const Image firstHalf = image.Region(0, 0, eyeW, eyeH);
  const Image secondHalf = topBottom ? image.Region(0, eyeH, eyeW, eyeH) : image.Region(eyeW, 0, eyeW, eyeH);
  EXPECT_LE(MaxRgbDifference(firstHalf, first), kSame) << (topBottom ? "top" : "left") << " half";
  EXPECT_LE(MaxRgbDifference(secondHalf, second), kSame) << (topBottom ? "bottom" : "right") << " half";
}

INSTANTIATE_TEST_SUITE_P(Cases, StereoSideBySide, ::testing::ValuesIn(kSideBySideCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct InterlaceCase {
  const char* name;
  int pattern;
  bool (*leftAt)(int x, int y);
};

const InterlaceCase kInterlaceCases[] = {
    {"Rows", 0, [](int, int y) { return y % 2 == 0; }},
    {"Columns", 1, [](int x, int) { return x % 2 == 0; }},
    {"Checkerboard", 2, [](int x, int y) { return (x + y) % 2 == 0; }},
};

void PrintTo(const InterlaceCase& c, std::ostream* os) { *os << c.name; }

class StereoInterlaced : public StereoComposition, public ::testing::WithParamInterface<InterlaceCase> {};

TEST_P(StereoInterlaced, AlternatesTheEyes) {
  const InterlaceCase& c = GetParam();
  RenderEyes(kW, kH);
  if (HasFatalFailure()) return;
  Scene scene = CompositionScene(2, kW, kH);
  scene.videoPost["ORBELOVP_INTERLACE"] = IntValue(c.pattern);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);
  int wrong = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Image& eye = c.leftAt(x, y) ? leftEye : rightEye;
      const Vec d = image.Rgb(x, y) - eye.Rgb(x, y);
      if (std::max({std::abs(d.x), std::abs(d.y), std::abs(d.z)}) > kSame) {
        if (wrong++ == 0)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the " << (c.leftAt(x, y) ? "left" : "right")
                        << " eye's";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Patterns, StereoInterlaced, ::testing::ValuesIn(kInterlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Red-cyan in full colour: red from the left eye, green and blue from the right eye.
TEST_F(StereoComposition, AnaglyphRedCyan) {
  RenderEyes(kW, kH);
  if (HasFatalFailure()) return;
  Scene scene = CompositionScene(0, kW, kH);
  scene.videoPost["ORBELOVP_ANAGLYPH_METHOD"] = IntValue(0);
  scene.videoPost["ORBELOVP_ANAGLYPH_SCHEME"] = IntValue(1);
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  ASSERT_EQ(image.Height(), kH);
  double worst = 0.0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const Vec p = image.Rgb(x, y);
      const Vec l = leftEye.Rgb(x, y);
      const Vec r = rightEye.Rgb(x, y);
      worst = std::max({worst, std::abs(p.x - l.x), std::abs(p.y - r.y), std::abs(p.z - r.z)});
    }
  }
  EXPECT_LE(worst, kSame);
}

// One eye alone: a sphere straight ahead lies right of the centre for the left eye and left
// of it for the right eye, by atan((s/2) / D) each.
TEST_F(StereoComposition, SingleEyeGivesTheChosenEye) {
  constexpr int kEyeW = 512;
  Scene scene = StereoScene(0, 3, kEyeW, 256);
  scene.tag["ORBELOTAG_CONVERGENCE"] = IntValue(0);
  scene.objects.push_back(Sphere({0, 0, kDistance}, kRadius, {1, 0, 0}));
  const auto file = WriteScene(scene);
  const double centre = (kEyeW - 1) / 2.0;
  const double shift = kParallax / 2.0 * kEyeW / (2.0 * kPi);
  struct Case {
    const char* eye;
    int value;
    double expected;
  };
  for (const Case& c : {Case{"left", 0, centre + shift}, Case{"right", 2, centre - shift}}) {
    const Image image = RenderFile(file, {"--set", "vp.ORBELOVP_SINGLE_EYE=" + std::to_string(c.value)});
    ASSERT_EQ(image.Width(), kEyeW) << c.eye;
    const auto marker = RedMarkerCentroid(image);
    ASSERT_TRUE(marker) << c.eye;
    EXPECT_NEAR(marker->x, c.expected, 1.0) << c.eye << " eye";
  }
}

// The falloff shader scales the eye separation by its red along each ray: black puts both
// eyes at the camera, white keeps them apart.
class StereoFalloff : public RenderTest, public ::testing::WithParamInterface<double> {};

TEST_P(StereoFalloff, ScalesTheSeparation) {
  const double shade = GetParam();
  Scene scene = StereoScene(0, 1, kW, kH);
  scene.objects.push_back(Sphere({0, 0, 60}, 15, {1, 0, 0}));
  scene.objects.push_back(Sphere({60, 10, 0}, 15, {0, 1, 0}));
  scene.shaders.push_back(
      {{"key", "falloff"}, {"type", "Xcolor"}, {"container", {{"SHADER_COLOR", VectorValue({shade, shade, shade})}}}});
  scene.tag["ORBELOTAG_STEREO_FALLOFF"] = BoolValue(true);
  scene.tag["ORBELOTAG_STEREO_FALLOFF_SHADER"] = LinkValue("falloff");
  const Image image = Render(scene);
  ASSERT_EQ(image.Width(), kW);
  const Image left = image.Region(0, 0, kW / 2, kH);
  const Image right = image.Region(kW / 2, 0, kW / 2, kH);
  if (shade == 0.0) {
    EXPECT_LE(MaxRgbDifference(left, right), kSame) << "the eyes differ without separation";
  } else {
    EXPECT_GT(CountDifferentPixels(left, right, 1e-3), 100) << "the eyes are the same with full separation";
  }
}

INSTANTIATE_TEST_SUITE_P(Shades, StereoFalloff, ::testing::Values(0.0, 1.0), [](const auto& info) {
  return info.param == 0.0 ? std::string("Black") : std::string("White");
});

}  // namespace
}  // namespace e2e
