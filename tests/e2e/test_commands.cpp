// The plug-ins menu and its commands driven through orbelo-host as a user would: listing the
// menu, creating cameras on scenes and rendering them, undoing, loading examples, opening the
// manual.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "render_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Render settings and the direction-coded sky; no camera.
nlohmann::json SkyScene(int width, int height) {
  // Sets an orbelo_scene marker of 1, one active render-data entry with width and height stored as
  // float values, and an object keyed 'sky'. There is no 'cam' object, which the --select refusal
  // relies on.
  return {{"orbelo_scene", 1},
          {"renderData",
           {{{"active", true},
             {"container",
              {{"HOST_RENDER_WIDTH", FloatValue(width)}, {"HOST_RENDER_HEIGHT", FloatValue(height)}}}}}},
          {"objects", {{{"key", "sky"}, {"type", "Osky"}}}}};
}

class Commands : public RenderTest {
 protected:
  RunResult Host(const std::vector<std::string>& args) { return RunHost(args, Dir() / "log.txt"); }
  // Writes the scene indented by two spaces. The temporary stream closes at the end of the
  // statement, before the path is handed to a run.
  fs::path Write(const std::string& name, const nlohmann::json& scene) {
    const fs::path path = Dir() / name;
    std::ofstream(path) << scene.dump(2);
    return path;
  }
  // The scene as orbelo-host saves it, for comparisons.
  std::string Resaved(const fs::path& scene, const std::string& plugin = "orbelo2023") {
    // The reference text comes from a host save with the same plug-in folder, so both sides of a
    // comparison are host output. There is one file per scene name; repeated calls overwrite it.
    const fs::path out = Dir() / ("resaved_" + scene.filename().string());
    const RunResult run = Host({"--plugins", PluginFolder(plugin), "save", scene.string(), out.string()});
    // A failed save is recorded but does not stop the test. The answer is then whatever the file
    // holds, empty when it cannot be read.
    EXPECT_EQ(run.exitCode, 0) << run.log;
    return FileText(out);
  }
};

TEST_F(Commands, MenuListsTheCommandsInOrderAndTheExamplesSubmenu) {
  std::vector<std::string> examples;
  // Submenu ids follow the examples folder in name order from 1000, so the listing is built from
  // the sorted folder. With three examples the items are 1000, 1001 and 1002.
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) examples.push_back(entry.path().filename().string());
  std::sort(examples.begin(), examples.end());
  // The fixed part of the menu: command ids with names, then the Examples entry with its submenu
  // indented below. Each example item carries the Examples id as its icon.
  std::string expected =
      "1036701  Orbelo Fulldome Camera\n1035136  Orbelo Fisheye Camera\n1035137  Orbelo 360 Panorama Camera\n"
      "1036297  Orbelo Cylindrical Camera\n1036110  Orbelo Cubemap Camera\n1036687  Orbelo Little Planet Camera\n"
      "1041519  Orbelo Manual\n1041520  Orbelo Examples\n    submenu: Examples\n";
  for (size_t i = 0; i < examples.size(); ++i)
    expected += "    " + std::to_string(1000 + i) + "  " + examples[i] + "  [icon 1041520]\n";
  // Both plug-in folders must give the same menu. The listing only has to appear somewhere in the
  // output.
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    const RunResult run = Host({"--plugins", PluginFolder(plugin), "menu"});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find(expected), std::string::npos) << plugin << "\n" << run.log;
  }
}

struct CreateCase {
  const char* name;
  const char* line;
  int width;
  int height;
  // Pixel positions as fractions of the image, and where they look.
  std::vector<std::pair<std::pair<double, double>, Vec>> looks;
};

// gtest prints the parameter through PrintTo in failure messages; the name alone keeps them short.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

// The fulldome centre looks up (+Y) and the little planet down (-Y). The panorama at u 0.75 and
// 0.25 looks along +X and -X. The cube map is checked at x 0.375 of a 128 x 96 image.
const CreateCase kCreateCases[] = {
    {"Orbelo Fulldome Camera", "Creating Fulldome camera", 64, 64, {{{0.5, 0.5}, {0, 1, 0}}}},
    {"Orbelo Fisheye Camera", "Creating Fisheye camera", 64, 64, {{{0.5, 0.5}, {0, 0, 1}}}},
    {"Orbelo Little Planet Camera", "Creating Little Planet camera", 64, 64, {{{0.5, 0.5}, {0, -1, 0}}}},
    {"Orbelo 360 Panorama Camera",
     "Creating 360 Panorama camera",
     128,
     64,
     {{{0.5, 0.5}, {0, 0, 1}}, {{0.75, 0.5}, {1, 0, 0}}, {{0.25, 0.5}, {-1, 0, 0}}}},
    {"Orbelo Cylindrical Camera", "Creating Cylindrical camera", 128, 64, {{{0.5, 0.5}, {0, 0, 1}}}},
    {"Orbelo Cubemap Camera", "Creating Cubemap camera", 128, 96, {{{0.375, 0.5}, {0, 0, 1}}}},
};

class CreateCommandScenes : public Commands, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateCommandScenes, RenderTheirProjection) {
  const CreateCase& c = GetParam();
  // The sky scene sets the render size, and the command's output must render at that same size.
  const fs::path sky = Write("sky.json", SkyScene(c.width, c.height));
  const fs::path made = Dir() / "made.json";
  const RunResult run = Host({"command", c.name, sky.string(), "-o", made.string()});
  ASSERT_EQ(run.exitCode, 0) << run.log;
  // The command's console line must appear whole, ending in a line break.
  EXPECT_NE(run.log.find(std::string("--- Orbelo: ") + c.line + "\n"), std::string::npos) << run.log;

  const Image image = RenderFile(made);
  ASSERT_EQ(image.Width(), c.width);
  ASSERT_EQ(image.Height(), c.height);
  // The tolerance is two pixels, taking a pixel as 2 pi / width of angle. For width 64 that is
  // about 0.098 rad per pixel, 0.196 rad in all.
  const double pixel = 2.0 * kPi / c.width;
  for (const auto& [at, direction] : c.looks) {
    // Fractions become pixel indices by truncation: 0.5 of 64 is pixel 32, and 0.75 of 128 is
    // pixel 96.
    const int x = static_cast<int>(at.first * c.width);
    const int y = static_cast<int>(at.second * c.height);
    EXPECT_TRUE(LooksAlong(image, x, y, direction, 2.0 * pixel)) << at.first << ", " << at.second;
  }
}

// Instance names come from the command names with spaces turned to '_'.
INSTANTIATE_TEST_SUITE_P(Each, CreateCommandScenes, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return TestNamePart(info.param.name); });

TEST_F(Commands, SelectedCameraGetsThePresetAndOneUndoGivesTheSceneBack) {
  nlohmann::json scene = SkyScene(64, 64);
  // A plain camera at (1, 2, 3), keyed 'cam' for --select to pick.
  scene["objects"].push_back({{"key", "cam"}, {"type", "Ocamera"}, {"pos", {1, 2, 3}}});
  const fs::path file = Write("scene.json", scene);
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    const fs::path made = Dir() / "made.json";
    // 1036687 is the little planet command in the menu listing above.
    RunResult run = Host({"--plugins", PluginFolder(plugin), "command", "1036687", file.string(), "--select", "cam",
                          "-o", made.string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    const nlohmann::json saved = nlohmann::json::parse(FileText(made));
    // The new camera is the second object. It keeps the selected camera's position, gets -pi/2 at
    // rot index 1, and carries one tag holding the command id under key 1052.
    ASSERT_EQ(saved["objects"].size(), 2u) << "no second camera";
    const nlohmann::json& cam = saved["objects"][1];
    EXPECT_EQ(cam["pos"], nlohmann::json({1, 2, 3}));
    EXPECT_EQ(cam["rot"][1].get<double>(), -kPi / 2);
    ASSERT_EQ(cam["tags"].size(), 1u);
    EXPECT_EQ(cam["tags"][0]["container"]["1052"]["int"], 1036687);

    // Four create commands are run with --undo, each without and with a selection. The result must
    // equal a plain resave of the loaded file, text for text.
    for (const char* command : {"1036701", "1036687", "1035137", "1036110"}) {
      const fs::path undone = Dir() / "undone.json";
      for (const bool select : {false, true}) {
        std::vector<std::string> args{"--plugins", PluginFolder(plugin), "command", command, file.string(),
                                      "--undo", "-o", undone.string()};
        if (select) args.insert(args.end(), {"--select", "cam"});
        run = Host(args);
        ASSERT_EQ(run.exitCode, 0) << run.log;
        // The selection --select made is given back too: the scene as it was loaded.
        EXPECT_EQ(FileText(undone), Resaved(file, plugin)) << plugin << " " << command << (select ? " selected" : "");
      }
    }
  }
}

// The guide's recipe: a create command on the plain example's selected camera, then the tag's
// resolution button on the saved result gives the projection's size, with nothing evaluated
// in between but what the host does between user actions.
TEST_F(Commands, ResolutionButtonSizesTheCameraACommandMade) {
  // The heights follow from 1920 x 1080: the fulldome is square at 1920, the panorama is half the
  // width at 960, and the cube map is three quarters of it at 1440.
  const struct {
    const char* command;
    int height;  // from 1920 x 1080
  } cases[] = {
      {"Orbelo Fulldome Camera", 1920}, {"Orbelo 360 Panorama Camera", 960}, {"Orbelo Cubemap Camera", 1440}};
  const fs::path scene = fs::path(EXAMPLES_DIR) / "Scene.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const fs::path made = Dir() / "made.json";
    RunResult run = Host({"command", c.command, scene.string(), "--select", "cam", "-o", made.string()});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // A second run loads the saved file, presses the tag's set-height button with --answer yes,
    // and writes back over the same path.
    run = Host({"--answer", "yes", "save", made.string(), made.string(), "--press", "tag.ORBELOTAG_SET_HEIGHT"});
    ASSERT_EQ(run.exitCode, 0) << run.log;
    // The two float entries of the first render data must read 1920 and the case's height.
    const nlohmann::json settings = nlohmann::json::parse(FileText(made))["renderData"][0]["container"];
    EXPECT_EQ(settings["5008"]["float"].get<double>(), 1920.0);
    EXPECT_EQ(settings["5009"]["float"].get<double>(), c.height);
  }
}

TEST_F(Commands, ExampleItemLoadsTheExampleAsTheActiveDocument) {
  std::vector<std::string> examples;
  for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) examples.push_back(entry.path().filename().string());
  std::sort(examples.begin(), examples.end());
  const fs::path out = Dir() / "example.json";
  // --sub 1001 is the second item in sorted name order, so the run loads examples[1]. This needs
  // at least two files in the examples folder.
  const RunResult run = Host({"command", "Orbelo Examples", "--sub", "1001", "-o", out.string()});
  ASSERT_EQ(run.exitCode, 0) << run.log;
  EXPECT_EQ(FileText(out), Resaved(fs::path(EXAMPLES_DIR) / examples[1]));
}

TEST_F(Commands, WrongInputGivesOneLineAndExitCode2) {
  const fs::path sky = Write("sky.json", SkyScene(16, 16));
  std::string items;
  // A bad --sub lists every item id, one per example file, separated by commas: with three files,
  // '1000, 1001, 1002'.
  const auto examples = std::distance(fs::directory_iterator(EXAMPLES_DIR), fs::directory_iterator());
  for (long i = 0; i < examples; ++i) items += (i ? ", " : "") + std::to_string(1000 + i);
  // Errors the command verb finds itself start with 'command:'. Empty values are refused by the
  // option parser with the program prefix, and -o is reported under its long name --output.
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"command", "Orbelo Nothing"}, "command: no menu command has the id or name 'Orbelo Nothing'"},
      {{"command", "1033675"}, "command: no menu command has the id or name '1033675'"},
      {{"command", "1035137", sky.string(), "--select", "cam"},
       "command: " + sky.string() + ": no object has the key 'cam'"},
      {{"command", "1035137", "--select", "sky"}, "command: --select sky: there is no scene to select in"},
      {{"command", "Orbelo Examples", "--sub", "999"},
       "command: --sub 999: the submenu of 1041520 has the items " + items},
      {{"command", "1035137", "--sub", "1000"}, "command: --sub 1000: 1035137 has no submenu"},
      {{"command", "Orbelo Examples", "--sub", ""}, "orbelo-host: --sub: the value is empty"},
      {{"command", "1035137", sky.string(), "--select", ""}, "orbelo-host: --select: the value is empty"},
      {{"command", "1035137", "-o", ""}, "orbelo-host: --output: the value is empty"},
  };
  for (const auto& c : cases) {
    const RunResult run = Host(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.log;
    // The line only has to appear whole in the log; other lines may come with it.
    EXPECT_NE(run.log.find(c.line + "\n"), std::string::npos) << run.log;
  }
}

TEST_F(Commands, AConsoleLineStaysOneLineWhateverThePathHolds) {
  // A plug-in folder below a folder whose name holds a line break, without its manual.
  const fs::path folder = Dir() / "a\nb" / "orbelo2023";
  fs::create_directories(folder);
  // Only the library and res are linked in, so Manual.pdf is missing and opening it fails.
  for (const char* part : {"orbelo2023.so", "res"}) fs::create_symlink(fs::path(PluginFolder("orbelo2023")) / part, folder / part);
  const RunResult run = Host({"--plugins", folder.string(), "command", "Orbelo Manual"});
  EXPECT_EQ(run.exitCode, 0) << run.log;
  // The log shows the line break in the folder name as \x0a, which keeps the failure message on
  // one line.
  const std::string escaped = (Dir() / "a\\x0ab" / "orbelo2023" / "Manual.pdf").string();
  EXPECT_NE(run.log.find("\n--- Orbelo: Cannot open the manual [" + escaped + "]\n"), std::string::npos) << run.log;
}

TEST_F(Commands, ManualOpensWithTheDefaultApplicationFromBothPluginFolders) {
  fs::create_directories(Dir() / "bin");
  const fs::path opened = Dir() / "opened";
  // A script named xdg-open, placed first on PATH, only appends its first argument to the file
  // 'opened'.
  std::ofstream(Dir() / "bin" / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" << opened.string() << "\"\n";
  // owner_all makes the script executable for its owner, which the shell needs in order to run it.
  fs::permissions(Dir() / "bin" / "xdg-open", fs::perms::owner_all);
  // PATH is restored after the runs. A null from getenv is taken as empty.
  const std::string previous = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((Dir() / "bin").string() + ":" + previous).c_str(), 1);
  std::vector<std::string> expected;
  for (const char* plugin : {"orbelo2023", "Orbelo"}) {
    // Given relative, the folder still reaches the plug-in as a full path.
    const std::string folder =
        plugin == std::string("Orbelo") ? fs::relative(PluginFolder(plugin)).string() + "/" : PluginFolder(plugin);
    const RunResult run = Host({"--plugins", folder, "command", "Orbelo Manual"});
    EXPECT_EQ(run.exitCode, 0) << run.log;
    EXPECT_EQ(run.log.find("Cannot open the manual"), std::string::npos) << run.log;
    expected.push_back(PluginFolder(plugin) + "/Manual.pdf");
  }
  ::setenv("PATH", previous.c_str(), 1);
  // The openers run on their own, in either order.
  std::vector<std::string> lines;
  // Polls up to 500 times at 10 ms intervals, about five seconds, rereading the whole file until
  // it has as many lines as expected.
  for (int i = 0; i < 500 && lines.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream text(FileText(opened));
    lines.clear();
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  // Both lists are sorted because the two openers may finish in either order.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace e2e
