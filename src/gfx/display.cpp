/*
 * Keeps the palettes, fade tables and drawing-target state the renderer uses, and turns each
 * finished cel into a ViewFrame for Desktop::presentFrame. Construction and setMode both run
 * afBuildPalette before afBuildFadeTables, because the fade tables are built from the world colour
 * map that the palette step leaves in palette_. afPavoDisplayFrame chooses one of three pixel
 * paths: dithered 16-colour, the cel's own bits, or rows packed into packed_. When the ViewFrame
 * points into packed_, the next call of that method rewrites the bytes it points at.
 */
#include "gfx/display.h"

#include <cstring>

#include "core/log.h"

namespace mw {
namespace {

const char* const DISPLAY_MODULE = "Display";

}  // namespace

// Each entry becomes red in bits 16-23, green in bits 8-15 and blue in bits 0-7, with the top byte
// 0. For example, r 0x12, g 0x34 and b 0x56 give 0x00123456.
std::array<uint32_t, 256> paletteWords(const MasterPalette& master) {
  std::array<uint32_t, 256> w{};
  for (size_t i = 0; i < 256; ++i)
    w[i] = uint32_t(master[i].r) << 16 | uint32_t(master[i].g) << 8 | master[i].b;
  return w;
}

// Each input row is width / 2 bytes. A width of 5 gives 2 bytes per row, which fill pixels 0 to 3;
// pixel 4 keeps the 0 the output starts with. A size of zero or less gives an empty vector.
std::vector<uint8_t> expandDitheredFrame(const std::vector<uint8_t>& dithered, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const size_t inRow = size_t(width / 2);
  std::vector<uint8_t> out(size_t(width) * size_t(height), 0);
  // An input that is too short yields the full-size, all-zero frame rather than a read past its
  // end.
  if (dithered.size() < inRow * size_t(height)) return out;
  for (int r = 0; r < height; ++r) {
    const uint8_t* in = dithered.data() + inRow * size_t(r);
    uint8_t* o = out.data() + size_t(width) * size_t(r);
    for (size_t k = 0; k < inRow; ++k) {
      // A byte 0xA3 becomes pixel 10 followed by pixel 3.
      o[2 * k] = uint8_t(in[k] >> 4);
      o[2 * k + 1] = uint8_t(in[k] & 15);
    }
  }
  return out;
}

Display::Display(Desktop& desktop, Log* log, DisplayMode mode, const Rgb* reserved)
    : desktop_(desktop), log_(log), mode_(mode) {
  if (reserved) {
    // Copies exactly 20 colours, so a non-null `reserved` must point at that many.
    std::memcpy(reserved_.data(), reserved, sizeof(Rgb) * reserved_.size());
    haveReserved_ = true;
  }
  // The 16-colour words are built only here; setMode and palette changes never touch them.
  const auto& std16 = standardColors16();
  for (size_t i = 0; i < 16; ++i)
    words16_[i] = uint32_t(std16[i].r) << 16 | uint32_t(std16[i].g) << 8 | std16[i].b;
  afBuildPalette(defaultWorldPalette());
  afBuildFadeTables();
}

void Display::afBuildPalette(const WorldPalette& worldPalette) {
  palette_ = mw::afBuildPalette(mode_, worldPalette, haveReserved_ ? reserved_.data() : nullptr);
  // A wrong colour count is only logged; the new palette is kept and its words are still rebuilt.
  MW_CHECK(log_, palette_.worldMap.count == WORLD_COLOR_COUNT, DISPLAY_MODULE);
  words_ = paletteWords(palette_.master);
}

void Display::afBuildFadeTables() {
  // Builds from the world map of the last afBuildPalette, so running this first would use the
  // previous palette. table_ is rebuilt from the default world palette on every call.
  fade_ = mw::afBuildFadeTables(palette_.worldMap);
  table_ = buildPaletteTable(defaultWorldPalette());
}

// Rebuilds from the default world palette, so a region palette applied earlier is dropped.
void Display::setMode(DisplayMode mode) {
  mode_ = mode;
  afBuildPalette(defaultWorldPalette());
  afBuildFadeTables();
}

bool Display::paletteLoaded(int index) const {
  return index >= 0 && index < PALETTE_TABLE_SIZE && table_.loaded[size_t(index)];
}

// Any negative index maps to id 0, not only DISPLAY_PALETTE_DEFAULT; index 3 maps to id 4. Only
// the palette is rebuilt here, not the fade tables.
void Display::applyRegionPalette(int index) {
  // Region palette ids are the table index + 1; id 0 is the default palette.
  afBuildPalette(paletteForRegion(table_, defaultWorldPalette(), index < 0 ? 0 : index + 1));
}

// Only the two drawing targets are accepted. relayout runs only when a handler has been set.
bool Display::afShowTarget(int drawingTarget, int width, int height) {
  if (!MW_CHECK(log_, drawingTarget == MAINWINDOW || drawingTarget == CONTENTSWINDOW, DISPLAY_MODULE))
    return false;
  Target& t = targets_[size_t(drawingTarget)];
  t.width = width;
  t.height = height;
  t.visible = true;
  if (relayout) relayout();
  return true;
}

void Display::afHideTarget(int drawingTarget) {
  // An unknown target is ignored, with no log entry and no relayout.
  if (drawingTarget < 0 || drawingTarget >= DISPLAY_TARGET_COUNT) return;
  targets_[size_t(drawingTarget)].visible = false;
  if (relayout) relayout();
}

bool Display::targetVisible(int drawingTarget) const {
  return drawingTarget >= 0 && drawingTarget < DISPLAY_TARGET_COUNT &&
         targets_[size_t(drawingTarget)].visible;
}

// The pointer addresses this object's own array, so it stays usable as long as the Display exists.
const Display::Target* Display::target(int drawingTarget) const {
  if (drawingTarget < 0 || drawingTarget >= DISPLAY_TARGET_COUNT) return nullptr;
  return &targets_[size_t(drawingTarget)];
}

void Display::afPavoDisplayFrame(const CelAccess& frame, const Rect& rect, int drawingTarget) {
  if (!MW_CHECK(log_, drawingTarget == MAINWINDOW || drawingTarget == CONTENTSWINDOW, DISPLAY_MODULE)) return;
  if (!MW_CHECK(log_, frame.cel && frame.cel->bits != nullptr, DISPLAY_MODULE)) return;
  const CelHeader& h = *frame.cel;
  if (!MW_CHECK(log_, PIXELSIZE(h.flags) == CELFLG_8BIT, DISPLAY_MODULE)) return;
  // Too few row pointers end the call with no log entry, and the target is not marked shown.
  if (frame.rows.size() < h.height) return;
  targets_[size_t(drawingTarget)].shown = true;

  ViewFrame vf;
  vf.view = drawingTarget;
  vf.width = h.width;
  vf.height = h.height;
  vf.scale = scale_;
  // Rect takes top, left, bottom, right, so this is the frame's full box with row 0 at the bottom.
  const Rect whole{int16_t(h.height), 0, 0, int16_t(h.width)};
  // An empty rect marks the whole frame dirty; otherwise the changed part is cut to the frame.
  const Rect dirty = rectEmpty(rect) ? whole : rectIntersect(rect, whole);
  vf.dirtyLeft = dirty.left;
  vf.dirtyBottom = dirty.bottom;
  vf.dirtyRight = dirty.right;
  vf.dirtyTop = dirty.top;

  // The view wants width × height bytes with memory row 0 the bottom line. Display cels are kept
  // that way already when their rows carry no padding; anything else is packed first.
  const bool contiguous = h.rowBytes == h.width && !(h.flags & CELFLG_BOTTOMUP) && frame.rows[0] == h.bits;
  // The 16-colour path always packs and dithers, whatever the cel's layout, and hands over indices
  // into the 16 standard colours.
  if (mode_ == DisplayMode::SixteenColor) {
    packed_.resize(size_t(h.width) * h.height);
    for (size_t r = 0; r < h.height; ++r) std::memcpy(packed_.data() + r * h.width, frame.rows[r], h.width);
    // The expanded result replaces packed_, so packed_ holds one byte per pixel again when it is
    // handed over.
    packed_ = expandDitheredFrame(ditherFrame(packed_.data(), h.width, h.height, h.width, ditherTable()),
                                  h.width, h.height);
    vf.pixels = packed_.data();
    vf.palette = words16_.data();
  } else if (contiguous) {
    vf.pixels = h.bits;
    vf.palette = words_.data();
  } else {
    packed_.resize(size_t(h.width) * h.height);
    for (size_t r = 0; r < h.height; ++r) std::memcpy(packed_.data() + r * h.width, frame.rows[r], h.width);
    vf.pixels = packed_.data();
    vf.palette = words_.data();
  }
  // Counts only the frames that passed every check above.
  ++presented_;
  desktop_.presentFrame(vf);
}

}  // namespace mw
