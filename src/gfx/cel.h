// Cels: rectangles of palette-indexed pixels with a small header and per-row and per-column access
// tables, the colour maps images carry, and the pixel test used by clicks.
//
// Coordinates: y points up. Row 0 of a cel or drawing buffer is its bottom row; a cel drawn at
// (x, y) covers buffer rows y to y + height - 1. Rectangles are (top, left, bottom, right) with top
// and right exclusive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mw {

class Log;
struct ImageSet;

// Cel flags.
constexpr uint16_t CELFLG_PIXELSIZE = 0x03;  // bits 0-1: the pixel size below
constexpr uint16_t CELFLG_1BIT = 0;
constexpr uint16_t CELFLG_2BIT = 1;
constexpr uint16_t CELFLG_4BIT = 2;
constexpr uint16_t CELFLG_8BIT = 3;
constexpr uint16_t CELFLG_RLE = 0x04;       // rows are run-length packets
constexpr uint16_t CELFLG_CODED = 0x10;     // pixels are in the image codec's compressed form
constexpr uint16_t CELFLG_BOTTOMUP = 0x40;  // the row table runs opposite to memory order
constexpr uint16_t CELFLG_USERDATA = 0x80;  // pixel memory is a display block, bottom row first

// Draw flags of a pose entry.
constexpr uint16_t DRAW_MIRROR = 0x10;  // mirrored left to right
constexpr uint16_t DRAW_FLIP = 0x20;    // upside down: the first stored row lands at the bottom

inline uint16_t PIXELSIZE(uint16_t flags) { return uint16_t(flags & CELFLG_PIXELSIZE); }
inline int celBitsPerPixel(uint16_t flags) { return 1 << PIXELSIZE(flags); }

// A rectangle of the drawing plane; top and right are exclusive.
struct Rect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;
};

inline bool rectEmpty(const Rect& r) { return r.bottom >= r.top || r.left >= r.right; }
// The common part of two rectangles (empty when they do not meet).
Rect rectIntersect(const Rect& a, const Rect& b);
// The smallest rectangle holding both; an empty rectangle adds nothing.
Rect rectUnion(const Rect& a, const Rect& b);
inline bool rectContains(const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.bottom && y < r.top; }

// A colour map: `count` valid entries (0 to 256), the rest of `map` zero. Value 0 is transparent.
struct ColorMap {
  int16_t count = 0;
  std::array<uint8_t, 256> map{};
};

// An identity map of n colours (n is clamped to 0..256).
ColorMap colorMapNew(int n);
// A map from a record of a 16-bit host-order count and that many bytes. A negative count reads as
// 0, a count above 256 as 256, and a count beyond the bytes given as the bytes there are.
ColorMap colorMapFromRecord(const uint8_t* record, size_t size);

// The row stride of a cel: the row's bytes plus 3, rounded down to a multiple of 4. The row's bytes
// are counted rounded up, so that a row of a sub-byte pixel size never spills into the next row.
uint16_t rowBytes(uint16_t width, uint16_t flags);

struct CelHeader {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t rowBytes = 0;
  uint16_t flags = 0;
  // The pixel memory and how many bytes of it may be read (for a coded cel: the stream's length).
  uint8_t* bits = nullptr;
  size_t bitsSize = 0;
  // Memory the header owns: a drawing buffer's pixels (its display block for CELFLG_USERDATA).
  // Stored cels point into their image's block and own nothing.
  std::unique_ptr<uint8_t[]> memory;
};

// The access record of a cel.
struct CelAccess {
  std::unique_ptr<CelHeader> cel;
  // Per column: byte offset of the column's pixel within a row, its bit shift, mask and unmask.
  std::vector<uint16_t> colByte;
  std::vector<uint8_t> shift;
  std::vector<uint8_t> mask;
  std::vector<uint8_t> unmask;
  // Per row: the row's first byte; entry 0 is the bottom row. Empty for CELFLG_CODED cels.
  std::vector<uint8_t*> rows;
  // For each colour, the byte that holds that colour in every pixel position.
  std::array<uint8_t, 256> fill{};
};

// Frees the access record and its header; a null cel is a failed assumption and does nothing.
void celFree(Log* log, CelAccess* cel);

struct CelFree {
  void operator()(CelAccess* c) const { delete c; }
};
using CelPtr = std::unique_ptr<CelAccess, CelFree>;

// A drawing buffer for a rectangle (width = right - left, height = top - bottom), zero-filled.
// `userData` asks for display memory (CELFLG_USERDATA, rows kept bottom row first in memory);
// otherwise the row table is reversed as for stored pixels. `size` asks for more memory than the
// rows need; a smaller size is raised to rowBytes × height so the row table never points outside
// the memory. Null for an inverted rectangle or when memory runs out.
CelPtr celNew(const Rect& rect, uint16_t flags, bool userData, size_t size = 0);

// An access record over stored pixels, without copying them. `header` holds the four host-order
// 16-bit words (width, height, reserved, flags) followed by `pixelBytes` of pixel data. Null when
// the rows of an uncompressed cel would not fit in the pixel data.
CelPtr celFromStored(uint8_t* header, size_t pixelBytes);

// Reverses the row table and toggles CELFLG_BOTTOMUP.
void celReverseRows(CelAccess* cel);

// Copies pixels over the common size of two cels.
void celCopy(const CelAccess* from, CelAccess* to);

// 1 when the pixel at `point` (x in the low 16 bits, y in the high 16 bits, both signed and relative
// to the cel's bottom-left corner as drawn with `drawFlags`) is transparent, else 0. A point outside
// the cel is transparent. Run-length cels, and uncompressed cels without a colour map, count as
// opaque everywhere in their box.
int celPixelClear(const ImageSet* image, const CelAccess* cel, const ColorMap* colorMap, uint32_t point,
                  uint16_t drawFlags);

inline uint32_t celPoint(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16; }

}  // namespace mw
