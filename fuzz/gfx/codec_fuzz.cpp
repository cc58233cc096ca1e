// Arbitrary bytes as a packed code table and coded pixel data, drawn into a fixed destination
// with a guard area, walked by the row skip and asked the pixel test. Nothing may crash, read past
// the table or the data, or change a destination byte outside the visible part of the cel.
//
// Input (all one byte unless said):
//   0      flags: bit 0 mirror, bit 1 flip, bit 2 destination bottom-up, bit 3 colour map,
//          bit 4 clip rectangle given, bits 5-6 destination row padding (0 to 3)
//   1, 2   cel width 1 to 64, height 1 to 32 (value mod size, plus 1)
//   3, 4   x, y: signed
//   5 - 8  clip left, bottom (signed), width, height (0 = the destination's)
//   9, 10  length L of the packed table (big-endian)
//   11...  L bytes of packed table, then the coded pixel data (the rest)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/codec.h"

namespace {

constexpr int DW = 64;
constexpr int DH = 48;
constexpr size_t GUARD = 64;
constexpr uint8_t BG = 0x5C;
constexpr uint8_t CANARY = 0xA7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  if (size < 11) return 0;
  const int flags = in[0];
  const int width = in[1] % 64 + 1;
  const int height = in[2] % 32 + 1;
  const int x = int8_t(in[3]);
  const int y = int8_t(in[4]);
  const bool clip = flags & 16;
  const int clipLeft = clip ? int8_t(in[5]) : 0;
  const int clipBottom = clip ? int8_t(in[6]) : 0;
  const int clipWidth = clip ? in[7] % 80 : 0;
  const int clipHeight = clip ? in[8] % 60 : 0;
  const int pad = (flags >> 5) & 3;
  size_t tableLen = size_t(in[9]) << 8 | in[10];
  if (tableLen > size - 11) tableLen = size - 11;
  // Each part in a buffer of its own exact size, so that a read past either one is caught.
  std::vector<uint8_t> tableBytes(in + 11, in + 11 + tableLen);
  std::vector<uint8_t> data(in + 11 + tableLen, in + size);

  mw::CodecTable table;
  mw::codecParseTable(tableBytes.empty() ? nullptr : tableBytes.data(), tableBytes.size(), table);

  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(i * 7 + 1);
  map[3] = 0;

  const size_t stride = size_t(DW + pad);
  std::vector<uint8_t> mem(2 * GUARD + stride * DH, BG);
  std::memset(mem.data(), CANARY, GUARD);
  std::memset(mem.data() + mem.size() - GUARD, CANARY, GUARD);
  uint8_t* dest = mem.data() + GUARD;

  mw::CodecScratch scratch;
  const uint8_t* pixels = data.empty() ? nullptr : data.data();
  mw::codecDraw(scratch, table, pixels, data.size(), width, height, flags & 1, flags & 2, dest, flags & 4, DW, pad, DH,
                x, y, clipLeft, clipBottom, clipWidth, clipHeight, (flags & 8) ? map : nullptr);

  // Only the visible part of the cel may change.
  const int cw = clipWidth ? clipWidth : DW, ch = clipHeight ? clipHeight : DH;
  for (int r = 0; r < DH; ++r) {
    const int memRow = (flags & 4) ? DH - 1 - r : r;
    for (int c = 0; c < DW + pad; ++c) {
      const bool visible = c < DW && c >= x && c < x + width && c >= clipLeft && c < clipLeft + cw && r >= y &&
                           r < y + height && r >= clipBottom && r < clipBottom + ch;
      if (!visible && dest[size_t(memRow) * stride + size_t(c)] != BG) std::abort();
    }
  }
  for (size_t i = 0; i < GUARD; ++i)
    if (mem[i] != CANARY || mem[mem.size() - 1 - i] != CANARY) std::abort();

  // The row walk and the pixel test over the same bytes.
  size_t off = 0;
  for (int r = 0; r < height && off != mw::CODEC_NO_ROW; ++r) {
    size_t n = mw::codecSkipRow(table, pixels ? pixels + off : nullptr, data.size() - off, width);
    if (n != mw::CODEC_NO_ROW && n > data.size() - off) std::abort();
    off = n == mw::CODEC_NO_ROW ? n : off + n;
  }
  mw::codecPixelClear(table, pixels, data.size(), width, height, in[5] % height, in[6] % width);
  return 0;
}
