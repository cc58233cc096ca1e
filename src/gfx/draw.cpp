/*
 * Draws objects into an 8-bit buffer cel, finds their bounds and hit-tests view points, recursing
 * into held objects through the slot markers of their poses. drawAt, boundsOf and hitAt resolve a
 * pose the same way: the effective variant, then objectPose, then objectOrigin. When there is no
 * pose they fall back to cel 0. Each public entry point starts the recursion at depth 0, and
 * DRAW_MAX_NESTING stops it. drawCel clips to the target's clip and the buffer, then hands the cel
 * to the codec, drawRle or drawRaw. Every path skips a mapped value of 0, so 0 is transparent.
 */
#include "gfx/draw.h"

#include <algorithm>
#include <climits>

#include "core/log.h"

namespace mw {

namespace {

const char* const DRAW_MODULE = "Render";

// The part of the buffer a cel at (x, y) of size w × h may write: the clip cut to the buffer and
// the cel. Computed in ints, since positions plus offsets may leave the 16-bit range.
struct Span {
  // Half-open: left and bottom are inside the span, right and top are not.
  int left, right, bottom, top;
  bool empty() const { return left >= right || bottom >= top; }
};

// Cuts the clip to the buffer. A clip from -5 to 400 on a 320-wide buffer becomes 0 to 320.
Span clipToBuffer(const Rect& clip, const CelHeader& dest) {
  return Span{std::max<int>(clip.left, 0), std::min<int>(clip.right, dest.width), std::max<int>(clip.bottom, 0),
              std::min<int>(clip.top, dest.height)};
}

// Saturates rather than wraps: 40000 becomes 32767.
int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// Buffer row r reads cel row r - y, or height-1-(r - y) when flipped. Mirroring reads column
// x+w-1-dx: with x 10 and w 4, buffer column 10 takes cel column 3 and column 13 takes column 0.
void drawRaw(const CelAccess& cel, CelAccess& dest, const uint8_t* map, int x, int y, uint16_t flags, Span s) {
  const CelHeader& h = *cel.cel;
  const bool mirror = flags & DRAW_MIRROR;
  const bool flip = flags & DRAW_FLIP;
  for (int r = s.bottom; r < s.top; ++r) {
    const int cy = r - y;
    const uint8_t* src = cel.rows[flip ? h.height - 1 - cy : cy];
    uint8_t* dst = dest.rows[r];
    if (mirror) {
      const int start = x + h.width - 1;
      for (int dx = s.left; dx < s.right; ++dx) {
        const uint8_t v = map[src[start - dx]];
        if (v) dst[dx] = v;
      }
    } else {
      for (int dx = s.left; dx < s.right; ++dx) {
        const uint8_t v = map[src[dx - x]];
        if (v) dst[dx] = v;
      }
    }
  }
}

// Run-length rows: each stored row fills one stride of the cel, reached through the row table as
// raw rows are. Packets are walked from the row's start and stop at the cel's width or the row's
// end, whichever comes first; bytes after the last packet are never read.
void drawRle(const CelAccess& cel, CelAccess& dest, const uint8_t* map, int x, int y, uint16_t flags, Span s) {
  // Each packet is a control byte c carrying n = (c & 127) + 1. With the high bit set, n literal
  // bytes follow; otherwise one byte follows and is repeated n times. So 0x83 is 4 literals and
  // 0x05 is 6 copies of the next byte.
  const CelHeader& h = *cel.cel;
  const bool mirror = flags & DRAW_MIRROR;
  const bool flip = flags & DRAW_FLIP;
  const int stride = h.rowBytes;
  // Image columns that land inside the clip.
  const int firstCol = mirror ? x + h.width - s.right : s.left - x;
  const int endCol = mirror ? x + h.width - s.left : s.right - x;
  for (int r = s.bottom; r < s.top; ++r) {
    const int cy = r - y;
    const uint8_t* row = cel.rows[flip ? h.height - 1 - cy : cy];
    uint8_t* dst = dest.rows[r];
    int pos = 0;
    int px = 0;
    // Reading never passes the row's stride, so a bad packet cannot run into the next row.
    while (px < endCol && px < h.width && pos < stride) {
      const uint8_t c = row[pos++];
      const int n = (c & 127) + 1;
      const bool literal = c & 0x80;
      // A run whose value byte would lie past the stride ends the row.
      if (!literal && pos >= stride) break;
      // A literal may claim more bytes than the row has left; only the bytes that remain are used.
      const int avail = literal ? stride - pos : n;
      const int count = std::min({n, avail, h.width - px});
      // Only the overlap of this packet's columns with the clipped columns is written; the rest
      // are skipped but still counted.
      const int from = std::max(px, firstCol);
      const int to = std::min(px + count, endCol);
      for (int col = from; col < to; ++col) {
        const uint8_t v = map[literal ? row[pos + col - px] : row[pos]];
        if (v) dst[mirror ? x + h.width - 1 - col : x + col] = v;
      }
      if (literal) {
        // A literal cut short by the stride ends the row, since the next control byte would lie
        // outside it.
        if (n > avail) break;
        pos += n;
      } else {
        ++pos;
      }
      // px advances by the packet's columns; once it reaches the width or endCol, the loop stops.
      px += count;
    }
  }
}

// (ox0, oy0) is the object's origin in view coordinates. Held objects are tested in pose order,
// and a later hit replaces an earlier one, so the one drawn last wins. After that, only the cels
// drawn after that held object are tested, because they lie on top of it. With no held hit, every
// cel is tested.
ObjectHit hitAt(DrawableObject& object, int ox0, int oy0, int px, int py, uint32_t passedVariant, int depth) {
  ObjectHit none;
  ImageSet* image = object.image;
  if (!image || depth > DRAW_MAX_NESTING) return none;
  const uint32_t variant = effectiveVariant(object, passedVariant);
  Pose pose;
  if (!objectPose(object, variant, &pose)) {
    const CelAccess* cel = image->celCount ? imageGetCel(*image, 0) : nullptr;
    if (!cel) return none;
    const int rx = px - ox0;
    const int ry = py - oy0;
    if (rx < 0 || ry < 0 || rx >= cel->cel->width || ry >= cel->cel->height) return none;
    // Without a pose, cel 0 sits with its bottom-left at the origin, and a transparent pixel there
    // is a miss.
    if (celPixelClear(image, cel, &image->imageColors, celPoint(rx, ry), 0)) return none;
    return ObjectHit{&object, -1};
  }
  int ox, oy;
  objectOrigin(object, pose, &ox, &oy);
  ObjectHit result;
  int after = 0;
  for (int i = 0; i < pose.count; ++i) {
    const PoseEntry e = pose.entry(i);
    if (!e.isSlot()) continue;
    DrawableObject* q = object.held[size_t(e.slot())];
    if (!q) continue;
    // The held object's origin is the container's origin plus its marker minus the container's own
    // origin: 100 + 20 - 8 gives 112.
    ObjectHit h = hitAt(*q, ox0 + e.x - ox, oy0 + e.y - oy, px, py, variant, depth + 1);
    if (!h.object) continue;
    // With the click-container flag, a hit anywhere in the held object answers the container
    // itself.
    if (image->slotFlag(e.slot()) & SLOT_FLAG_CLICK_CONTAINER)
      result = ObjectHit{&object, -1};
    else
      result = ObjectHit{h.object, e.slot()};
    after = i + 1;
  }
  // Cels drawn after the last hit held object cover it.
  for (int i = after; i < pose.count; ++i) {
    const PoseEntry e = pose.entry(i);
    if (!e.isCel() || e.cel >= image->celCount) continue;
    const CelAccess* cel = imageGetCel(*image, e.cel);
    if (!cel) continue;
    const int rx = px - (ox0 + e.x - ox);
    const int ry = py - (oy0 + e.y - oy);
    if (rx < 0 || ry < 0 || rx >= cel->cel->width || ry >= cel->cel->height) continue;
    // An opaque pixel in a covering cel answers the container, even over a held object's hit.
    if (!celPixelClear(image, cel, &image->imageColors, celPoint(rx, ry), e.drawFlags())) return ObjectHit{&object, -1};
  }
  return result;
}

// The pose box is moved by minus the origin. A pose 40 wide and 30 high with origin (10, 5) gives
// left -10, right 30, bottom -5, top 25. Each non-empty held box is shifted by its marker and
// joined in.
Rect boundsOf(const DrawableObject& object, uint32_t passedVariant, int depth) {
  ImageSet* image = object.image;
  if (!image || depth > DRAW_MAX_NESTING) return Rect{};
  const uint32_t variant = effectiveVariant(object, passedVariant);
  Pose pose;
  if (!objectPose(object, variant, &pose)) {
    const CelAccess* cel = image->celCount ? imageGetCel(*image, 0) : nullptr;
    if (!cel) return Rect{};
    // Without a pose, the bounds are cel 0's box, from (0, 0) to its width and height.
    return Rect{clamp16(cel->cel->height), 0, 0, clamp16(cel->cel->width)};
  }
  int ox, oy;
  objectOrigin(object, pose, &ox, &oy);
  Rect r{clamp16(pose.height - oy), clamp16(-ox), clamp16(-oy), clamp16(pose.width - ox)};
  for (int i = 0; i < pose.count; ++i) {
    const PoseEntry e = pose.entry(i);
    if (!e.isSlot()) continue;
    const DrawableObject* q = object.held[size_t(e.slot())];
    if (!q) continue;
    Rect qb = boundsOf(*q, variant, depth + 1);
    if (rectEmpty(qb)) continue;
    const int dx = e.x - ox;
    const int dy = e.y - oy;
    qb = Rect{clamp16(qb.top + dy), clamp16(qb.left + dx), clamp16(qb.bottom + dy), clamp16(qb.right + dx)};
    r = rectUnion(r, qb);
  }
  return r;
}

// The colour map is built once per object and used for all its cels; each held object builds its
// own. Entries are drawn in pose order, so later entries paint over earlier ones.
void drawAt(DrawableObject& object, int x, int y, const DrawTarget& target, uint32_t passedVariant, int depth) {
  ImageSet* image = object.image;
  if (!image || depth > DRAW_MAX_NESTING) return;
  // A target without a world map draws nothing, held objects included.
  if (!target.worldMap) return;
  const DrawColorMap map = drawColorMap(*image, object.customColors, *target.worldMap);
  const uint32_t variant = effectiveVariant(object, passedVariant);
  Pose pose;
  if (!objectPose(object, variant, &pose)) {
    const CelAccess* cel = image->celCount ? imageGetCel(*image, 0) : nullptr;
    if (cel) drawCel(target, image, cel, map.data(), x, y, 0);
    return;
  }
  int ox, oy;
  objectOrigin(object, pose, &ox, &oy);
  for (int i = 0; i < pose.count; ++i) {
    const PoseEntry e = pose.entry(i);
    const int ex = x + e.x - ox;
    const int ey = y + e.y - oy;
    if (e.isSlot()) {
      DrawableObject* q = object.held[size_t(e.slot())];
      if (!q) continue;
      // Writes the held object's stored position, saturated to 16 bits. Drawing itself uses the
      // unsaturated int.
      q->x = clamp16(ex);
      q->y = clamp16(ey);
      drawAt(*q, ex, ey, target, variant, depth + 1);
    } else if (e.isCel() && e.cel < image->celCount) {
      const CelAccess* cel = imageGetCel(*image, e.cel);
      if (cel) drawCel(target, image, cel, map.data(), ex, ey, e.drawFlags());
    }
  }
}

}  // namespace

// An image value of 241, for example, stands for custom colour 2; if that custom colour is 17, the
// output takes worldMap.map[17]. Only 255 falls beyond the 16 custom colours.
DrawColorMap drawColorMap(const ImageSet& image, const std::array<uint8_t, CUSTOM_COLOR_COUNT>& customColors,
                          const ColorMap& worldMap) {
  DrawColorMap out{};
  const int n = std::clamp<int>(image.imageColors.count, 0, 256);
  const int worldCount = std::clamp<int>(worldMap.count, 0, 256);
  for (int i = 0; i < n; ++i) {
    int w = image.imageColors.map[size_t(i)];
    if (!w) continue;
    if (w >= 239) {
      const int slot = w - 239;
      if (slot >= CUSTOM_COLOR_COUNT) continue;
      w = customColors[size_t(slot)];
    }
    // A colour at or past the world map's count maps to 0 and so becomes transparent.
    out[size_t(i)] = w < worldCount ? worldMap.map[size_t(w)] : 0;
  }
  return out;
}

// Raw and run-length cels are clipped here; a coded cel gets the buffer span and its own position,
// and the codec draws it.
void drawCel(const DrawTarget& target, const ImageSet* image, const CelAccess* cel, const uint8_t* map, int x, int y,
             uint16_t drawFlags) {
  if (!cel || !cel->cel || !target.dest || !target.dest->cel || !map) return;
  const CelHeader& h = *cel->cel;
  CelAccess& dest = *target.dest;
  const CelHeader& d = *dest.cel;
  if (!MW_CHECK(target.log, PIXELSIZE(d.flags) == CELFLG_8BIT, DRAW_MODULE)) return;
  if (!MW_CHECK(target.log, PIXELSIZE(h.flags) == CELFLG_8BIT, DRAW_MODULE)) return;
  if (rectEmpty(target.clip) || h.width == 0 || h.height == 0) return;
  const Span buffer = clipToBuffer(target.clip, d);
  // The destination needs a row pointer for each of its rows, because drawRaw and drawRle index
  // dest.rows by buffer row.
  if (buffer.empty() || dest.rows.size() < d.height) return;
  if (h.flags & CELFLG_CODED) {
    // A coded cel needs the image's code table and the codec's scratch buffers.
    if (!image || !target.scratch) return;
    // The value d.rowBytes - d.width is passed as the padding at the end of each buffer row.
    codecDraw(*target.scratch, image->codeTable, h.bits, h.bitsSize, h.width, h.height, drawFlags & DRAW_MIRROR,
              drawFlags & DRAW_FLIP, d.bits, (d.flags & CELFLG_BOTTOMUP) != 0, d.width, d.rowBytes - d.width, d.height,
              x, y, buffer.left, buffer.bottom, buffer.right - buffer.left, buffer.top - buffer.bottom, map);
    return;
  }
  // The cel's box cut to the buffer span: a cel at x -3 with width 10 gives columns 0 to 7.
  const Span s{std::max(buffer.left, x), std::min(buffer.right, x + int(h.width)), std::max(buffer.bottom, y),
               std::min(buffer.top, y + int(h.height))};
  if (s.empty() || cel->rows.size() < h.height) return;
  if (h.flags & CELFLG_RLE)
    drawRle(*cel, dest, map, x, y, drawFlags, s);
  else
    drawRaw(*cel, dest, map, x, y, drawFlags, s);
}

// The chain runs from state to view (by variant), from view to pose (by facing), and from pose to
// record. A negative graphicState or any missing link gives false.
bool objectPose(const DrawableObject& object, uint32_t variant, Pose* out) {
  const ImageSet* image = object.image;
  if (!image || object.graphicState < 0) return false;
  const int view = imageStateView(*image, uint32_t(object.graphicState), variant);
  if (view < 0) return false;
  const int pose = imageViewPose(*image, uint32_t(view), object.facing);
  if (pose < 0) return false;
  return imagePose(*image, uint32_t(pose), out);
}

// The first slot marker matching slotInContainer wins.
void objectOrigin(const DrawableObject& object, const Pose& pose, int* ox, int* oy) {
  if (object.slotInContainer < 0) {
    *ox = pose.originX;
    *oy = pose.originY;
    return;
  }
  *ox = 0;
  *oy = 0;
  for (int i = 0; i < pose.count; ++i) {
    const PoseEntry e = pose.entry(i);
    if (e.isSlot() && e.slot() == object.slotInContainer) {
      *ox = e.x;
      *oy = e.y;
      return;
    }
  }
}

void drawObject(DrawableObject& object, const DrawTarget& target, uint32_t passedVariant) {
  drawAt(object, object.x, object.y, target, passedVariant, 0);
}

void drawObjectAt(DrawableObject& object, int x, int y, const DrawTarget& target, uint32_t passedVariant) {
  drawAt(object, x, y, target, passedVariant, 0);
}

// Bounds are relative to the origin, so they do not depend on the object's x and y.
Rect objectBounds(const DrawableObject& object, uint32_t passedVariant) { return boundsOf(object, passedVariant, 0); }

// Only the top object's stored position is used; held positions are worked out from the markers.
ObjectHit objectHitTest(DrawableObject& object, int px, int py, uint32_t passedVariant) {
  return hitAt(object, object.x, object.y, px, py, passedVariant, 0);
}

// Only entries that are 0 are filled, and only up to the smaller of 16 and the image's default
// count. Each filled entry sets its mask bit, even when the default it copies is itself 0.
void setDefaultColors(DrawableObject& object) {
  if (!object.image) return;
  const int n = object.image->defaultColorCount();
  const uint8_t* defaults = object.image->defaultColorBytes();
  for (int i = 0; i < CUSTOM_COLOR_COUNT && i < n; ++i) {
    if (object.customColors[size_t(i)] != 0) continue;
    object.customColors[size_t(i)] = defaults[i];
    object.defaultColorMask = uint16_t(object.defaultColorMask | (1u << i));
  }
}

// Only the entries marked in the mask are cleared, so colours set by the caller stay.
void clearDefaultColors(DrawableObject& object) {
  for (int i = 0; i < CUSTOM_COLOR_COUNT; ++i)
    if (object.defaultColorMask & (1u << i)) object.customColors[size_t(i)] = 0;
  object.defaultColorMask = 0;
}

}  // namespace mw
