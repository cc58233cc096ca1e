// Decoding a full-view coded cel against copying the same frame with memcpy.
//
// The picture is what a region backdrop looks like: a sky-to-ground gradient in horizontal bands,
// a dithered floor, a few solid shapes (a disc, walls with a window pattern) and sparse noise. It is
// coded once by the encoder, then drawn into a 512 x 288 view, plain, mirrored and clipped.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "gfx/cel_encoder.h"
#include "gfx/codec.h"

namespace {

constexpr int W = 512;
constexpr int H = 288;

struct Backdrop {
  std::vector<uint8_t> pixels;
  mw::CodecTable table;
  std::vector<uint8_t> data;

  Backdrop() : pixels(size_t(W) * H) {
    std::mt19937 rng(42);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int v = 16 + y * 48 / H;                          // gradient bands, top row first
        if (y > 200) v = 80 + ((x / 2 + y / 2) % 2) * 3;  // dithered floor
        if (x > 320 && x < 460 && y > 60 && y < 200)      // a wall with windows
          v = ((x / 12) % 3 == 0 && (y / 16) % 2 == 0) ? 140 : 130 + (y / 40);
        int dx = x - 160, dy = y - 110;
        if (dx * dx + dy * dy < 55 * 55) v = 100 + (dx * dx + dy * dy) / 600;  // shaded disc
        if (rng() % 150 == 0) v = 200 + int(rng() % 16);                        // noise
        pixels[size_t(y) * W + size_t(x)] = uint8_t(v);
      }
    mw::CelPicture pic{pixels.data(), W, H, W};
    mw::celBuildCodeTable({&pic, 1}, table);
    mw::celEncode(table, pic, data);
  }
};

const Backdrop& backdrop() {
  static const Backdrop b;
  return b;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> src(size_t(W) * H, 7), dst(size_t(W) * H);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
}
BENCHMARK(BM_Memcpy);

// Arguments: mirror, clipped (a 16-pixel margin cut on every side).
void BM_CodecDraw(benchmark::State& state) {
  const Backdrop& b = backdrop();
  bool mirror = state.range(0) != 0;
  int margin = state.range(1) ? 16 : 0;
  mw::CodecScratch scratch;
  std::vector<uint8_t> dst(size_t(W) * H);
  for (auto _ : state) {
    mw::codecDraw(scratch, b.table, b.data.data(), b.data.size(), W, H, mirror, false, dst.data(), false, W, 0, H, 0,
                  0, margin, margin, W - 2 * margin, H - 2 * margin, nullptr);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * W * H);
  state.counters["coded_bytes"] = double(b.data.size());
}
BENCHMARK(BM_CodecDraw)->Args({0, 0})->Args({1, 0})->Args({0, 1});

}  // namespace
