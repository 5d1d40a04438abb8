// Every shipped example scene renders with both plug-in builds at a small size and gives a
// picture, not a black frame.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "render_harness.h"

namespace e2e {
namespace {

struct ExampleCase {
  std::string plugin;
  std::string file;  // file name in the examples folder
};

void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.plugin << " " << c.file; }

std::vector<ExampleCase> Examples() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<ExampleCase> cases;
  for (const char* plugin : {"orbelo2023", "Orbelo"})
    for (const std::string& file : files) cases.push_back({plugin, file});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<ExampleCase>& info) {
  return TestNamePart(info.param.plugin + "_" + std::filesystem::path(info.param.file).stem().string());
}

class ExampleScenes : public RenderTest, public ::testing::WithParamInterface<ExampleCase> {};

TEST_P(ExampleScenes, RenderAPicture) {
  const ExampleCase& c = GetParam();
  const std::filesystem::path scene = std::filesystem::path(EXAMPLES_DIR) / c.file;
  // The example's own aspect at 128 pixels across.
  const nlohmann::json json = nlohmann::json::parse(std::ifstream(scene));
  const auto& settings = json.at("renderData").at(0).at("container");
  const double aspect = settings.at("HOST_RENDER_WIDTH").at("float").get<double>() /
                        settings.at("HOST_RENDER_HEIGHT").at("float").get<double>();
  constexpr int kWidth = 128;
  const int height = std::max(16, static_cast<int>(std::lround(kWidth / aspect)));

  const Image image = RenderFile(scene, {"--plugins", PluginFolder(c.plugin), "--width", std::to_string(kWidth),
                                         "--height", std::to_string(height)});
  ASSERT_FALSE(image.Empty());
  ASSERT_EQ(image.Width(), kWidth);
  ASSERT_EQ(image.Height(), height);
  int lit = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < kWidth; ++x) lit += image.IsBlack(x, y) ? 0 : 1;
  // Even a cube cross, half of whose cells are empty, lights far more than a quarter.
  EXPECT_GT(lit, kWidth * height / 4) << "lit pixels of " << kWidth * height;
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleScenes, ::testing::ValuesIn(Examples()), CaseName);

}  // namespace
}  // namespace e2e
