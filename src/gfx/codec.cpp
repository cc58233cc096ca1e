#include "gfx/codec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mw {

namespace {

// A row's bit stream. Bytes past the given data read as 0 for the 8-bit look-ahead only: a code
// whose own bits lie past the data is never carried out (the callers test overrun() after taking
// each code), so the look-ahead may peek beyond the last byte of the last row without reading it.
//
// `buf` holds the next stream bits from its most significant bit down; `cnt` says how many are
// valid. The refill tops `buf` up to at least 56 bits, eight bytes at a time when eight bytes are
// left and byte by byte otherwise.
struct BitStream {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;  // bytes loaded into buf, counting the zero bytes past the data
  uint64_t buf = 0;
  unsigned cnt = 0;

  BitStream(const uint8_t* d, size_t s) : data(d), size(s) {}

  void refill() {
    if (size - std::min(pos, size) >= 8) {
      uint64_t w;
      std::memcpy(&w, data + pos, 8);
      w = __builtin_bswap64(w);
      buf |= w >> cnt;
      pos += (63 - cnt) >> 3;
      cnt |= 56;
      return;
    }
    while (cnt <= 56) {
      uint64_t b = pos < size ? data[pos] : 0;
      buf |= b << (56 - cnt);
      ++pos;
      cnt += 8;
    }
  }
  unsigned peek8() const { return unsigned(buf >> 56); }
  void drop(unsigned n) {
    buf <<= n;
    cnt -= n;
  }
  unsigned take8() {
    unsigned v = unsigned(buf >> 56);
    buf <<= 8;
    cnt -= 8;
    return v;
  }
  uint64_t consumed() const { return uint64_t(pos) * 8 - cnt; }
  // True when the bits taken so far go past the data.
  bool overrun() const { return pos > size && consumed() > uint64_t(size) * 8; }
  // Rows start on a byte boundary: the next row begins at the first byte not touched by this one.
  size_t nextRow() const { return size_t((consumed() + 7) / 8); }
};

// Pixels an operation accounts for; operations outside 1 to 6 produce none.
inline int pixelCount(int op, unsigned arg) {
  switch (op) {
    case CODEC_OP_LITERAL:
      return 1;
    case CODEC_OP_COPY:
    case CODEC_OP_COPY_ABOVE:
      return int(arg >> 4) + 1;
    case CODEC_OP_TRANSPARENT:
    case CODEC_OP_HIDDEN:
    case CODEC_OP_REPEAT:
      return int(arg) + 1;
    default:
      return 0;
  }
}

// kRepeatPhase[d][i] = i mod d, for the overlapping copies within a row (d up to 16).
constexpr struct RepeatPhase {
  uint8_t v[17][16];
  constexpr RepeatPhase() : v() {
    for (int d = 1; d <= 16; ++d)
      for (int i = 0; i < 16; ++i) v[d][i] = uint8_t(i % d);
  }
  constexpr const uint8_t* operator[](int d) const { return v[d]; }
} kRepeatPhase;

// Sixteen-byte moves for the short copies and fills of the row decoder. Each may write up to 15
// bytes past the pixels it is asked for: inside the row those bytes are written again by the next
// operations (every operation writes all of its pixels, in order), and past the row end they land
// in the slack of the line buffer, which the decoder sets back to 0 after each row.
// The source and target of a copy within the row may overlap (the load comes before the store).
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memmove(dst, src, 16); }
inline void fill(uint8_t* dst, uint8_t v, int n) {
  uint8_t block[16];
  std::memset(block, v, 16);
  for (int i = 0; i < n; i += 16) std::memcpy(dst + i, block, 16);
}

// An overlapping copy within the row (distance d below its length): the last d pixels before o
// repeated over the next 16 bytes. Pixel i is the pixel (i mod d) - d, which lies before o, so no
// pixel waits for one written by the same copy.
inline void repeatPattern(uint8_t* o, int d) {
  uint64_t q;
  switch (d) {
    case 1:
      q = uint64_t(o[-1]) * 0x0101010101010101ull;
      break;
    case 2: {
      uint16_t v;
      std::memcpy(&v, o - 2, 2);
      q = uint64_t(v) * 0x0001000100010001ull;
      break;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, o - 4, 4);
      q = uint64_t(v) * 0x0000000100000001ull;
      break;
    }
    case 8:
      std::memcpy(&q, o - 8, 8);
      break;
    default: {
      uint8_t src[16], pattern[16];
      std::memcpy(src, o - d, 16);
      const uint8_t* phase = kRepeatPhase[d];
      for (int i = 0; i < 16; ++i) pattern[i] = src[phase[i]];
      std::memcpy(o, pattern, 16);
      return;
    }
  }
  std::memcpy(o, &q, 8);
  std::memcpy(o + 8, &q, 8);
}

// Carries out one operation at x; the pixel count is cut at the row end. The guard bytes around
// both line buffers make the reads of copies that reach outside the row (only malformed data does
// that) see 0 without a test per pixel.
__attribute__((always_inline)) inline int apply(int op, unsigned arg, uint8_t* out, const uint8_t* ref, int x, int width, const uint8_t* map) {
  int left = width - x;
  switch (op) {
    case CODEC_OP_LITERAL:
      out[x] = map[arg];
      return x + 1;
    case CODEC_OP_COPY: {
      int n = std::min(int(arg >> 4) + 1, left);
      int d = int(arg & 15) + 1;
      uint8_t* o = out + x;
      if (d >= n) {
        // The pixels asked for all lie before x, so one load before the store reads them right.
        copy16(o, o - d);
      } else {
        repeatPattern(o, d);
      }
      return x + n;
    }
    case CODEC_OP_TRANSPARENT:
    case CODEC_OP_HIDDEN: {
      int n = std::min(int(arg) + 1, left);
      fill(out + x, 0, n);
      return x + n;
    }
    case CODEC_OP_REPEAT: {
      int n = std::min(int(arg) + 1, left);
      fill(out + x, out[x - 1], n);
      return x + n;
    }
    case CODEC_OP_COPY_ABOVE: {
      int n = std::min(int(arg >> 4) + 1, left);
      copy16(out + x, ref + x + int(arg & 15) - 7);
      return x + n;
    }
    default:
      return x;
  }
}

// Walks one row's codes without output. With `column` >= 0 it stops at the code covering that
// column and stores in `clear` whether that code is a transparent run.
size_t walkRow(const CodecTable& table, const uint8_t* data, size_t size, int width, int column, int* clear) {
  BitStream bs(data, size);
  int left = column >= 0 ? column + 1 : width;
  int answer = 0;
  auto code = [&](const CodecTable::Code& c) -> bool {
    bs.drop(c.length);
    unsigned arg = c.streamArg ? bs.take8() : c.arg;
    if (bs.overrun()) return false;
    int n = pixelCount(c.op, arg);
    if (n > 0) {
      answer = c.op == CODEC_OP_TRANSPARENT;
      left -= n;
    }
    return true;
  };
  while (left > 0) {
    bs.refill();
    const CodecTable::Entry& e = table.entry(int(bs.peek8()));
    if (!code(e.first)) return CODEC_NO_ROW;
    if (left > 0 && e.second.op != 0 && !code(e.second)) return CODEC_NO_ROW;
  }
  if (clear) *clear = answer;
  return bs.nextRow();
}

// Identity colour map, used when a draw is given none.
constexpr struct IdentityMap {
  uint8_t v[256];
  constexpr IdentityMap() : v() {
    for (int i = 0; i < 256; ++i) v[i] = uint8_t(i);
  }
} kIdentity;

// Copies the non-zero pixels of src[0..n) to dst[0..n).
void compose(uint8_t* dst, const uint8_t* src, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i z = _mm_cmpeq_epi8(s, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_and_si128(z, d), _mm_andnot_si128(z, s)));
  }
#endif
  for (; i < n; ++i)
    if (src[i]) dst[i] = src[i];
}

// Copies the non-zero pixels of srcLast[0], srcLast[-1], ... srcLast[-(n-1)] to dst[0..n).
void composeMirrored(uint8_t* dst, const uint8_t* srcLast, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(srcLast - i - 15));
    // Reverse the 16 bytes: dwords, then the words in each dword, then the bytes in each word.
    s = _mm_shuffle_epi32(s, _MM_SHUFFLE(0, 1, 2, 3));
    s = _mm_shufflelo_epi16(s, _MM_SHUFFLE(2, 3, 0, 1));
    s = _mm_shufflehi_epi16(s, _MM_SHUFFLE(2, 3, 0, 1));
    s = _mm_or_si128(_mm_slli_epi16(s, 8), _mm_srli_epi16(s, 8));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    __m128i z = _mm_cmpeq_epi8(s, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_and_si128(z, d), _mm_andnot_si128(z, s)));
  }
#endif
  for (; i < n; ++i) {
    uint8_t v = srcLast[-i];
    if (v) dst[i] = v;
  }
}

int parseHalf(ByteReader& r, uint16_t* out) {
  int n = 0;
  while (n < 256) {
    uint8_t c = r.u8();
    if (c & 0x80) {
      int count = (c & 0x7F) + 1;
      // Words past entry 255 are part of the packet and are read, then dropped.
      for (int i = 0; i < count; ++i) {
        uint16_t w = r.u16be();
        if (n < 256) out[n++] = w;
      }
    } else {
      uint16_t w = r.u16be();
      for (int i = 0; i <= c && n < 256; ++i) out[n++] = w;
    }
    if (!r.ok()) return CODEC_TRUNCATED;
  }
  return CODEC_OK;
}

}  // namespace

CodecTable::Code CodecTable::unpack(uint16_t word) {
  Code c;
  c.op = uint8_t(word >> 12);
  c.length = uint8_t(((word >> 9) & 7) + 1);
  c.streamArg = uint8_t((word >> 8) & 1);
  c.arg = uint8_t(word);
  return c;
}

void CodecTable::clear() {
  for (int v = 0; v < 256; ++v) setEntry(v, 0, 0);
}

void CodecTable::setEntry(int v, uint16_t first, uint16_t second) {
  v &= 255;
  first_[v] = first;
  second_[v] = second;
  entries_[v].first = unpack(first);
  entries_[v].second = unpack(second);
}

int codecParseTable(const uint8_t* bytes, size_t size, CodecTable& out) {
  ByteReader r(bytes, bytes ? size : 0);
  uint16_t first[256];
  uint16_t second[256];
  if (parseHalf(r, first) != CODEC_OK || parseHalf(r, second) != CODEC_OK) {
    out.clear();
    return CODEC_TRUNCATED;
  }
  for (int v = 0; v < 256; ++v) out.setEntry(v, first[v], second[v]);
  return CODEC_OK;
}

int codecParseSection(const uint8_t* bytes, size_t size, CodecTable& out) {
  if (!bytes || size < 4) {
    out.clear();
    return CODEC_TRUNCATED;
  }
  return codecParseTable(bytes + 4, size - 4, out);
}

bool CodecScratch::reserve(int width) {
  if (width < 0) return false;
  if (width <= width_) return true;
  size_t stride = size_t(width) + 2 * GUARD;
  try {
    // A fresh zero-filled buffer; the old rows are of no use to a wider cel.
    std::vector<uint8_t> fresh(2 * stride + 2 * GUARD, 0);
    buf_.swap(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  stride_ = stride;
  width_ = width;
  return true;
}

size_t decodeRow(const CodecTable& table, const uint8_t* data, size_t dataSize, int width, const uint8_t* ref,
                 uint8_t* out, const uint8_t* map) {
  // The wide moves leave bytes past the row end; they are set back to 0 on every way out, so that
  // reads past the row (malformed copies) see 0 as they do before the row start.
  struct ZeroSlack {
    uint8_t* p;
    ~ZeroSlack() { std::memset(p, 0, 16); }
  } slack{out + std::max(width, 0)};
  BitStream bs(data, data ? dataSize : 0);
  int x = 0;
  while (x < width) {
    // One look-up takes at most 32 bits: two codes of up to 8 bits, each with an argument byte.
    if (bs.cnt < 32) bs.refill();
    const CodecTable::Entry& e = table.entry(int(bs.peek8()));
    const CodecTable::Code& f = e.first;
    bs.drop(f.length);
    unsigned arg = f.streamArg ? bs.take8() : f.arg;
    if (__builtin_expect(bs.pos > bs.size, 0) && bs.overrun()) return CODEC_NO_ROW;
    x = apply(f.op, arg, out, ref, x, width, map);
    const CodecTable::Code& s = e.second;
    if (s.op != 0 && x < width) {
      bs.drop(s.length);
      arg = s.streamArg ? bs.take8() : s.arg;
      if (__builtin_expect(bs.pos > bs.size, 0) && bs.overrun()) return CODEC_NO_ROW;
      x = apply(s.op, arg, out, ref, x, width, map);
    }
  }
  return bs.nextRow();
}

size_t codecSkipRow(const CodecTable& table, const uint8_t* data, size_t dataSize, int width) {
  if (width <= 0) return 0;
  return walkRow(table, data, data ? dataSize : 0, width, -1, nullptr);
}

int codecPixelClear(const CodecTable& table, const uint8_t* data, size_t dataSize, int width, int height, int row,
                    int column) {
  if (row < 0 || row >= height || column < 0 || column >= width) return 1;
  if (!data) return 0;
  size_t off = 0;
  for (int r = 0; r < row; ++r) {
    size_t n = walkRow(table, data + off, dataSize - off, width, -1, nullptr);
    if (n == CODEC_NO_ROW) return 0;
    off += n;
  }
  int clear = 0;
  if (walkRow(table, data + off, dataSize - off, width, column, &clear) == CODEC_NO_ROW) return 0;
  return clear;
}

int codecDraw(CodecScratch& scratch, const CodecTable& table, const uint8_t* data, size_t dataSize, int width,
              int height, bool mirror, bool flip, uint8_t* dest, bool destBottomUp, int destWidth, int destPad,
              int destHeight, int x, int y, int clipLeft, int clipBottom, int clipWidth, int clipHeight,
              const uint8_t* colorMap) {
  if (width <= 0 || height <= 0 || destWidth <= 0 || destHeight <= 0) return CODEC_OK;
  // Cel sizes are 16-bit; anything larger is not a cel and would only make the scratch huge.
  if (!dest || destPad < 0 || (!data && dataSize) || width > 65535 || height > 65535) return CODEC_BAD_ARGS;

  // The visible rectangle: the cel, the clip and the destination, all in 64 bits so that no sum
  // of caller values can overflow.
  int64_t cw = clipWidth ? clipWidth : destWidth;
  int64_t ch = clipHeight ? clipHeight : destHeight;
  int64_t left = std::max<int64_t>({x, clipLeft, 0});
  int64_t right = std::min<int64_t>({int64_t(x) + width, clipLeft + cw, destWidth});
  int64_t bottom = std::max<int64_t>({y, clipBottom, 0});
  int64_t top = std::min<int64_t>({int64_t(y) + height, clipBottom + ch, destHeight});
  if (left >= right || bottom >= top) return CODEC_OK;

  // Stored rows to decode: the first stored row is the top one unless flipped.
  int64_t firstShown, lastShown;
  if (!flip) {
    firstShown = int64_t(y) + height - top;
    lastShown = int64_t(y) + height - 1 - bottom;
  } else {
    firstShown = bottom - y;
    lastShown = top - 1 - y;
  }

  if (!scratch.reserve(width)) return CODEC_NO_MEMORY;
  // Reads just past a narrower row than the buffers were made for must see 0, as the guards do.
  for (int i = 0; i < 2; ++i) std::memset(scratch.line(i) + width, 0, CodecScratch::GUARD);
  // The row above the first stored row reads as 0.
  std::memset(scratch.line(1), 0, size_t(width));

  const uint8_t* map = colorMap ? colorMap : kIdentity.v;
  const ptrdiff_t stride = ptrdiff_t(destWidth) + destPad;
  const int count = int(right - left);
  const size_t srcOffset = mirror ? size_t(int64_t(x) + width - 1 - left) : size_t(left - x);

  size_t off = 0;
  int cur = 0;
  for (int64_t s = 0; s <= lastShown; ++s) {
    uint8_t* out = scratch.line(cur);
    size_t n = decodeRow(table, data + off, dataSize - off, width, scratch.line(cur ^ 1), out, map);
    if (n == CODEC_NO_ROW) return CODEC_TRUNCATED;
    off += n;
    if (s >= firstShown) {
      int64_t r = flip ? int64_t(y) + s : int64_t(y) + height - 1 - s;
      int64_t memRow = destBottomUp ? destHeight - 1 - r : r;
      uint8_t* d = dest + memRow * stride + left;
      if (mirror)
        composeMirrored(d, out + srcOffset, count);
      else
        compose(d, out + srcOffset, count);
    }
    cur ^= 1;
  }
  return CODEC_OK;
}

}  // namespace mw
