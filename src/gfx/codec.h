// The compressed pixel codec of image cels (cels whose flags carry the coded form).
//
// Stored layout
// -------------
// Coded pixel data: the rows of the picture one after another, the top row (as normally drawn)
// first. Every row starts on a byte boundary and is a stream of variable-length codes read most
// significant bit first; the unused low bits of a row's last byte are padding. A row's codes
// account for exactly `width` pixels.
//
// Code table: 256 entries, one per value v of the next 8 stream bits (read most significant bit
// first). Each entry has two 16-bit words, `first` (the code that v starts with) and `second` (a
// code that follows the first one inside the same 8 bits; operation 0 when there is none). Both
// words have the same form:
//   bits 12-15  operation 0 to 15 (1 to 6 below; any other value produces no pixels)
//   bits  9-11  code length minus 1 (codes are 1 to 8 bits long)
//   bit      8  set: an 8-bit argument follows the code in the stream; clear: the argument is
//   bits  0-7   of the word itself
// Operations (x is the next pixel of the row being written):
//   1 literal            1 pixel: colour-map entry `arg`
//   2 copy within row    (arg >> 4) + 1 pixels, each the pixel (arg & 15) + 1 positions back
//   3 transparent run    arg + 1 pixels, not written
//   4 hidden run         arg + 1 pixels, not written, but solid for the pixel test
//   5 repeat             arg + 1 pixels, each the pixel just before it
//   6 copy from above    (arg >> 4) + 1 pixels; pixel k is the row above's x + k + (arg & 15) - 7
// The row above the first stored row reads as 0. Copies copy pixels as they are (already mapped);
// only literals go through the colour map.
//
// Packed code table (section 3 of a stored image, all numbers big-endian): a 32-bit count (the
// byte length of what follows; readers ignore it), then two halves, the 256 first words and then
// the 256 second words. Each half is a run of packets until it holds 256 words: a control byte c;
// with bit 7 set, (c & 0x7F) + 1 literal 16-bit words follow; with bit 7 clear, one 16-bit word
// follows and is used c + 1 times. Words a packet would produce past entry 255 are dropped.
//
// Safety: every byte of the table and of the pixel data is read through a size the caller gives.
// A hostile or truncated table or stream draws only inside its cel, never reads outside the
// given bytes and never writes outside the destination rectangle. A decoded pixel of value 0 is
// transparent: the destination keeps its pixel there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mw {

// Operations of a code word.
constexpr int CODEC_OP_LITERAL = 1;
constexpr int CODEC_OP_COPY = 2;
constexpr int CODEC_OP_TRANSPARENT = 3;
constexpr int CODEC_OP_HIDDEN = 4;
constexpr int CODEC_OP_REPEAT = 5;
constexpr int CODEC_OP_COPY_ABOVE = 6;

// A code word from its parts: operation, code length (1 to 8), stream argument or embedded one.
constexpr uint16_t codecWord(int op, int length, bool streamArg, int arg = 0) {
  return uint16_t((op & 15) << 12 | ((length - 1) & 7) << 9 | (streamArg ? 0x100 : 0) | (arg & 0xFF));
}

// Result codes.
constexpr int CODEC_OK = 0;
constexpr int CODEC_TRUNCATED = 1;   // the bytes ended before the table or the rows were complete
constexpr int CODEC_NO_MEMORY = 2;   // the scratch line buffers could not be grown
constexpr int CODEC_BAD_ARGS = 3;    // negative sizes, or a null pointer where bytes are needed

// Returned by codecSkipRow when the row's codes run past the given bytes.
constexpr size_t CODEC_NO_ROW = static_cast<size_t>(-1);

// The 256-entry code table of one image, with each word also kept unpacked for the decoder.
// All zero (every code is a 1-bit code of operation 0) until words are set.
class CodecTable {
 public:
  // The unpacked form of one code word.
  struct Code {
    uint8_t op = 0;
    uint8_t length = 1;
    uint8_t streamArg = 0;
    uint8_t arg = 0;
  };
  struct Entry {
    Code first;
    Code second;
  };

  CodecTable() { clear(); }

  void clear();
  void setEntry(int v, uint16_t first, uint16_t second);
  uint16_t firstWord(int v) const { return first_[v & 255]; }
  uint16_t secondWord(int v) const { return second_[v & 255]; }
  const Entry& entry(int v) const { return entries_[v & 255]; }
  static Code unpack(uint16_t word);

 private:
  uint16_t first_[256];
  uint16_t second_[256];
  Entry entries_[256];
};

// Reads a packed code table (the packets, without the leading 32-bit count). CODEC_OK, or
// CODEC_TRUNCATED when the packets run past `size` bytes; on failure `out` is all zero.
int codecParseTable(const uint8_t* bytes, size_t size, CodecTable& out);
// The same from a whole section 3 (its 32-bit count first; the count is not used, so it may have
// been converted to host order already).
int codecParseSection(const uint8_t* bytes, size_t size, CodecTable& out);

// The two line buffers shared by the draws of one client (one renderer). They grow with the
// widest cel drawn and never shrink. Not shared between threads.
class CodecScratch {
 public:
  // Line buffer i (0 or 1) for a row of `width` pixels: guard bytes that are never written lie on
  // both sides of it, so reads a little outside the row see 0. False when memory ran out.
  bool reserve(int width);
  uint8_t* line(int i) { return buf_.data() + GUARD + size_t(i) * stride_; }
  int capacity() const { return width_; }

  static constexpr int GUARD = 32;

 private:
  std::vector<uint8_t> buf_;
  size_t stride_ = 0;
  int width_ = -1;
};

// Draws a coded cel into 8-bit destination memory.
//  - `data`/`dataSize`: the cel's coded pixel data; `width` x `height`: the cel's size.
//  - `mirror`: drawn mirrored left to right; `flip`: drawn upside down (the first stored row at the
//    bottom instead of the top).
//  - `dest`: `destHeight` rows of `destWidth` + `destPad` bytes. Buffer row r (row 0 is the bottom
//    row, y points up) lies at dest + r * stride, or at dest + (destHeight - 1 - r) * stride when
//    `destBottomUp` (the destination's row table runs opposite to its memory).
//  - The cel's bottom-left corner lands at buffer column `x`, row `y`.
//  - Clip rectangle: columns clipLeft .. clipLeft + clipWidth - 1, rows clipBottom ..
//    clipBottom + clipHeight - 1; a clip width or height of 0 means the destination's. The clip is
//    also cut to the destination, so nothing is written outside it.
//  - `colorMap`: 256 bytes mapping literal colours, or null for the identity map. A pixel whose
//    value is 0 is transparent.
// Rows below and above the visible ones are decoded only as far as the reference rows need; rows
// after the last visible one are not read. Result: CODEC_OK; CODEC_TRUNCATED when the data ended
// (or a row ran past its data) before the last visible row (what was decoded stays drawn);
// CODEC_NO_MEMORY, or CODEC_BAD_ARGS (null destination, negative pad, null data with a size, a cel
// side above 65535) with nothing drawn.
int codecDraw(CodecScratch& scratch, const CodecTable& table, const uint8_t* data, size_t dataSize, int width,
              int height, bool mirror, bool flip, uint8_t* dest, bool destBottomUp, int destWidth, int destPad,
              int destHeight, int x, int y, int clipLeft, int clipBottom, int clipWidth, int clipHeight,
              const uint8_t* colorMap);

// Walks one row's codes (the row starting at `data`) without output. Result: the byte offset of
// the next row from `data`, or CODEC_NO_ROW when the row's codes run past `dataSize` bytes.
size_t codecSkipRow(const CodecTable& table, const uint8_t* data, size_t dataSize, int width);

// 1 when the pixel at stored row `row` (0 = first stored row) and column `column` (0 = left as
// stored) of a coded cel is covered by a transparent run (operation 3), else 0. A point outside
// the cel answers 1 (nothing there); data that ends before the pixel answers 0 (counted as a hit,
// like a cel whose pixels cannot be tested).
int codecPixelClear(const CodecTable& table, const uint8_t* data, size_t dataSize, int width, int height, int row,
                    int column);

// One row decoded forward into `out` (`width` bytes, written in full; transparent pixels become
// 0), with `ref` (the row above as decoded) and `map` (256 bytes). Result: the byte offset of the
// next row, or CODEC_NO_ROW when the row runs past `dataSize`. Memory contract (the line buffers
// of CodecScratch keep it): `ref` is readable from ref - CodecScratch::GUARD to ref + width +
// CodecScratch::GUARD and holds 0 outside the row; `out` has CodecScratch::GUARD zero bytes before
// it and CodecScratch::GUARD writable bytes after it, the first 16 of which are 0 again on return.
// Exposed for tests and tools; codecDraw is the normal entry.
size_t decodeRow(const CodecTable& table, const uint8_t* data, size_t dataSize, int width, const uint8_t* ref,
                 uint8_t* out, const uint8_t* map);

}  // namespace mw
