// orbelo-host describe, --param and --press as a user runs them.
#include <fstream>
#include <sstream>

#include "render_harness.h"

namespace e2e {
namespace {

class Describe : public RenderTest {
 protected:
  RunResult Run(const std::vector<std::string>& args) { return RunHost(args, Dir() / "log.txt"); }
  // A line that starts with the first part and holds the others after it, in order.
  static bool HasLine(const std::string& log, const std::vector<std::string>& parts) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(parts[0], 0) != 0) continue;
      size_t at = parts[0].size();
      bool all = true;
      for (size_t i = 1; i < parts.size() && all; ++i) {
        at = line.find(parts[i], at);
        all = at != std::string::npos;
      }
      if (all) return true;
    }
    return false;
  }
};

struct ProjectionCase {
  const char* example;
  const char* shownGroup;
};

TEST_F(Describe, EachProjectionShowsItsOwnGroup) {
  const char* groups[] = {"ORBELOTAG_GROUP_PANO", "ORBELOTAG_GROUP_FISH", "ORBELOTAG_GROUP_CYL", "ORBELOTAG_GROUP_CUBE"};
  for (const ProjectionCase& c : {ProjectionCase{"Panorama360.json", "ORBELOTAG_GROUP_PANO"},
                                  ProjectionCase{"Fisheye.json", "ORBELOTAG_GROUP_FISH"},
                                  ProjectionCase{"Cylindrical.json", "ORBELOTAG_GROUP_CYL"},
                                  ProjectionCase{"Cubemap.json", "ORBELOTAG_GROUP_CUBE"}}) {
    SCOPED_TRACE(c.example);
    const RunResult r = Run({"describe", std::string(EXAMPLES_DIR) + "/" + c.example, "tag"});
    ASSERT_EQ(r.exitCode, 0) << r.log;
    for (const char* group : groups) {
      const std::string hidden = group == std::string(c.shownGroup) ? "no" : "yes";
      EXPECT_TRUE(HasLine(r.log, {"10", std::string(" ") + group + " \"", "\" hidden=" + hidden + " "})) << group << "\n" << r.log;
    }
    EXPECT_TRUE(HasLine(r.log, {"1000 ORBELOTAG_ENABLE \"Enable\" hidden=no enabled=yes value=true"})) << r.log;
    const RunResult vp = Run({"describe", std::string(EXAMPLES_DIR) + "/" + c.example, "vp"});
    ASSERT_EQ(vp.exitCode, 0) << vp.log;
    EXPECT_TRUE(HasLine(vp.log, {"1097 ORBELOVP_VERSION \"Version\" ", " value=\"Version 2.3.1 build 011\""})) << vp.log;
  }
}

TEST_F(Describe, EditsRunInCommandLineOrderAndTheReactionsFollow) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Panorama360.json";
  const RunResult r = Run({"--answer", "yes", "describe", scene, "tag", "--param", "tag.ORBELOTAG_PANO_RANGE=true",
                           "--param", "tag.ORBELOTAG_PANO_LAT_HIGH=0.3", "--param", "tag.ORBELOTAG_PANO_LAT_LOW=0.5",
                           "--press", "tag.ORBELOTAG_SET_HEIGHT"});
  ASSERT_EQ(r.exitCode, 0) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"  1014 ORBELOTAG_PANO_LAT_LOW ", " value=0.28254670761525"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"message: Change the render resolution from ", " -> yes"})) << r.log;
  EXPECT_TRUE(HasLine(r.log, {"--- Orbelo: SET RES ["})) << r.log;
  EXPECT_LT(r.log.find("ORBELOTAG_PRESET"), r.log.find("message: Change"));
  // The new size is announced to the render settings.
  EXPECT_LT(r.log.find("--- Orbelo: SET RES ["), r.log.find("node message: 7 to render settings \"")) << r.log;
}

TEST_F(Describe, SaveKeepsWhatTheButtonsChanged) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Panorama360.json";
  const std::string out = (Dir() / "out.json").string();
  // A fish projection, its ratio recomputed by setting the ratio, then the button: a square.
  const std::vector<std::string> edits{"--param", "tag.ORBELOTAG_PROJECTION=1", "--param", "tag.ORBELOTAG_ASPECT=0",
                                       "--press", "tag.ORBELOTAG_SET_HEIGHT"};
  std::vector<std::string> args{"--answer", "yes", "save", scene, out};
  args.insert(args.end(), edits.begin(), edits.end());
  ASSERT_EQ(Run(args).exitCode, 0);
  const nlohmann::json saved = nlohmann::json::parse(std::ifstream(out));
  const auto& settings = saved.at("renderData").at(0).at("container");
  EXPECT_EQ(settings.at("5008").at("float"), settings.at("5009").at("float"));
  args.erase(args.begin(), args.begin() + 2);
  const RunResult declined = Run(args);
  ASSERT_EQ(declined.exitCode, 0);
  EXPECT_EQ(declined.log.find("node message: 7"), std::string::npos) << declined.log;
  const nlohmann::json unchanged = nlohmann::json::parse(std::ifstream(out));
  const auto& kept = unchanged.at("renderData").at(0).at("container");
  EXPECT_NE(kept.at("5008").at("float"), kept.at("5009").at("float"));
}

TEST_F(Describe, BadEditsGiveOneLineAndTheCode) {
  const std::string scene = std::string(EXAMPLES_DIR) + "/Fisheye.json";
  const RunResult unknown = Run({"describe", scene, "tag", "--param", "tag.NO_SUCH=1"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_TRUE(HasLine(unknown.log, {"describe: --param tag.NO_SUCH=1: unknown id \"NO_SUCH\""})) << unknown.log;
  const RunResult bitmaps = Run({"describe", scene, "tag", "--bitmaps", (Dir() / "bm").string()});
  ASSERT_EQ(bitmaps.exitCode, 0) << bitmaps.log;
  EXPECT_TRUE(std::filesystem::exists(Dir() / "bm" / "ORBELOTAG_FALLOFF_BITMAP.png"));
  EXPECT_TRUE(std::filesystem::exists(Dir() / "bm" / "icon.png"));
}

}  // namespace
}  // namespace e2e
