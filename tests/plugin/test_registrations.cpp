// The module's start as the host sees it: the declared frameworks, the line of each failed
// registration, and the resource files each object takes its pictures from (checked with a
// resource folder whose images are told apart by their sizes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image_io.h"
#include "scene_fixture.h"

namespace {

namespace fs = std::filesystem;
using plugin_test::Lines;

#ifdef ORBELO_LEGACY_API
// Build flag picking the expectations below: with ORBELO_LEGACY_API the module is held to its
// legacy console lines and declare answer, otherwise to the current ones.
constexpr bool kCurrent = false;
#else
constexpr bool kCurrent = true;
#endif

struct Step {
  Int32 id;
  const char* function;
};
// Listed in the order the start registers them: the failure test expects every ID before a refused
// step to be registered and none from that step on, so reordering these entries breaks it.
const Step kSteps[] = {
    {ID_ORBELOVP, "RegisterOrbelo"},
    {ID_ORBELOCREATE_FULLDOME, "RegisterOrbeloCreateFulldome"},
    {ID_ORBELOCREATE_FISHEYE, "RegisterOrbeloCreateFisheye"},
    {ID_ORBELOCREATE_PANORAMA, "RegisterOrbeloCreatePanorama"},
    {ID_ORBELOCREATE_CYLINDRICAL, "RegisterOrbeloCreateCylindrical"},
    {ID_ORBELOCREATE_CUBEMAP, "RegisterOrbeloCreateCubemap"},
    {ID_ORBELOCREATE_LITTLEPLANET, "RegisterOrbeloCreateLittlePlanet"},
    {ID_ORBELOTAG, "RegisterOrbeloTag"},
    {ID_XYPAD, "RegisterOrbeloXYPad"},
    {ID_ORBELO_MANUAL, "RegisterOrbeloManualCommand"},
    {ID_ORBELO_EXAMPLES, "RegisterOrbeloExamplesCommand"},
};

using Registrations = plugin_test::PluginTest;

// For step i the host refuses only that ID, so the start must fail with the registry holding
// exactly the first i IDs; refusing the fisheye command (i = 2), for example, leaves ID_ORBELOVP
// and ID_ORBELOCREATE_FULLDOME.
TEST_F(Registrations, EachFailedRegistrationIsNamedAndStopsTheStart) {
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(kSteps[i].function);
    // Cleared every round so registrations and console lines of the previous start do not reach
    // this round's comparisons.
    host::ClearRegistry();
    host::ClearConsole();
    host::RefuseRegistration(kSteps[i].id);
    EXPECT_FALSE(PluginStart());
    std::vector<std::string> expected;
    if (kCurrent) {
      expected.push_back(std::string("--- Orbelo: ") + kSteps[i].function + "() failed");
    } else {
      // The legacy start reports a failed load only when the first registration is refused; for
      // any later step it still prints the ready line, although PluginStart returns false.
      expected.push_back(i == 0 ? "--- Orbelo: Version 2.2.1 (008) failed to load!"
                                : "--- Orbelo: Version 2.2.1 (008) is ready!");
    }
    EXPECT_EQ(Lines(), expected);
    std::vector<Int32> registered;
    for (const auto& r : host::Registrations()) registered.push_back(r.id);
    std::vector<Int32> before;
    for (size_t j = 0; j < i; ++j) before.push_back(kSteps[j].id);
    EXPECT_EQ(registered, before);
  }
}

TEST_F(Registrations, DeclaresTheFiveFrameworksInOrder) {
  const C4DModuleDeclaration* declaration = nullptr;
  // The legacy build may either answer 0 or leave the declaration unset; the current one must
  // answer 1 and list the frameworks in exactly this order, since the vectors compare element by
  // element.
  const Int32 answer = c4d_main(C4DPL_ACTION_DECLARE, &declaration, nullptr, nullptr);
  if (!kCurrent) {
    EXPECT_TRUE(answer == 0 || declaration == nullptr);
    return;
  }
  ASSERT_EQ(answer, 1);
  ASSERT_NE(declaration, nullptr);
  const std::vector<std::string> expected{"net.maxon.c4d.cinema.framework", "net.maxon.core.framework",
                                          "net.maxon.geom.framework", "net.maxon.mesh_misc.framework",
                                          "net.maxon.network.framework"};
  std::vector<std::string> declared(declaration->dependencies,
                                    declaration->dependencies + declaration->dependencyCount);
  EXPECT_EQ(declared, expected);
}

// Runs the module from a copy of its resource folder, changed by edit, and puts the built
// folder back afterwards.
class MovedResources : public plugin_test::SceneTest {
 protected:
  // moved becomes true only once the module has restarted from the copy, so a Move stopped by a
  // failed assertion skips Restore; the copy is removed either way.
  void TearDown() override {
    if (moved) Restore();
    fs::remove_all(root);
    SceneTest::TearDown();
  }
  // Steps in order: copy the built res folder under root, let edit change it, end the module,
  // start it again from root and send INIT_SYS, so every later load reads the edited copy.
  void Move(const std::function<void(const fs::path& res)>& edit) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(PLUGIN_FOLDER) / "res", root / "res", fs::copy_options::recursive);
    edit(root / "res");
    c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
    const std::string folder = root.string();
    C4DHostInterface at{plugin_test::ModuleEnvironment::kApiVersion, folder.c_str()};
    ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &at, nullptr, nullptr), 1);
    ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
    moved = true;
  }
  void Restore() {
    c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
    C4DHostInterface original{plugin_test::ModuleEnvironment::kApiVersion, PLUGIN_FOLDER};
    ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &original, nullptr, nullptr), 1);
    ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
    moved = false;
  }
  // All pixels are white; only the side length tells which file an object took its icon from.
  static void Square(const fs::path& file, Int32 side) {
    host::FloatImage image;
    image.width = side;
    image.height = side;
    image.rgba.assign(static_cast<size_t>(side) * side * 4, 1.0f);
    std::string error;
    ASSERT_TRUE(host::WriteImage(file.string(), image, error)) << error;
  }

  // The process ID keeps test processes running at once from sharing and deleting each other's
  // folder.
  const fs::path root = fs::temp_directory_path() / ("orbelo_moved_res_" + std::to_string(getpid()));
  bool moved = false;
};

TEST_F(MovedResources, EachObjectRegistersWithItsOwnIconFile) {
  // Each file gets its own side, 11 to 17, so an icon's size names its source; the fulldome,
  // fisheye and little planet commands all expect 11, the size written to orbelotag_fish.tif.
  const std::map<std::string, Int32> sides{{"orbelotag_fish.tif", 11}, {"orbelotag_pano.tif", 12},
                                           {"orbelotag_skybox.tif", 13}, {"orbelotag_cylindrical.tif", 14},
                                           {"help.tif", 15}, {"c4dapp.tif", 16}, {"orbelotag.tif", 17}};
  Move([&](const fs::path& res) {
    for (const auto& [name, side] : sides) Square(res / name, side);
  });
  host::ClearRegistry();
  ASSERT_TRUE(PluginStart());
  const std::map<Int32, Int32> expected{{ID_ORBELOCREATE_FULLDOME, 11}, {ID_ORBELOCREATE_FISHEYE, 11},
                                        {ID_ORBELOCREATE_LITTLEPLANET, 11}, {ID_ORBELOCREATE_PANORAMA, 12},
                                        {ID_ORBELOCREATE_CUBEMAP, 13}, {ID_ORBELOCREATE_CYLINDRICAL, 14},
                                        {ID_ORBELO_MANUAL, 15}, {ID_ORBELO_EXAMPLES, 16}, {ID_ORBELOTAG, 17}};
  for (const auto& [id, side] : expected) {
    const host::Registration* reg = host::FindRegistration(id);
    ASSERT_NE(reg, nullptr) << id;
    EXPECT_EQ(reg->iconWidth, side) << id;
    EXPECT_EQ(reg->iconHeight, side) << id;
  }
}

TEST_F(MovedResources, AnImageThatDoesNotLoadIsReportedAndTheTagStillMade) {
  AddCamera();
  // Replaces the image with text, so allocating a tag makes the module fail to read it.
  Move([](const fs::path& res) { std::ofstream(res / "orbelotag_off.tif") << "not an image"; });
  host::ClearConsole();
  BaseTag* tag = BaseTag::Alloc(ID_ORBELOTAG);
  // Console lines and the path are taken before Restore restarts the module from the built folder;
  // the tag is freed only after that restart.
  const std::vector<std::string> lines = Lines();
  const std::string path = (root / "res" / "orbelotag_off.tif").string();
  Restore();
  ASSERT_NE(tag, nullptr);
  BaseTag::Free(tag);
  // The host names the file it could not read, then the plug-in reports it.
  EXPECT_EQ(lines, (std::vector<std::string>{path + ": not a PNG or TIFF file",
                                             "--- Orbelo: >>> ERROR loadign bmp [" + path + "]"}));
}

// Without render settings the tag is refused before it looks at any image.
TEST_F(MovedResources, ImagesAreLoadedOnlyOnceTheVideoPostIsPlaced) {
  // With side_U.png gone, any attempt to load it would print a line, so the empty console shows
  // that none was tried.
  Move([](const fs::path& res) { fs::remove(res / "side_U.png"); });
  host::DocumentPtr bare(BaseDocument::Alloc());
  host::SetActiveDocument(bare.get());
  host::ClearConsole();
  EXPECT_EQ(BaseTag::Alloc(ID_ORBELOTAG), nullptr);
  EXPECT_TRUE(Lines().empty());
  // Gives the fixture's document back its active place before bare frees its own at the end of
  // scope.
  host::SetActiveDocument(doc.get());
}

}  // namespace
