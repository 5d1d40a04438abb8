// Image files and skies at the size of a panorama sky, 4096 x 2048:
// - reading an 8-bit PNG sky, kept as bytes, and the same file read as floats;
// - the same sky in RGB and in RGBA, read by ReadImage against the host's libpng reading alone;
// - a 2048 x 2048 PNG followed by about 1 GiB of compressed zeros against the plain image;
// - sampling the sky per direction, from byte and from float storage, in the order a fisheye
//   render asks (neighbouring directions) and in random order (a cache miss per sample);
// - writing a rendered frame as PNG and as float TIFF straight from its rows.
// The sky is the direction-coded one, written in the set-up by the writer measured here.
// Run: build/bench/bench_images (a Release build gives the figures that matter).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "crafted_png.h"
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

// The frame's rows; opaque ones make the PNG writer leave out the alpha channel.
host::ImageRows FrameRows(bool opaque = false) {
  return {kWidth, kHeight,
          [](int y, std::vector<float>&) { return Frame().data() + kPerRow * static_cast<std::size_t>(y); }, false,
          opaque};
}

std::string WrittenSky(const char* name, bool opaque) {
  std::string file = Files().File(name);
  std::string error;
  if (!host::WriteImage(file, FrameRows(opaque), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::abort();
  }
  return file;
}

const std::string& SkyFile() {
  static const std::string path = WrittenSky("sky.png", false);
  return path;
}

const std::string& RgbSkyFile() {
  static const std::string path = WrittenSky("sky_rgb.png", true);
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

// The calling thread's CPU time for the work: the decodes are single-threaded, and a loaded
// machine's waits stay out of the comparison.
double Seconds(const std::function<void()>& work) {
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  const double start = now();
  work();
  return now() - start;
}

void Read(benchmark::State& state, const std::string& path, bool libpngAlone) {
  host::Image image;
  std::string error;
  const bool read = libpngAlone ? host::ReadPngWithLibpng(path, image, error) : host::ReadImage(path, image, error);
  if (!read) state.SkipWithError(error.c_str());
  benchmark::DoNotOptimize(image.rgba8.data());
}

// ReadImage against the host's libpng reading of the same sky, in turns: ratio is ReadImage's
// share of libpng's time.
void BM_ReadPngSkyAgainstLibpng(benchmark::State& state, const std::string& (*file)()) {
  const std::string& path = file();
  double ours = 0.0, libpng = 0.0;
  for (auto _ : state) {
    ours += Seconds([&] { Read(state, path, false); });
    libpng += Seconds([&] { Read(state, path, true); });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ms"] = 1e3 * ours / n;
  state.counters["libpng_ms"] = 1e3 * libpng / n;
  state.counters["ratio"] = ours / libpng;
}
BENCHMARK_CAPTURE(BM_ReadPngSkyAgainstLibpng, rgb, RgbSkyFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPngSkyAgainstLibpng, rgba, SkyFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 2048 x 2048 PNG of the given colour type (RGB, which the quick decoder reads, or gray, which
// libpng reads), its rows followed in the same stream by surplus bytes of zeros.
std::string SurplusFile(const char* name, unsigned char colourType, std::uint64_t surplus) {
  constexpr std::uint32_t kSide = 2048;
  const std::size_t channels = colourType == 2 ? 3 : 1;
  std::vector<unsigned char> row(1 + kSide * channels);
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::vector<unsigned char> stream;
  std::vector<unsigned char> out(std::size_t{1} << 20);
  auto put = [&](const unsigned char* data, std::size_t n, int flush) {
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      stream.insert(stream.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  std::uint32_t noise = 7;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::size_t i = 1; i < row.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      row[i] = static_cast<unsigned char>((i / channels + y) / 16 + (noise >> 29));
    }
    put(row.data(), row.size(), Z_NO_FLUSH);
  }
  const std::vector<unsigned char> zeros(std::size_t{1} << 20, 0);
  for (std::uint64_t left = surplus; left > 0; left -= std::min<std::uint64_t>(left, zeros.size()))
    put(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size())), Z_NO_FLUSH);
  put(nullptr, 0, Z_FINISH);
  deflateEnd(&z);

  const std::vector<unsigned char> file = deflate_test::PngFile(kSide, kSide, colourType, stream);
  const std::string path = Files().File(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  return path;
}

// The image with about 1 GiB of compressed zeros after it against the plain image, in turns:
// ratio is the surplus file's time over the plain one's (the surplus is not inflated).
void BM_ReadPngSurplus(benchmark::State& state, unsigned char colourType) {
  const std::string plain = SurplusFile("plain.png", colourType, 0);
  const std::string surplus = SurplusFile("surplus.png", colourType, std::uint64_t{1} << 30);
  double plainTime = 0.0, surplusTime = 0.0;
  for (auto _ : state) {
    plainTime += Seconds([&] { Read(state, plain, false); });
    surplusTime += Seconds([&] { Read(state, surplus, false); });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = 1e3 * plainTime / n;
  state.counters["surplus_ms"] = 1e3 * surplusTime / n;
  state.counters["ratio"] = surplusTime / plainTime;
  std::error_code ec;
  state.counters["surplus_file_bytes"] = static_cast<double>(fs::file_size(surplus, ec));
}
BENCHMARK_CAPTURE(BM_ReadPngSurplus, rgb, static_cast<unsigned char>(2))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPngSurplus, gray, static_cast<unsigned char>(0))->Unit(benchmark::kMillisecond)->UseRealTime();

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
