// The falloff example: its shader, an image black at the poles and white around the horizon,
// takes the eyes together where it is black, so the two eyes see the same there, and leaves the
// separation whole where it is white.
#include <cmath>

#include "render_harness.h"

namespace e2e {
namespace {

constexpr int kEye = 128;  // each eye's width; the frame holds both side by side
constexpr int kHeight = 64;

class FalloffExample : public RenderTest {
 protected:
  Image Render(bool falloff) {
    return RenderFile(std::filesystem::path(EXAMPLES_DIR) / "PanoramaFalloff.json",
                      {"--width", std::to_string(2 * kEye), "--height", std::to_string(kHeight), "--set",
                       "vp.ORBELOVP_STEREO_OUTPUT=1", "--set",
                       std::string("tag.ORBELOTAG_STEREO_FALLOFF=") + (falloff ? "true" : "false")});
  }
};

double Latitude(int row) { return 90.0 - (row + 0.5) * 180.0 / kHeight; }

Image Row(const Image& image, int x0, int row) { return image.Region(x0, row, kEye, 1); }

TEST_F(FalloffExample, JoinsTheEyesAtThePolesAndKeepsThemApartAtTheHorizon) {
  const Image with = Render(true);
  const Image without = Render(false);
  ASSERT_FALSE(with.Empty());
  ASSERT_FALSE(without.Empty());
  bool groundShowsDepth = false;
  bool horizonShowsDepth = false;
  for (int y = 0; y < kHeight; ++y) {
    const double latitude = std::abs(Latitude(y));
    const double eyes = MaxRgbDifference(Row(with, 0, y), Row(with, kEye, y));
    // Black in the shader beyond 75 degrees: one picture for both eyes.
    if (latitude > 76.0) {
      EXPECT_LT(eyes, 1e-6) << "row " << y;
      if (Latitude(y) < 0.0) groundShowsDepth |= MaxRgbDifference(Row(without, 0, y), Row(without, kEye, y)) > 0.05;
    }
    // White within 30 degrees: the falloff changes nothing.
    if (latitude < 29.0) {
      EXPECT_LT(MaxRgbDifference(Row(with, 0, y), Row(without, 0, y)), 1e-6) << "row " << y;
      horizonShowsDepth |= eyes > 0.05;
    }
  }
  EXPECT_TRUE(horizonShowsDepth) << "with the falloff the objects at the horizon still differ between the eyes";
  EXPECT_TRUE(groundShowsDepth) << "without the falloff the ground below differs between the eyes";
}

}  // namespace
}  // namespace e2e
