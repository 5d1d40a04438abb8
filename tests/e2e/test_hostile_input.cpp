// Careless and hostile input to orbelo-host: every failure is one line with the documented
// exit code (1 load, render or write failure; 2 scene or command-line error), never a signal,
// a hang or a lost frame.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "crafted_png.h"
#include "render_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The error lines of a run: everything but the plug-in's console lines and the written files.
std::vector<std::string> ErrorLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const std::string& line : HostLines(log)) {
    if (line.rfind("render: wrote ", 0) != 0) lines.push_back(line);
  }
  return lines;
}

class HostileInput : public RenderTest {
 protected:
  Scene Small() const {
    Scene scene;
    scene.width = 8;
    scene.height = 4;
    return scene;
  }
  fs::path SceneFile(const nlohmann::json& json, const std::string& name = "scene.json") const {
    const fs::path path = Dir() / name;
    std::ofstream(path) << json.dump(2);
    return path;
  }
  RunResult Run(std::vector<std::string> args) {
    return RunHost(args, Dir() / ("run" + std::to_string(++runs_) + ".log"));
  }

 private:
  int runs_ = 0;
};

struct CommandCase {
  const char* label;
  std::vector<std::string> args;  // after "render SCENE -o OUT"
  int exitCode;
  std::string expected;  // part of the one error line
};

TEST_F(HostileInput, BadCommandLinesGiveOneLineAndTheDocumentedCode) {
  const fs::path scene = SceneFile(Small().ToJson());
  const std::string out = (Dir() / "out.png").string();
  const std::vector<CommandCase> cases = {
      {"unknown option", {"--nope"}, 2, "--nope"},
      {"threads beyond the limit", {"--threads", "100000000"}, 2, "--threads"},
      {"threads far beyond the limit", {"--threads", "1073741824"}, 2, "--threads"},
      {"threads not a number", {"--threads", "many"}, 2, "--threads"},
      {"side beyond the limit", {"--width", "100000", "--height", "100000"}, 2, "--width"},
      {"a billion pixels wide", {"--width", "1000000000", "--height", "1"}, 2, "--width"},
      {"too many pixels", {"--width", "60000", "--height", "60000"}, 1,
       "60000x60000 pixels exceed the limit of 268435456 pixels"},
      {"no samples", {"--samples", "0"}, 2, "--samples"},
      {"samples beyond the limit", {"--samples", "257"}, 2, "--samples"},
      {"frames backwards", {"--frames", "5..2"}, 2, "--frames 5..2: expected A or A..B"},
      {"frame beyond 32 bits", {"--frames", "2147483648"}, 2, "--frames 2147483648"},
      {"NaN width", {"--set", "render.HOST_RENDER_WIDTH=nan"}, 1, "the image width nan is not a whole number"},
      {"assignment without a value", {"--set", "vp.ORBELOVP_STEREO_OUTPUT"}, 2, "expected NODE.ID=VALUE"},
      {"bytes escaped", {"--set", "vp.\x01\xff=1"}, 2, "unknown id \"\\x01\\xff\""},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = {"render", scene.string(), "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Run(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    const std::vector<std::string> errors = ErrorLines(run.log);
    ASSERT_EQ(errors.size(), 1u) << run.log;
    EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(HostileInput, BadScenesGiveOneLineAndCodeTwo) {
  nlohmann::json noRenderSettings = Small().ToJson();
  noRenderSettings.erase("renderData");
  const fs::path fifo = Dir() / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* label;
    fs::path scene;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The tag cannot be made without render settings; the line says what is missing.
      {"tag without render settings", SceneFile(noRenderSettings, "bare.json"),
       "/objects/1/tags/0/type: cannot create tag of type 1035138: its initialisation failed (the document has no "
       "render settings)"},
      {"a FIFO", fifo, "fifo.json: not a regular file"},
      {"missing", Dir() / "none.json", "none.json: cannot open (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run({"render", c.scene.string(), "-o", (Dir() / "out.png").string()});
    EXPECT_EQ(run.exitCode, 2) << run.log;
    const std::vector<std::string> errors = ErrorLines(run.log);
    ASSERT_EQ(errors.size(), 1u) << run.log;
    EXPECT_NE(errors[0].find(c.expected), std::string::npos) << errors[0];
  }
}

// A sky image that is a FIFO is refused at once instead of waiting for a writer.
TEST_F(HostileInput, SkyImageThatIsNoRegularFileFailsTheRender) {
  const fs::path fifo = Dir() / "sky.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  nlohmann::json json = Small().ToJson();
  json["objects"][0]["container"] = {{"1000", {{"filename", fifo.string()}}}};
  const RunResult run = Run({"render", SceneFile(json).string(), "-o", (Dir() / "out.png").string()});
  EXPECT_EQ(run.exitCode, 1) << run.log;
  const std::vector<std::string> errors = ErrorLines(run.log);
  ASSERT_EQ(errors.size(), 1u) << run.log;
  EXPECT_NE(errors[0].find("sky.png: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("not a regular file"), std::string::npos) << errors[0];
}

// A sky whose deflate block has an incomplete prefix code, checksums right, fails the render with
// zlib's line, as every common reader refuses it; the same file with complete codes renders.
TEST_F(HostileInput, SkyWithAnIncompletePrefixCodeFailsTheRender) {
  const fs::path sky = Dir() / "sky.png";
  nlohmann::json json = Small().ToJson();
  json["objects"][0]["container"] = {{"1000", {{"filename", sky.string()}}}};
  const fs::path scene = SceneFile(json);
  auto render = [&](const deflate_test::DynamicBlock& block) {
    const deflate_test::Bytes file = deflate_test::OnePixelPng(deflate_test::ZlibStream(block, deflate_test::WhitePixelRows()));
    std::ofstream(sky, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return Run({"render", scene.string(), "-o", (Dir() / "out.png").string()});
  };
  const RunResult complete = render(deflate_test::WhitePixelBlock());
  EXPECT_EQ(complete.exitCode, 0) << complete.log;
  for (const deflate_test::IncompleteCode& c : deflate_test::IncompleteCodes()) {
    SCOPED_TRACE(c.name);
    const RunResult run = render(c.block);
    EXPECT_EQ(run.exitCode, 1) << run.log;
    const std::vector<std::string> errors = ErrorLines(run.log);
    ASSERT_EQ(errors.size(), 1u) << run.log;
    EXPECT_NE(errors[0].find("sky.png: "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.zlibMessage), std::string::npos) << errors[0];
  }
}

// Every frame gets its own file, whatever the frame number or the length of the run of '#'.
TEST_F(HostileInput, FrameNamesNeverCollide) {
  const fs::path scene = SceneFile(Small().ToJson());
  struct Case {
    const char* label;
    std::string frames;
    std::string pattern;
    std::vector<std::string> files;
  };
  const std::string hashes(40, '#');
  const std::vector<Case> cases = {
      {"up to the largest frame", "2147483646..2147483647", "top_#.png", {"top_2147483646.png", "top_2147483647.png"}},
      {"forty digits", "0..1", "long_" + hashes + ".png",
       {"long_" + std::string(39, '0') + "0.png", "long_" + std::string(39, '0') + "1.png"}},
      {"negative frames", "-2..-1", "neg_###.png", {"neg_-02.png", "neg_-01.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult run = Run({"render", scene.string(), "-o", (Dir() / c.pattern).string(), "--frames=" + c.frames});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    for (const std::string& file : c.files) EXPECT_TRUE(fs::is_regular_file(Dir() / file)) << file;
  }
}

// A write that fails stops the render with one line; the frames written before it stay.
TEST_F(HostileInput, FailedWriteStopsTheRenderAndKeepsTheFramesBefore) {
  const fs::path scene = SceneFile(Small().ToJson());
  // Frame 1's name is taken by a folder, so only its write fails.
  fs::create_directory(Dir() / "f_1.png");
  const RunResult run =
      Run({"render", scene.string(), "-o", (Dir() / "f_#.png").string(), "--frames", "0..3"});
  EXPECT_EQ(run.exitCode, 1) << run.log;
  const std::vector<std::string> errors = ErrorLines(run.log);
  ASSERT_EQ(errors.size(), 1u) << run.log;
  EXPECT_NE(errors[0].find("f_1.png: "), std::string::npos) << errors[0];
  EXPECT_TRUE(fs::is_regular_file(Dir() / "f_0.png"));
  EXPECT_FALSE(fs::exists(Dir() / "f_2.png"));
  EXPECT_FALSE(fs::exists(Dir() / "f_3.png"));
}

// Values no lens has, from the scene: a float where an integer belongs and a NaN field of
// view render without undefined conversions (the sanitizer build checks them).
TEST_F(HostileInput, NonFiniteSceneValuesRender) {
  Scene scene = Small();
  scene.tag = {{"ORBELOTAG_PANO_RANGE", BoolValue(true)}};
  nlohmann::json json = scene.ToJson();
  json["objects"][1]["tags"][0]["container"]["ORBELOTAG_PROJECTION"] = {{"float", "nan"}};
  json["objects"][1]["tags"][0]["container"]["ORBELOTAG_PANO_FOV"] = {{"float", "nan"}};
  const RunResult run = Run({"render", SceneFile(json).string(), "-o", (Dir() / "nan.png").string()});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  for (const char* set : {"tag.ORBELOTAG_PANO_FOV=1e300", "vp.ORBELOVP_STEREO_OUTPUT=nan"}) {
    SCOPED_TRACE(set);
    const RunResult again =
        Run({"render", SceneFile(json).string(), "-o", (Dir() / "again.png").string(), "--set", set});
    EXPECT_EQ(again.exitCode, 0) << again.log;
  }
}

// A panorama one pixel wide shows the view straight ahead at every height, not black.
TEST_F(HostileInput, OnePixelWidePanoramaSeesItsCentreColumn) {
  const Image image = Render(Small(), {"--width", "1", "--height", "16"});
  ASSERT_EQ(image.Width(), 1);
  ASSERT_EQ(image.Height(), 16);
  for (int y = 0; y < 16; ++y) {
    SCOPED_TRACE(y);
    EXPECT_FALSE(image.IsBlack(0, y));
    EXPECT_TRUE(LooksAlong(image, 0, y, EquirectDirection(0.5, y / 15.0), 0.05));
  }
}

}  // namespace
}  // namespace e2e
