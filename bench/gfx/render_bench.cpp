// One frame of the region view: 60 foreground objects that their chores move every frame, over a
// 512 × 288 backdrop, composed by the renderer and handed to a desktop that keeps nothing; beside
// it a plain copy of one frame's bytes, and a frame in which nothing changed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/gfx/image_fixture.h"
#include "core/log.h"
#include "gfx/display.h"
#include "gfx/image.h"
#include "gfx/render.h"
#include "platform/headless.h"

namespace {

using mw::test::Picture;

// A headless desktop that drops the frames it is handed, so that the run does not grow.
class DroppingDesktop : public mw::HeadlessDesktop {
 public:
  // Counts each handed-over frame and keeps only a touch of its pixel pointer, so no frame is
  // stored however many iterations run.
  void presentFrame(const mw::ViewFrame& frame) override {
    ++presented;
    benchmark::DoNotOptimize(frame.pixels);
  }
  // BM_RenderFrameIdle expects this to stay at 1: the frame that RenderBench's constructor
  // renders.
  uint64_t presented = 0;
};

// Fills the ellipse inscribed in w × h and leaves the corners 0. Colours run in three vertical
// bands, base to base + 2, with about one pixel in 29 raised by 1; for w = 30, column 15 gives 15
// * 3 / 30 = 1, so base + 1. With base at most 4, values stay within 0..7.
Picture blob(int w, int h, uint8_t base, std::mt19937& rng) {
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h, 0)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double dx = (c + 0.5 - w / 2.0) / (w / 2.0);
      const double dy = (r + 0.5 - h / 2.0) / (h / 2.0);
      if (dx * dx + dy * dy > 1.0) continue;
      p.px[size_t(r) * w + size_t(c)] = uint8_t(base + (c * 3 / w) + (rng() % 29 == 0 ? 1 : 0));
    }
  return p;
}

// Every pixel is 1..6 from the 24-row, 64-column tiling, or 7 with the noise, so the backdrop has
// no 0 pixels.
Picture landscape(std::mt19937& rng) {
  Picture p{mw::VIEW_WIDTH, mw::VIEW_HEIGHT, std::vector<uint8_t>(size_t(mw::VIEW_WIDTH) * mw::VIEW_HEIGHT)};
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c)
      p.px[size_t(r) * p.width + size_t(c)] = uint8_t(1 + (r / 24 + c / 64) % 6 + (rng() % 17 == 0 ? 1 : 0));
  return p;
}

// A coded image of one picture; `sway` gives it a default chore that moves the object 3 pixels
// to one side and back, frame after frame.
mw::ImageSetPtr imageOf(const Picture& p, bool sway) {
  mw::test::ImageSpec s;
  // Eight entries cover every pixel value that blob and landscape produce (0..7); entry 0 stays 0.
  s.colorMap.resize(8);
  for (int i = 1; i < 8; ++i) s.colorMap[size_t(i)] = uint8_t(20 + 17 * i);
  mw::CodecTable table;
  const mw::CelPicture pics[] = {mw::test::celPicture(p)};
  // The table is built from this one picture and then used to encode it; its packed form goes into
  // the image beside the coded cel.
  mw::celBuildCodeTable(pics, table);
  s.codeSection = mw::codecPackSection(table);
  std::vector<uint8_t> coded;
  mw::celEncode(table, mw::test::celPicture(p), coded);
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), mw::CELFLG_8BIT | mw::CELFLG_CODED, coded});
  s.poses.push_back({uint16_t(p.width), uint16_t(p.height), 0, 0, {{0, 0, 0, 0}}});
  s.views.push_back({0, 0, 0, 0});
  s.states.push_back({0});
  if (sway) {
    // uint16_t(-3) stores 65533, the bit pattern of -3, for the step back.
    s.chores.push_back({"sway",
                        "",
                        "",
                        0,
                        {{mw::CHORE_PLAY, 0, 3, 0, 0, 0},
                         {mw::CHORE_PLAY, 0, uint16_t(-3), 0, 0, 0},
                         {mw::CHORE_RESTART, 0, 3, 0, 0, 0}}});
    s.choreStates.push_back({"stand", 0, {{"", "sway", 0}}});
  }
  const auto stored = mw::test::buildStoredImage(s);
  mw::ImageSetPtr image;
  mw::imageCook(stored.data(), stored.size(), &image, nullptr);
  return image;
}

// Hands the renderer the same two lists on every call. Only the DisplayState objects change
// between frames.
struct Scene : mw::RenderScene {
  std::vector<mw::DisplayState*> fg, bg;
  void sceneObjects(uint16_t, mw::SceneLists& out) override {
    out.foreground = fg;
    out.background = bg;
  }
  void objectUpdated(mw::DisplayState&, bool) override {}
  bool regionMoves(uint16_t) override { return true; }
  uint16_t horizon() override { return mw::HORIZON_UNSCALED; }
};

struct RenderBench {
  // The members are built in declaration order. The display takes the desktop and the log, and the
  // renderer takes the display, so those four must stay declared first.
  explicit RenderBench(bool animated)
      : display(desktop, &log, mw::DisplayMode::Direct), renderer(display, &log) {
    // A fixed seed makes the backdrop and the blobs the same on every run.
    std::mt19937 rng(11);
    backdropImage = imageOf(landscape(rng), false);
    for (int i = 0; i < 4; ++i)
      images.push_back(imageOf(blob(30 + 4 * i, 44 - 3 * i, uint8_t(1 + i), rng), animated));
    renderer.setScene(&scene);
    renderer.renderEnvNew(mw::VIEW_WIDTH, mw::VIEW_HEIGHT, 0);
    display.afShowTarget(mw::MAINWINDOW, mw::VIEW_WIDTH, mw::VIEW_HEIGHT);
    // The backdrop object is the only background entry. It is marked changed so that the first
    // frame draws it.
    states.push_back(std::make_unique<mw::DisplayState>());
    states.back()->draw.image = backdropImage.get();
    states.back()->band = mw::SceneBand::Background;
    states.back()->setChanged(true);
    scene.bg.push_back(states.back().get());
    for (int i = 0; i < 60; ++i) {
      states.push_back(std::make_unique<mw::DisplayState>());
      mw::DisplayState& s = *states.back();
      s.draw.image = images[size_t(i) % images.size()].get();
      // A grid of 10 columns by 6 rows. The last object, i = 59, sits at 442, 235. Even the widest
      // blob ends at 484 and the tallest at 279, so all of them fall inside 512 × 288.
      s.worldX = int16_t(10 + (i % 10) * 48);
      s.worldY = int16_t(10 + (i / 10) * 45);
      s.setChanged(true);
      scene.fg.push_back(&s);
    }
    // Renders one frame before any timing, so the loop starts from a fully drawn view. This is the
    // single frame that the idle benchmark allows.
    renderer.renderFrame(0, false, false);
  }

  DroppingDesktop desktop;
  mw::Log log;
  mw::Display display;
  mw::Renderer renderer;
  Scene scene;
  mw::ImageSetPtr backdropImage;
  std::vector<mw::ImageSetPtr> images;
  // Held through unique_ptr so that the addresses in scene.fg and scene.bg stay valid while the
  // vector grows.
  std::vector<std::unique_ptr<mw::DisplayState>> states;
};

void BM_RenderFrame60Animated(benchmark::State& state) {
  RenderBench b(true);
  for (auto _ : state) benchmark::DoNotOptimize(b.renderer.renderFrame(0, false, false));
  state.counters["presented"] = double(b.desktop.presented);
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_RenderFrameIdle(benchmark::State& state) {
  RenderBench b(false);
  for (auto _ : state) benchmark::DoNotOptimize(b.renderer.renderFrame(0, false, false));
  // Without the sway chore nothing changes after the constructor's frame, so any further frame
  // handed to the desktop means idle work was not skipped.
  if (b.desktop.presented != 1) state.SkipWithError("an idle frame was handed over");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// The backdrop drawn again as well (a background object changed everywhere).
void BM_RenderFrame60AnimatedWithBackground(benchmark::State& state) {
  RenderBench b(true);
  for (auto _ : state) benchmark::DoNotOptimize(b.renderer.renderFrame(0, true, false));
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// A baseline for the frame benchmarks: one view-sized copy.
void BM_MemcpyOneFrame(benchmark::State& state) {
  std::vector<uint8_t> from(size_t(mw::VIEW_WIDTH) * mw::VIEW_HEIGHT, 7), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

BENCHMARK(BM_RenderFrame60Animated);
BENCHMARK(BM_RenderFrame60AnimatedWithBackground);
BENCHMARK(BM_RenderFrameIdle);
BENCHMARK(BM_MemcpyOneFrame);

}  // namespace
