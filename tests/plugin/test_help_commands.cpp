// The manual and examples commands on a scratch plug-in folder: its own Examples and
// Manual.pdf, the real resources, and a stand-in xdg-open on PATH that records what it opens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "OrbeloHelp.h"
#include "scene_fixture.h"

namespace {

namespace fs = std::filesystem;
using plugin_test::Lines;

// The running module is ended first so it can be started again on another folder. INIT_SYS then
// completes startup, and a failed ASSERT only returns from this helper.
void StartModule(const std::string& folder) {
  c4d_main(C4DPL_ACTION_END, nullptr, nullptr, nullptr);
  C4DHostInterface hostInterface{plugin_test::ModuleEnvironment::kApiVersion, folder.c_str()};
  ASSERT_EQ(c4d_main(C4DPL_ACTION_INIT, &hostInterface, nullptr, nullptr), 1);
  ASSERT_TRUE(PluginMessage(C4DPL_INIT_SYS, nullptr));
}

// A submenu as the command fills it: (id, label) in order.
using Submenu = std::vector<std::pair<Int32, std::string>>;

class HelpCommands : public plugin_test::PluginTest {
 protected:
  void SetUp() override {
    // The folder name carries the process id so parallel runs of the binary do not share it.
    // remove_all clears anything left by an aborted run.
    root = fs::temp_directory_path() / ("orbelo_help_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    // Only res is linked to the built plug-in, so resources are real while Examples and Manual.pdf
    // belong to each test.
    fs::create_directory_symlink(fs::path(PLUGIN_FOLDER) / "res", root / "res");
    const fs::path opener = root / "bin" / "xdg-open";
    // The script writes each argument on its own line to opened.tmp, then renames it to opened.
    // The rename within one folder is atomic, so Opened never reads a half-written file.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << (root / "opened.tmp").string() << "\"\nmv \""
                          << (root / "opened.tmp").string() << "\" \"" << (root / "opened").string() << "\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    // An unset PATH is saved as empty. root/bin is put in front so a lookup of xdg-open finds the
    // script here first.
    previousPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root / "bin").string() + ":" + previousPath).c_str(), 1);
    StartModule(root.string());
    PluginTest::SetUp();
    // The example scenes name their ids by the description symbols.
    host::LoadDescriptionSymbols(root.string());
  }
  // The module is restarted on the real plug-in folder before root is deleted, since until then it
  // still points into root. PATH is restored before the removal too.
  void TearDown() override {
    host::CloseInsertedDocuments();
    PluginTest::TearDown();
    StartModule(PLUGIN_FOLDER);
    ::setenv("PATH", previousPath.c_str(), 1);
    fs::remove_all(root);
  }

  static CommandData& Command(Int32 id) { return *host::FindRegistration(id)->command; }
  static CommandData& Examples() { return Command(ID_ORBELO_EXAMPLES); }

  // Listing also hands out the ids that ExecuteSubID resolves, so tests list before they execute.
  // The holder must carry exactly one entry, at id 0, whose container is the submenu; without it
  // the result is empty.
  Submenu ListExamples() {
    BaseContainer holder;
    EXPECT_TRUE(Examples().GetSubContainer(doc.get(), holder, nullptr));
    EXPECT_EQ(holder.GetCount(), 1);
    EXPECT_EQ(holder.GetIndexId(0), 0);
    Submenu entries;
    const BaseContainer* menu = holder.GetIndexData(0).GetContainer();
    if (!menu) return entries;
    for (Int32 i = 0; i < menu->GetCount(); ++i)
      entries.emplace_back(menu->GetIndexId(i), menu->GetIndexData(i).GetString().GetStdString());
    return entries;
  }
  void AddExample(const std::string& name) {
    fs::create_directories(root / "Examples");
    // Every entry is a copy of the shipped Fisheye scene, so any name, even "b.c4d", loads.
    fs::copy_file(fs::path(PLUGIN_FOLDER) / "Examples" / "Fisheye.json", root / "Examples" / name);
  }
  // What the stand-in opener was handed, once it has run.
  std::optional<std::string> Opened() const {
    // The opener may run after Execute returns, so this polls up to 500 × 10 ms = 5 s. Only the
    // first line, the first argument, is read, and a missing or empty file gives nullopt.
    for (int i = 0; i < 500 && !fs::exists(root / "opened"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(root / "opened");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
  }
  // Full path as it appears in the error lines.
  std::string Example(const std::string& name) const { return (root / "Examples" / name).string(); }

  fs::path root;
  std::string previousPath;
};

TEST(HelpHelpers, ToStdStringCopiesTheText) {
  for (const char* text : {"", "/plug-ins/orbelo2023/Manual.pdf", "Examples/Dome 2.json"})
    EXPECT_EQ(ToStdString(String(text)), text);
}

// The current build compares digit runs by value, so "Dome 2" < "Dome 10" and "a9" < "a10b". The
// legacy build compares characters, so '1' < '2' puts "Dome 10" first. In both builds 'C' sorts
// before 'a', and equal names are not less.
TEST(HelpHelpers, ExampleNamesSortWithNumbersByValueInTheCurrentBuild) {
  const struct {
    const char* a;
    const char* b;
    bool current;
    bool legacy;
  } cases[] = {
      {"Dome 2.json", "Dome 10.json", true, false}, {"Dome 10.json", "Dome 2.json", false, true},
      {"a.c4d", "b.c4d", true, true},              {"b.c4d", "a.c4d", false, false},
      {"Cubemap.json", "a.json", true, true},      {"a.json", "a.json", false, false},
      {"a9", "a10b", true, false},
  };
  for (const auto& c : cases) {
#ifdef ORBELO_LEGACY_API
    EXPECT_EQ(ExampleNameLessThan(c.a, c.b), c.legacy) << c.a << " < " << c.b;
#else
    EXPECT_EQ(ExampleNameLessThan(c.a, c.b), c.current) << c.a << " < " << c.b;
#endif
  }
}

// Entry {1, "Examples"} is the title. The entries follow in sorted order from id 1000, and the
// folder "c" counts as an entry.
TEST_F(HelpCommands, SubmenuListsEveryEntrySortedFromId1000WithTheIconMarker) {
  AddExample("b.c4d");
  AddExample("Dome 10.json");
  AddExample("a.c4d");
  AddExample("Dome 2.json");
  fs::create_directory(root / "Examples" / "c");
#ifdef ORBELO_LEGACY_API
  const char* first = "Dome 10.json";
  const char* second = "Dome 2.json";
#else
  const char* first = "Dome 2.json";
  const char* second = "Dome 10.json";
#endif
  const std::string marker = "&i1041520";
  EXPECT_EQ(ListExamples(), (Submenu{{1, "Examples"},
                                     {1000, first + marker},
                                     {1001, second + marker},
                                     {1002, "a.c4d" + marker},
                                     {1003, "b.c4d" + marker},
                                     {1004, "c" + marker}}));
}

// Sorted, a.json is 1000 and b.json is 1001. Each run loads b.json into a new active document
// whose path is the Examples folder, and adds one event.
TEST_F(HelpCommands, ChoosingAnEntryLoadsItIntoANewActiveDocumentEachTime) {
  AddExample("b.json");
  AddExample("a.json");
  ListExamples();
  const Int32 events = host::EventAddCount();
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(Examples().ExecuteSubID(doc.get(), 1001, nullptr));
    const std::vector<BaseDocument*> docs = host::InsertedDocuments();
    ASSERT_EQ(docs.size(), size_t(i));
    EXPECT_EQ(GetActiveDocument(), docs.back());
    EXPECT_EQ(docs.back()->GetDocumentPath().GetStdString(), (root / "Examples").string());
    ASSERT_NE(docs.back()->GetFirstObject(), nullptr);
  }
  EXPECT_EQ(host::EventAddCount(), events + 2);
  EXPECT_NE(host::InsertedDocuments()[0], host::InsertedDocuments()[1]);
}

// The ids are a.json 1000, folder c 1001 and the damaged d.json 1002. Each of the last two fails
// with one console line naming its full path, and leaves the active document as it was.
TEST_F(HelpCommands, AnEntryThatIsNoSceneGivesItsLineAndNoDocument) {
  AddExample("a.json");
  fs::create_directory(root / "Examples" / "c");
  std::ofstream(root / "Examples" / "d.json") << "{ damaged";
  ListExamples();
  for (const auto& [id, name] : {std::pair{1001, "c"}, std::pair{1002, "d.json"}}) {
    host::ClearConsole();
    EXPECT_FALSE(Examples().ExecuteSubID(doc.get(), id, nullptr));
    EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: Error loading example [" + Example(name) + "]"});
  }
  EXPECT_TRUE(host::InsertedDocuments().empty());
  EXPECT_EQ(GetActiveDocument(), doc.get());
}

TEST_F(HelpCommands, WithoutExamplesTheSubmenuSaysSoAndItsEntryDoesNothing) {
  // No listing has run yet, so id 1000 resolves to nothing, and the answer is still true.
  EXPECT_TRUE(Examples().ExecuteSubID(doc.get(), 1000, nullptr)) << "before any listing";
  const Submenu none{{1, "Examples"}, {9999, "No Examples found"}};
  EXPECT_EQ(ListExamples(), none) << "no folder";
  EXPECT_TRUE(Examples().ExecuteSubID(doc.get(), 9999, nullptr));
  fs::create_directory(root / "Examples");
  EXPECT_EQ(ListExamples(), none) << "an empty folder";
  EXPECT_TRUE(host::InsertedDocuments().empty());
}

// The second listing is title, 0, a and b; the third is title and a. Id 1001 existed only in
// earlier listings, so running it loads nothing.
TEST_F(HelpCommands, EveryListingHandsOutFreshIds) {
  AddExample("a.json");
  AddExample("c.json");
  ListExamples();
  fs::remove(root / "Examples" / "c.json");
  AddExample("0.json");
  AddExample("b.json");
  ASSERT_EQ(ListExamples().size(), 4u);
  fs::remove(root / "Examples" / "b.json");
  fs::remove(root / "Examples" / "0.json");
  ASSERT_EQ(ListExamples().size(), 2u);
  EXPECT_TRUE(Examples().ExecuteSubID(doc.get(), 1001, nullptr)) << "an id of an earlier listing";
  EXPECT_TRUE(host::InsertedDocuments().empty());
}

TEST_F(HelpCommands, ExamplesCommandItselfOnlyAnswersTrue) {
  EXPECT_TRUE(Examples().Execute(doc.get(), nullptr));
#ifdef ORBELO_LEGACY_API
  EXPECT_TRUE(Lines().empty());
#else
  EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: Execute"});
#endif
}

// The manual's full path is the opener's first argument, and success prints nothing.
TEST_F(HelpCommands, ManualIsHandedToTheDefaultApplication) {
  std::ofstream(root / "Manual.pdf") << "%PDF-1.4";
  EXPECT_TRUE(Command(ID_ORBELO_MANUAL).Execute(doc.get(), nullptr));
  EXPECT_EQ(Opened(), (root / "Manual.pdf").string());
  EXPECT_TRUE(Lines().empty());
}

TEST_F(HelpCommands, ExecutableManualIsOpenedNotRun) {
  const fs::path manual = root / "Manual.pdf";
  // The script would create "ran" if it were executed; its absence after the opener has run shows
  // it was only handed over.
  std::ofstream(manual) << "#!/bin/sh\ntouch \"" << (root / "ran").string() << "\"\n";
  fs::permissions(manual, fs::perms::owner_all);
  EXPECT_TRUE(Command(ID_ORBELO_MANUAL).Execute(doc.get(), nullptr));
  EXPECT_EQ(Opened(), manual.string());
  EXPECT_FALSE(fs::exists(root / "ran"));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(HelpCommands, MissingOrNoDocumentManualPrintsItsLineAndStillAnswersTrue) {
  const fs::path manual = root / "Manual.pdf";
  // The cases are a missing manual, a folder and a FIFO. remove_all before each clears the
  // previous case, and the ASSERT inside the lambda returns only from the lambda.
  const std::function<void()> makes[] = {[] {}, [&] { fs::create_directory(manual); },
                                         [&] { ASSERT_EQ(::mkfifo(manual.c_str(), 0600), 0); }};
  for (const auto& make : makes) {
    fs::remove_all(manual);
    make();
    host::ClearConsole();
    EXPECT_TRUE(Command(ID_ORBELO_MANUAL).Execute(doc.get(), nullptr));
    EXPECT_EQ(Lines(), std::vector<std::string>{"--- Orbelo: Cannot open the manual [" + manual.string() + "]"});
  }
  EXPECT_FALSE(fs::exists(root / "opened"));
}

TEST_F(HelpCommands, RegistersBothCommandsWithNameHelpAndIcon) {
  // The registered name and help text must both equal the display name, and an icon must be
  // present.
  for (const auto& [id, name] : {std::pair{ID_ORBELO_MANUAL, "Orbelo Manual"}, std::pair{ID_ORBELO_EXAMPLES, "Orbelo Examples"}}) {
    const host::Registration* reg = host::FindRegistration(id);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->name, name);
    EXPECT_EQ(reg->description, name);
    EXPECT_GT(reg->iconWidth, 0);
  }
}

TEST(BuiltPluginFolder, HoldsTheManual) {
  // A missing file leaves head as five NUL bytes, so the comparison fails rather than passing.
  std::ifstream in(fs::path(PLUGIN_FOLDER) / "Manual.pdf", std::ios::binary);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  EXPECT_EQ(head, "%PDF-");
}

}  // namespace
