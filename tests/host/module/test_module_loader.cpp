// Loading a plug-in module, and the services a module uses: console, events, running state,
// files, string tables and description symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "../temp_dir.h"

namespace {

// The same ids the fixture module registers for its command and its tag.
constexpr Int32 kFixtureCommand = 1999001;
constexpr Int32 kFixtureTag = 1999002;

using host_test::TempDir;

// The registry and the console are global. Each test therefore starts with no registrations and no
// console lines, and with echo off so hook output is only recorded. TearDown turns echo back on
// for tests that do not use this fixture.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ClearRegistry();
    host::SetConsoleEcho(false);
    host::ClearConsole();
  }
  void TearDown() override { host::SetConsoleEcho(true); }
};

// ---- Module loading ------------------------------------------------------------------

TEST_F(LoaderTest, MissingFoldersAndModulesGiveOneErrorLine) {
  // A missing folder must be named in the error. An existing but empty folder must name the module
  // file it expected, the folder's own name plus ".so".
  TempDir empty;
  const struct {
    const char* name;
    std::string folder;
    std::string mentions;
  } cases[] = {
      {"no folder", "/nonexistent/orbelo/plugin", "/nonexistent/orbelo/plugin"},
      {"no module", empty.Path().string(), empty.Path().filename().string() + ".so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_EQ(host::PluginModule::Load(c.folder, 2023200, error), nullptr);
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    // Each error is one line, with no newline inside it.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST_F(LoaderTest, ModuleChecksTheHostApiVersion) {
  const struct {
    Int32 api;
    bool accepted;
  } cases[] = {{2023199, false}, {2023200, true}, {2024000, true}, {19053, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    std::string error;
    auto module = host::PluginModule::Load(FIXTURE_PLUGIN_FOLDER, c.api, error);
    EXPECT_EQ(module != nullptr, c.accepted) << error;
    if (!c.accepted) {
      EXPECT_EQ(error, std::string("Plug-in ") + FIXTURE_PLUGIN_FOLDER + " refused host API " + std::to_string(c.api));
    }
  }
}

TEST_F(LoaderTest, StartSendsInitAndPriorityThenStartsAndEndRunsOnDestruction) {
  std::string error;
  // A trailing separator names the same folder.
  auto module = host::PluginModule::Load(std::string(FIXTURE_PLUGIN_FOLDER) + "/", 2023200, error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_EQ(module->Folder(), FIXTURE_PLUGIN_FOLDER);
  ASSERT_NE(module->Declaration(), nullptr);
  EXPECT_STREQ(module->Declaration()->identifier, "com.orbelo.orbelo");
  // Load alone runs no hook: nothing reaches the console until Start.
  EXPECT_TRUE(host::ConsoleLines().empty());

  // Start sends the init-sys message, then the priority message, and then calls PluginStart, in
  // that order. The priority 4242 is the value the fixture writes through the message's data
  // pointer.
  ASSERT_TRUE(module->Start());
  EXPECT_EQ(module->Priority(), 4242);
  EXPECT_EQ(host::ConsoleLines(), (std::vector<std::string>{"fixture: init sys", "fixture: priority",
                                                            std::string("fixture: start ") + FIXTURE_PLUGIN_FOLDER}));
  const host::Registration* command = host::FindRegistration(kFixtureCommand);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->kind, host::PluginKind::Command);
  ASSERT_NE(command->command, nullptr);
  EXPECT_EQ(command->description, "Runs the fixture");
  ASSERT_NE(host::FindRegistration(kFixtureTag), nullptr);
  // The fixture returns false for an id it does not handle, and the host reports that as -1.
  EXPECT_EQ(module->Message(999, nullptr), -1);

  // The module's tag runs through the host like any plug-in node.
  host::ClearConsole();
  {
    // MakeTag prints the tag's init line and evaluating the document prints its execute line. The
    // scope's end destroys the document, and with it the tag, which prints the tag's free line
    // last.
    host::DocumentPtr doc = host::NewDocument();
    BaseObject* op = BaseObject::Alloc(host::Onull);
    doc->InsertObject(op, nullptr, nullptr);
    ASSERT_NE(op->MakeTag(kFixtureTag), nullptr);
    host::EvaluateDocument(doc.get());
    EXPECT_TRUE(command->command->Execute(doc.get(), nullptr));
  }
  EXPECT_EQ(host::ConsoleLines(), (std::vector<std::string>{"fixture: tag init", "fixture: tag execute",
                                                            "fixture: command", "fixture: tag free"}));

  host::ClearConsole();
  // Destroying the module runs PluginEnd and drops every registration it made.
  module.reset();
  EXPECT_EQ(host::ConsoleLines(), std::vector<std::string>{"fixture: end"});
  EXPECT_TRUE(host::Registrations().empty());
}

TEST_F(LoaderTest, RefusedRegistrationFailsTheStart) {
  // With the tag's registration refused, RegisterTagPlugin fails, and the fixture's PluginStart
  // returns false through its &&.
  host::RefuseRegistration(kFixtureTag);
  std::string error;
  auto module = host::PluginModule::Load(FIXTURE_PLUGIN_FOLDER, 2023200, error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_FALSE(module->Start());
  EXPECT_EQ(host::FindRegistration(kFixtureTag), nullptr);
}

TEST(Loader, DefaultPluginFolderIsTheCurrentBuild) {
  // Only the last path component is checked, so the test does not depend on where the build lies.
  EXPECT_EQ(std::filesystem::path(host::DefaultPluginFolder()).filename(), "orbelo2023");
}

// ---- Console -------------------------------------------------------------------------

TEST(Console, KeepsLinesAndEchoesThemWhenAsked) {
  // Lines are recorded whether or not echo is on; echo decides only what also goes to stdout, so
  // only "first line" is captured.
  host::ClearConsole();
  host::SetConsoleEcho(true);
  testing::internal::CaptureStdout();
  GePrint("first line");
  host::SetConsoleEcho(false);
  GePrint("second line");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first line\n");
  host::SetConsoleEcho(true);
  EXPECT_EQ(host::ConsoleLines(), (std::vector<std::string>{"first line", "second line"}));
  host::ClearConsole();
  EXPECT_TRUE(host::ConsoleLines().empty());
}

TEST(Console, LinesFromManyThreadsStayWhole) {
  host::ClearConsole();
  host::SetConsoleEcho(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        GePrint(String("thread ") + String::IntToString(t) + " line " + String::IntToString(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  host::SetConsoleEcho(true);
  std::vector<std::string> lines = host::ConsoleLines();
  ASSERT_EQ(lines.size(), 1600u);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "thread 7 line 199"), 1);
  host::ClearConsole();
}

// ---- Events, running state, files ----------------------------------------------------

TEST(Services, EventAddIsCounted) {
  // The counter is global, so the check is relative to its value before. EventAdd counts once with
  // an argument and once without.
  const Int32 before = host::EventAddCount();
  EventAdd();
  EventAdd(1);
  EXPECT_EQ(host::EventAddCount(), before + 2);
}

TEST(Services, RunningFlagsAreIndependent) {
  // Each flag is set alone: only it reads true, and it reads false again once cleared.
  const CHECKISRUNNING all[] = {CHECKISRUNNING::ANIMATIONRUNNING, CHECKISRUNNING::VIEWDRAWING,
                                CHECKISRUNNING::EDITORRENDERING, CHECKISRUNNING::EXTERNALRENDERING};
  for (CHECKISRUNNING what : all) {
    SCOPED_TRACE(static_cast<int>(what));
    host::SetRunning(what, true);
    for (CHECKISRUNNING other : all) EXPECT_EQ(CheckIsRunning(other), other == what);
    host::SetRunning(what, false);
    EXPECT_FALSE(CheckIsRunning(what));
  }
}

TEST(Services, FileExistence) {
  TempDir dir;
  dir.Write("file.txt", "x");
  const struct {
    std::string path;
    bool asDirectory;
    bool exists;
  } cases[] = {
      {(dir.Path() / "file.txt").string(), false, true},
      {(dir.Path() / "file.txt").string(), true, false},
      {dir.Path().string(), true, true},
      {dir.Path().string(), false, false},
      {(dir.Path() / "missing").string(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.asDirectory ? " as directory" : ""));
    // The second argument asks for a directory, so a file checked as a directory and a directory
    // checked as a file both count as missing.
    EXPECT_EQ(GeFExist(Filename(c.path), c.asDirectory), c.exists);
  }
}

// ---- Resources -----------------------------------------------------------------------

TEST(Resources, StringTablesLoadOrRefuse) {
  const struct {
    const char* name;
    const char* json;  // null: no file
    bool ok;
  } cases[] = {
      {"table", R"({"10000": "Orbelo VP", "10001": "Orbelo Tag"})", true},
      {"missing", nullptr, false},
      {"not json", "{10000: ", false},
      {"not an object", R"(["Orbelo"])", false},
      {"text key", R"({"name": "Orbelo"})", false},
      {"number value", R"({"10000": 5})", false},
  };
  // Only a JSON object with numeric-string keys and string values loads. When the load fails,
  // every lookup gives an empty string, and an unknown id gives one even after a good load.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.json) dir.Write("strings.json", c.json);
    GeResource res;
    EXPECT_EQ(res.Init(Filename(dir.Path().string())), c.ok);
    EXPECT_EQ(res.LoadString(10001).GetStdString(), c.ok ? "Orbelo Tag" : "");
    EXPECT_EQ(res.LoadString(12345).GetStdString(), "");
  }
}

TEST(Resources, DescriptionSymbolsOfThePluginAndTheHost) {
  TempDir plugin;
  plugin.Write("res/description/OrbeloTag.json",
               R"({"name": "OrbeloTag", "elements": [{"id": 1006, "symbol": "ORBELOTAG_PROJECTION", "type": "LONG"},
                   {"id": 1007, "symbol": "ORBELOTAG_FOV", "type": "REAL"}]})");
  plugin.Write("res/description/OrbeloVP.json",
               R"({"name": "OrbeloVP", "elements": [{"id": 2001, "symbol": "ORBELOVP_MODE", "type": "LONG"}]})");
  plugin.Write("res/description/broken.json", "{");
  plugin.Write("res/description/notes.txt", R"({"elements": [{"id": 9, "symbol": "IGNORED"}]})");
  // Only .json files are read. A broken one is skipped without stopping the rest, so notes.txt's
  // IGNORED symbol never appears. Host symbols resolve alongside the plug-in's own.
  host::LoadDescriptionSymbols(plugin.Path().string());

  const struct {
    const char* symbol;
    std::optional<Int32> id;
  } cases[] = {
      {"ORBELOTAG_PROJECTION", 1006}, {"ORBELOTAG_FOV", 1007}, {"ORBELOVP_MODE", 2001},
      {"HOST_RENDER_WIDTH", HOST_RENDER_WIDTH}, {"HOST_CAMERA_ZERO_PARALLAX", HOST_CAMERA_ZERO_PARALLAX},
      {"SKY_IMAGE", host::SKY_IMAGE}, {"SHADER_FILE", host::SHADER_FILE}, {"IGNORED", std::nullopt},
      {"NO_SUCH_SYMBOL", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    EXPECT_EQ(host::LookupSymbol(c.symbol), c.id);
  }

  // Loading another plug-in's folder forgets the first one's symbols.
  TempDir other;
  // The new folder holds no descriptions. Host symbols such as CAMERA_FOCUS still resolve, while
  // the earlier plug-in's are gone.
  host::LoadDescriptionSymbols(other.Path().string());
  EXPECT_EQ(host::LookupSymbol("ORBELOTAG_PROJECTION"), std::nullopt);
  EXPECT_EQ(host::LookupSymbol("CAMERA_FOCUS"), CAMERA_FOCUS);
}

}  // namespace
