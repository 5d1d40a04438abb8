// Image files and skies at the size of a panorama sky, 4096 x 2048:
// - reading an 8-bit PNG sky, kept as bytes, and the same file read as floats;
// - sampling the sky per direction, from byte and from float storage, in the order a fisheye
//   render asks (neighbouring directions) and in random order (a cache miss per sample);
// - writing a rendered frame as PNG and as float TIFF straight from its rows.
// The sky is the direction-coded one, written in the set-up by the writer measured here.
// Run: build/bench/bench_images (a Release build gives the figures that matter).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "image_io.h"
#include "sky.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 4096;
constexpr int kHeight = 2048;
constexpr std::size_t kPerRow = std::size_t(kWidth) * 4;

// A folder of its own for the files, removed at exit.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "orbelo_bench_images_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

const Folder& Files() {
  static const Folder folder;
  return folder;
}

// What a panorama render of an empty scene gives: the direction-coded sky in float RGBA.
const std::vector<float>& Frame() {
  static const std::vector<float> frame = [] {
    std::vector<float> rgba(kPerRow * kHeight);
    for (int y = 0; y < kHeight; ++y) {
      const double latitude = (0.5 - (y + 0.5) / kHeight) * std::numbers::pi;
      for (int x = 0; x < kWidth; ++x) {
        const double longitude = ((x + 0.5) / kWidth - 0.5) * 2.0 * std::numbers::pi;
        const host::Rgb c = host::DirectionCodedSky(std::cos(latitude) * std::sin(longitude), std::sin(latitude),
                                                    std::cos(latitude) * std::cos(longitude));
        float* px = &rgba[kPerRow * y + std::size_t(x) * 4];
        px[0] = static_cast<float>(c.r);
        px[1] = static_cast<float>(c.g);
        px[2] = static_cast<float>(c.b);
        px[3] = 1.0f;
      }
    }
    return rgba;
  }();
  return frame;
}

host::ImageRows FrameRows() {
  return {kWidth, kHeight,
          [](int y, std::vector<float>&) { return Frame().data() + kPerRow * static_cast<std::size_t>(y); }};
}

const std::string& SkyFile() {
  static const std::string path = [] {
    std::string file = Files().File("sky.png");
    std::string error;
    if (!host::WriteImage(file, FrameRows(), error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    return file;
  }();
  return path;
}

const host::Image& ByteSky() {
  static const host::Image sky = [] {
    host::Image image;
    std::string error;
    if (!host::ReadImage(SkyFile(), image, error) || !image.IsBytes()) std::abort();
    return image;
  }();
  return sky;
}

const host::Image& FloatSky() {
  static const host::Image sky = [] {
    const host::Image& bytes = ByteSky();
    host::Image image;
    image.width = bytes.width;
    image.height = bytes.height;
    image.rgbaF.resize(bytes.rgba8.size());
    for (std::size_t i = 0; i < bytes.rgba8.size(); ++i) image.rgbaF[i] = host::kByteToFloat[bytes.rgba8[i]];
    return image;
  }();
  return sky;
}

struct Direction {
  double x, y, z;
};

// The directions of a 1024 x 1024 180-degree fisheye looking ahead, row by row, inside its disc.
const std::vector<Direction>& FisheyeDirections() {
  static const std::vector<Direction> directions = [] {
    std::vector<Direction> out;
    constexpr int kSide = 1024;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const double nx = (x + 0.5) / (kSide / 2.0) - 1.0;
        const double ny = 1.0 - (y + 0.5) / (kSide / 2.0);
        const double r = std::hypot(nx, ny);
        if (r > 1.0) continue;
        const double theta = r * std::numbers::pi / 2.0;
        const double phi = std::atan2(ny, nx);
        out.push_back({std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)});
      }
    }
    return out;
  }();
  return directions;
}

// As many directions spread uniformly over the sphere, in random order.
const std::vector<Direction>& RandomDirections() {
  static const std::vector<Direction> directions = [] {
    std::mt19937_64 random(20240607);
    std::normal_distribution<double> normal;
    std::vector<Direction> out(FisheyeDirections().size());
    for (Direction& d : out) d = {normal(random), normal(random), normal(random)};
    return out;
  }();
  return directions;
}

void BM_ReadPngSky(benchmark::State& state) {
  const std::string& path = SkyFile();
  for (auto _ : state) {
    host::Image image;
    std::string error;
    if (!host::ReadImage(path, image, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.rgba8.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ReadPngSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// The overload kept for callers that want floats: the same decode, then converted.
void BM_ReadPngSkyAsFloats(benchmark::State& state) {
  const std::string& path = SkyFile();
  for (auto _ : state) {
    host::FloatImage image;
    std::string error;
    if (!host::ReadImage(path, image, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ReadPngSkyAsFloats)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration is one sample, so the time shown is the time per sample.
void SampleSky(benchmark::State& state, const host::Image& sky, const std::vector<Direction>& directions) {
  std::size_t i = 0;
  for (auto _ : state) {
    const Direction& d = directions[i];
    benchmark::DoNotOptimize(host::SampleEquirect(sky, d.x, d.y, d.z));
    if (++i == directions.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SampleSkyBytes_Fisheye(benchmark::State& state) { SampleSky(state, ByteSky(), FisheyeDirections()); }
void BM_SampleSkyFloats_Fisheye(benchmark::State& state) { SampleSky(state, FloatSky(), FisheyeDirections()); }
void BM_SampleSkyBytes_Random(benchmark::State& state) { SampleSky(state, ByteSky(), RandomDirections()); }
void BM_SampleSkyFloats_Random(benchmark::State& state) { SampleSky(state, FloatSky(), RandomDirections()); }
BENCHMARK(BM_SampleSkyBytes_Fisheye);
BENCHMARK(BM_SampleSkyFloats_Fisheye);
BENCHMARK(BM_SampleSkyBytes_Random);
BENCHMARK(BM_SampleSkyFloats_Random);

// The whole write as a render does it, including the flush to disk before the rename.
void WriteFrame(benchmark::State& state, const char* name) {
  const std::string path = Files().File(name);
  const host::ImageRows rows = FrameRows();
  for (auto _ : state) {
    std::string error;
    if (!host::WriteImage(path, rows, error)) state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  std::error_code ec;
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(path, ec));
}

void BM_WritePng(benchmark::State& state) { WriteFrame(state, "frame.png"); }
void BM_WriteFloatTiff(benchmark::State& state) { WriteFrame(state, "frame.tif"); }
BENCHMARK(BM_WritePng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteFloatTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
