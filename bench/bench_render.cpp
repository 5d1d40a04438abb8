// Whole renders, each figure a ratio measured within one run:
// - every lens against a pinhole render of the same pixel count, on one thread and on all cores;
// - the speed-up from one thread to all cores, of a single-pass render and of a cube map;
// - orbelo-host end to end against ffmpeg's v360 filter doing the same remap from the same
//   4096 x 2048 sky (skipped with a line when ffmpeg is not installed);
// - peak memory per output pixel of a 4096 x 2048 stereo cube map side by side;
// - `draw` of 1,000 tagged cameras: memory and time per tag;
// - a render right after a PNG decode and encode on its thread against one without.
// Run: build/bench/bench_render (a Release build gives the figures that matter).
#include <benchmark/benchmark.h>
#include <cpuid.h>
#include <png.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <string>
#include <vector>

#include "host.h"
#include "image_io.h"
#include "vector_state.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr Int32 kTagId = 1035138;

std::unique_ptr<host::PluginModule>& Module() {
  static std::unique_ptr<host::PluginModule> module = [] {
    host::SetConsoleEcho(false);
    std::string error;
    auto m = host::PluginModule::Load(PLUGIN_FOLDER, 2023200, error);
    if (!m || !m->Start()) std::abort();
    host::LoadDescriptionSymbols(PLUGIN_FOLDER);
    return m;
  }();
  return module;
}

host::DocumentPtr LoadExample(const char* scene, bool lens, std::string& error) {
  Module();
  host::DocumentPtr doc = host::LoadScene(std::string(EXAMPLES_DIR) + "/" + scene, error);
  if (doc && !lens) {
    // Switching the tag off leaves the host's own pinhole camera.
    for (BaseObject* op = doc->GetFirstObject(); op; op = op->GetNext())
      if (BaseTag* tag = op->GetTag(kTagId)) tag->GetDataInstance()->SetBool(1000, false);
  }
  return doc;
}

// Seconds of one render of the document at that size and thread count.
double RenderSeconds(BaseDocument* doc, Int32 width, Int32 height, Int32 threads, std::string& error) {
  host::RenderOptions options;
  options.width = width;
  options.height = height;
  options.threads = threads;
  host::RenderResult result;
  const auto start = Clock::now();
  if (!host::RenderDocument(doc, options, result, error)) return -1.0;
  benchmark::DoNotOptimize(result.frames.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Arguments: width (height is half of it), threads (0: all cores).
void LensAgainstPinhole(benchmark::State& state, const char* scene) {
  std::string error;
  host::DocumentPtr lens = LoadExample(scene, true, error);
  host::DocumentPtr pinhole = LoadExample(scene, false, error);
  if (!lens || !pinhole) return state.SkipWithError(error.c_str());
  const auto width = static_cast<Int32>(state.range(0));
  const auto threads = static_cast<Int32>(state.range(1));
  double lensTime = 0.0, pinholeTime = 0.0;
  for (auto _ : state) {
    const double a = RenderSeconds(lens.get(), width, width / 2, threads, error);
    const double b = RenderSeconds(pinhole.get(), width, width / 2, threads, error);
    if (a < 0.0 || b < 0.0) return state.SkipWithError(error.c_str());
    lensTime += a;
    pinholeTime += b;
    state.SetIterationTime(a);
  }
  state.counters["lens_ms"] = lensTime * 1e3 / double(state.iterations());
  state.counters["pinhole_ms"] = pinholeTime * 1e3 / double(state.iterations());
  state.counters["lens/pinhole"] = lensTime / pinholeTime;
}

// One thread against all cores, for the scene and for the single-pass panorama in the same run.
void Speedup(benchmark::State& state, const char* scene) {
  std::string error;
  host::DocumentPtr doc = LoadExample(scene, true, error);
  host::DocumentPtr single = LoadExample("Panorama360.json", true, error);
  if (!doc || !single) return state.SkipWithError(error.c_str());
  const auto width = static_cast<Int32>(state.range(0));
  double one = 0.0, all = 0.0, singleOne = 0.0, singleAll = 0.0;
  for (auto _ : state) {
    const double times[] = {RenderSeconds(doc.get(), width, width / 2, 1, error),
                            RenderSeconds(doc.get(), width, width / 2, 0, error),
                            RenderSeconds(single.get(), width, width / 2, 1, error),
                            RenderSeconds(single.get(), width, width / 2, 0, error)};
    for (const double t : times)
      if (t < 0.0) return state.SkipWithError(error.c_str());
    one += times[0];
    all += times[1];
    singleOne += times[2];
    singleAll += times[3];
    state.SetIterationTime(times[1]);
  }
  state.counters["speedup"] = one / all;
  state.counters["single_pass_speedup"] = singleOne / singleAll;
  state.counters["speedup/single_pass"] = (one / all) / (singleOne / singleAll);
}

// ---- Whole program runs ---------------------------------------------------------------

struct ChildRun {
  double seconds = -1.0;
  long maxRssKiB = 0;
  int status = -1;
};

// Runs a program with its arguments, no shell, output to /dev/null.
ChildRun Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.maxRssKiB = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool HaveFfmpeg() { return Spawn({"ffmpeg", "-version"}).status == 0; }

// A scratch folder for the runs' files, removed when the benchmark ends.
class ScratchDir {
 public:
  ScratchDir() : path_(fs::temp_directory_path() / ("orbelo-bench-" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& WorkDir() {
  static const ScratchDir dir;
  return dir.Path();
}

// A 4096 x 2048 RGB sky with detail from the whole sky down to about 20 pixels, so neither
// tool can skip work, changing by at most a few levels per pixel so that two bilinear samplers
// whose pixel centres differ by a fraction of a pixel still agree within 3 levels. No pixel is
// black. Only the file stays; its pixels are freed at once.
const fs::path& SkyImage() {
  static const fs::path path = [] {
    const fs::path p = WorkDir() / "sky.png";
    constexpr int kW = 4096, kH = 2048;
    host::FloatImage image{kW, kH, std::vector<float>(size_t(kW) * kH * 4)};
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        float* px = &image.rgba[(size_t(y) * kW + x) * 4];
        px[0] = 0.5f + 0.4f * std::sin(x * 0.013f) * std::cos(y * 0.021f) + 0.02f * std::sin(x * 0.25f + y * 0.15f);
        px[1] = 0.1f + 0.7f * float(y) / kH + 0.1f * (0.5f + 0.5f * std::sin((x + y) * 0.11f));
        px[2] = 0.5f + 0.25f * std::sin(x * 0.02f - y * 0.03f) + 0.05f * std::cos(x * 0.004f + y * 0.08f);
        px[3] = 1.0f;
      }
    }
    std::string error;
    if (!host::WriteImage(p.string(), image, error)) std::abort();
    return p;
  }();
  return path;
}

// A scene of the sky image and the tagged camera only, as the remap needs.
fs::path RemapScene(const char* name, const nlohmann::json& tag, const nlohmann::json& videoPost,
                    const nlohmann::json& settings, double heading) {
  nlohmann::json container = {{"HOST_RENDER_ALPHA", {{"bool", false}}}};
  container.update(settings);
  const nlohmann::json scene = {
      {"orbelo_scene", 1},
      {"renderData",
       {{{"active", true}, {"container", container}, {"videoPosts", {{{"type", "ID_ORBELOVP"}, {"container", videoPost}}}}}}},
      {"objects",
       {{{"type", "Osky"}, {"container", {{"SKY_IMAGE", {{"filename", SkyImage().string()}}}}}},
        {{"key", "cam"},
         {"type", "Ocamera"},
         {"rot", {heading, 0.0, 0.0}},
         {"tags", {{{"type", "ID_ORBELOTAG"}, {"container", tag}}}}}}},
      {"view", {{"camera", "cam"}}}};
  const fs::path path = WorkDir() / (std::string(name) + ".json");
  std::ofstream(path) << scene.dump();
  return path;
}

struct Remap {
  const char* name;
  nlohmann::json tag;
  nlohmann::json videoPost;
  nlohmann::json settings;
  double heading;
  int width;
  int height;
  const char* v360;  // the filter and its options
};

const Remap kRemaps[] = {
    {"panorama_heading90", {{"ORBELOTAG_PROJECTION", {{"int", 0}}}}, nlohmann::json::object(),
     nlohmann::json::object(), 1.5707963267948966, 4096, 2048, "v360=input=e:output=e:yaw=90:interp=line:w=4096:h=2048"},
    {"fisheye_dome",
     {{"ORBELOTAG_PROJECTION", {{"int", 1}}}, {"ORBELOTAG_FISH_FOV", {{"float", 3.141592653589793}}}},
     nlohmann::json::object(), nlohmann::json::object(), 0.0, 2048, 2048,
     "v360=input=e:output=fisheye:h_fov=180:v_fov=180:interp=line:w=2048:h=2048"},
    {"cube3x2", {{"ORBELOTAG_PROJECTION", {{"int", 3}}}}, {{"ORBELOVP_CUBE_LAYOUT", {{"int", 3}}}},
     nlohmann::json::object(), 0.0, 1536, 1024, "v360=input=e:output=c3x2:interp=line:w=1536:h=1024"},
    // Parallel eyes, so that both see the sky v360 shows in each half.
    {"side_by_side", {{"ORBELOTAG_PROJECTION", {{"int", 0}}}, {"ORBELOTAG_CONVERGENCE", {{"int", 0}}}},
     {{"ORBELOVP_STEREO_OUTPUT", {{"int", 1}}}},
     {{"HOST_RENDER_STEREO", {{"bool", true}}}}, 0.0, 4096, 2048,
     // The filter's size is one eye's.
     "v360=input=e:output=e:out_stereo=sbs:interp=line:w=2048:h=2048"},
};

// The share of colour samples of two 8-bit pictures of the same size within three levels of
// each other, or -1 when either cannot be read or the sizes differ. At least 98 % must agree:
// a side-by-side eye squeezes the sky's width into half a frame, which doubles its steps. Pixels black in ours are
// left out: outside the dome's disc ours is black where v360 goes on past 180 degrees.
double AgreeingShare(const std::string& a, const std::string& b) {
  host::Image x, y;
  std::string error;
  if (!host::ReadImage(a, x, error) || !host::ReadImage(b, y, error) || !x.IsBytes() || !y.IsBytes() ||
      x.width != y.width || x.height != y.height) {
    return -1.0;
  }
  size_t close = 0, all = 0;
  for (size_t p = 0; p < x.rgba8.size(); p += 4) {
    if (x.rgba8[p] == 0 && x.rgba8[p + 1] == 0 && x.rgba8[p + 2] == 0) continue;
    for (size_t i = p; i < p + 3; ++i) {
      ++all;
      close += std::abs(int(x.rgba8[i]) - int(y.rgba8[i])) <= 3;
    }
  }
  return all == 0 ? -1.0 : double(close) / double(all);
}

// Plain libpng file I/O with the host's filter (Up) and zlib at level 3, on one thread: what
// decoding the sky and encoding the frame cost with the usual library and no parallel work.
// The files are the benchmark's own, so libpng's default handler (abort) stands for errors.
struct PngFile {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
};

double DecodeSeconds(const std::string& path) {
  const auto start = Clock::now();
  PngFile f;
  f.file = std::fopen(path.c_str(), "rb");
  if (!f.file) return -1.0;
  f.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  f.info = png_create_info_struct(f.png);
  png_init_io(f.png, f.file);
  png_read_info(f.png, f.info);
  std::vector<unsigned char> pixels(png_get_rowbytes(f.png, f.info) * png_get_image_height(f.png, f.info));
  for (png_uint_32 y = 0; y < png_get_image_height(f.png, f.info); ++y)
    png_read_row(f.png, pixels.data() + y * png_get_rowbytes(f.png, f.info), nullptr);
  png_destroy_read_struct(&f.png, &f.info, nullptr);
  std::fclose(f.file);
  benchmark::DoNotOptimize(pixels.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Encodes an image of the frame's bytes (RGB, as ours writes an opaque frame).
double EncodeSeconds(const host::Image& frame, const std::string& path) {
  std::vector<unsigned char> rgb(size_t(frame.width) * frame.height * 3);
  for (size_t i = 0, j = 0; i < frame.rgba8.size(); i += 4, j += 3) std::copy_n(&frame.rgba8[i], 3, &rgb[j]);
  const auto start = Clock::now();
  PngFile f;
  f.file = std::fopen(path.c_str(), "wb");
  if (!f.file) return -1.0;
  f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  f.info = png_create_info_struct(f.png);
  png_init_io(f.png, f.file);
  png_set_IHDR(f.png, f.info, png_uint_32(frame.width), png_uint_32(frame.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(f.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_compression_level(f.png, 3);
  png_write_info(f.png, f.info);
  for (int y = 0; y < frame.height; ++y) png_write_row(f.png, rgb.data() + size_t(y) * frame.width * 3);
  png_write_end(f.png, nullptr);
  png_destroy_write_struct(&f.png, &f.info);
  std::fclose(f.file);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Arguments: the remap's index, threads of both tools (0: all cores).
void AgainstV360(benchmark::State& state) {
  if (!HaveFfmpeg()) return state.SkipWithError("ffmpeg is not installed: no comparison with v360");
  const Remap& remap = kRemaps[state.range(0)];
  const auto threads = static_cast<int>(state.range(1));
  const std::string ffmpegThreads = std::to_string(threads > 0 ? threads : int(std::thread::hardware_concurrency()));
  state.SetLabel(remap.name);
  const std::string scene = RemapScene(remap.name, remap.tag, remap.videoPost, remap.settings, remap.heading).string();
  const std::string ours = (WorkDir() / (std::string(remap.name) + "_orbelo.png")).string();
  const std::string theirs = (WorkDir() / (std::string(remap.name) + "_v360.png")).string();
  double oursTime = 0.0, theirTime = 0.0;
  for (auto _ : state) {
    const ChildRun a = Spawn({ORBELO_HOST_PROGRAM, "--plugins", PLUGIN_FOLDER, "render", scene, "-o", ours,
                              "--width", std::to_string(remap.width), "--height", std::to_string(remap.height),
                              "--threads", std::to_string(threads)});
    const ChildRun b = Spawn({"ffmpeg", "-y", "-loglevel", "error", "-threads", ffmpegThreads, "-filter_threads",
                              ffmpegThreads, "-i", SkyImage().string(), "-vf", remap.v360, "-frames:v", "1",
                              "-pix_fmt", "rgb24", theirs});
    if (a.status != 0 || b.status != 0) return state.SkipWithError("a render failed");
    oursTime += a.seconds;
    theirTime += b.seconds;
    state.SetIterationTime(a.seconds);
  }
  const double agree = AgreeingShare(ours, theirs);
  state.counters["agree"] = agree;
  if (agree < 0.98) {
    const std::string why = "the two pictures agree within 3 levels in only " + std::to_string(agree * 100.0) +
                            " % of samples (" + ours + ", " + theirs + ")";
    return state.SkipWithError(why.c_str());
  }
  host::Image frame;
  std::string error;
  if (!host::ReadImage(ours, frame, error)) return state.SkipWithError(error.c_str());
  const double floor = DecodeSeconds(SkyImage().string()) + EncodeSeconds(frame, (WorkDir() / "floor.png").string());
  const double n = double(state.iterations());
  state.counters["orbelo_ms"] = oursTime * 1e3 / n;
  state.counters["v360_ms"] = theirTime * 1e3 / n;
  state.counters["orbelo/v360"] = oursTime / theirTime;
  state.counters["floor_ms"] = floor * 1e3;
  state.counters["orbelo/floor"] = oursTime / n / floor;
}

// Peak resident memory of the whole program per pixel of the written frame. A spawned child's
// peak starts from this process's size at the spawn, which stays far below the render's.
void PeakMemoryPerPixel(benchmark::State& state) {
  constexpr int kW = 4096, kH = 2048;
  const std::string out = (WorkDir() / "stereo_cube.png").string();
  ChildRun run;
  for (auto _ : state) {
    run = Spawn({ORBELO_HOST_PROGRAM, "--plugins", PLUGIN_FOLDER, "render", std::string(EXAMPLES_DIR) + "/Cubemap.json",
                 "-o", out, "--width", std::to_string(kW), "--height", std::to_string(kH), "--set",
                 "render.HOST_RENDER_STEREO=true", "--set", "vp.ORBELOVP_STEREO_OUTPUT=1", "--set",
                 "vp.ORBELOVP_CUBE_LAYOUT=3"});
    if (run.status != 0) return state.SkipWithError("the render failed");
    state.SetIterationTime(run.seconds);
  }
  state.counters["bytes_per_pixel"] = double(run.maxRssKiB) * 1024.0 / (double(kW) * kH);
}

// A scene of count cameras, each with a camera tag of the default settings (a fisheye dome),
// 300 units apart on a 10 x 10 x 10 grid over a ground plane; the view is linked to the first.
fs::path TaggedCamerasScene(int count) {
  nlohmann::json objects = {{{"type", "Osky"}},
                            {{"type", "Oplane"},
                             {"pos", {0.0, -1500.0, 0.0}},
                             {"container", {{"OBJ_CHECKER", {{"bool", true}}}, {"OBJ_CHECKER_SIZE", {{"float", 300.0}}}}}}};
  for (int i = 0; i < count; ++i) {
    const double x = (i % 10) * 300.0 - 1350.0, y = (i / 10 % 10) * 300.0 - 1350.0, z = (i / 100) * 300.0 - 1350.0;
    objects.push_back({{"key", "cam" + std::to_string(i)},
                       {"type", "Ocamera"},
                       {"name", "Camera " + std::to_string(i)},
                       {"pos", {x, y, z}},
                       {"tags", {{{"type", "ID_ORBELOTAG"}, {"container", nlohmann::json::object()}}}}});
  }
  const nlohmann::json scene = {{"orbelo_scene", 1},
                                {"renderData", {{{"active", true}, {"videoPosts", {{{"type", "ID_ORBELOVP"}}}}}}},
                                {"objects", objects},
                                {"view", {{"camera", "cam0"}}}};
  const fs::path path = WorkDir() / ("tagged_cameras_" + std::to_string(count) + ".json");
  std::ofstream(path) << scene.dump();
  return path;
}

// `orbelo-host draw` of 1,000 tagged cameras against one, both in each iteration: what each
// further tag adds to the peak resident memory (per_tag_KiB) and to the time (per_tag_ms),
// and the whole run's figures (peak_MiB, draw_ms).
void DrawTaggedCameras(benchmark::State& state) {
  constexpr int kTags = 1000;
  const std::string one = TaggedCamerasScene(1).string();
  const std::string many = TaggedCamerasScene(kTags).string();
  const std::string out = (WorkDir() / "tagged_cameras.png").string();
  double oneTime = 0.0, manyTime = 0.0;
  long oneKiB = 0, manyKiB = 0;
  for (auto _ : state) {
    const ChildRun a = Spawn({ORBELO_HOST_PROGRAM, "--plugins", PLUGIN_FOLDER, "draw", one, "-o", out});
    const ChildRun b = Spawn({ORBELO_HOST_PROGRAM, "--plugins", PLUGIN_FOLDER, "draw", many, "-o", out});
    if (a.status != 0 || b.status != 0) return state.SkipWithError("a drawing failed");
    oneTime += a.seconds;
    manyTime += b.seconds;
    oneKiB = std::max(oneKiB, a.maxRssKiB);
    manyKiB = std::max(manyKiB, b.maxRssKiB);
    state.SetIterationTime(b.seconds);
  }
  const double n = double(state.iterations());
  state.counters["peak_MiB"] = double(manyKiB) / 1024.0;
  state.counters["draw_ms"] = manyTime * 1e3 / n;
  state.counters["per_tag_KiB"] = double(manyKiB - oneKiB) / (kTags - 1);
  state.counters["per_tag_ms"] = (manyTime - oneTime) * 1e3 / n / (kTags - 1);
}

// ---- Vector state after the image coders --------------------------------------------------

// Whether this thread's upper halves of the vector registers are in use (XINUSE bit 2), or -1
// where the processor cannot tell.
__attribute__((target("xsave"))) int UpperVectorStateInUse() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) || !(eax & (1u << 2))) return -1;
  return (_xgetbv(1) & 4) ? 1 : 0;
}

// A render on all cores right after a PNG decode and encode of a panorama on all cores, against
// the same after every thread has then cleared its vector state, both in each iteration. The
// coders' wide vector code must leave the state as it found it, or the SSE code of the renderer
// and of libm runs several times slower on each thread that coded: after/plain, the fastest of
// each (load on the machine only slows them), is about 1.0 when they do. upper_state_left is
// the share of codings that left the upper state in use on the calling thread, which codes a
// part itself: 0 when they do (left out where the processor cannot tell).
void AfterImageCoding(benchmark::State& state) {
  std::string error;
  host::DocumentPtr doc = LoadExample("Panorama360.json", true, error);
  if (!doc) return state.SkipWithError(error.c_str());
  const std::string file = (WorkDir() / "coded.png").string();
  host::Image sky;
  if (!host::ReadImage(SkyImage().string(), sky, error)) return state.SkipWithError(error.c_str());
  host::FloatImage image{sky.width, sky.height, std::vector<float>(sky.rgba8.size())};
  std::transform(sky.rgba8.begin(), sky.rgba8.end(), image.rgba.begin(), [](std::uint8_t v) { return v / 255.0f; });
  const auto width = static_cast<Int32>(state.range(0));
  int codings = 0, left = 0;
  bool known = true;
  const auto code = [&] {
    host::Image decoded;
    if (!host::ReadImage(SkyImage().string(), decoded, error) || !host::WriteImage(file, image, error)) return false;
    const int inUse = UpperVectorStateInUse();
    known = known && inUse >= 0;
    ++codings;
    left += inUse == 1;
    return true;
  };
  double plain = 1e30, after = 1e30;
  for (auto _ : state) {
    if (!code()) return state.SkipWithError(error.c_str());
    // Many more pieces than threads, each long enough that every thread takes some.
    ParallelFor(0, 1024, [](Int32) {
      const host::ClearsUpperVectorState cleared;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    const double a = RenderSeconds(doc.get(), width, width / 2, 0, error);
    if (!code()) return state.SkipWithError(error.c_str());
    const double b = RenderSeconds(doc.get(), width, width / 2, 0, error);
    if (a < 0.0 || b < 0.0) return state.SkipWithError(error.c_str());
    plain = std::min(plain, a);
    after = std::min(after, b);
    state.SetIterationTime(b);
  }
  state.counters["plain_ms"] = plain * 1e3;
  state.counters["after_ms"] = after * 1e3;
  state.counters["after/plain"] = after / plain;
  if (known) state.counters["upper_state_left"] = double(left) / double(codings);
}

void Panorama(benchmark::State& state) { LensAgainstPinhole(state, "Panorama360.json"); }
void Fisheye(benchmark::State& state) { LensAgainstPinhole(state, "Fisheye.json"); }
void Cylindrical(benchmark::State& state) { LensAgainstPinhole(state, "Cylindrical.json"); }
void Cubemap(benchmark::State& state) { LensAgainstPinhole(state, "Cubemap.json"); }
void CubemapSpeedup(benchmark::State& state) { Speedup(state, "Cubemap.json"); }

#define RATIO_BENCHMARK(fn) BENCHMARK(fn)->UseManualTime()->Unit(benchmark::kMillisecond)
RATIO_BENCHMARK(Panorama)->Args({2048, 1})->Args({2048, 0});
RATIO_BENCHMARK(Fisheye)->Args({2048, 1})->Args({2048, 0});
RATIO_BENCHMARK(Cylindrical)->Args({2048, 1})->Args({2048, 0});
RATIO_BENCHMARK(Cubemap)->Args({2048, 1})->Args({2048, 0});
RATIO_BENCHMARK(CubemapSpeedup)->Arg(2048);
RATIO_BENCHMARK(AgainstV360)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Iterations(3);
RATIO_BENCHMARK(PeakMemoryPerPixel)->Iterations(1);
RATIO_BENCHMARK(DrawTaggedCameras)->Iterations(3);
RATIO_BENCHMARK(AfterImageCoding)->Arg(1024)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
