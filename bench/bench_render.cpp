// Render throughput: the plug-in's lenses against a pinhole render of the same pixel count,
// and the speed-up from one thread to all cores. Run: build/bench/bench_render
#include <benchmark/benchmark.h>

#include <string>

#include "host.h"

namespace {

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

void RenderScene(benchmark::State& state, const char* scene, bool lens) {
  Module();
  std::string error;
  host::DocumentPtr doc = host::LoadScene(std::string(EXAMPLES_DIR) + "/" + scene, error);
  if (!doc) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (!lens) {
    // Switching the tag off leaves the host's own pinhole camera.
    for (BaseObject* op = doc->GetFirstObject(); op; op = op->GetNext())
      if (BaseTag* tag = op->GetTag(kTagId)) tag->GetDataInstance()->SetBool(1000, false);
  }
  host::RenderOptions options;
  options.width = static_cast<Int32>(state.range(0));
  options.height = static_cast<Int32>(state.range(0) / 2);
  options.threads = static_cast<Int32>(state.range(1));
  for (auto _ : state) {
    host::RenderResult result;
    if (!host::RenderDocument(doc.get(), options, result, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(result.frames.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0) / 2);
}

void Panorama(benchmark::State& state) { RenderScene(state, "Panorama360.json", true); }
void Fisheye(benchmark::State& state) { RenderScene(state, "Fisheye.json", true); }
void Cubemap(benchmark::State& state) { RenderScene(state, "Cubemap.json", true); }
void Pinhole(benchmark::State& state) { RenderScene(state, "Panorama360.json", false); }

// Arguments: width (height is half of it), threads (0: all cores).
BENCHMARK(Panorama)->Args({2048, 1})->Args({2048, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Fisheye)->Args({1024, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Cubemap)->Args({1024, 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Pinhole)->Args({2048, 1})->Args({2048, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
