// Drawing one object: the per-draw colour map, drawing a cel in each of its three forms, choosing
// an object's pose, drawing it with the objects held at its pose's slot markers, its bounds and the
// hit test of a view point.
//
// The world layer describes each object to this layer as a DrawableObject, filled from its object
// record and display state once per frame; nothing here reads world records.
#pragma once

#include <array>
#include <cstdint>

#include "gfx/cel.h"
#include "gfx/codec.h"
#include "gfx/image.h"

namespace mw {

class Log;

constexpr int OBJECT_SLOT_COUNT = 16;
constexpr int CUSTOM_COLOR_COUNT = 16;
// Held objects are followed at most this deep, so that a containment loop in the world's data
// cannot recurse without end.
constexpr int DRAW_MAX_NESTING = 8;

// What drawing and hit testing need of one object.
struct DrawableObject {
  ImageSet* image = nullptr;  // the cooked image; null draws nothing and is never hit
  // Screen position of the object's origin. drawObject writes it for every held object it draws.
  int16_t x = 0;
  int16_t y = 0;
  int16_t graphicState = 0;  // index into the image's state lists
  uint16_t facing = 0;       // the low 2 bits are used
  // The view variant, already resolved by the world layer through the containers up to an avatar.
  // 0 gives way to the variant of a drawing container.
  uint16_t variant = 0;
  std::array<uint8_t, CUSTOM_COLOR_COUNT> customColors{};
  uint16_t defaultColorMask = 0;  // bit i: custom colour i came from the image's defaults
  // -1 for an object that stands on its own; k aligns the object's own slot marker k with the
  // container's marker instead of its pose origin.
  int16_t slotInContainer = -1;
  // The objects held in the container slots, null where a slot is empty.
  std::array<DrawableObject*, OBJECT_SLOT_COUNT> held{};
  void* user = nullptr;  // the world's own object, for whoever reads a hit
};

// Where drawing goes: an 8-bit buffer cel, the rectangle drawing is limited to, the world colour
// map, the codec's line buffers and the log for failed assumptions.
struct DrawTarget {
  CelAccess* dest = nullptr;
  Rect clip;
  const ColorMap* worldMap = nullptr;
  CodecScratch* scratch = nullptr;
  Log* log = nullptr;
};

using DrawColorMap = std::array<uint8_t, 256>;

// The per-draw colour map: for each image colour i below the image colour map's count, with w its
// image map value: a w of 239 or more stands for custom colour w - 239 (beyond the 16 custom
// colours: transparent); a nonzero w becomes the world colour map's value for w. Everything else
// is 0, which is transparent.
DrawColorMap drawColorMap(const ImageSet& image, const std::array<uint8_t, CUSTOM_COLOR_COUNT>& customColors,
                          const ColorMap& worldMap);

// Draws a cel with its bottom-left corner at (x, y) through the per-draw map `map` (256 bytes),
// clipped to the target's clip and the buffer. Raw, run-length and coded cels. Nothing is drawn
// for an empty clip, a missing cel, or a cel or buffer whose pixels are not 8-bit.
void drawCel(const DrawTarget& target, const ImageSet* image, const CelAccess* cel, const uint8_t* map, int x, int y,
             uint16_t drawFlags);

// The pose an object shows, for an effective variant; false when there is none.
bool objectPose(const DrawableObject& object, uint32_t variant, Pose* out);
// The object's origin within a pose: the pose origin, or its own slot marker's offsets when it is
// aligned by a slot (0, 0 when the pose has no such marker).
void objectOrigin(const DrawableObject& object, const Pose& pose, int* ox, int* oy);
// The variant an object draws with when its container draws with `passedVariant`.
inline uint32_t effectiveVariant(const DrawableObject& object, uint32_t passedVariant) {
  return object.variant ? object.variant : passedVariant;
}

// Draws an object with its origin at its own (x, y), held objects included.
void drawObject(DrawableObject& object, const DrawTarget& target, uint32_t passedVariant = 0);
// The same with the origin at (x, y).
void drawObjectAt(DrawableObject& object, int x, int y, const DrawTarget& target, uint32_t passedVariant = 0);

// The object's bounds relative to its origin: its pose box (bottom 0, left 0, top = pose height,
// right = pose width) moved by minus the origin, extended by the bounds of every held object at
// its slot marker; without a pose, cel 0's box; else empty.
Rect objectBounds(const DrawableObject& object, uint32_t passedVariant = 0);

// The answer of the hit test: the deepest object hit (null when none), and the slot of the tested
// object through which it was reached (-1 when the tested object itself answers).
struct ObjectHit {
  DrawableObject* object = nullptr;
  int slot = -1;
};

// Which part of the object, drawn with its origin at its own (x, y), the view point (px, py) hits.
// Pixels are tested through the image's own colour map; a run-length cel counts as hit anywhere in
// its box. A held object's hit answers the container when the image's slot flag for that slot has
// value 2, else the held object (or the one it holds in turn).
ObjectHit objectHitTest(DrawableObject& object, int px, int py, uint32_t passedVariant = 0);

// Fills every custom colour that is 0 from the image's default colours, for the default colours
// the image has; the default colour mask records which.
void setDefaultColors(DrawableObject& object);
// Sets the custom colours that came from the defaults back to 0 and clears the mask.
void clearDefaultColors(DrawableObject& object);

}  // namespace mw
