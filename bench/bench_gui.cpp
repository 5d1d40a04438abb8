// A user area redrawn the way the XY pad is during a drag: a 512 x 256 map scaled into a
// 200 x 100 area, a background and a cross, once per drag step.
// - `redraw/same_map`: the map unchanged since the last redraw (every step of a drag);
// - `redraw/changed_map`: the map's pixels changed before each redraw, so it is scaled afresh
//   (what every step cost before the area kept its scaled images).
// Each reports `ratio`, its time per redraw over that of same_map in the same run; a drag of
// 10,000 steps costs about 20,000 redraws.
// Run: build/bench/bench_gui (a Release build gives the figures that matter).
#include <benchmark/benchmark.h>

#include <chrono>

#include "gui_host.h"

namespace {

constexpr Int32 kMapWidth = 512;
constexpr Int32 kMapHeight = 256;

class PadLikeArea : public GeUserArea {
 public:
  PadLikeArea() {
    map_->Init(kMapWidth, kMapHeight);
    for (Int32 y = 0; y < kMapHeight; ++y)
      for (Int32 x = 0; x < kMapWidth; ++x) map_->SetPixel(x, y, x % 256, y, (x + y) % 256);
    host::PlaceUserArea(*this, 24, 160, 200, 100);
  }
  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer&) override {
    SetClippingRegion(x1, y1, x2, y2);
    DrawSetPen(COLOR_BG);
    DrawRectangle(x1, y1, x2, y2);
    DrawBitmap(map_, 0, 0, 200, 100, 0, 0, kMapWidth, kMapHeight, BMP_NORMALSCALED);
    DrawSetPen(COLOR_TEXTFOCUS);
    DrawLine(100, 46, 100, 54, 1.0, LINESTYLE::NORMAL);
    DrawLine(96, 50, 104, 50, 1.0, LINESTYLE::NORMAL);
  }
  void ChangeMap(Int32 step) { map_->SetPixel(step % kMapWidth, 0, step % 256, 0, 0); }

 private:
  AutoAlloc<BaseBitmap> map_;
};

double SecondsPerRedraw(bool changeMap, int redraws) {
  PadLikeArea area;
  area.Redraw();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < redraws; ++i) {
    if (changeMap) area.ChangeMap(i);
    area.Redraw();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / redraws;
}

void Redraw(benchmark::State& state, bool changeMap) {
  constexpr int kRedraws = 50;
  double same = 0.0;
  double measured = 0.0;
  for (auto _ : state) {
    same += SecondsPerRedraw(false, kRedraws);
    measured += SecondsPerRedraw(changeMap, kRedraws);
  }
  state.counters["ratio"] = measured / same;
  state.counters["us_per_redraw"] = measured / double(state.iterations()) * 1e6;
}

BENCHMARK_CAPTURE(Redraw, same_map, false)->Name("redraw/same_map")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Redraw, changed_map, true)->Name("redraw/changed_map")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
