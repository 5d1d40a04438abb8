// The real plug-in modules of both builds, loaded and started by the host library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"

namespace {

// Registration ids that the tests look up one by one or refuse. The other entries of kAllIds are
// only checked for their place in the order.
constexpr Int32 kVideoPostId = 1033675;
constexpr Int32 kTagId = 1035138;
constexpr Int32 kXYPadId = 1036905;
constexpr Int32 kLittlePlanetId = 1036687;
constexpr Int32 kManualId = 1041519;
// Every registration in the order of the start: the video post, the create commands, the
// tag, the XY pad, the help commands.
const std::vector<Int32> kAllIds{kVideoPostId, 1036701, 1035136, 1035137, 1036297,   1036110,
                                 kLittlePlanetId, kTagId, kXYPadId, kManualId, 1041520};

// One build of the module: the folder it is loaded from, the lowest host API value it accepts, and
// whether it is the legacy build. The legacy flag changes the expected ready line, the tag's info
// and whether a declaration exists.
struct Build {
  const char* folder;
  Int32 oldestApi;
  bool legacy;
};

// Lets gtest name a parameter by its folder in failure output instead of dumping its bytes.
void PrintTo(const Build& b, std::ostream* os) { *os << b.folder; }

const Build kCurrent{CURRENT_PLUGIN_FOLDER, 2023200, false};
const Build kLegacy{LEGACY_PLUGIN_FOLDER, 19053, true};

class PluginModule : public ::testing::TestWithParam<Build> {
 protected:
  // Every test starts from an empty registry and console. Echo is off, so the module's lines are
  // only captured and not printed.
  void SetUp() override {
    host::SetConsoleEcho(false);
    host::ClearRegistry();
    host::ClearConsole();
  }
  // The module is released first, then the registrations it made are cleared for the next test.
  void TearDown() override {
    module.reset();
    host::ClearRegistry();
  }
  // Loads the parameter's build against the given host API value. On failure it returns null and
  // keeps the loader's message in lastError, so assertions can print why.
  std::unique_ptr<host::PluginModule> Load(Int32 api) {
    std::string error;
    auto m = host::PluginModule::Load(GetParam().folder, api, error);
    if (!m) lastError = error;
    return m;
  }
  // Ids of all registrations in the order the host recorded them. Tests compare this with kAllIds
  // or with a leading slice of it.
  std::vector<Int32> RegisteredIds() const {
    std::vector<Int32> ids;
    for (const auto& r : host::Registrations()) ids.push_back(r.id);
    return ids;
  }

  std::unique_ptr<host::PluginModule> module;
  std::string lastError;
};

// One below the build's oldest API must be refused with a non-empty message, while the oldest
// value itself must load.
TEST_P(PluginModule, RefusesAnOlderHostApi) {
  EXPECT_EQ(Load(GetParam().oldestApi - 1), nullptr);
  EXPECT_FALSE(lastError.empty());
  module = Load(GetParam().oldestApi);
  ASSERT_NE(module, nullptr) << lastError;
}

TEST_P(PluginModule, StartsWithTheReadyLineAndItsPriority) {
  module = Load(2023200);
  ASSERT_NE(module, nullptr) << lastError;
  ASSERT_TRUE(module->Start());
  EXPECT_EQ(module->Priority(), -1000000);
  const std::string expected = GetParam().legacy ? "--- Orbelo: Version 2.2.1 (008) is ready!"
                                                 : "--- Orbelo: Version 2.3.1 (011) is ready!";
  EXPECT_EQ(host::ConsoleLines(), std::vector<std::string>{expected});
  EXPECT_EQ(RegisteredIds(), kAllIds);
  const host::Registration* tag = host::FindRegistration(kTagId);
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->info, GetParam().legacy ? 9 : 265);
  EXPECT_EQ(tag->description, "OrbeloTag");
  EXPECT_EQ(tag->iconWidth, 32);
  const host::Registration* vp = host::FindRegistration(kVideoPostId);
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(vp->info, 32);
  EXPECT_EQ(vp->description, "Orbelo");
  EXPECT_EQ(vp->name, "Orbelo") << "the name comes from the string resources";
}

TEST_P(PluginModule, DeclaresItselfOnlyInTheCurrentBuild) {
  module = Load(2023200);
  ASSERT_NE(module, nullptr) << lastError;
  const C4DModuleDeclaration* declaration = module->Declaration();
  if (GetParam().legacy) {
    EXPECT_EQ(declaration, nullptr);
    return;
  }
  ASSERT_NE(declaration, nullptr);
  ASSERT_EQ(declaration->dependencyCount, 5);
  EXPECT_STREQ(declaration->dependencies[0], "net.maxon.c4d.cinema.framework");
  EXPECT_STREQ(declaration->dependencies[4], "net.maxon.network.framework");
}

TEST_P(PluginModule, UnknownMessageIsAnsweredFalse) {
  module = Load(2023200);
  ASSERT_NE(module, nullptr) << lastError;
  ASSERT_TRUE(module->Start());
  Int32 data = 42;
  EXPECT_EQ(module->Message(7, &data), -1);
  EXPECT_EQ(data, 42);
  // Message 0 answers 1 and writes the same -1000000 that Priority() reports into data. The
  // unknown message 7 answers -1 and leaves data at 42.
  EXPECT_EQ(module->Message(0, &data), 1);
  EXPECT_EQ(data, -1000000);
}

TEST_P(PluginModule, RefusedRegistrationStopsTheStart) {
  struct Case {
    Int32 refused;
    std::vector<std::string> current;
    std::vector<std::string> legacy;
    std::vector<Int32> registered;
  };
  // Each case refuses one id. The current build stops at it, prints that registration's failure
  // line and keeps only the registrations before it: 7 for the tag, 6 for the little planet, 9 for
  // the manual. The legacy build keeps the same registrations but still prints its ready line,
  // unless the first registration, the video post, is refused.
  const Case cases[] = {
      {kTagId, {"--- Orbelo: RegisterOrbeloTag() failed"}, {"--- Orbelo: Version 2.2.1 (008) is ready!"},
       {kAllIds.begin(), kAllIds.begin() + 7}},
      {kLittlePlanetId, {"--- Orbelo: RegisterOrbeloCreateLittlePlanet() failed"},
       {"--- Orbelo: Version 2.2.1 (008) is ready!"}, {kAllIds.begin(), kAllIds.begin() + 6}},
      {kManualId, {"--- Orbelo: RegisterOrbeloManualCommand() failed"}, {"--- Orbelo: Version 2.2.1 (008) is ready!"},
       {kAllIds.begin(), kAllIds.begin() + 9}},
      {kVideoPostId, {"--- Orbelo: RegisterOrbelo() failed"}, {"--- Orbelo: Version 2.2.1 (008) failed to load!"}, {}},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole loop, so each case clears the registry and the console itself.
    host::ClearRegistry();
    host::ClearConsole();
    host::RefuseRegistration(c.refused);
    module = Load(2023200);
    ASSERT_NE(module, nullptr) << lastError;
    EXPECT_FALSE(module->Start());
    EXPECT_EQ(host::ConsoleLines(), GetParam().legacy ? c.legacy : c.current) << c.refused;
    EXPECT_EQ(RegisteredIds(), c.registered) << c.refused;
    // Released inside the loop so that the next case loads and starts a fresh module.
    module.reset();
  }
}

// Runs every test once per build, named Orbelo for the legacy build and orbelo2023 for the current
// one instead of by parameter index.
INSTANTIATE_TEST_SUITE_P(Builds, PluginModule, ::testing::Values(kCurrent, kLegacy),
                         [](const auto& info) { return std::string(info.param.legacy ? "Orbelo" : "orbelo2023"); });

}  // namespace
