// Overlays of fisheye renders through the program: mask and logo files as a user gives them,
// good and bad, the overlays of each stereo output, the shipped dome master, and an editor
// render of a freshly loaded example.
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "crafted_png.h"
#include "image_io.h"
#include "render_harness.h"

namespace e2e {
namespace {

bool IsGreen(const Vec& c) { return c.y > 0.95 && c.x < 0.05 && c.z < 0.05; }

class OverlayRender : public RenderTest {
 protected:
  // An image file: colour inside a centred disc of the given radius (in pixels), another
  // outside.
  std::string Picture(const std::string& name, int size, double radius, std::vector<float> inside,
                      std::vector<float> outside) {
    host::FloatImage image;
    image.width = size;
    image.height = size;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
        const auto& c = std::hypot(dx, dy) <= radius ? inside : outside;
        image.rgba.insert(image.rgba.end(), c.begin(), c.end());
      }
    }
    const std::string path = (Dir() / name).string();
    std::string error;
    EXPECT_TRUE(host::WriteImage(path, image, error)) << error;
    return path;
  }
  std::string GreenLogo() { return Picture("logo.png", 8, 100.0, {0, 1, 0, 1}, {0, 1, 0, 1}); }
  // A fisheye with the overlay group on, only the user's logo shown.
  static Scene LogoScene(const std::string& logo, int width, int height) {
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.tag["ORBELOTAG_PROJECTION"] = IntValue(1);
    scene.videoPost["ORBELOVP_OVERLAY"] = BoolValue(true);
    for (const char* id : {"ORBELOVP_SHOW_INFO", "ORBELOVP_SHOW_TIMECODE", "ORBELOVP_SHOW_FRAME", "ORBELOVP_SHOW_CREDITS"})
      scene.videoPost[id] = BoolValue(false);
    scene.videoPost["ORBELOVP_LOGO_MODE"] = IntValue(1);
    scene.videoPost["ORBELOVP_LOGO_FILE"] = {{"filename", logo}};
    return scene;
  }
  RunResult Run(std::vector<std::string> args) { return RunHost(args, Dir() / ("run" + std::to_string(++runs_) + ".log")); }

 private:
  int runs_ = 0;
};

// Each eye's pass puts the logo into its own channel's corner side by side; anaglyph and
// interlaced output put it once into the corner of the whole frame, widened by its aspect.
TEST_F(OverlayRender, StereoOutputsCarryTheLogoWhereTheirPassesDrawIt) {
  const struct {
    const char* name;
    int output;
    std::vector<std::pair<int, int>> green;
    std::vector<std::pair<int, int>> notGreen;
  } cases[] = {
      // Eyes of 128 x 128: corner 18.7, logo from (108, 108) in each half.
      {"side by side", 1, {{110, 110}, {127, 127}, {238, 110}, {255, 127}}, {{220, 120}, {105, 120}}},
      // 256 x 128: the 19 x 19 corner widened to 38 x 19, from column 217.
      {"anaglyph", 0, {{220, 120}, {255, 127}, {217, 109}}, {{120, 120}, {215, 120}}},
      {"interlaced", 2, {{220, 120}, {220, 121}, {255, 127}}, {{120, 120}, {215, 120}}},
  };
  const std::string logo = GreenLogo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = LogoScene(logo, 256, 128);
    scene.stereo = true;
    scene.videoPost["ORBELOVP_STEREO_OUTPUT"] = IntValue(c.output);
    const Image image = Render(scene);
    ASSERT_FALSE(image.Empty());
    for (auto [x, y] : c.green) EXPECT_TRUE(IsGreen(image.Rgb(x, y))) << x << "," << y << " " << image.Rgb(x, y);
    for (auto [x, y] : c.notGreen) EXPECT_FALSE(IsGreen(image.Rgb(x, y))) << x << "," << y;
  }
}

TEST_F(OverlayRender, MaskCoversOutsideTheDiscOnlyForFisheyes) {
  // Transparent inside the disc, red outside.
  const std::string mask = Picture("mask.png", 64, 30.0, {0, 0, 0, 0}, {1, 0, 0, 1});
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    SCOPED_TRACE(plugin);
    Scene scene;
    scene.width = 64;
    scene.height = 64;
    scene.tag["ORBELOTAG_PROJECTION"] = IntValue(1);
    scene.videoPost["ORBELOVP_OUTSIDE_MODE"] = IntValue(1);
    scene.videoPost["ORBELOVP_MASK_FILE"] = {{"filename", mask}};
    const Image fish = Render(scene, {"--plugins", PluginFolder(plugin)});
    ASSERT_FALSE(fish.Empty());
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 63}, {63, 63}}) {
      EXPECT_NEAR(fish.Rgb(x, y).x, 1.0, 0.02) << x << "," << y;
      EXPECT_NEAR(fish.Rgb(x, y).y, 0.0, 0.02) << x << "," << y;
    }
    EXPECT_GT(Length(fish.Direction(32, 32)), 0.0) << "the sky shows through the disc";

    scene.tag["ORBELOTAG_PROJECTION"] = IntValue(0);
    const std::filesystem::path file = WriteScene(scene);
    const RunResult run = Run({"--plugins", PluginFolder(plugin), "render", file.string(), "-o",
                               (Dir() / "pano.tif").string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(run.log.find(">>> Mask"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("DrawBitmapToVPBuffer"), std::string::npos) << run.log;
  }
}

TEST_F(OverlayRender, BadImageFilesLeaveTheRenderGoing) {
  std::ofstream(Dir() / "text.png") << "not an image";
  const std::string good = Picture("good.png", 16, 100.0, {0, 1, 0, 1}, {0, 1, 0, 1});
  {
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(Dir() / "truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  const std::string tiny = Picture("tiny.png", 1, 1.0, {0, 1, 0, 1}, {0, 1, 0, 1});
  const struct {
    const char* name;
    std::string file;
    const char* logoLine;  // the console lines of the current build
    const char* maskLine;
    bool maskUsed;
  } cases[] = {
      {"missing", (Dir() / "missing.png").string(), ">>> Logo 0 0 cpp 3", ">>> Mask 0 0 cpp 3", false},
      {"truncated", (Dir() / "truncated.png").string(), ">>> Logo 0 0 cpp 3", ">>> Mask 0 0 cpp 3", false},
      {"a directory", Dir().string(), ">>> Logo 0 0 cpp 3", ">>> Mask 0 0 cpp 3", false},
      {"not an image", (Dir() / "text.png").string(), ">>> Logo 0 0 cpp 3", ">>> Mask 0 0 cpp 3", false},
      // One pixel is logo enough, but no mask. The pictures are opaque, so they were written as RGB.
      {"1 x 1", tiny, ">>> Logo 1 1 cpp 3", ">>> Mask 1 1 cpp 3", false},
      {"good", good, ">>> Logo 16 16 cpp 3", ">>> Mask 16 16 cpp 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene = LogoScene(c.file, 64, 64);
    scene.videoPost["ORBELOVP_OUTSIDE_MODE"] = IntValue(1);
    scene.videoPost["ORBELOVP_MASK_FILE"] = {{"filename", c.file}};
    const std::filesystem::path out = Dir() / "bad.tif";
    const RunResult run = Run({"render", WriteScene(scene).string(), "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find(c.logoLine), std::string::npos) << run.log;
    EXPECT_NE(run.log.find(c.maskLine), std::string::npos) << run.log;
    // Beside the plug-in's lines, the host names the file it could not read, for each of the two.
    const bool readable = c.file == tiny || c.file == good;
    size_t named = 0;
    for (size_t at = run.log.find(c.file + ": "); at != std::string::npos; at = run.log.find(c.file + ": ", at + 1)) {
      ++named;
    }
    EXPECT_EQ(named, readable ? 0u : 2u) << run.log;
    host::FloatImage frame;
    std::string error;
    ASSERT_TRUE(host::ReadImage(out.string(), frame, error)) << error;
    // A corner: the (green) mask when it is used, else black outside the disc.
    EXPECT_EQ(frame.rgba[1] > 0.9f, c.maskUsed) << frame.rgba[1];
    EXPECT_EQ(frame.rgba[0], 0.0f);
  }
}

// User images are held to the host's own limits, not to the frame: an 8192 x 8192 mask on a
// 1024 x 1024 dome loads and is drawn; an image longer than a side may be is refused naming
// that limit, and the outside falls back to black.
TEST_F(OverlayRender, MasksAreLimitedByTheHostNotByTheFrame) {
  const int side = 8192;
  const std::vector<float> red = [&] {
    std::vector<float> row;
    for (int x = 0; x < side; ++x) row.insert(row.end(), {1, 0, 0, 1});
    return row;
  }();
  const std::string large = (Dir() / "mask8k.png").string();
  std::string error;
  ASSERT_TRUE(host::WriteImage(large, {side, side, [&](int, std::vector<float>&) { return red.data(); }, false, true},
                               error))
      << error;
  // Longer than the writer makes: one black RGB row, written here.
  const std::string wide = (Dir() / "wide.png").string();
  {
    const deflate_test::Bytes row(1 + 70000 * 3, 0);
    uLongf size = compressBound(uLong(row.size()));
    deflate_test::Bytes stream(size);
    compress(stream.data(), &size, row.data(), uLong(row.size()));
    stream.resize(size);
    const deflate_test::Bytes file = deflate_test::PngFile(70000, 1, 2, stream);
    std::ofstream(wide, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  const struct {
    const char* name;
    std::string file;
    const char* maskLine;  // of the current build
    std::string hostLine;
    bool drawn;
  } cases[] = {
      {"8192 x 8192", large, ">>> Mask 8192 8192 cpp 3", "", true},
      {"70000 x 1", wide, ">>> Mask 0 0 cpp 3", wide + ": 70000x1 pixels exceed the limit of 65536 pixels per side", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.width = 1024;
    scene.height = 1024;
    scene.tag["ORBELOTAG_PROJECTION"] = IntValue(1);
    scene.videoPost["ORBELOVP_OUTSIDE_MODE"] = IntValue(1);
    scene.videoPost["ORBELOVP_MASK_FILE"] = {{"filename", c.file}};
    const std::filesystem::path out = Dir() / "limits.tif";
    const RunResult run = Run({"render", WriteScene(scene).string(), "-o", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find(c.maskLine), std::string::npos) << run.log;
    if (!c.hostLine.empty()) {
      EXPECT_NE(run.log.find(c.hostLine), std::string::npos) << run.log;
    }
    host::FloatImage frame;
    ASSERT_TRUE(host::ReadImage(out.string(), frame, error)) << error;
    EXPECT_EQ(frame.rgba[0] > 0.9f, c.drawn) << frame.rgba[0];
  }
}

TEST_F(OverlayRender, DomeMasterExampleShowsItsMaskLogoAndTexts) {
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    SCOPED_TRACE(plugin);
    const std::filesystem::path scene = std::filesystem::path(PluginFolder(plugin)) / "Examples" / "DomeMaster.json";
    const Image image = RenderFile(scene, {"--plugins", PluginFolder(plugin), "--width", "512", "--height", "512"});
    ASSERT_FALSE(image.Empty());
    // The mask's dark surround in a corner, the logo's orange in the bottom-right corner.
    const Vec corner = image.Rgb(5, 250);
    EXPECT_LT(corner.x, 0.15);
    EXPECT_GT(image.Alpha(5, 250), 0.99f);
    const Vec logo = image.Rgb(490, 490);
    EXPECT_GT(logo.x, 0.7);
    EXPECT_LT(logo.z, 0.3);
    // White text pixels among the credits at the top left.
    int white = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x) white += image.Rgb(x, y).x > 0.5 && image.Rgb(x, y).z > 0.5 ? 1 : 0;
    EXPECT_GT(white, 10);
  }
}

TEST_F(OverlayRender, EditorRenderOfAFreshlyLoadedExampleCrops) {
  const std::filesystem::path scene = std::filesystem::path(EXAMPLES_DIR) / "Fulldome.json";
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    SCOPED_TRACE(plugin);
    const std::filesystem::path out = Dir() / (std::string(plugin) + ".tif");
    const RunResult run = Run({"--plugins", PluginFolder(plugin), "render", scene.string(), "-o", out.string(),
                               "--editor", "--width", "64", "--height", "32"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    if (std::string(plugin) == "orbelo2023") {
      EXPECT_NE(run.log.find("PREVIEW start [16.00/0.00] end [47.00/31.00] size [32,32]"), std::string::npos)
          << run.log;
    }
    host::FloatImage frame;
    std::string error;
    ASSERT_TRUE(host::ReadImage(out.string(), frame, error)) << error;
    // Left of the square crop is black; its centre shows the scene.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(frame.rgba[(16 * 64 + 10) * 4 + c], 0.0f);
    EXPECT_GT(frame.rgba[(16 * 64 + 32) * 4 + 1], 0.0f);
  }
}

TEST_F(OverlayRender, WithoutFramesTheCurrentFrameIsRendered) {
  // The dome master's frame number, bottom left, for a scene saved at frame 45.
  nlohmann::json scene = nlohmann::json::parse(std::ifstream(std::string(EXAMPLES_DIR) + "/DomeMaster.json"));
  scene["document"]["maxFrame"] = 90;
  scene["document"]["frame"] = 45;
  const std::filesystem::path file = Dir() / "frame45.json";
  std::ofstream(file) << scene.dump();
  auto render = [&](const std::vector<std::string>& frames) {
    std::vector<std::string> args{"--width", "512", "--height", "512"};
    args.insert(args.end(), frames.begin(), frames.end());
    return RenderFile(file, args).Region(0, 440, 200, 72);
  };
  const Image current = render({});
  ASSERT_FALSE(current.Empty());
  EXPECT_EQ(MaxRgbDifference(render({"--frames", "45"}), current), 0.0);
  EXPECT_GT(CountDifferentPixels(render({"--frames", "0"}), current, 0.1), 20);
}

TEST_F(OverlayRender, TimeOffsetIsSetInSeconds) {
  // The dome master shows its time code and frame number at the bottom left, an hour on.
  const std::filesystem::path scene = std::filesystem::path(EXAMPLES_DIR) / "DomeMaster.json";
  const std::vector<std::string> size{"--width", "512", "--height", "512"};
  auto render = [&](const std::string& value) {
    std::vector<std::string> args = size;
    if (!value.empty()) args.insert(args.end(), {"--set", "vp.ORBELOVP_TIME_OFFSET=" + value});
    return RenderFile(scene, args).Region(0, 440, 200, 72);
  };
  const Image hourOn = render("");
  ASSERT_FALSE(hourOn.Empty());
  EXPECT_EQ(MaxRgbDifference(render("3600"), hourOn), 0.0) << "a bare number is seconds where a time is stored";
  EXPECT_EQ(MaxRgbDifference(render("3600s"), hourOn), 0.0);
  EXPECT_GT(CountDifferentPixels(render("0s"), hourOn, 0.1), 20);

  const RunResult bad = Run({"render", scene.string(), "-o", (Dir() / "bad.png").string(), "--set",
                             "vp.ORBELOVP_TIME_OFFSET=soon"});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.log.find("\"soon\" is not a time in seconds"), std::string::npos) << bad.log;
}

}  // namespace
}  // namespace e2e
