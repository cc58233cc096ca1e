/*
 * Turns a "CEL" handle's value into a dialog picture. It locks the cooked image resource (version
 * 2), finds the cel, and draws it through the world colour map into an 8-bit buffer. It then
 * copies the rows top line first and packs the display's master palette into 0xRRGGBB entries. It
 * returns false, leaving `out` untouched, when any step fails.
 */
#include "world/dialog_pictures.h"

#include <cstring>

#include "gfx/cel.h"
#include "gfx/codec.h"
#include "gfx/display.h"
#include "gfx/draw.h"
#include "gfx/image.h"
#include "store/resource_manager.h"
#include "world/region_view.h"

namespace mw {

namespace {
constexpr int PICTURE_SIDE_MAX = 1024;
}  // namespace

bool renderDialogPicture(ResourceManager& store, const Display& display, Log* log, uint32_t celValue,
                         ScriptDialogPicture& out) {
  // For example, 0x00050003 gives image 5 and cel 3.
  const uint16_t number = uint16_t(celValue >> 16);
  const uint16_t index = uint16_t(celValue & 0xFFFF);
  ResourceLock lock(store, ResourceRef{ResourceId(REGION_IMAGE_COOKED + number), 2});
  if (!lock || !lock.data()) return false;
  const ImageSet* image = static_cast<const ImageSet*>(lock.data());
  const CelAccess* cel = imageGetCel(*const_cast<ImageSet*>(image), index);
  if (!cel || !cel->cel) return false;
  const int w = cel->cel->width, h = cel->cel->height;
  // The cap keeps the buffer at most 1024×1024 bytes, and keeps both sides within the int16_t
  // rectangle below.
  if (w <= 0 || h <= 0 || w > PICTURE_SIDE_MAX || h > PICTURE_SIDE_MAX) return false;

  const Rect rect{int16_t(h), 0, 0, int16_t(w)};
  CelPtr buffer = celNew(rect, CELFLG_8BIT, true);
  if (!buffer) return false;
  CodecScratch scratch;
  DrawTarget target;
  target.dest = buffer.get();
  target.clip = rect;
  target.worldMap = &display.worldMap();
  target.scratch = &scratch;
  target.log = log;
  const DrawColorMap map = drawColorMap(*image, {}, display.worldMap());
  drawCel(target, image, cel, map.data(), 0, 0, 0);

  out.width = w;
  out.height = h;
  // One byte (a palette index) per pixel, w×h in all.
  out.pixels.resize(size_t(w) * size_t(h));
  // Row 0 of the buffer is the bottom line; the picture starts at the top.
  for (int y = 0; y < h; ++y)
    std::memcpy(out.pixels.data() + size_t(y) * size_t(w), buffer->rows[size_t(h - 1 - y)], size_t(w));
  out.palette.resize(256);
  const MasterPalette& master = display.palette().master;
  for (size_t i = 0; i < 256; ++i)
    out.palette[i] = uint32_t(master[i].r) << 16 | uint32_t(master[i].g) << 8 | master[i].b;
  return true;
}

}  // namespace mw
