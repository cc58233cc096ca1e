/*
 * Builds and queries cels, each a header over palette-indexed pixel memory plus an access record
 * of per-column bit positions and per-row pointers. celNew allocates owned, zero-filled memory and
 * celFromStored wraps a caller's stored pixels. Both finish through buildAccess, which derives the
 * tables from width, height and flags. celCopy and celPixelClear then reach pixels only through
 * those tables.
 */
#include "gfx/cel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/log.h"
#include "gfx/image.h"

namespace mw {

namespace {

const char* const CEL_MODULE = "Cels";

// Builds the column tables, the row table (in memory order, then reversed unless the memory is a
// display block, which is laid out bottom row first) and the fill bytes. False when memory ran out.
bool buildAccess(CelAccess& a) {
  CelHeader& h = *a.cel;
  const int b = celBitsPerPixel(h.flags);
  const int perByte = 8 / b;
  try {
    a.colByte.resize(h.width);
    a.shift.resize(h.width);
    a.mask.resize(h.width);
    a.unmask.resize(h.width);
    // With 4-bit pixels (perByte 2), column 0 is the high nibble of byte 0 (shift 4, mask 0xF0)
    // and column 3 is the low nibble of byte 1 (shift 0, mask 0x0F).
    for (int i = 0; i < h.width; ++i) {
      a.colByte[i] = uint16_t(i / perByte);
      a.shift[i] = uint8_t((perByte - 1 - i % perByte) * b);
      a.mask[i] = uint8_t(((1 << b) - 1) << a.shift[i]);
      a.unmask[i] = uint8_t(~a.mask[i]);
    }
    if (!(h.flags & CELFLG_CODED)) {
      a.rows.resize(h.height);
      for (int i = 0; i < h.height; ++i) a.rows[i] = h.bits + size_t(i) * h.rowBytes;
      // celReverseRows toggles CELFLG_BOTTOMUP, so both callers clear that flag first, and it ends
      // up set exactly when the table was reversed.
      if (!(h.flags & CELFLG_USERDATA)) celReverseRows(&a);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Only a colour's low bits fit the pixel. With 2-bit pixels, colours 2 and 6 both fill 170
  // (binary 10101010).
  for (int c = 0; c < 256; ++c) {
    switch (PIXELSIZE(h.flags)) {
      case CELFLG_8BIT: a.fill[c] = uint8_t(c); break;
      case CELFLG_4BIT: a.fill[c] = uint8_t((c & 15) * 17); break;
      case CELFLG_2BIT: a.fill[c] = uint8_t((c & 3) * 85); break;
      // Every one of the eight pixels of the byte holds the colour.
      default: a.fill[c] = uint8_t((c & 1) * 255); break;
    }
  }
  return true;
}

}  // namespace

// With y up, top is the larger edge, so the common part takes the smaller top and the larger
// bottom. For example, (10,0,0,10) and (15,5,5,20) give (10,5,5,10).
Rect rectIntersect(const Rect& a, const Rect& b) {
  Rect r{std::min(a.top, b.top), std::max(a.left, b.left), std::max(a.bottom, b.bottom), std::min(a.right, b.right)};
  return rectEmpty(r) ? Rect{} : r;
}

Rect rectUnion(const Rect& a, const Rect& b) {
  if (rectEmpty(a)) return b;
  if (rectEmpty(b)) return a;
  return Rect{std::max(a.top, b.top), std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right)};
}

ColorMap colorMapNew(int n) {
  ColorMap m;
  n = std::clamp(n, 0, 256);
  m.count = int16_t(n);
  for (int i = 0; i < n; ++i) m.map[i] = uint8_t(i);
  return m;
}

ColorMap colorMapFromRecord(const uint8_t* record, size_t size) {
  ColorMap m;
  if (!record || size < 2) return m;
  // The count is read as signed 16-bit, so 0xFFFF is -1 and clamps to 0. With size 5, a count of
  // 10 is cut to the 3 bytes present.
  int n = int16_t(loadU16(record));
  n = std::clamp(n, 0, 256);
  if (size_t(n) > size - 2) n = int(size - 2);
  m.count = int16_t(n);
  if (n) std::memcpy(m.map.data(), record + 2, size_t(n));
  return m;
}

uint16_t rowBytes(uint16_t width, uint16_t flags) {
  const uint32_t bytes = (uint32_t(width) * uint32_t(celBitsPerPixel(flags)) + 7) / 8;
  // For example, width 10 at 4 bits is 40 bits, which is 5 bytes, padded to 8.
  return uint16_t((bytes + 3) & ~3u);
}

void celFree(Log* log, CelAccess* access) {
  if (!MW_CHECK(log, access != NULL, CEL_MODULE)) return;
  delete access;
}

CelPtr celNew(const Rect& rect, uint16_t flags, bool userData, size_t size) {
  // These are computed in int so that distant int16_t edges cannot overflow before the negative
  // check.
  const int width = int(rect.right) - rect.left;
  const int height = int(rect.top) - rect.bottom;
  if (width < 0 || height < 0) return nullptr;
  CelPtr a(new (std::nothrow) CelAccess());
  if (!a) return nullptr;
  a->cel.reset(new (std::nothrow) CelHeader());
  if (!a->cel) return nullptr;
  CelHeader& h = *a->cel;
  h.width = uint16_t(width);
  h.height = uint16_t(height);
  // Only the low byte of flags is kept, and userData replaces the caller's USERDATA and BOTTOMUP
  // bits, so buildAccess starts from memory in plain order.
  h.flags = uint16_t((flags & 0xFF & ~(CELFLG_USERDATA | CELFLG_BOTTOMUP)) | (userData ? CELFLG_USERDATA : 0));
  h.rowBytes = rowBytes(h.width, h.flags);
  const size_t need = size_t(h.rowBytes) * h.height;
  const size_t bytes = std::max(size, need);
  // The () zero-fills the memory, and a zero-byte request still allocates one byte. Each early
  // null return frees what was built through the unique_ptrs.
  h.memory.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
  if (!h.memory) return nullptr;
  h.bits = h.memory.get();
  h.bitsSize = bytes;
  if (!buildAccess(*a)) return nullptr;
  return a;
}

CelPtr celFromStored(uint8_t* header, size_t pixelBytes) {
  if (!header) return nullptr;
  CelPtr a(new (std::nothrow) CelAccess());
  if (!a) return nullptr;
  a->cel.reset(new (std::nothrow) CelHeader());
  if (!a->cel) return nullptr;
  CelHeader& h = *a->cel;
  h.width = loadU16(header);
  h.height = loadU16(header + 2);
  // Stored pixels are never display memory and always lie top row first.
  h.flags = uint16_t(loadU16(header + 6) & ~(CELFLG_USERDATA | CELFLG_BOTTOMUP));
  // The stored stride is the width rounded up to 4 bytes whatever the pixel size, so width 10
  // gives 12.
  h.rowBytes = uint16_t((uint32_t(h.width) + 3) & ~3u);
  // h.memory stays empty, so the caller's buffer must outlive the returned record.
  h.bits = header + 8;
  h.bitsSize = pixelBytes;
  if (!(h.flags & CELFLG_CODED) && size_t(h.rowBytes) * h.height > pixelBytes) return nullptr;
  if (!buildAccess(*a)) return nullptr;
  return a;
}

void celReverseRows(CelAccess* cel) {
  if (!cel || !cel->cel) return;
  std::reverse(cel->rows.begin(), cel->rows.end());
  cel->cel->flags ^= CELFLG_BOTTOMUP;
}

void celCopy(const CelAccess* from, CelAccess* to) {
  if (!from || !to || !from->cel || !to->cel) return;
  const CelHeader& f = *from->cel;
  CelHeader& t = *to->cel;
  // Coded pixels have no rows to copy.
  if ((f.flags | t.flags) & CELFLG_CODED) return;
  const int w = std::min(f.width, t.width);
  const int h = std::min(f.height, t.height);
  if (w <= 0 || h <= 0) return;
  const bool sameOrder = (f.flags & CELFLG_BOTTOMUP) == (t.flags & CELFLG_BOTTOMUP);
  // One move keeps picture rows in place only when memory row 0 is the same picture row in both:
  // always for bottom-row-first memory, and for top-row-first memory when the heights agree.
  if (f.rowBytes == t.rowBytes && sameOrder && (!(f.flags & CELFLG_BOTTOMUP) || f.height == t.height)) {
    std::memmove(t.bits, f.bits, size_t(h) * f.rowBytes);
    return;
  }
  if (PIXELSIZE(f.flags) == PIXELSIZE(t.flags)) {
    // Whole bytes are copied, so 5 columns of 4-bit pixels move 3 bytes.
    const size_t bytes = (size_t(w) * size_t(celBitsPerPixel(f.flags)) + 7) / 8;
    for (int r = 0; r < h; ++r) std::memmove(to->rows[r], from->rows[r], bytes);
    return;
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* src = from->rows[r];
    uint8_t* dst = to->rows[r];
    for (int c = 0; c < w; ++c) {
      // When the pixel sizes differ, each value goes through the destination mask, so an 8-bit
      // 0x2B lands in a 4-bit cel as 0xB.
      const uint8_t v = uint8_t((src[from->colByte[c]] & from->mask[c]) >> from->shift[c]);
      uint8_t& d = dst[to->colByte[c]];
      d = uint8_t((d & to->unmask[c]) | ((v << to->shift[c]) & to->mask[c]));
    }
  }
}

int celPixelClear(const ImageSet* image, const CelAccess* cel, const ColorMap* colorMap, uint32_t point,
                  uint16_t drawFlags) {
  if (!cel || !cel->cel) return 0;
  const CelHeader& h = *cel->cel;
  // Both halves are sign-extended, so celPoint(-1, 0) falls outside and counts as transparent.
  int x = int16_t(point & 0xFFFF);
  const int y = int16_t(point >> 16);
  if (x < 0 || y < 0 || x >= h.width || y >= h.height) return 1;
  if (drawFlags & DRAW_MIRROR) x = h.width - 1 - x;
  if (h.flags & CELFLG_CODED) {
    if (!image) return 0;
    // The codec counts rows from the stored first row, which is drawn at the top unless DRAW_FLIP
    // is set.
    const int row = (drawFlags & DRAW_FLIP) ? y : h.height - 1 - y;
    return codecPixelClear(image->codeTable, h.bits, h.bitsSize, h.width, h.height, row, x);
  }
  // The rows size test keeps a cel with a short or empty table from being indexed.
  if ((h.flags & CELFLG_RLE) || !colorMap || cel->rows.size() < h.height) return 0;
  const uint8_t* row = cel->rows[(drawFlags & DRAW_FLIP) ? h.height - 1 - y : y];
  int v = row[cel->colByte[x]];
  if (v < colorMap->count) v = colorMap->map[v];
  return ((v & cel->mask[x]) >> cel->shift[x]) == 0 ? 1 : 0;
}

}  // namespace mw
