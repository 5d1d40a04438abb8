// The manual's picture script draws the same bytes each time it runs on the same build, and it
// draws exactly the pictures committed for the manual, so a run on a clean tree changes only
// what really changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "shell_run.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Pictures(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".png") names.insert(entry.path().filename().string());
  return names;
}

TEST(ManualPictures, DrawTheSameBytesTwiceAndWhatIsCommitted) {
  const TempDir dir;
  const fs::path script = fs::path(ORBELO_SOURCE_DIR) / "scripts" / "draw-manual-pictures.sh";
  for (const char* run : {"first", "second"}) {
    const auto [code, log] = RunShell("bash '" + script.string() + "' '" + ORBELO_BUILD_DIR + "' '" +
                                          (dir.Path() / run).string() + "'",
                                      dir.Path() / "log.txt");
    ASSERT_EQ(code, 0) << log;
  }
  const std::set<std::string> first = Pictures(dir.Path() / "first");
  EXPECT_EQ(first, Pictures(fs::path(ORBELO_SOURCE_DIR) / "doc" / "pictures"));
  EXPECT_EQ(first, Pictures(dir.Path() / "second"));
  for (const std::string& name : first)
    EXPECT_TRUE(Slurp(dir.Path() / "first" / name) == Slurp(dir.Path() / "second" / name)) << name << " differs";
}

}  // namespace
}  // namespace e2e
