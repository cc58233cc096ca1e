#include "gfx/codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/cel_encoder.h"

namespace {

using mw::CodecScratch;
using mw::CodecTable;
using mw::codecWord;

// ---------------------------------------------------------------------------------------------
// Fixtures: a small hand-made prefix code, a bit builder and a destination with guard bytes.

// Fills the first words of a table from (pattern, word) pairs, patterns as strings of '0'/'1'.
// With `seconds`, every second word names the code that follows inside the window, as an image
// builder would make them; without, all second words are 0 (each code is its own look-up).
CodecTable makeTable(const std::vector<std::pair<std::string, uint16_t>>& codes, bool seconds = true) {
  uint16_t first[256] = {};
  for (const auto& [pattern, word] : codes) {
    int len = int(pattern.size());
    int bits = std::stoi(pattern, nullptr, 2);
    for (int v = bits << (8 - len); v < (bits + 1) << (8 - len); ++v) first[v] = word;
  }
  CodecTable t;
  for (int v = 0; v < 256; ++v) {
    CodecTable::Code f = CodecTable::unpack(first[v]);
    uint16_t second = 0;
    if (seconds && !f.streamArg && f.length < 8) {
      uint16_t next = first[(v << f.length) & 255];
      if (CodecTable::unpack(next).length <= 8 - f.length) second = next;
    }
    t.setEntry(v, first[v], second);
  }
  return t;
}

// The test code: every operation with a stream argument, plus a few embedded ones.
//   00 literal(arg)       010 copy(arg)         011 transparent(arg)   100 hidden(arg)
//   101 repeat(arg)       110 copy-above(arg)   1110 literal 7         11110 repeat 1 pixel
//   11111 operation 9 (no pixels)
const std::vector<std::pair<std::string, uint16_t>> kCodes = {
    {"00", codecWord(1, 2, true)},     {"010", codecWord(2, 3, true)},   {"011", codecWord(3, 3, true)},
    {"100", codecWord(4, 3, true)},    {"101", codecWord(5, 3, true)},   {"110", codecWord(6, 3, true)},
    {"1110", codecWord(1, 4, false, 7)}, {"11110", codecWord(5, 5, false, 0)}, {"11111", codecWord(9, 5, false)},
};

class Bits {
 public:
  Bits& put(const std::string& pattern) {
    for (char c : pattern) bit(c == '1');
    return *this;
  }
  Bits& byte(int v) {
    for (int i = 7; i >= 0; --i) bit((v >> i) & 1);
    return *this;
  }
  // Ends a row: pads to a byte boundary with `fill` bits.
  Bits& row(bool fill = true) {
    while (n_ % 8) bit(fill);
    return *this;
  }
  size_t bitCount() const { return n_; }
  std::vector<uint8_t> bytes() const { return out_; }
  // Named codes of kCodes.
  Bits& lit(int c) { return put("00").byte(c); }
  Bits& copy(int n, int d) { return put("010").byte((n - 1) << 4 | (d - 1)); }
  Bits& clear(int n) { return put("011").byte(n - 1); }
  Bits& hidden(int n) { return put("100").byte(n - 1); }
  Bits& repeat(int n) { return put("101").byte(n - 1); }
  Bits& above(int n, int shift) { return put("110").byte((n - 1) << 4 | (shift + 7)); }

 private:
  void bit(bool b) {
    if (n_ % 8 == 0) out_.push_back(0);
    if (b) out_.back() |= uint8_t(0x80 >> (n_ % 8));
    ++n_;
  }
  std::vector<uint8_t> out_;
  size_t n_ = 0;
};

constexpr uint8_t BG = 0xEE;
constexpr size_t GUARD = 64;
constexpr uint8_t GUARD_BYTE = 0xA5;

// 8-bit destination memory with guard bytes on both sides and a background that is not 0.
struct Dest {
  int w, h, pad;
  std::vector<uint8_t> mem;
  Dest(int w_, int h_, int pad_ = 0) : w(w_), h(h_), pad(pad_), mem(GUARD * 2 + size_t((w_ + pad_) * h_), BG) {
    std::memset(mem.data(), GUARD_BYTE, GUARD);
    std::memset(mem.data() + mem.size() - GUARD, GUARD_BYTE, GUARD);
  }
  uint8_t* base() { return mem.data() + GUARD; }
  // Pixel at column c of buffer row r (row 0 at the bottom).
  uint8_t& at(int c, int r, bool bottomUp = false) {
    int memRow = bottomUp ? h - 1 - r : r;
    return base()[size_t(memRow) * size_t(w + pad) + size_t(c)];
  }
  bool guardsIntact() const {
    for (size_t i = 0; i < GUARD; ++i)
      if (mem[i] != GUARD_BYTE || mem[mem.size() - 1 - i] != GUARD_BYTE) return false;
    return true;
  }
  bool padsIntact() const {
    for (int r = 0; r < h; ++r)
      for (int p = 0; p < pad; ++p)
        if (mem[GUARD + size_t(r) * size_t(w + pad) + size_t(w + p)] != BG) return false;
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Reference decoder: the steps of the codec carried out one bit at a time, with every read
// checked, and the geometric placement of the decoded rows as a plain loop.

struct RefRows {
  std::vector<std::vector<uint8_t>> rows;  // rows decoded in full, first stored row first
  std::vector<std::vector<int>> ops;       // operation that produced each pixel
};

RefRows refDecode(const CodecTable& t, const std::vector<uint8_t>& data, int width, int height,
                  const uint8_t* map = nullptr) {
  RefRows out;
  size_t bit = 0;
  const size_t totalBits = data.size() * 8;
  auto get = [&](size_t i) -> int { return i < totalBits ? (data[i / 8] >> (7 - i % 8)) & 1 : 0; };
  auto peek8 = [&] {
    int v = 0;
    for (int i = 0; i < 8; ++i) v = v << 1 | get(bit + size_t(i));
    return v;
  };
  std::vector<uint8_t> above(size_t(width), 0);
  for (int r = 0; r < height; ++r) {
    std::vector<uint8_t> row(size_t(width), 0);
    std::vector<int> ops(size_t(width), 0);
    int x = 0;
    bool truncated = false;
    auto run = [&](const CodecTable::Code& c) -> bool {
      bit += c.length;
      int arg = c.arg;
      if (c.streamArg) {
        arg = peek8();
        bit += 8;
      }
      if (bit > totalBits) return false;
      auto at = [&](const std::vector<uint8_t>& v, long i) -> uint8_t {
        return i >= 0 && i < long(v.size()) ? v[size_t(i)] : 0;
      };
      int n = 0;
      switch (c.op) {
        case 1: n = 1; break;
        case 2: case 6: n = (arg >> 4) + 1; break;
        case 3: case 4: case 5: n = arg + 1; break;
        default: n = 0;
      }
      for (int k = 0; k < n && x < width; ++k, ++x) {
        uint8_t v = 0;
        if (c.op == 1) v = map ? map[arg] : uint8_t(arg);
        if (c.op == 2) v = at(row, x - (arg & 15) - 1);
        if (c.op == 5) v = at(row, x - 1);
        if (c.op == 6) v = at(above, x + (arg & 15) - 7);
        row[size_t(x)] = v;
        ops[size_t(x)] = c.op;
      }
      return true;
    };
    while (x < width) {
      const CodecTable::Entry& e = t.entry(peek8());
      if (!run(e.first)) {
        truncated = true;
        break;
      }
      if (x < width && e.second.op != 0 && !run(e.second)) {
        truncated = true;
        break;
      }
    }
    if (truncated) break;
    bit = (bit + 7) / 8 * 8;
    out.rows.push_back(row);
    out.ops.push_back(ops);
    above = row;
  }
  return out;
}

struct Placement {
  int x = 0, y = 0;
  bool mirror = false, flip = false, bottomUp = false;
  int clipLeft = 0, clipBottom = 0, clipWidth = 0, clipHeight = 0;
};

void refPlace(const RefRows& pic, int width, int height, const Placement& p, Dest& d) {
  int cw = p.clipWidth ? p.clipWidth : d.w;
  int ch = p.clipHeight ? p.clipHeight : d.h;
  for (size_t s = 0; s < pic.rows.size(); ++s) {
    for (int c = 0; c < width; ++c) {
      int dc = p.mirror ? p.x + width - 1 - c : p.x + c;
      int r = p.flip ? p.y + int(s) : p.y + height - 1 - int(s);
      if (dc < p.clipLeft || dc >= p.clipLeft + cw || dc < 0 || dc >= d.w) continue;
      if (r < p.clipBottom || r >= p.clipBottom + ch || r < 0 || r >= d.h) continue;
      uint8_t v = pic.rows[s][size_t(c)];
      if (v) d.at(dc, r, p.bottomUp) = v;
    }
  }
}

int draw(CodecScratch& scratch, const CodecTable& t, const std::vector<uint8_t>& data, int width, int height,
         const Placement& p, Dest& d, const uint8_t* map = nullptr) {
  // An exact-size heap copy, so that any read past the data is caught by the address sanitizer.
  std::vector<uint8_t> exact(data);
  return mw::codecDraw(scratch, t, exact.empty() ? nullptr : exact.data(), exact.size(), width, height, p.mirror,
                       p.flip, d.base(), p.bottomUp, d.w, d.pad, d.h, p.x, p.y, p.clipLeft, p.clipBottom,
                       p.clipWidth, p.clipHeight, map);
}

// Decodes a single-row cel with the test code and returns its pixels (drawn on background BG).
std::vector<uint8_t> drawRow(const Bits& b, int width, const std::vector<uint8_t>& above = {}) {
  CodecScratch scratch;
  CodecTable t = makeTable(kCodes);
  std::vector<uint8_t> data = b.bytes();
  int height = 1;
  if (!above.empty()) {
    // Put the given row first (as literals) so that the row under test has it as its reference.
    Bits first;
    for (uint8_t v : above) first.lit(v);
    first.row();
    data = first.bytes();
    auto rest = b.bytes();
    data.insert(data.end(), rest.begin(), rest.end());
    height = 2;
  }
  Dest d(width, height);
  EXPECT_EQ(draw(scratch, t, data, width, height, Placement{}, d), mw::CODEC_OK);
  std::vector<uint8_t> out;
  for (int c = 0; c < width; ++c) out.push_back(d.at(c, 0));
  return out;
}

using Px = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Operations

TEST(CodecOps, LiteralsEmbeddedAndStream) {
  EXPECT_EQ(drawRow(Bits().lit(5).put("1110").lit(200).row(), 3), (Px{5, 7, 200}));
}

TEST(CodecOps, CopyWithinRowRepeatsPatternWhenOverlapping) {
  // Distance 1, length 16: the last pixel 16 times.
  Px expect(17, 9);
  EXPECT_EQ(drawRow(Bits().lit(9).copy(16, 1).row(), 17), expect);
  // Distance 2 over 5 pixels repeats the pair.
  EXPECT_EQ(drawRow(Bits().lit(1).lit(2).copy(5, 2).row(), 7), (Px{1, 2, 1, 2, 1, 2, 1}));
  // Distance 3, not overlapping. The decoder moves 16 bytes at once, so its source and target
  // overlap in memory even here (found by the fuzzer as an overlapping memcpy).
  EXPECT_EQ(drawRow(Bits().lit(1).lit(2).lit(3).copy(3, 3).row(), 6), (Px{1, 2, 3, 1, 2, 3}));
}

TEST(CodecOps, TransparentAndHiddenRunsKeepTheDestination) {
  EXPECT_EQ(drawRow(Bits().lit(4).clear(3).hidden(2).lit(6).row(), 7), (Px{4, BG, BG, BG, BG, BG, 6}));
}

TEST(CodecOps, RepeatLastPixel) {
  EXPECT_EQ(drawRow(Bits().lit(3).repeat(4).put("11110").row(), 6), (Px{3, 3, 3, 3, 3, 3}));
}

TEST(CodecOps, CopyFromAboveWithSidewaysShift) {
  Px above = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  // Shift 0 copies straight down.
  EXPECT_EQ(drawRow(Bits().above(16, 0).row(), 16, above), above);
  // Shift +8 from x = 0: pixels 8.. of the row above.
  EXPECT_EQ(drawRow(Bits().above(4, 8).clear(12).row(), 16, above), (Px{18, 19, 20, 21, BG, BG, BG, BG, BG, BG,
                                                                         BG, BG, BG, BG, BG, BG}));
  // Shift -7 from x = 9: pixels 2.. of the row above.
  EXPECT_EQ(drawRow(Bits().clear(9).above(3, -7).clear(4).row(), 16, above),
            (Px{BG, BG, BG, BG, BG, BG, BG, BG, BG, 12, 13, 14, BG, BG, BG, BG}));
}

TEST(CodecOps, OperationsWithoutPixelsAreSkipped) {
  // Operation 9 in a first word, twice, between literals.
  EXPECT_EQ(drawRow(Bits().lit(1).put("11111").put("11111").lit(2).row(), 2), (Px{1, 2}));
}

TEST(CodecOps, ColorMapAppliesToLiteralsOnlyAndZeroIsTransparent) {
  CodecScratch scratch;
  CodecTable t = makeTable(kCodes);
  uint8_t map[256];
  for (int i = 0; i < 256; ++i) map[i] = uint8_t(255 - i);
  map[7] = 0;  // colour 7 shows as transparent
  // Literal 1 -> 254, its repeat copies 254 as it is; literal 7 -> 0 keeps the destination, and a
  // copy of that pixel does too.
  auto data = Bits().lit(1).repeat(2).put("1110").repeat(1).lit(0).row().bytes();
  Dest d(6, 1);
  ASSERT_EQ(draw(scratch, t, data, 6, 1, Placement{}, d, map), mw::CODEC_OK);
  Px got(d.base(), d.base() + 6);
  EXPECT_EQ(got, (Px{254, 254, 254, BG, BG, 255}));
}

// ---------------------------------------------------------------------------------------------
// Bit stream and row ends

TEST(CodecRows, RowEndsAndArgumentsAcrossByteBoundaries) {
  CodecTable t = makeTable(kCodes);
  struct Case {
    const char* name;
    Bits row;
    int width;
    size_t expectBytes;
  };
  std::vector<Case> cases = {
      // 2 + 8 + 2 + 8 = 20 bits: the second argument straddles bytes 1 and 2; 4 padding bits.
      {"argument across a byte boundary", Bits().lit(0x81).lit(0x7E).row(), 2, 3},
      // 4 + 4 = 8 bits: ends exactly on the boundary.
      {"exact byte", Bits().put("1110").put("1110"), 2, 1},
      // 5 bits used, 3 unused.
      {"three padding bits", Bits().put("11110").row(), 1, 1},
      // 16 bits exactly, the last code an argument.
      {"ends with an argument", Bits().put("011").byte(2).put("11110"), 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row under test, followed by a second row (a literal 0x42) that must start at the next byte.
    Bits full = c.row;
    ASSERT_EQ(full.bitCount() % 8, 0u);
    std::vector<uint8_t> data = full.bytes();
    EXPECT_EQ(data.size(), c.expectBytes);
    EXPECT_EQ(mw::codecSkipRow(t, data.data(), data.size(), c.width), c.expectBytes);
    auto next = Bits().lit(0x42).repeat(c.width - 1).row().bytes();
    data.insert(data.end(), next.begin(), next.end());
    CodecScratch scratch;
    Dest d(c.width, 2);
    ASSERT_EQ(draw(scratch, t, data, c.width, 2, Placement{}, d), mw::CODEC_OK);
    for (int x = 0; x < c.width; ++x) EXPECT_EQ(d.at(x, 0), 0x42) << x;
  }
}

TEST(CodecRows, SecondWordsDecodeTheSameAsSingleLookups) {
  // The same streams through a table with second words and one without.
  CodecTable with = makeTable(kCodes, true);
  CodecTable without = makeTable(kCodes, false);
  int seconds = 0;
  for (int v = 0; v < 256; ++v) seconds += with.entry(v).second.op != 0;
  ASSERT_GT(seconds, 0);
  std::mt19937 rng(7);
  for (int iter = 0; iter < 200; ++iter) {
    std::vector<uint8_t> data(40);
    for (auto& b : data) b = uint8_t(rng());
    int width = 1 + int(rng() % 20);
    CodecScratch s1, s2;
    Dest a(width, 4), b(width, 4);
    int ra = draw(s1, with, data, width, 4, Placement{}, a);
    int rb = draw(s2, without, data, width, 4, Placement{}, b);
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(a.mem, b.mem);
  }
}

TEST(CodecRows, RunPastTheRowEndIsCutAndTheNextRowFollows) {
  CodecTable t = makeTable(kCodes);
  // A transparent run of 200 in a row of 3 pixels after a literal; the next row starts after it.
  auto data = Bits().lit(5).clear(200).row().lit(6).repeat(2).row().bytes();
  CodecScratch scratch;
  Dest d(3, 2);
  ASSERT_EQ(draw(scratch, t, data, 3, 2, Placement{}, d), mw::CODEC_OK);
  EXPECT_EQ(d.at(0, 1), 5);
  EXPECT_EQ(d.at(1, 1), BG);
  EXPECT_EQ(d.at(2, 0), 6);
}

TEST(CodecRows, CopiesReachingOutsideTheRowReadZero) {
  // Malformed: a copy 4 back at x = 1, a repeat at x = 0, a copy from above with shift +8 at the
  // row end. All read 0 (transparent) instead of memory outside the row.
  EXPECT_EQ(drawRow(Bits().repeat(1).copy(2, 4).lit(3).row(), 4), (Px{BG, BG, BG, 3}));
  Px above = {1, 2, 3, 4};
  EXPECT_EQ(drawRow(Bits().clear(2).above(2, 8).row(), 4, above), (Px{BG, BG, BG, BG}));
  // The row above the first stored row reads as 0.
  EXPECT_EQ(drawRow(Bits().above(2, 0).lit(9).row(), 3), (Px{BG, BG, 9}));
}

// ---------------------------------------------------------------------------------------------
// Pixel test and row skipping

TEST(CodecPixelClear, AnswersByTheCodeCoveringThePixel) {
  CodecTable t = makeTable(kCodes);
  // Row 0: literal, 3 transparent, 2 hidden, repeat 2. Row 1: 8 transparent.
  auto data = Bits().lit(5).clear(3).hidden(2).repeat(2).row().clear(8).row().bytes();
  const int w = 8, h = 2;
  int expectRow0[w] = {0, 1, 1, 1, 0, 0, 0, 0};
  for (int c = 0; c < w; ++c) {
    EXPECT_EQ(mw::codecPixelClear(t, data.data(), data.size(), w, h, 0, c), expectRow0[c]) << c;
    EXPECT_EQ(mw::codecPixelClear(t, data.data(), data.size(), w, h, 1, c), 1) << c;
  }
  // Outside the cel: clear.
  EXPECT_EQ(mw::codecPixelClear(t, data.data(), data.size(), w, h, 2, 0), 1);
  EXPECT_EQ(mw::codecPixelClear(t, data.data(), data.size(), w, h, 0, 8), 1);
  EXPECT_EQ(mw::codecPixelClear(t, data.data(), data.size(), w, h, -1, 0), 1);
  // Data cut short before the pixel's code: counted as a hit.
  std::vector<uint8_t> cut(data.begin(), data.begin() + 1);
  EXPECT_EQ(mw::codecPixelClear(t, cut.data(), cut.size(), w, h, 0, 2), 0);
  EXPECT_EQ(mw::codecPixelClear(t, cut.data(), cut.size(), w, h, 1, 2), 0);
}

TEST(CodecSkipRow, RunPastDataIsRefused) {
  CodecTable t = makeTable(kCodes);
  auto data = Bits().lit(5).lit(6).row().bytes();  // 20 bits, 3 bytes
  EXPECT_EQ(mw::codecSkipRow(t, data.data(), data.size(), 2), 3u);
  for (size_t n = 0; n < 3; ++n) {
    std::vector<uint8_t> exact(data.begin(), data.begin() + ptrdiff_t(n));
    EXPECT_EQ(mw::codecSkipRow(t, exact.data(), exact.size(), 2), mw::CODEC_NO_ROW) << n;
  }
  // Width 0 reads nothing.
  EXPECT_EQ(mw::codecSkipRow(t, nullptr, 0, 0), 0u);
}

// ---------------------------------------------------------------------------------------------
// Drawing: placement, clipping, mirror, flip, stride

// A picture with distinct values, transparent holes and repeated rows, coded by the encoder.
struct Sample {
  int width, height;
  std::vector<uint8_t> pixels;
  CodecTable table;
  std::vector<uint8_t> data;
};

Sample makeSample(int width, int height, uint32_t seed) {
  Sample s{width, height, std::vector<uint8_t>(size_t(width * height)), {}, {}};
  std::mt19937 rng(seed);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      uint8_t v = uint8_t(1 + (r * 7 + c * 3) % 250);
      if (rng() % 7 == 0) v = 0;
      if (r % 4 == 3) v = s.pixels[size_t((r - 1) * width + c)];
      s.pixels[size_t(r * width + c)] = v;
    }
  mw::CelPicture pic{s.pixels.data(), width, height, width};
  EXPECT_EQ(mw::celBuildCodeTable({&pic, 1}, s.table), mw::CELENC_OK);
  EXPECT_EQ(mw::celEncode(s.table, pic, s.data), mw::CELENC_OK);
  return s;
}

RefRows rowsOf(const Sample& s) {
  RefRows r;
  for (int y = 0; y < s.height; ++y)
    r.rows.emplace_back(s.pixels.begin() + y * s.width, s.pixels.begin() + (y + 1) * s.width);
  return r;
}

TEST(CodecDraw, MatchesPlainPlacementUnderEveryClipMirrorAndFlip) {
  Sample s = makeSample(23, 17, 1);
  RefRows pic = rowsOf(s);
  // The reference decoder agrees with the picture the encoder took.
  ASSERT_EQ(refDecode(s.table, s.data, s.width, s.height).rows, pic.rows);

  const int DW = 40, DH = 30;
  struct Clip {
    const char* name;
    int x, y, l, b, w, h;
  };
  std::vector<Clip> clips = {
      {"inside, no clip", 5, 4, 0, 0, 0, 0},
      {"clipped left", 5, 4, 9, 0, 0, 0},
      {"clipped right", 5, 4, 0, 0, 20, 0},
      {"clipped bottom", 5, 4, 0, 9, 0, 0},
      {"clipped top", 5, 4, 0, 0, 0, 12},
      {"clipped on all four sides", 5, 4, 8, 7, 15, 9},
      {"past the destination's edges", -6, -5, 0, 0, 0, 0},
      {"past the top right edges", 30, 20, 0, 0, 0, 0},
      {"clip larger than the destination", 2, 2, -10, -10, 100, 100},
      {"one pixel visible", 5, 4, 27, 20, 1, 1},
      {"entirely below the clip", 5, 4, 0, 21, 0, 0},
      {"entirely left of the clip", 5, 4, 28, 0, 0, 0},
      {"empty clip", 5, 4, 10, 10, -3, 5},
  };
  for (const Clip& c : clips) {
    for (int mode = 0; mode < 8; ++mode) {
      Placement p;
      p.x = c.x;
      p.y = c.y;
      p.clipLeft = c.l;
      p.clipBottom = c.b;
      p.clipWidth = c.w;
      p.clipHeight = c.h;
      p.mirror = mode & 1;
      p.flip = mode & 2;
      p.bottomUp = mode & 4;
      SCOPED_TRACE(std::string(c.name) + " mirror=" + std::to_string(p.mirror) + " flip=" +
                   std::to_string(p.flip) + " bottomUp=" + std::to_string(p.bottomUp));
      for (int pad : {0, 3}) {
        CodecScratch scratch;
        Dest got(DW, DH, pad), want(DW, DH, pad);
        EXPECT_EQ(draw(scratch, s.table, s.data, s.width, s.height, p, got), mw::CODEC_OK);
        refPlace(pic, s.width, s.height, p, want);
        EXPECT_EQ(got.mem, want.mem);
        EXPECT_TRUE(got.guardsIntact());
        EXPECT_TRUE(got.padsIntact());
      }
    }
  }
}

TEST(CodecDraw, MirroredClippedDrawIsTheMirrorImageOfTheUnmirroredOne) {
  Sample s = makeSample(31, 9, 2);
  // The cel centred in a destination of its own width, clipped on both sides: mirroring the
  // result about the centre line gives the unmirrored draw clipped symmetrically.
  const int DW = 31, DH = 9;
  Placement plain;
  plain.clipLeft = 4;
  plain.clipWidth = 20;  // columns 4..23
  Placement mirrored = plain;
  mirrored.mirror = true;
  mirrored.clipLeft = DW - 24;  // columns 7..26, the mirror of 4..23
  CodecScratch scratch;
  Dest a(DW, DH), b(DW, DH);
  draw(scratch, s.table, s.data, s.width, s.height, plain, a);
  draw(scratch, s.table, s.data, s.width, s.height, mirrored, b);
  for (int r = 0; r < DH; ++r)
    for (int c = 0; c < DW; ++c) EXPECT_EQ(a.at(c, r), b.at(DW - 1 - c, r)) << c << "," << r;
}

TEST(CodecDraw, ReadsNoRowAfterTheLastVisibleOne) {
  Sample s = makeSample(12, 10, 3);
  // Unflipped, clipped at the low end: the last stored rows are not visible and the data may end
  // before them without harm. Flipped, the same for the high end.
  RefRows pic = rowsOf(s);
  size_t rowStart[11] = {0};
  for (int r = 0; r < s.height; ++r)
    rowStart[r + 1] = rowStart[r] + mw::codecSkipRow(s.table, s.data.data() + rowStart[r],
                                                     s.data.size() - rowStart[r], s.width);
  ASSERT_EQ(rowStart[s.height], s.data.size());
  std::vector<uint8_t> cut(s.data.begin(), s.data.begin() + ptrdiff_t(rowStart[6]));  // rows 0..5 only
  for (bool flip : {false, true}) {
    Placement p;
    p.y = 0;
    p.flip = flip;
    // Visible buffer rows: unflipped the stored rows 0..5 are buffer rows 9..4; flipped, 0..5.
    p.clipBottom = flip ? 0 : 4;
    p.clipHeight = 6;
    CodecScratch scratch;
    Dest got(12, 10), want(12, 10);
    EXPECT_EQ(draw(scratch, s.table, cut, s.width, s.height, p, got), mw::CODEC_OK);
    refPlace(pic, s.width, s.height, p, want);
    EXPECT_EQ(got.mem, want.mem) << flip;
  }
}

TEST(CodecDraw, ScratchIsSharedAcrossWidthsWithoutLeaking) {
  // A wide cel then a narrow one through the same scratch: the narrow one's reads outside its row
  // must not see the wide one's pixels.
  CodecTable t = makeTable(kCodes);
  CodecScratch scratch;
  Sample wide = makeSample(40, 3, 4);
  Dest d1(40, 3);
  draw(scratch, wide.table, wide.data, 40, 3, Placement{}, d1);
  // Narrow: the first row copies from above beyond its right end; the second reads 8 to the right.
  auto data = Bits().above(2, 8).row().lit(1).lit(2).row().above(2, 8).row().bytes();
  Dest d2(2, 3);
  EXPECT_EQ(draw(scratch, t, data, 2, 3, Placement{}, d2), mw::CODEC_OK);
  EXPECT_EQ(d2.at(0, 2), BG);
  EXPECT_EQ(d2.at(1, 2), BG);
  EXPECT_EQ(d2.at(0, 0), BG);
  EXPECT_EQ(d2.at(1, 0), BG);
}

// ---------------------------------------------------------------------------------------------
// Hostile input

TEST(CodecHostile, EveryTruncationOfAValidCelIsSafe) {
  Sample s = makeSample(19, 11, 5);
  for (size_t n = 0; n <= s.data.size(); ++n) {
    std::vector<uint8_t> cut(s.data.begin(), s.data.begin() + ptrdiff_t(n));
    RefRows ref = refDecode(s.table, cut, s.width, s.height);
    for (int mode = 0; mode < 4; ++mode) {
      Placement p;
      p.x = 3;
      p.y = 2;
      p.mirror = mode & 1;
      p.flip = mode & 2;
      CodecScratch scratch;
      Dest got(25, 15), want(25, 15);
      int rc = draw(scratch, s.table, cut, s.width, s.height, p, got);
      EXPECT_EQ(rc, n == s.data.size() ? mw::CODEC_OK : mw::CODEC_TRUNCATED) << n;
      refPlace(ref, s.width, s.height, p, want);
      ASSERT_EQ(got.mem, want.mem) << n << " mode " << mode;
    }
  }
}

TEST(CodecHostile, RandomTablesAndStreamsStayInsideTheirCel) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 400; ++iter) {
    CodecTable t;
    for (int v = 0; v < 256; ++v) t.setEntry(v, uint16_t(rng()), uint16_t(rng() % 3 ? 0 : rng()));
    std::vector<uint8_t> data(rng() % 64);
    for (auto& b : data) b = uint8_t(rng());
    int width = 1 + int(rng() % 24), height = 1 + int(rng() % 8);
    Placement p;
    p.x = int(rng() % 30) - 10;
    p.y = int(rng() % 20) - 6;
    p.mirror = rng() & 1;
    p.flip = rng() & 1;
    p.bottomUp = rng() & 1;
    if (rng() & 1) {
      p.clipLeft = int(rng() % 20) - 2;
      p.clipBottom = int(rng() % 12) - 2;
      p.clipWidth = int(rng() % 20);
      p.clipHeight = int(rng() % 12);
    }
    CodecScratch scratch;
    Dest got(20, 12, int(rng() % 3)), want(20, 12, got.pad);
    draw(scratch, t, data, width, height, p, got);
    refPlace(refDecode(t, data, width, height), width, height, p, want);
    ASSERT_EQ(got.mem, want.mem) << iter;
    ASSERT_TRUE(got.guardsIntact());
    // The pixel test walks the same data safely.
    std::vector<uint8_t> exact(data);
    for (int r = 0; r < height; ++r)
      mw::codecPixelClear(t, exact.data(), exact.size(), width, height, r, int(rng() % uint32_t(width)));
  }
}

TEST(CodecHostile, ZeroTableConsumesTheStreamAndDrawsNothing) {
  CodecTable zero;  // as after a failed parse: every code is a 1-bit code without pixels
  std::vector<uint8_t> data(100, 0x5A);
  CodecScratch scratch;
  Dest d(8, 8);
  EXPECT_EQ(draw(scratch, zero, data, 8, 8, Placement{}, d), mw::CODEC_TRUNCATED);
  EXPECT_EQ(d.mem, Dest(8, 8).mem);
  EXPECT_EQ(mw::codecPixelClear(zero, data.data(), data.size(), 8, 8, 3, 3), 0);
}

TEST(CodecHostile, BadArgumentsDrawNothing) {
  CodecTable t = makeTable(kCodes);
  CodecScratch scratch;
  Dest d(4, 4);
  EXPECT_EQ(mw::codecDraw(scratch, t, nullptr, 10, 4, 4, false, false, d.base(), false, 4, 0, 4, 0, 0, 0, 0, 0, 0,
                          nullptr),
            mw::CODEC_BAD_ARGS);
  auto data = Bits().lit(1).row().bytes();
  EXPECT_EQ(mw::codecDraw(scratch, t, data.data(), data.size(), 1, 1, false, false, nullptr, false, 4, 0, 4, 0, 0,
                          0, 0, 0, 0, nullptr),
            mw::CODEC_BAD_ARGS);
  EXPECT_EQ(mw::codecDraw(scratch, t, data.data(), data.size(), 1, 1, false, false, d.base(), false, 4, -1, 4, 0,
                          0, 0, 0, 0, 0, nullptr),
            mw::CODEC_BAD_ARGS);
  EXPECT_EQ(mw::codecDraw(scratch, t, data.data(), data.size(), 70000, 1, false, false, d.base(), false, 4, 0, 4, 0,
                          0, 0, 0, 0, 0, nullptr),
            mw::CODEC_BAD_ARGS);
  // Sizes of 0 draw nothing and succeed.
  EXPECT_EQ(mw::codecDraw(scratch, t, data.data(), data.size(), 0, 1, false, false, d.base(), false, 4, 0, 4, 0, 0,
                          0, 0, 0, 0, nullptr),
            mw::CODEC_OK);
  EXPECT_EQ(d.mem, Dest(4, 4).mem);
}

// ---------------------------------------------------------------------------------------------
// Packed table

TEST(CodecTableParse, PacketsFillBothHalves) {
  // First half: repeat packets of 128 and 72 words, a literal packet of 3 words, a repeat packet of 60
  // words of which 53 fit. Second half: one repeat packet of 128 and one of 128.
  std::vector<uint8_t> b = {
      127, 0x10, 0x01, 71, 0x10, 0x01,          // 128 + 72 x 0x1001
      0x82, 0x20, 0x02, 0x30, 0x03, 0x40, 0x04,  // 0x2002 0x3003 0x4004
      59, 0x50, 0x05,                           // 60 x 0x5005, 53 kept
      127, 0x60, 0x06,                          // 128 x 0x6006
      127, 0x70, 0x07,                          // 128 x 0x7007
  };
  CodecTable t;
  ASSERT_EQ(mw::codecParseTable(b.data(), b.size(), t), mw::CODEC_OK);
  EXPECT_EQ(t.firstWord(0), 0x1001);
  EXPECT_EQ(t.firstWord(199), 0x1001);
  EXPECT_EQ(t.firstWord(200), 0x2002);
  EXPECT_EQ(t.firstWord(202), 0x4004);
  EXPECT_EQ(t.firstWord(203), 0x5005);
  EXPECT_EQ(t.firstWord(255), 0x5005);
  EXPECT_EQ(t.secondWord(0), 0x6006);
  EXPECT_EQ(t.secondWord(128), 0x7007);
  EXPECT_EQ(t.entry(0).first.op, 1);
  EXPECT_EQ(t.entry(0).second.op, 6);

  // A literal packet running past entry 255 is read whole and its extra words dropped; the
  // second half starts after it.
  std::vector<uint8_t> c = {127, 0, 1, 126, 0, 1};  // 255 words
  c.push_back(0x81);                              // 2 literal words, 1 kept
  c.insert(c.end(), {0xAA, 0xAA, 0xBB, 0xBB});
  c.insert(c.end(), {127, 0xCC, 0xCC, 127, 0xCC, 0xCC});
  ASSERT_EQ(mw::codecParseTable(c.data(), c.size(), t), mw::CODEC_OK);
  EXPECT_EQ(t.firstWord(255), 0xAAAA);
  EXPECT_EQ(t.secondWord(0), 0xCCCC);
  EXPECT_EQ(t.secondWord(255), 0xCCCC);
}

TEST(CodecTableParse, TruncatedTableIsRefusedAndZeroed) {
  CodecTable t = makeTable(kCodes);
  std::vector<uint8_t> packed = mw::codecPackTable(t);
  for (size_t n = 0; n < packed.size(); ++n) {
    std::vector<uint8_t> cut(packed.begin(), packed.begin() + ptrdiff_t(n));
    CodecTable out = t;
    ASSERT_EQ(mw::codecParseTable(cut.data(), cut.size(), out), mw::CODEC_TRUNCATED) << n;
    for (int v = 0; v < 256; ++v) ASSERT_EQ(out.firstWord(v) | out.secondWord(v), 0);
  }
  // The section form skips the count, whatever its byte order.
  std::vector<uint8_t> section = mw::codecPackSection(t);
  ASSERT_EQ(section.size(), packed.size() + 4);
  EXPECT_EQ(section[0] << 24 | section[1] << 16 | section[2] << 8 | section[3], int(packed.size()));
  section[0] = 0xFF;
  CodecTable back;
  ASSERT_EQ(mw::codecParseSection(section.data(), section.size(), back), mw::CODEC_OK);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(back.firstWord(v), t.firstWord(v));
    EXPECT_EQ(back.secondWord(v), t.secondWord(v));
  }
  EXPECT_EQ(mw::codecParseSection(section.data(), 3, back), mw::CODEC_TRUNCATED);
}

}  // namespace
