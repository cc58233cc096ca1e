/*
 * Turns a stored image resource back into plain data and draws its poses for previews.
 * decodeStoredImage reads a table of ten big-endian section offsets and parses each present
 * section with its own bounds-checked reader. Each cel goes through decodeCel into top-row-first
 * pixels, under a pixel budget shared by the whole image. previewDrawPose then walks one pose's
 * entries in order, drawing cels through the colour map and world palette onto a PreviewCanvas, or
 * passing slot markers to a callback.
 */
#include "art/image_preview.h"

#include <algorithm>

#include "art/world_colours.h"
#include "core/bytes.h"
#include "gfx/cel.h"
#include "gfx/codec.h"

namespace mw {

namespace {

// A pose entry with this bit is a slot marker, not a cel; its low four bits give the slot number
// passed to the held-object drawer.
constexpr uint16_t ENTRY_SLOT = 0x8000;
// Any of these bits makes previewDrawPose skip a non-slot entry.
constexpr uint16_t ENTRY_IGNORED = 0x7F00;

// A coded stream covers at most 256 pixels a bit (a one-bit code for the longest run), so a cel
// that claims more pixels than this many per byte of its data cannot decode; refusing it before
// allocating keeps a damaged header from asking for gigabytes.
constexpr size_t CODED_PIXELS_PER_BYTE_MAX = 2048;
// No cel the art tools read back is larger than a big PNG, and the whole image stays modest.
constexpr size_t CEL_PIXELS_MAX = size_t(PNGIO_MAX_PIXELS);
// One budget for all cels of an image together, spent as each is decoded: 4 x 16,777,216 =
// 67,108,864 pixels.
constexpr size_t IMAGE_PIXELS_MAX = 4 * CEL_PIXELS_MAX;

// Reads one cel record: a u32 size that counts its own eight header bytes (width, height, an
// unused word, flags) plus the pixel data. The pixel count is checked against the per-cel limit,
// the remaining budget and what the data could hold, all before allocating.
int decodeCel(ByteReader& r, const CodecTable& table, CodecScratch& scratch, DecodedImage::Cel& cel,
              size_t& pixelBudget) {
  uint32_t size = r.u32be();
  // A size under 8 cannot hold the header and would make size - 8 wrap.
  if (!r.ok() || size < 8 || size > r.remaining()) return SIMG_ERR_TRUNCATED;
  cel.width = r.u16be();
  cel.height = r.u16be();
  r.u16be();
  cel.flags = r.u16be();
  std::span<const uint8_t> data = r.bytes(size - 8);
  if (!r.ok()) return SIMG_ERR_TRUNCATED;
  const size_t w = size_t(cel.width), h = size_t(cel.height);
  const bool coded = cel.flags & CELFLG_CODED;
  if (w * h > CEL_PIXELS_MAX || w * h > pixelBudget ||
      (coded ? w * h > data.size() * CODED_PIXELS_PER_BYTE_MAX : w * h > data.size()))
    return SIMG_ERR_CEL;
  pixelBudget -= w * h;
  cel.pixels.assign(w * h, 0);
  if (coded) {
    // Draw into a bottom-row-first buffer of the cel's own size, then turn it back top row first.
    std::vector<uint8_t> buffer(w * h, 0);
    if (w && h &&
        codecDraw(scratch, table, data.data(), data.size(), cel.width, cel.height, false, false, buffer.data(), false,
                  cel.width, 0, cel.height, 0, 0, 0, 0, cel.width, cel.height, nullptr) != CODEC_OK)
      return SIMG_ERR_CEL;
    // Row t of the result is buffer row h - 1 - t: for h = 3, rows 0, 1, 2 come from buffer rows
    // 2, 1, 0.
    for (size_t t = 0; t < h; ++t)
      std::copy_n(buffer.begin() + std::ptrdiff_t((h - 1 - t) * w), w, cel.pixels.begin() + std::ptrdiff_t(t * w));
    return SIMG_OK;
  }
  if (PIXELSIZE(cel.flags) != CELFLG_8BIT || (cel.flags & CELFLG_RLE)) return SIMG_ERR_CEL;
  // Stored rows are padded to a multiple of four bytes, so width 5 has a stride of 8; only the
  // first w bytes of each row are kept.
  const size_t stride = (w + 3) & ~size_t(3);
  if (data.size() < stride * h) return SIMG_ERR_CEL;
  for (size_t t = 0; t < h; ++t)
    std::copy_n(data.begin() + std::ptrdiff_t(t * stride), w, cel.pixels.begin() + std::ptrdiff_t(t * w));
  return SIMG_OK;
}

}  // namespace

// Any failure returns at once, leaving out with the sections read so far.
int decodeStoredImage(const std::vector<uint8_t>& block, DecodedImage& out) {
  out = DecodedImage{};
  ByteReader head(block.data(), block.size());
  std::array<uint32_t, 10> offset{};
  for (uint32_t& o : offset) o = head.u32be();
  // Offset 40 is just past the ten-word table itself; a zero offset marks sections 1 to 8 as
  // absent, but section 9 is required.
  if (!head.ok() || offset[0] != 40 || offset[9] == 0) return SIMG_ERR_HEADER;
  for (uint32_t o : offset)
    if (o > block.size()) return SIMG_ERR_TRUNCATED;
  // Each section gets a fresh reader over the whole block, so it never depends on where the
  // previous section stopped and is bounded only by the block's end.
  auto at = [&](int k) {
    ByteReader r(block.data(), block.size());
    r.seek(offset[size_t(k)]);
    return r;
  };
  // A count from the block may not promise more records than there are bytes for.
  auto countOk = [](ByteReader& r, uint32_t n, size_t minRecord) { return r.ok() && n <= r.remaining() / minRecord; };

  ByteReader r = at(0);
  uint16_t n16 = r.u16be();
  std::span<const uint8_t> map = r.bytes(n16);
  if (!r.ok()) return SIMG_ERR_TRUNCATED;
  out.colorMap.assign(map.begin(), map.end());
  if (offset[1]) {
    r = at(1);
    n16 = r.u16be();
    std::span<const uint8_t> defaults = r.bytes(n16);
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
    out.defaultColors.assign(defaults.begin(), defaults.end());
  }
  if (offset[2]) {
    r = at(2);
    for (uint32_t& f : out.slotFlags) f = r.u32be();
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
  }
  CodecTable table;
  if (offset[3]) {
    r = at(3);
    uint32_t len = r.u32be();
    std::span<const uint8_t> packed = r.bytes(len);
    if (!r.ok() || codecParseTable(packed.data(), packed.size(), table) != CODEC_OK) return SIMG_ERR_TRUNCATED;
  }
  if (offset[4]) {
    r = at(4);
    uint32_t n = r.u32be();
    // A cel needs at least 12 bytes (size word plus header), so 120 remaining bytes allow at most
    // 10 cels.
    if (!countOk(r, n, 12)) return SIMG_ERR_TRUNCATED;
    CodecScratch scratch;
    size_t pixelBudget = IMAGE_PIXELS_MAX;
    out.cels.resize(n);
    for (DecodedImage::Cel& cel : out.cels)
      if (int e = decodeCel(r, table, scratch, cel, pixelBudget); e != SIMG_OK) return e;
  }
  if (offset[5]) {
    r = at(5);
    uint32_t n = r.u32be();
    // A pose record is at least 14 bytes: the entry count and six more words, two unused; each
    // entry adds 8.
    if (!countOk(r, n, 14)) return SIMG_ERR_TRUNCATED;
    out.poses.resize(n);
    for (DecodedPose& p : out.poses) {
      uint16_t count = r.u16be();
      p.width = r.u16be();
      p.height = r.u16be();
      r.u16be();
      p.originX = r.s16be();
      p.originY = r.s16be();
      r.u16be();
      // A zero count passes even after a failed read; the reader check after all poses catches
      // that and any overrun in the entries.
      if (!countOk(r, count, 8) && count) return SIMG_ERR_TRUNCATED;
      p.entries.resize(count);
      for (DecodedPoseEntry& e : p.entries) {
        e.cel = r.u16be();
        e.x = r.s16be();
        e.y = r.s16be();
        e.flags = r.u16be();
      }
    }
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
  }
  if (offset[6]) {
    r = at(6);
    uint32_t n = r.u32be();
    if (!countOk(r, n, 40)) return SIMG_ERR_TRUNCATED;
    for (uint32_t i = 0; i < n; ++i) {
      out.viewNames.push_back(r.fixedString(32));
      std::array<uint16_t, 4> poses{};
      for (uint16_t& p : poses) p = r.u16be();
      out.views.push_back(poses);
    }
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
  }
  if (offset[7]) {
    r = at(7);
    uint32_t n = r.u32be();
    if (!countOk(r, n, 2)) return SIMG_ERR_TRUNCATED;
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      uint16_t count = r.u16be();
      std::vector<uint16_t> views;
      for (uint16_t v = 0; v < count && r.ok(); ++v) views.push_back(r.u16be());
      out.states.push_back(std::move(views));
    }
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
  }
  if (offset[8]) {
    r = at(8);
    uint32_t n = r.u32be();
    // A chore's fixed part is 32 + 32 + 8 bytes of names and two words, 76 bytes; each step adds
    // six words.
    if (!countOk(r, n, 76)) return SIMG_ERR_TRUNCATED;
    for (uint32_t i = 0; i < n && r.ok(); ++i) {
      DecodedChore c;
      c.name = r.fixedString(32);
      c.endChore = r.fixedString(32);
      c.endState = r.fixedString(8);
      uint16_t steps = r.u16be();
      c.flags = r.u16be();
      for (uint16_t s = 0; s < steps && r.ok(); ++s) {
        std::array<uint16_t, 6> step{};
        for (uint16_t& w : step) w = r.u16be();
        c.steps.push_back(step);
      }
      out.chores.push_back(std::move(c));
    }
    if (!r.ok()) return SIMG_ERR_TRUNCATED;
  }
  r = at(9);
  uint32_t n = r.u32be();
  if (!countOk(r, n, 12)) return SIMG_ERR_TRUNCATED;
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    out.choreStateNames.push_back(r.fixedString(8));
    r.u16be();
    uint16_t count = r.u16be();
    std::vector<DecodedChoreLink> links;
    for (uint16_t l = 0; l < count && r.ok(); ++l) {
      DecodedChoreLink link;
      link.endState = r.fixedString(8);
      link.chore = r.fixedString(32);
      link.number = r.u16be();
      links.push_back(std::move(link));
    }
    out.choreStateLinks.push_back(std::move(links));
  }
  return r.ok() ? SIMG_OK : SIMG_ERR_TRUNCATED;
}

// background is 0xRRGGBB, so 0x336699 fills every pixel with 0x33, 0x66, 0x99 and alpha 255.
PreviewCanvas::PreviewCanvas(int w, int h, uint32_t background) : width(w), height(h) {
  rgba.resize(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
    rgba[i * 4] = uint8_t(background >> 16);
    rgba[i * 4 + 1] = uint8_t(background >> 8);
    rgba[i * 4 + 2] = uint8_t(background);
    rgba[i * 4 + 3] = 255;
  }
}

void PreviewCanvas::put(int x, int y, uint32_t rgb) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t* p = &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
  p[0] = uint8_t(rgb >> 16);
  p[1] = uint8_t(rgb >> 8);
  p[2] = uint8_t(rgb);
  p[3] = 255;
}

// Entry offsets are taken from the pose origin with y growing upward, so canvas rows are y minus
// the offset; later entries cover earlier ones.
void previewDrawPose(const DecodedImage& image, int pose, PreviewCanvas& canvas, int x, int y,
                     const std::array<uint8_t, 16>& custom, bool markSlots, const PreviewSlotDrawer& held) {
  if (pose < 0 || size_t(pose) >= image.poses.size()) return;
  const DecodedPose& p = image.poses[size_t(pose)];
  for (const DecodedPoseEntry& e : p.entries) {
    const int bx = e.x - p.originX, by = e.y - p.originY;
    if (e.flags & ENTRY_SLOT) {
      // held gets the hot spot row itself, while the magenta cross of two five-pixel bars is
      // centred one row higher.
      if (held) held(e.flags & 15, x + bx, y - by);
      if (!markSlots) continue;
      for (int d = -2; d <= 2; ++d) {
        canvas.put(x + bx + d, y - 1 - by, 0xFF00FF);
        canvas.put(x + bx, y - 1 - by + d, 0xFF00FF);
      }
      continue;
    }
    if ((e.flags & ENTRY_IGNORED) || e.cel >= image.cels.size()) continue;
    const DecodedImage::Cel& cel = image.cels[e.cel];
    const bool mirror = e.flags & DRAW_MIRROR, flip = e.flags & DRAW_FLIP;
    // A 3-row cel, unflipped, puts its top row at up = 2 (canvas row y - 3 - by) and its bottom
    // row on y - 1 - by; flipping reverses the order.
    for (int t = 0; t < cel.height; ++t) {
      const int up = flip ? t : cel.height - 1 - t;  // the row's height above the cel's bottom
      for (int c = 0; c < cel.width; ++c) {
        uint8_t v = cel.pixels[size_t(t) * size_t(cel.width) + size_t(c)];
        if (v == 0 || v >= image.colorMap.size()) continue;
        int world = image.colorMap[v];
        if (world >= ART_WORLD_COLOUR_CUSTOM) {
          size_t k = size_t(world - ART_WORLD_COLOUR_CUSTOM);
          // The object's colour is used when non-zero, else the image's default for that index,
          // else 0, which the next check leaves undrawn; indices from 16 up skip the object's
          // colours.
          world = k < 16 && custom[k] ? custom[k] : (k < image.defaultColors.size() ? image.defaultColors[k] : 0);
        }
        // World colours 0 and 1 both reach the screen as pixel value 0, which is not drawn.
        if (world <= 1) continue;
        const int col = mirror ? cel.width - 1 - c : c;
        canvas.put(x + bx + col, y - 1 - (by + up), artWorldColourRgb(world));
      }
    }
  }
}

}  // namespace mw
