// orbelo-host draw: the tag's gizmo appears in the viewport picture where its geometry,
// projected through the editor camera, falls.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image_io.h"
#include "render_harness.h"

namespace e2e {
namespace {

// Kept small so each draw runs quickly; every Draw call passes these two sizes.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// The editor camera of these tests: 300 in front of the origin, looking at it along +Z with
// the default lens (36 mm over a 36 mm aperture).
constexpr double kEyeDistance = 300.0;
constexpr double kScale = kWidth * 0.5 * 36.0 / 18.0;

struct Pixel {
  double x;
  double y;
};
// Pinhole projection. Depth is measured from the eye 300 behind the origin, y is negated because
// image rows grow downwards, and the same scale is used on both axes, so pixels are square.
Pixel Project(const Vec& p) {
  const double z = p.z + kEyeDistance;
  return {kWidth * 0.5 + p.x / z * kScale, kHeight * 0.5 - p.y / z * kScale};
}

class DrawTest : public RenderTest {
 protected:
  // extra goes after the fixed arguments. The log is named after the output's stem, so the
  // with/without runs keep separate logs.
  RunResult Draw(const std::filesystem::path& scene, const std::filesystem::path& out,
                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"draw", scene.string(), "-o", out.string(), "--width", std::to_string(kWidth),
                                  "--height", std::to_string(kHeight)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunHost(args, Dir() / (out.stem().string() + ".log"));
  }
  // Moves the decoded pixels into the harness's Image type; a read error is reported through the
  // EXPECT but does not stop the test.
  Image Read(const std::filesystem::path& png) {
    host::FloatImage image;
    std::string error;
    EXPECT_TRUE(host::ReadImage(png.string(), image, error)) << error;
    return Image(image.width, image.height, std::move(image.rgba));
  }
  // The picture with and without the tag drawing.
  void DrawBoth(const Scene& scene, Image& with, Image& without) {
    const std::filesystem::path file = WriteScene(scene);
    // An eye at z = −300 looking at the origin matches kEyeDistance in Project, so projected
    // points agree with what the host draws.
    const std::vector<std::string> view{"--eye", "0,0,-300", "--target", "0,0,0"};
    std::vector<std::string> off = view;
    // The second run differs only in having the tag switched off, so any pixel that changes
    // between the two pictures belongs to the tag's drawing.
    off.insert(off.end(), {"--set", "tag.ORBELOTAG_ENABLE=false"});
    ASSERT_EQ(Draw(file, Dir() / "with.png", view).exitCode, 0);
    ASSERT_EQ(Draw(file, Dir() / "without.png", off).exitCode, 0);
    with = Read(Dir() / "with.png");
    without = Read(Dir() / "without.png");
  }
};

// Largest RGB change within a pixel of p: thin lines are anti-aliased over their neighbours.
double ChangeNear(const Image& a, const Image& b, const Pixel& p) {
  // Looks at the 3×3 block around the pixel holding p and skips neighbours outside the image; when
  // none of them is inside, the result is 0.
  double most = 0.0;
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int x = static_cast<int>(std::floor(p.x)) + dx, y = static_cast<int>(std::floor(p.y)) + dy;
      if (x < 0 || y < 0 || x >= a.Width() || y >= a.Height()) continue;
      const Vec d = a.Rgb(x, y) - b.Rgb(x, y);
      most = std::max({most, std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)});
    }
  }
  return most;
}

TEST_F(DrawTest, FishCapRimStandsRoundTheCamera) {
  Scene scene;
  // Projection 1 with a field of view of π.
  scene.tag = {{"ORBELOTAG_PROJECTION", IntValue(1)}, {"ORBELOTAG_FISH_FOV", FloatValue(kPi)}};
  Image with, without;
  DrawBoth(scene, with, without);
  ASSERT_EQ(with.Width(), kWidth);
  // The rim: radius 70 about the camera, square to its viewing axis.
  for (double t = 0.0; t < 2.0 * kPi; t += kPi / 7.0) {
    const Pixel p = Project(Vec{70.0 * std::cos(t), 70.0 * std::sin(t), 0.0});
    EXPECT_GT(ChangeNear(with, without, p), 0.25) << "rim at angle " << t;
  }
  // Far outside the cap nothing is drawn.
  EXPECT_EQ(ChangeNear(with, without, {5, 5}), 0.0);
  EXPECT_EQ(ChangeNear(with, without, {kWidth - 5.0, kHeight - 5.0}), 0.0);
}

TEST_F(DrawTest, CylinderRingsLieAtItsHeightAndRadius) {
  Scene scene;
  // Rings are expected at y = ±50, half the height on either side of the centre, and at radius
  // 100.
  scene.tag = {{"ORBELOTAG_PROJECTION", IntValue(2)},
               {"ORBELOTAG_CYL_RADIUS", FloatValue(100.0)},
               {"ORBELOTAG_CYL_HEIGHT", FloatValue(100.0)}};
  Image with, without;
  DrawBoth(scene, with, without);
  for (double t = -kPi; t < kPi; t += kPi / 5.0) {
    for (double y : {-50.0, 50.0}) {
      const Pixel p = Project(Vec{100.0 * std::cos(t), y, 100.0 * std::sin(t)});
      EXPECT_GT(ChangeNear(with, without, p), 0.25) << "ring " << y << " at angle " << t;
    }
  }
  // (20, 0, 0) projects to about (90.7, 60), between the rings, where only the faint surface may
  // change the picture.
  EXPECT_LT(ChangeNear(with, without, Project(Vec{20, 0, 0})), 0.25) << "between rings and edges only the faint surface";
}

// --calls puts the host's drawing calls into the log, one per line. rfind(prefix, 0) == 0 is a
// prefix test, and counting a bool adds 1 for each line that matches.
TEST_F(DrawTest, CallsListWhatTheTagDrew) {
  Scene scene;
  const std::filesystem::path file = WriteScene(scene);
  const RunResult run = Draw(file, Dir() / "calls.png", {"--calls"});
  ASSERT_EQ(run.exitCode, 0) << run.log;
  std::istringstream lines(run.log);
  int polys = 0;
  int lineCalls = 0;
  for (std::string line; std::getline(lines, line);) {
    polys += line.rfind("DrawPoly 4 ", 0) == 0;
    lineCalls += line.rfind("DrawLine ", 0) == 0;
  }
  EXPECT_EQ(polys, 370) << "the default fish cap";
  EXPECT_EQ(lineCalls, 137);
  EXPECT_NE(run.log.find("SetDepth true"), std::string::npos);
}

// The exit code and a piece of the message are checked; for the unknown tag parameter only the
// "draw: " prefix is fixed.
TEST_F(DrawTest, BadPointsAndScenesAreRefused) {
  const std::filesystem::path file = WriteScene(Scene{});
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
  };
  const Case cases[] = {
      {{"--eye", "1,2"}, 2, "draw: --eye 1,2: expected X,Y,Z"},
      {{"--target", "nan,0,0"}, 2, "three finite numbers"},
      {{"--set", "tag.NOPE=1"}, 2, "draw: "},
  };
  for (const Case& c : cases) {
    const RunResult run = Draw(file, Dir() / "bad.png", c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    EXPECT_NE(run.log.find(c.says), std::string::npos) << run.log;
  }
}

// 32767 is the largest size allowed. The whole log is compared, so nothing else may be printed,
// and the output file must not exist afterwards.
TEST_F(DrawTest, ViewsTheRasteriserCannotMakeAreRefusedAtOnce) {
  const std::string file = WriteScene(Scene{}).string();
  const std::string out = (Dir() / "huge.png").string();
  for (const auto& [option, size] : {std::pair{"--width", "32768"}, std::pair{"--height", "65536"}}) {
    const RunResult run = RunHost({"draw", file, "-o", out, option, size}, Dir() / "huge.log");
    EXPECT_EQ(run.exitCode, 2) << run.log;
    EXPECT_EQ(run.log, "orbelo-host: " + std::string(option) + ": Value " + size + " not in range 1 to 32767\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Each example is drawn with both plug-in folders, and the tag is switched on and off in each.
class DrawExamples : public DrawTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(DrawExamples, GizmoShowsInEveryExample) {
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    const std::filesystem::path scene = std::filesystem::path(EXAMPLES_DIR) / GetParam();
    const std::vector<std::string> p{"--plugins", PluginFolder(plugin)};
    std::vector<std::string> off = p;
    off.insert(off.end(), {"--set", "tag.ORBELOTAG_ENABLE=false"});
    ASSERT_EQ(Draw(scene, Dir() / "on.png", p).exitCode, 0) << plugin;
    ASSERT_EQ(Draw(scene, Dir() / "off.png", off).exitCode, 0) << plugin;
    const Image on = Read(Dir() / "on.png"), without = Read(Dir() / "off.png");
    // More than 1% of the pixels, 160 × 120 / 100 = 192 of them, must change by more than 0.25.
    EXPECT_GT(CountDifferentPixels(on, without, 0.25), kWidth * kHeight / 100) << plugin << ": the gizmo is visible";
  }
}

// Searches the objects and, recursively, their children. A missing "tags" or "children" counts as
// an empty array, and a tag with no "type" compares as null, so it never matches.
bool CarriesOrbeloTag(const nlohmann::json& objects) {
  for (const nlohmann::json& object : objects) {
    for (const nlohmann::json& tag : object.value("tags", nlohmann::json::array()))
      if (tag.value("type", nlohmann::json()) == "ID_ORBELOTAG") return true;
    if (CarriesOrbeloTag(object.value("children", nlohmann::json::array()))) return true;
  }
  return false;
}

// The examples with a tagged camera (the plain scene for the create commands has none).
std::vector<std::string> ExampleFiles() {
  // Every example is parsed while the tests are being registered, so a malformed file throws
  // before any test runs. Sorting gives the instances a stable order.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR))
    if (entry.path().extension() == ".json" &&
        CarriesOrbeloTag(nlohmann::json::parse(std::ifstream(entry.path())).value("objects", nlohmann::json::array())))
      files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The test is named after the file name without its extension.
std::string ExampleName(const ::testing::TestParamInfo<std::string>& info) {
  return std::filesystem::path(info.param).stem().string();
}

INSTANTIATE_TEST_SUITE_P(Shipped, DrawExamples, ::testing::ValuesIn(ExampleFiles()), ExampleName);

}  // namespace
}  // namespace e2e
