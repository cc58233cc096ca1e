// What the balloon list costs per paint: laying out a full list of 250 balloons after the strip's
// width changed (the worst paint), a paint with nothing new to lay out (the usual one), and the
// pointer's address test.
#include <benchmark/benchmark.h>

#include <string>

#include "chat/balloons.h"

namespace mw {
namespace {

// A fixed-pitch stand-in for the font: 7 pixels a character, wider for the glyphs.
int textWidth(std::string_view s) {
  int w = 0;
  for (unsigned char c : s) w += c >= 176 && c <= 185 ? 12 : 7;
  return w;
}

BalloonList fullList() {
  BalloonList list;
  list.create();
  for (int i = 0; i < 250; ++i) {
    std::string text = "balloon " + std::to_string(i) + " says something longer than one line would hold, " +
                       "with an address https://example.org/page/" + std::to_string(i) + " and \xB3 a grin";
    list.afAddBalloon(uint16_t(100 + i % 7), "Speaker", text, 1, 2, int16_t(40 + i % 400), 0, uint16_t(i % 5));
  }
  return list;
}

void BM_BalloonRelayoutAll(benchmark::State& state) {
  BalloonList list = fullList();
  int width = 600;
  for (auto _ : state) {
    width = width == 600 ? 601 : 600;  // a new width lays every entry out again
    list.layout(width, textWidth);
    benchmark::DoNotOptimize(list.laidOutWidth());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 250);
}
BENCHMARK(BM_BalloonRelayoutAll);

void BM_BalloonPaintNoChange(benchmark::State& state) {
  BalloonList list = fullList();
  const BalloonView view{600, 220, 14, 44, 1};
  list.paint(view, textWidth);
  for (auto _ : state) {
    BalloonPaint p = list.paint(view, textWidth);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_BalloonPaintNoChange);

void BM_BalloonAddressUnderPointer(benchmark::State& state) {
  BalloonList list = fullList();
  const BalloonView view{600, 220, 14, 44, 1};
  list.paint(view, textWidth);
  for (auto _ : state) benchmark::DoNotOptimize(list.addressAt(view, textWidth, 300, 200));
}
BENCHMARK(BM_BalloonAddressUnderPointer);

}  // namespace
}  // namespace mw

BENCHMARK_MAIN();
