// The XY pad as a user drives it: `orbelo-host pad` end to end on the two example maps, with
// stereo on so the pad takes input, fed either 10,000 presses or one drag of 10,000 steps.
// Every step sets the tag's parameter through the parameter path, asks the pad to redraw and
// prints an action line; the picture is drawn and written at the end.
// - `pad/<scene>/presses` and `pad/<scene>/drag`: the CPU time (user and system) of the whole
//   program, the benchmark's time, with `cpu_s` the same figure as a counter;
// - `start_cpu_s`: the same program fed one press, so `per_step_us` is what each of the 10,000
//   steps adds.
// CPU time, not wall time: it hardly moves when other work shares the machine.
// Run: build/bench/bench_gui (a Release build gives the figures that matter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kSteps = 10000;
constexpr double kPi = 3.14159265358979323846;

struct Map {
  const char* scene;
  int width;  // the pad's size in pixels: 100 x 100 for the dome, 200 x 100 for the panorama
  bool dome;
};
const Map kDome{"Fulldome.json", 100, true};
const Map kPanorama{"Panorama360.json", 200, false};

std::string Point(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// Step i of a walk over the map: inside the dome's disc, across the whole panorama.
std::string StepPoint(const Map& map, int i) {
  const double t = 2.0 * kPi * i / 977.0;
  if (map.dome) return Point(50 + int(std::lround(35 * std::cos(t))), 50 + int(std::lround(35 * std::sin(3 * t))));
  return Point(i % map.width, 50 + int(std::lround(45 * std::sin(t))));
}

// Each press lets the one before go, so no "up" is needed; the script stays within the length
// the system allows one argument.
std::string Presses(const Map& map, int count) {
  std::string script;
  for (int i = 0; i < count; ++i) script += "down " + StepPoint(map, i) + ";";
  return script;
}

std::string Drag(const Map& map) {
  std::string script = "down " + StepPoint(map, 0) + ";";
  for (int i = 1; i <= kSteps; ++i) script += "move " + StepPoint(map, i) + ";";
  return script + "up";
}

// CPU seconds of one run of the pad verb with that script; negative when it failed.
double PadCpuSeconds(const Map& map, const std::string& script) {
  const std::filesystem::path picture =
      std::filesystem::temp_directory_path() / ("bench_gui_" + std::to_string(getpid()) + ".png");
  std::vector<std::string> args{ORBELO_HOST_PROGRAM,
                                "--plugins",
                                PLUGIN_FOLDER,
                                "pad",
                                std::string(EXAMPLES_DIR) + "/" + map.scene,
                                "--set",
                                "render.HOST_RENDER_STEREO=true",
                                "--events",
                                script,
                                "-o",
                                picture.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1.0;
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) return -1.0;
  std::filesystem::remove(picture);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Pad(benchmark::State& state, const Map& map, bool drag) {
  const std::string script = drag ? Drag(map) : Presses(map, kSteps);
  const std::string start = Presses(map, 1);
  double total = 0.0;
  double startTotal = 0.0;
  for (auto _ : state) {
    const double cpu = PadCpuSeconds(map, script);
    const double startCpu = PadCpuSeconds(map, start);
    if (cpu < 0.0 || startCpu < 0.0) {
      state.SkipWithError("orbelo-host pad failed");
      return;
    }
    state.SetIterationTime(cpu);
    total += cpu;
    startTotal += startCpu;
  }
  const double runs = double(state.iterations());
  state.counters["cpu_s"] = total / runs;
  state.counters["start_cpu_s"] = startTotal / runs;
  state.counters["per_step_us"] = (total - startTotal) / runs / kSteps * 1e6;
}

void Register(const char* name, const Map& map, bool drag) {
  benchmark::RegisterBenchmark(name, Pad, map, drag)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

const bool kRegistered = [] {
  Register("pad/Fulldome/presses", kDome, false);
  Register("pad/Fulldome/drag", kDome, true);
  Register("pad/Panorama360/presses", kPanorama, false);
  Register("pad/Panorama360/drag", kPanorama, true);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
