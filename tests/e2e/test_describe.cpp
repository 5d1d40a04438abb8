// orbelo-host describe, --param and --press as a user runs them.
#include <fstream>
#include <sstream>

#include "render_harness.h"

namespace e2e {
namespace {

// Test fixture that runs the host from the command line and looks for expected lines in the log it
// leaves behind.
class Describe : public RenderTest {
 protected:
  // Every call passes the same log path, Dir()/log.txt, and the returned RunResult carries that
  // run's exit code and log text.
  RunResult Run(const std::vector<std::string>& args) { return RunHost(args, Dir() / "log.txt"); }
  // A line that starts with the first part and holds the others after it, in order.
  static bool HasLine(const std::string& log, const std::vector<std::string>& parts) {
    // Splits the log into lines with getline, so each candidate line is tested on its own and no
    // match can span two lines.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      // rfind at position 0 is a prefix test, so the prefix "10" also matches ids such as 1012 or
      // 1000.
      if (line.rfind(parts[0], 0) != 0) continue;
      // Each later part is searched from where the previous part began, not where it ended, so
      // consecutive parts may overlap.
      size_t at = parts[0].size();
      bool all = true;
      for (size_t i = 1; i < parts.size() && all; ++i) {
        at = line.find(parts[i], at);
        all = at != std::string::npos;
      }
      // All parts were found on this one line; otherwise the next line is tried.
      if (all) return true;
    }
    return false;
  }
};

// An example scene file paired with the one projection group its tag should show.
struct ProjectionCase {
  const char* example;
  const char* shownGroup;
};

TEST_F(Describe, EachProjectionShowsItsOwnGroup) {
  const char* groups[] = {"ORBELOTAG_GROUP_PANO", "ORBELOTAG_GROUP_FISH", "ORBELOTAG_GROUP_CYL", "ORBELOTAG_GROUP_CUBE"};
  // Cases cover four example scenes, one per projection, and each names the group that must be
  // visible.
  for (const ProjectionCase& c : {ProjectionCase{"Panorama360.json", "ORBELOTAG_GROUP_PANO"},
                                  ProjectionCase{"Fisheye.json", "ORBELOTAG_GROUP_FISH"},
                                  ProjectionCase{"Cylindrical.json", "ORBELOTAG_GROUP_CYL"},
                                  ProjectionCase{"Cubemap.json", "ORBELOTAG_GROUP_CUBE"}}) {
    SCOPED_TRACE(c.example);
    // Describes the tag node of the example; any nonzero exit fails the case and prints the log.
    const RunResult r = Run({"describe", std::string(EXAMPLES_DIR) + "/" + c.example, "tag"});
    ASSERT_EQ(r.exitCode, 0) << r.log;
    for (const char* group : groups) {
      // Compares as std::string, so the text is compared, not the pointers; only the scene's own
      // group is expected to be visible.
      const std::string hidden = group == std::string(c.shownGroup) ? "no" : "yes";
      // Matches a group line of the form 10xx NAME "label" hidden=yes|no, with the label between
      // the two quotes left unchecked.
      EXPECT_TRUE(HasLine(r.log, {"10", std::string(" ") + group + " \"", "\" hidden=" + hidden + " "})) << group << "\n" << r.log;
    }
    EXPECT_TRUE(HasLine(r.log, {"1000 ORBELOTAG_ENABLE \"Enable\" hidden=no enabled=yes value=true"})) << r.log;
    // The video post is described in a separate run of the same scene.
    const RunResult vp = Run({"describe", std::string(EXAMPLES_DIR) + "/" + c.example, "vp"});
    ASSERT_EQ(vp.exitCode, 0) << vp.log;
    EXPECT_TRUE(HasLine(vp.log, {"1097 ORBELOVP_VERSION \"Version\" ", " value=\"Version 2.3.1 build 011\""})) << vp.log;
  }
}

TEST_F(Describe, EditsRunInCommandLineOrderAndTheReactionsFollow) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Panorama360.json";
  // --answer yes answers the message the button raises. The range is switched on before the
  // latitudes are set, because edits are applied in command-line order.
  const RunResult r = Run({"--answer", "yes", "describe", scene, "tag", "--param", "tag.ORBELOTAG_PANO_RANGE=true",
                           "--param", "tag.ORBELOTAG_PANO_LAT_HIGH=0.3", "--param", "tag.ORBELOTAG_PANO_LAT_LOW=0.5",
                           "--press", "tag.ORBELOTAG_SET_HEIGHT"});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  // The expected low latitude is not the 0.5 that was given, so the reactions that follow the
  // edits have changed it.
  EXPECT_TRUE(HasLine(r.log, {"  1014 ORBELOTAG_PANO_LAT_LOW ", " value=0.28254670761525"})) << r.log;
  // The log records the prompt text together with the answer that was given, here "-> yes".
  EXPECT_TRUE(HasLine(r.log, {"message: Change the render resolution from ", " -> yes"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"--- Orbelo: SET RES ["})) << r.log;
  // The preset reaction is logged before the message the button raises.
  EXPECT_LT(r.log.find("ORBELOTAG_PRESET"), r.log.find("message: Change"));
  // The new size is announced to the render settings.
  EXPECT_LT(r.log.find("--- Orbelo: SET RES ["), r.log.find("node message: 7 to render settings \"")) << r.log;
}

TEST_F(Describe, SaveKeepsWhatTheButtonsChanged) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Panorama360.json";
  const std::string out = (Dir() / "out.json").string();
  // A fish projection, its ratio computed as the host evaluates after the edit, then the button:
  // a square.
  const std::vector<std::string> edits{"--param", "tag.ORBELOTAG_PROJECTION=1", "--press", "tag.ORBELOTAG_SET_HEIGHT"};
  // The first save passes --answer yes, so the button's proposed resolution is accepted and
  // written.
  std::vector<std::string> args{"--answer", "yes", "save", scene, out};
  args.insert(args.end(), edits.begin(), edits.end());
  ASSERT_EQ(Run(args).exitCode, 0);
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(out));
  const auto& settings = saved.at("renderData").at(0).at("container");
  // Container ids 5008 and 5009 hold the two render dimensions; equal floats mean the square size
  // was saved.
  EXPECT_EQ(settings.at("5008").at("float"), settings.at("5009").at("float"));
  // Removes "--answer" and "yes", so the same save runs again with the prompt declined. The second
  // run writes to the same out.json that is read below.
  args.erase(args.begin(), args.begin() + 2);
  const RunResult declined = Run(args);
  ASSERT_EQ(declined.exitCode, 0);
  // With the prompt declined, no size message reaches the render settings.
  EXPECT_EQ(declined.log.find("node message: 7"), std::string::npos) << declined.log;
  const nlohmann::json unchanged = nlohmann::json::parse(std::ifstream(out));
  const auto& kept = unchanged.at("renderData").at(0).at("container");
  EXPECT_NE(kept.at("5008").at("float"), kept.at("5009").at("float"));
}

TEST_F(Describe, TheButtonSeesTheEvaluatedScene) {
  // The --set edits give the render settings 1920 x 1080 before the button is pressed.
  const RunResult r = Run({"--answer", "yes", "describe", std::string(EXAMPLES_DIR) + "/Fulldome.json", "tag", "--set",
                           "render.HOST_RENDER_WIDTH=1920", "--set", "render.HOST_RENDER_HEIGHT=1080", "--press",
                           "tag.ORBELOTAG_SET_HEIGHT"});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  // The button reads the evaluated 1920 x 1080 size and proposes a 1920-high square.
  EXPECT_TRUE(HasLine(r.log, {"message: Change the render resolution from 1920 x 1080", " to 1920 x 1920", "-> yes"}))
      << r.log;
  // The logged aspect is the old size's ratio: 1920 / 1080 ≈ 1.778.
  EXPECT_TRUE(HasLine(r.log, {"--- Orbelo: SET RES [1920,1080] > [1920,1920] aspect [1.778]"})) << r.log;
}

TEST_F(Describe, EditsNoAttributeManagerCouldMakeAreRefused) {
  const std::string fish = std::string(EXAMPLES_DIR) + "/Fisheye.json";
  // Each case pairs a refused edit with the start of the single error line the host must print for
  // it.
  const struct {
    std::vector<std::string> edit;
    std::string line;
  } cases[] = {
      {{"--param", "tag.99999=1"}, "save: --param tag.99999=1: the tag's description has no id 99999"},
      {{"--param", "vp.ORBELOVP_SWAP_EYES=abc"}, "save: --param vp.ORBELOVP_SWAP_EYES=abc: \"abc\" is not a Bool (true, false, 1, 0)"},
      {{"--param", "foo.ORBELOTAG_ENABLE=1"}, "save: --param foo.ORBELOTAG_ENABLE=1: unknown node \"foo\" (tag, camera, vp or render)"},
      {{"--param", "tag.ORBELOTAG_FISH_FOV=nan"}, "save: --param tag.ORBELOTAG_FISH_FOV=nan: \"nan\" is not a finite number"},
      {{"--param", "tag.ORBELOTAG_FISH_FOV=inf"}, "save: --param tag.ORBELOTAG_FISH_FOV=inf: \"inf\" is not a finite number"},
      {{"--param", "vp.ORBELOVP_ANAGLYPH_GAMMA=-inf"},
       "save: --param vp.ORBELOVP_ANAGLYPH_GAMMA=-inf: \"-inf\" is not a finite number"},
      {{"--param", "vp.ORBELOVP_CUBE_LAYOUT=7"},
       "save: --param vp.ORBELOVP_CUBE_LAYOUT=7: 7 is not one of the choices 0 Cross horizontal (4 x 3), 1 Cross vertical (3 x 4), 2 Strip 6 x 1, 3 Grid 3 x 2, 4 Strip 1 x 6, 5 Grid 2 x 3, 6 Single face"},
      {{"--param", "tag.ORBELOTAG_EYE_SEPARATION=5"},
       "save: --param tag.ORBELOTAG_EYE_SEPARATION=5: the tag's 1025 ORBELOTAG_EYE_SEPARATION is disabled in the attribute "
       "manager; Stereoscopic (ORBELOTAG_STEREO) on enables it"},
      {{"--param", "tag.ORBELOTAG_PANO_RANGE=true"},
       "save: --param tag.ORBELOTAG_PANO_RANGE=true: the tag's 1011 ORBELOTAG_PANO_RANGE is hidden in the attribute manager"},
      {{"--param", "tag.ORBELOTAG_SET_HEIGHT=1"}, "save: --param tag.ORBELOTAG_SET_HEIGHT=1: the tag's 1046 ORBELOTAG_SET_HEIGHT is a button (press it with --press)"},
      {{"--press", "tag.ORBELOTAG_ENABLE"}, "save: --press tag.ORBELOTAG_ENABLE: the tag's 1000 ORBELOTAG_ENABLE is no button"},
      {{"--press", "tag.99999"}, "save: --press tag.99999: the tag's description has no id 99999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Every case saves to the same never.json, and the check below confirms the refused edit left
    // no file behind.
    std::vector<std::string> args{"save", fish, (Dir() / "never.json").string()};
    args.insert(args.end(), c.edit.begin(), c.edit.end());
    const RunResult r = Run(args);
    // Exit code 2 marks a refused edit.
    EXPECT_EQ(r.exitCode, 2) << r.log;
    const std::vector<std::string> errors = HostLines(r.log);
    ASSERT_EQ(errors.size(), 1u) << r.log;
    // rfind at position 0 checks that the error line begins with the expected text, so trailing
    // detail is allowed.
    EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
    EXPECT_FALSE(std::filesystem::exists(Dir() / "never.json"));
  }
}

TEST_F(Describe, AnglesTakeDegreesAndValuesAreHeldToTheirLimits) {
  const std::string fish = std::string(EXAMPLES_DIR) + "/Fisheye.json";
  // A deg suffix is converted to radians: 90 deg becomes π/2 = 1.5707963267948966.
  const RunResult degrees = Run({"describe", fish, "tag", "--param", "tag.ORBELOTAG_FISH_FOV=90deg"});
  ASSERT_EQ(degrees.exitCode, 0) << degrees.log;
  EXPECT_TRUE(HasLine(degrees.log, {"  1008 ORBELOTAG_FISH_FOV ", " value=1.5707963267948966 (90 deg)"})) << degrees.log;
  const RunResult held = Run({"describe", fish, "vp", "--param", "vp.ORBELOVP_OVERLAY=true", "--param",
                              "vp.ORBELOVP_TEXT_SIZE=1e6", "--param", "tag.ORBELOTAG_FISH_FOV=-5deg"});
  ASSERT_EQ(held.exitCode, 0) << held.log;
  EXPECT_TRUE(HasLine(held.log, {"describe: --param vp.ORBELOVP_TEXT_SIZE=1e6: clamped to 10, the element's maximum"}))
      << held.log;
  EXPECT_TRUE(HasLine(held.log, {"describe: --param tag.ORBELOTAG_FISH_FOV=-5deg: clamped to 0.017453292519943295 (1 deg), the element's minimum"}))
      << held.log;
  // The clamped text size is what the described video post then shows.
  EXPECT_TRUE(HasLine(held.log, {"  1018 ORBELOVP_TEXT_SIZE ", " value=10"})) << held.log;
}

TEST_F(Describe, SetWritesWhatNoDescriptionShowsWithAWarning) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Cubemap.json";
  const std::string out = (Dir() / "set.json").string();
  // --set writes raw values. An id from the tag's description, a choice outside the list and a
  // value beyond the limits each give a warning but are still saved.
  const RunResult r = Run({"save", scene, out, "--set", "vp.ORBELOTAG_FISH_FOV=1", "--set", "vp.ORBELOVP_CUBE_LAYOUT=7",
                           "--set", "vp.ORBELOVP_TEXT_SIZE=20", "--set", "tag.ORBELOTAG_FISH_FOV=180deg"});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  // Exactly three warnings are expected; the valid tag edit at 180 deg adds none.
  EXPECT_EQ(HostLines(r.log),
            (std::vector<std::string>{
                "save: warning: --set vp.ORBELOTAG_FISH_FOV=1: the video post's description has no id 1008; written anyway",
                "save: warning: --set vp.ORBELOVP_CUBE_LAYOUT=7: 7 is not one of the choices 0 Cross horizontal (4 x 3), 1 Cross vertical (3 x 4), 2 Strip 6 x 1, 3 Grid 3 x 2, 4 Strip 1 x 6, 5 Grid 2 x 3, 6 Single face; written anyway",
                "save: warning: --set vp.ORBELOVP_TEXT_SIZE=20: 20 is outside the limits 0.1 to 10; written anyway"}));
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(out));
  const auto& vp = saved.at("renderData").at(0).at("videoPosts").at(0).at("container");
  // Id 1008 has no element in the video post's description, so the 1 given on the command line is
  // saved as an int.
  EXPECT_EQ(vp.at("1008").at("int"), 1);
  EXPECT_EQ(vp.at("1048").at("int"), 7);
  EXPECT_EQ(vp.at("1018").at("float"), 20.0);
  // value() supplies an empty array for objects without tags. Every tag that is present must hold
  // π, from 180 deg.
  for (const auto& object : saved.at("objects")) {
    for (const auto& tag : object.value("tags", nlohmann::json::array()))
      EXPECT_DOUBLE_EQ(tag.at("container").at("1008").at("float").get<double>(), 3.141592653589793);
  }
}

// Values the scene never wrote are shown with the value the node reads and the mark "(unset)".
TEST_F(Describe, ParametersNeverWrittenShowWhatTheNodeReads) {
  // A new video post writes no stereo output, eye swap or time offset.
  const RunResult r = Run({"describe", std::string(EXAMPLES_DIR) + "/Fisheye.json", "vp"});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"  1030 ORBELOVP_STEREO_OUTPUT ", " value=0 (Anaglyph) (unset)"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"  1032 ORBELOVP_SWAP_EYES ", " value=false (unset)"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"  1098 ORBELOVP_TIME_OFFSET ", " value=0 s (unset)"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"  1011 ORBELOVP_OUTSIDE_MODE ", " value=0 (Black)"})) << r.log;
  // The outside mode is written in the file, so its line must carry no "(unset)" mark.
  EXPECT_EQ(r.log.find("value=0 (Black) (unset)"), std::string::npos) << "written values are not marked";
}

TEST_F(Describe, BadEditsGiveOneLineAndTheCode) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Fisheye.json";
  // An id name that no description knows gives one error line and exit code 2.
  const RunResult unknown = Run({"describe", scene, "tag", "--param", "tag.NO_SUCH=1"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(HasLine(unknown.log, {"describe: --param tag.NO_SUCH=1: unknown id \"NO_SUCH\""})) << unknown.log;
  // --bitmaps writes each bitmap element, and the icon, as a PNG into the given directory.
  const RunResult bitmaps = Run({"describe", scene, "tag", "--bitmaps", (Dir() / "bm").string()});
  ASSERT_EQ(bitmaps.exitCode, 0) << bitmaps.log;
  EXPECT_TRUE(std::filesystem::exists(Dir() / "bm" / "ORBELOTAG_FALLOFF_BITMAP.png"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "bm" / "icon.png"));
}

}  // namespace
}  // namespace e2e
