// Arbitrary bytes as a stored image resource: cooked, then every cel drawn under a clip and draw
// flags taken from the input into a guarded destination, asked the pixel test, and the image
// drawn and hit-tested as an object that holds another object of the same image. Nothing may
// crash, read outside the image's block, or change a destination byte outside the clip.
//
// Input:
//   0      flags: bit 0 mirror, bit 1 flip, bit 2 destination in display memory (bottom row
//          first), bits 3-4 facing, bit 5 the held object aligns its slot marker 1
//   1, 2   x, y of the draws (signed)
//   3 - 6  clip left, bottom, right, top (signed; right and top exclusive)
//   7      graphic state and variant of the object (4 bits each)
//   8...   the stored image resource
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/log.h"
#include "gfx/cel.h"
#include "gfx/codec.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "gfx/palette.h"

namespace {

constexpr int DW = 61;  // a row stride of 64 leaves 3 padding bytes per row
constexpr int DH = 40;
constexpr uint8_t BG = 0x5C;
constexpr uint32_t MAX_CELS = 64;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 8) return 0;
  const int flags = in[0];
  const int x = int8_t(in[1]);
  const int y = int8_t(in[2]);
  const mw::Rect clip{int16_t(int8_t(in[6])), int16_t(int8_t(in[3])), int16_t(int8_t(in[4])), int16_t(int8_t(in[5]))};
  const int state = in[7] & 15;
  const int variant = in[7] >> 4;

  // The block is copied to an exact-size allocation so that the sanitizer sees any read past it.
  std::vector<uint8_t> stored(in + 8, in + size);
  mw::Log log;
  mw::ImageSetPtr image;
  if (mw::imageCook(stored.data(), stored.size(), &image, &log) != mw::IMAGE_OK) return 0;

  mw::CelPtr dest = mw::celNew(mw::Rect{DH, 0, 0, DW}, mw::CELFLG_8BIT, flags & 4);
  check(dest != nullptr);
  std::memset(dest->cel->bits, BG, dest->cel->bitsSize);
  const mw::ColorMap world = mw::buildWorldColorMap(mw::DisplayMode::Direct);
  mw::CodecScratch scratch;
  mw::DrawTarget target;
  target.dest = dest.get();
  target.clip = clip;
  target.worldMap = &world;
  target.scratch = &scratch;
  target.log = &log;

  const std::array<uint8_t, mw::CUSTOM_COLOR_COUNT> custom{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 250};
  const mw::DrawColorMap map = mw::drawColorMap(*image, custom, world);
  const uint16_t drawFlags = uint16_t(((flags & 1) ? mw::DRAW_MIRROR : 0) | ((flags & 2) ? mw::DRAW_FLIP : 0));
  const uint32_t cels = image->celCount < MAX_CELS ? image->celCount : MAX_CELS;
  for (uint32_t i = 0; i < cels; ++i) {
    const mw::CelAccess* cel = mw::imageGetCel(*image, i);
    if (!cel) continue;
    mw::drawCel(target, image.get(), cel, map.data(), x, y, drawFlags);
    for (int py = -1; py <= cel->cel->height && py < 8; ++py)
      for (int px = -1; px <= cel->cel->width && px < 8; ++px)
        (void)mw::celPixelClear(image.get(), cel, &image->imageColors, mw::celPoint(px, py), drawFlags);
  }

  mw::DrawableObject held;
  held.image = image.get();
  held.graphicState = int16_t(state);
  held.slotInContainer = (flags & 32) ? 1 : -1;
  mw::DrawableObject object;
  object.image = image.get();
  object.x = int16_t(x);
  object.y = int16_t(y);
  object.graphicState = int16_t(state);
  object.variant = uint16_t(variant);
  object.facing = uint16_t((flags >> 3) & 3);
  for (auto& slot : object.held) slot = &held;
  mw::setDefaultColors(object);
  mw::drawObject(object, target);
  (void)mw::objectBounds(object);
  for (int py = -2; py < DH; py += 7)
    for (int px = -2; px < DW; px += 5) (void)mw::objectHitTest(object, px, py);

  // Nothing outside the clip (cut to the destination) and no padding byte has changed.
  const int left = clip.left > 0 ? clip.left : 0;
  const int right = clip.right < DW ? clip.right : DW;
  const int bottom = clip.bottom > 0 ? clip.bottom : 0;
  const int top = clip.top < DH ? clip.top : DH;
  for (int r = 0; r < DH; ++r) {
    const uint8_t* row = dest->rows[size_t(r)];
    for (int c = 0; c < dest->cel->rowBytes; ++c) {
      const bool inside = c < DW && c >= left && c < right && r >= bottom && r < top;
      if (!inside) check(row[c] == BG);
    }
  }
  return 0;
}
