// Drawing one typical avatar with drawObject: a body, a head, two arms and legs, and a held object
// at a slot marker, into the 512 × 288 view. The cels are drawn from the same pictures in the
// coded form (as the world's images hold most cels), uncompressed and run-length, plain, mirrored
// and clipped; and the hit test of a click on the avatar.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "../../tests/gfx/image_fixture.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/palette.h"

namespace {

using mw::test::Picture;

constexpr int VIEW_W = 512;
constexpr int VIEW_H = 288;

// A shape with a soft outline, shading bands and a little noise, on a transparent ground.
Picture shape(int w, int h, uint8_t base, std::mt19937& rng, bool noise) {
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h, 0)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double dx = (c + 0.5 - w / 2.0) / (w / 2.0);
      const double dy = (r + 0.5 - h / 2.0) / (h / 2.0);
      if (dx * dx + dy * dy > 1.0) continue;
      uint8_t v = uint8_t(base + (c * 3 / w));
      if (noise && rng() % 23 == 0) v = uint8_t(base + 3);
      p.px[size_t(r) * w + size_t(c)] = v;
    }
  return p;
}

enum Form { CODED, RAW, RLE };

struct AvatarBench {
  mw::ImageSetPtr avatar;
  mw::ImageSetPtr prop;
  mw::DrawableObject object;
  mw::DrawableObject held;
  mw::CelPtr frame;
  mw::DisplayPalette palette = mw::afBuildPalette(mw::DisplayMode::Direct, mw::defaultWorldPalette());
  mw::CodecScratch scratch;
  mw::DrawTarget target;

  explicit AvatarBench(Form form) {
    std::mt19937 rng(7);
    // Run-length rows must fit their fixed stride, so their art has no single-pixel noise.
    const bool noise = form != RLE;
    const std::vector<Picture> parts = {shape(36, 64, 1, rng, noise), shape(28, 30, 5, rng, noise),
                                        shape(10, 40, 9, rng, noise), shape(10, 40, 9, rng, noise),
                                        shape(14, 44, 13, rng, noise)};
    avatar = cook(imageOf(parts, form, true));
    prop = cook(imageOf({shape(22, 22, 17, rng, noise)}, form, false));
    object.image = avatar.get();
    object.x = 200;
    object.y = 40;
    object.customColors = {40, 60, 80, 100};
    held.image = prop.get();
    object.held[0] = &held;
    frame = mw::celNew(mw::Rect{VIEW_H, 0, 0, VIEW_W}, mw::CELFLG_8BIT, true);
    std::memset(frame->cel->bits, 7, frame->cel->bitsSize);
    target.dest = frame.get();
    target.clip = mw::Rect{VIEW_H, 0, 0, VIEW_W};
    target.worldMap = &palette.worldMap;
    target.scratch = &scratch;
  }

  static mw::ImageSetPtr cook(const mw::test::ImageSpec& spec) {
    const auto stored = mw::test::buildStoredImage(spec);
    mw::ImageSetPtr image;
    mw::imageCook(stored.data(), stored.size(), &image, nullptr);
    return image;
  }

  static mw::test::ImageSpec imageOf(const std::vector<Picture>& parts, Form form, bool withPose) {
    mw::test::ImageSpec s;
    s.colorMap.resize(21);
    for (int i = 1; i < 21; ++i) s.colorMap[size_t(i)] = uint8_t(i < 5 ? 239 + i : 20 + 5 * i);
    mw::CodecTable table;
    std::vector<mw::CelPicture> pics;
    for (const auto& p : parts) pics.push_back(mw::test::celPicture(p));
    mw::celBuildCodeTable(pics, table);
    s.codeSection = mw::codecPackSection(table);
    for (const auto& p : parts) {
      const uint16_t w = uint16_t(p.width), h = uint16_t(p.height);
      if (form == CODED) {
        std::vector<uint8_t> coded;
        mw::celEncode(table, mw::test::celPicture(p), coded);
        s.cels.push_back({w, h, mw::CELFLG_8BIT | mw::CELFLG_CODED, coded});
      } else if (form == RLE) {
        s.cels.push_back({w, h, mw::CELFLG_8BIT | mw::CELFLG_RLE, mw::test::rlePixels(p)});
      } else {
        s.cels.push_back({w, h, mw::CELFLG_8BIT, mw::test::rawPixels(p)});
      }
    }
    if (withPose) {
      // Legs, body, head, arms, and the held prop in the right hand.
      s.poses.push_back({40, 110, 18, 0,
                         {{4, 4, 0, 0}, {4, 20, 0, mw::DRAW_MIRROR}, {0, 0, 36, 0}, {1, 4, 96, 0},
                          {2, -8, 50, 0}, {3, 34, 50, mw::DRAW_MIRROR}, {0, 44, 56, 0x8000}}});
      s.views.push_back({0, 0, 0, 0});
      s.states.push_back({0});
    }
    return s;
  }
};

void drawBench(benchmark::State& state, Form form, mw::Rect clip) {
  AvatarBench b(form);
  if (!b.avatar || !b.prop) {
    state.SkipWithError("the avatar's images did not cook");
    return;
  }
  b.target.clip = clip;
  for (auto _ : state) {
    mw::drawObject(b.object, b.target);
    benchmark::DoNotOptimize(b.frame->cel->bits[100]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DrawAvatarCoded(benchmark::State& s) { drawBench(s, CODED, mw::Rect{VIEW_H, 0, 0, VIEW_W}); }
void BM_DrawAvatarRaw(benchmark::State& s) { drawBench(s, RAW, mw::Rect{VIEW_H, 0, 0, VIEW_W}); }
void BM_DrawAvatarRunLength(benchmark::State& s) { drawBench(s, RLE, mw::Rect{VIEW_H, 0, 0, VIEW_W}); }
// A dirty rectangle that cuts the avatar on every side.
void BM_DrawAvatarCodedClipped(benchmark::State& s) { drawBench(s, CODED, mw::Rect{120, 195, 60, 235}); }

void BM_HitTestAvatar(benchmark::State& state) {
  AvatarBench b(CODED);
  mw::drawObject(b.object, b.target);
  int i = 0;
  for (auto _ : state) {
    const mw::ObjectHit hit = mw::objectHitTest(b.object, 185 + i % 60, 45 + (i * 7) % 100);
    benchmark::DoNotOptimize(hit.object);
    ++i;
  }
}

BENCHMARK(BM_DrawAvatarCoded);
BENCHMARK(BM_DrawAvatarRaw);
BENCHMARK(BM_DrawAvatarRunLength);
BENCHMARK(BM_DrawAvatarCodedClipped);
BENCHMARK(BM_HitTestAvatar);

}  // namespace
