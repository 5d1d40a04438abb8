// orbelo-host pad: the tag's pad parameter driven by scripted mouse input, the stored value
// saved with the scene and the pad drawn with its marker where the value says.
#include <fstream>
#include <sstream>

#include "image_io.h"
#include "render_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Each run writes its own numbered log, so the log of an earlier run in the same test is still
// there when a later one fails.
class PadTest : public RenderTest {
 protected:
  // The host command is "--plugins <folder> pad <scene>" followed by the caller's arguments. The
  // scene is written afresh for every call.
  RunResult Pad(const Scene& scene, const std::string& plugin, std::vector<std::string> args) {
    args.insert(args.begin(), {"--plugins", PluginFolder(plugin), "pad", WriteScene(scene).string()});
    return RunHost(args, Dir() / ("pad" + std::to_string(++runs_) + ".log"));
  }
  // Keeps, in log order, only the lines that begin with "pad: ", so tests can check them by
  // position while other console output comes and goes.
  std::vector<std::string> PadLines(const std::string& log) const {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("pad: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  int runs_ = 0;
};

// Reads row-major RGBA floats, four per pixel, with no bounds check, so x and y must lie inside
// the image. The marker colour is red above 0.99, green 0.6 within 0.01 and blue below 0.01.
bool IsMarker(const host::FloatImage& image, int x, int y) {
  const float* p = image.rgba.data() + (size_t(y) * size_t(image.width) + size_t(x)) * 4;
  return p[0] > 0.99f && std::abs(p[1] - 0.6f) < 0.01f && p[2] < 0.01f;
}

// Starts inverted so the first marker pixel sets all four edges. A box with no marker keeps x1 <
// x0.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Scans every pixel and grows the box to take in each marker pixel, so the bounds are inclusive.
Box MarkerBox(const host::FloatImage& image) {
  Box box;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!IsMarker(image, x, y)) continue;
      box = {std::min(box.x0, x), std::min(box.y0, y), std::max(box.x1, x), std::max(box.y1, y)};
    }
  }
  return box;
}

// The pad here is 200 x 100. The press at 50,25 gives 50 / 200 = 0.25 and 25 / 100 = 0.25, and the
// move and release at 150,75 give 0.75, 0.75.
TEST_F(PadTest, ADragStoresTheValueAndTheImageShowsTheMarker) {
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    SCOPED_TRACE(plugin);
    const fs::path png = Dir() / (std::string(plugin) + ".png");
    const fs::path saved = Dir() / (std::string(plugin) + ".json");
    Scene panorama;
    panorama.tag["ORBELOTAG_PROJECTION"] = IntValue(0);
    const RunResult run = Pad(panorama, plugin,
                              {"--events", "down 50,25; move 150,75; up", "-o", png.string(), "--save", saved.string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    const std::vector<std::string> lines = PadLines(run.log);
    // Seven lines: an action for each of press, move and release, then the stored value, the pitch
    // and heading, the layout and the written file.
    ASSERT_EQ(lines.size(), 7u) << run.log;
    EXPECT_EQ(lines[0], "pad: action (0.25, 0.25, 0)");
    EXPECT_EQ(lines[1], "pad: action (0.75, 0.75, 0)");
    EXPECT_EQ(lines[2], "pad: action (0.75, 0.75, 0)");
    EXPECT_EQ(lines[3], "pad: value (0.75, 0.75, 0)");
    // The panorama map: pitch = pi/2 - pi y, heading = 2 pi x - pi.
    EXPECT_EQ(lines[4], "pad: pitch -0.785398 heading 1.5708");
    // Scaling both ways (BFH_SCALEFIT | BFV_SCALEFIT), 100 x 100 to start, core messages on.
    EXPECT_EQ(lines[5], "pad: user area 1000 layout flags 63 size 100 x 100 area flags 4");
    EXPECT_EQ(lines[6], "pad: wrote " + png.string());

    const nlohmann::json scene = nlohmann::json::parse(std::ifstream(saved));
    nlohmann::json stored;
    // stored ends up holding the "1053" entry of the last tag of any object. The test scene has
    // one tagged object.
    for (const auto& object : scene["objects"]) {
      for (const auto& tag : object.value("tags", nlohmann::json::array())) stored = tag["container"]["1053"];
    }
    EXPECT_EQ(stored, nlohmann::json({{"vector", {0.75, 0.75, 0.0}}}));

    host::FloatImage image;
    std::string error;
    ASSERT_TRUE(host::ReadImage(png.string(), image, error)) << error;
    ASSERT_EQ(image.width, 200);
    ASSERT_EQ(image.height, 100);
    // trunc(199 * 0.75) = 149, trunc(99 * 0.75) = 74, arms of 4 pixels.
    const Box box = MarkerBox(image);
    EXPECT_EQ(box.x0, 145);
    EXPECT_EQ(box.x1, 153);
    EXPECT_EQ(box.y0, 70);
    EXPECT_EQ(box.y1, 78);
    // The centre pixel also has the marker colour, so the cross is drawn through its middle.
    EXPECT_TRUE(IsMarker(image, 149, 74));
  }
}

// A double click at 10,10 on the dome map sends the reset (-1, -1, 1). The pad line right after it
// is already the value, so no second action was sent.
TEST_F(PadTest, DoubleClickOnTheDomeSendsOneResetRequest) {
  Scene scene;
  scene.tag["ORBELOTAG_PROJECTION"] = IntValue(1);
  scene.tag["ORBELOTAG_XYPAD"] = VectorValue({0.5, 0.5, 1.0});
  const RunResult run = Pad(scene, "orbelo2023", {"--double", "10,10"});
  ASSERT_EQ(run.exitCode, 0) << run.log;
  const std::vector<std::string> lines = PadLines(run.log);
  ASSERT_GE(lines.size(), 2u) << run.log;
  EXPECT_EQ(lines[0], "pad: action (-1, -1, 1)");
  EXPECT_EQ(lines[1].rfind("pad: value ", 0), 0u) << "exactly one action";
}

// A press with the right button is reported as not handled, and an empty scene's value stays at
// (0.5, 0.5, 1).
TEST_F(PadTest, AnotherButtonIsNotHandled) {
  const RunResult run = Pad(Scene{}, "orbelo2023", {"--events", "down 10,10 right; up"});
  ASSERT_EQ(run.exitCode, 0) << run.log;
  const std::vector<std::string> lines = PadLines(run.log);
  ASSERT_GE(lines.size(), 2u) << run.log;
  EXPECT_EQ(lines[0], "pad: press 1 not handled");
  EXPECT_EQ(lines[1], "pad: value (0.5, 0.5, 1)");
}

// The host evaluates the scene before the pad is shown: a fish tag stored with z = 0 shows the
// dome map, where a press outside the disc changes nothing.
TEST_F(PadTest, AFishExampleShowsTheDomeMap) {
  // Called without --plugins and on a shipped example rather than on a written scene.
  const fs::path png = Dir() / "fish.png";
  const RunResult run = RunHost({"pad", std::string(EXAMPLES_DIR) + "/Fisheye.json", "--events", "down 5,5; up", "-o",
                                 png.string()},
                                Dir() / "fish.log");
  ASSERT_EQ(run.exitCode, 0) << run.log;
  const std::vector<std::string> lines = PadLines(run.log);
  ASSERT_GE(lines.size(), 2u) << run.log;
  EXPECT_EQ(lines[0], "pad: action (0.5, 0.5, 1)") << "the value unchanged, sent once";
  EXPECT_EQ(lines[1], "pad: value (0.5, 0.5, 1)");
  host::FloatImage image;
  std::string error;
  ASSERT_TRUE(host::ReadImage(png.string(), image, error)) << error;
  // The dome map gives a square 100 x 100 pad, where the panorama gave 200 x 100.
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 100);
}

// The host arguments, the exit code expected, and a text that the single error line must contain.
struct BadCase {
  std::vector<std::string> args;
  int exitCode;
  std::string expected;
};

// Argument errors exit with 2, and the unknown custom GUI exits with 1.
TEST_F(PadTest, BadInputGivesOneLineAndTheDocumentedCode) {
  const std::vector<BadCase> cases = {
      {{"--events", "drag 1,2"}, 2, "pad: --events: \"drag 1,2\""},
      {{"--double", "1"}, 2, "pad: --double:"},
      {{"--events", "up", "--double", "1,1"}, 2, "excludes"},
      {{"--param", "NO_SUCH_ID"}, 2, "pad: --param: unknown id"},
      {{"--gui", "NOPAD"}, 1, "pad: no custom GUI \"NOPAD\""},
      {{"--events", "down 2147483600,5"}, 2, "pad: --events: \"down 2147483600,5\": X and Y must lie within"},
      {{"--save", ""}, 2, "--save: the value is empty"},
      {{"--events", "up", "-o", ""}, 2, "--output: the value is empty"},
      {{"--events", "up", "-o", (Dir() / "pad.bmp").string()}, 2, "pad.bmp: unsupported extension '.bmp'"},
  };
  for (const auto& c : cases) {
    const RunResult run = Pad(Scene{}, "orbelo2023", c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    std::istringstream in(run.log);
    std::vector<std::string> errors;
    for (std::string line; std::getline(in, line);) {
      // Every line without one of these prefixes counts as an error. "pad: wrote" is not among
      // them, so a case that still wrote its image would give two lines and fail.
      if (line.rfind("--- Orbelo:", 0) != 0 && line.rfind("pad: action", 0) != 0 && line.rfind("pad: value", 0) != 0 &&
          line.rfind("pad: pitch", 0) != 0 && line.rfind("pad: user area", 0) != 0)
        errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << run.log;
    EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
  }
}

}  // namespace
}  // namespace e2e
