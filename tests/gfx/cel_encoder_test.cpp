#include "gfx/cel_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using mw::CelPicture;
using mw::CodecTable;

constexpr uint8_t BG = 0xEE;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> px;  // top row first
  uint8_t& at(int c, int r) { return px[size_t(r) * size_t(width) + size_t(c)]; }
  CelPicture view() const { return CelPicture{px.data(), width, height, width}; }
};

Picture make(int width, int height, const std::string& kind, uint32_t seed) {
  Picture p{width, height, std::vector<uint8_t>(size_t(width) * size_t(height))};
  std::mt19937 rng(seed);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      uint8_t v = 0;
      if (kind == "noise") {
        v = uint8_t(rng());
      } else if (kind == "few colours") {
        v = uint8_t(rng() % 5);  // 0 (transparent) included
      } else if (kind == "long runs") {
        v = uint8_t(1 + (r / 3) % 7);  // whole rows of one colour, runs longer than 256
        if (c % 300 == 299) v = 0;
      } else if (kind == "repeated rows") {
        v = r == 0 || rng() % 50 == 0 ? uint8_t(rng() % 200 + 1) : p.at(c, r - 1);
      } else if (kind == "shifted rows") {
        // Each row is the row above moved sideways by up to 7 pixels; a transparent margin.
        int shift = int(r % 15) - 7;
        v = r == 0 || c + shift < 0 || c + shift >= width ? uint8_t(rng() % 250 + 1) : p.at(c + shift, r - 1);
        if (c == 0 || c == width - 1) v = 0;
      } else if (kind == "sprite") {
        // A disc on transparent ground with a pattern of period 3.
        int dx = 2 * c - width, dy = 2 * r - height;
        bool in = dx * dx + dy * dy < width * height;
        v = in ? uint8_t(10 + (c % 3) + 20 * (r % 2)) : 0;
      }
      p.at(c, r) = v;
    }
  return p;
}

// Decodes through the codec and checks every pixel and the pixel test against the picture.
void expectRoundTrip(const CodecTable& t, const Picture& p, const std::vector<uint8_t>& data) {
  mw::CodecScratch scratch;
  std::vector<uint8_t> dest(size_t(p.width) * size_t(p.height) + 32, BG);
  std::vector<uint8_t> exact(data);
  // Destination rows bottom row first in memory by default; ask for the row table reversed so that
  // memory holds the top row first, like the picture.
  ASSERT_EQ(mw::codecDraw(scratch, t, exact.empty() ? nullptr : exact.data(), exact.size(), p.width, p.height,
                          false, false, dest.data(), true, p.width, 0, p.height, 0, 0, 0, 0, 0, 0, nullptr),
            mw::CODEC_OK);
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      uint8_t want = p.px[size_t(r) * size_t(p.width) + size_t(c)];
      ASSERT_EQ(dest[size_t(r) * size_t(p.width) + size_t(c)], want ? want : BG) << c << "," << r;
      ASSERT_EQ(mw::codecPixelClear(t, exact.data(), exact.size(), p.width, p.height, r, c), want == 0 ? 1 : 0)
          << c << "," << r;
    }
  for (size_t i = size_t(p.width) * size_t(p.height); i < dest.size(); ++i) ASSERT_EQ(dest[i], BG);
}

// The codes of coded data, walked one bit at a time (the first and second words of each window
// as the decoder takes them), with the bits each row used.
struct Walked {
  int row, x, op, arg;
};
std::vector<Walked> walk(const CodecTable& t, const std::vector<uint8_t>& data, int width, int height,
                         std::vector<size_t>* rowBits = nullptr) {
  std::vector<Walked> out;
  size_t bit = 0;
  auto get = [&](size_t i) -> int { return i < data.size() * 8 ? (data[i / 8] >> (7 - i % 8)) & 1 : 0; };
  auto peek8 = [&] {
    int v = 0;
    for (int i = 0; i < 8; ++i) v = v << 1 | get(bit + size_t(i));
    return v;
  };
  for (int r = 0; r < height; ++r) {
    int x = 0;
    auto run = [&](const CodecTable::Code& c) {
      bit += c.length;
      int arg = c.arg;
      if (c.streamArg) {
        arg = peek8();
        bit += 8;
      }
      out.push_back({r, x, c.op, arg});
      int n = c.op == 1 ? 1 : (c.op == 2 || c.op == 6) ? (arg >> 4) + 1 : (c.op >= 3 && c.op <= 5) ? arg + 1 : 0;
      x += n;
    };
    while (x < width) {
      const CodecTable::Entry& e = t.entry(peek8());
      run(e.first);
      if (x < width && e.second.op) run(e.second);
      EXPECT_LE(bit, data.size() * 8);
      if (bit > data.size() * 8) return out;
    }
    EXPECT_EQ(x, width) << "row " << r << " codes more pixels than the row has";
    if (rowBits) rowBits->push_back(bit);
    bit = (bit + 7) / 8 * 8;
  }
  EXPECT_EQ(bit, data.size() * 8);
  return out;
}

// ---------------------------------------------------------------------------------------------

TEST(CelEncoder, RoundTripsPicturesOfManySizesAndKinds) {
  const std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 9}, {9, 1}, {3, 5}, {17, 13}, {64, 3}, {333, 7},
                                                   {600, 4}, {2, 40}};
  const std::vector<std::string> kinds = {"noise", "few colours", "long runs", "repeated rows", "shifted rows",
                                          "sprite"};
  uint32_t seed = 1;
  for (auto [w, h] : sizes)
    for (const std::string& kind : kinds) {
      SCOPED_TRACE(kind + " " + std::to_string(w) + "x" + std::to_string(h));
      Picture p = make(w, h, kind, seed++);
      CelPicture v = p.view();
      CodecTable t;
      ASSERT_EQ(mw::celBuildCodeTable({&v, 1}, t), mw::CELENC_OK);
      std::vector<uint8_t> data;
      ASSERT_EQ(mw::celEncode(t, v, data), mw::CELENC_OK);
      expectRoundTrip(t, p, data);
      if (HasFatalFailure()) return;
    }
}

TEST(CelEncoder, TableIsACompletePrefixCodeWithExactSecondWords) {
  Picture a = make(100, 30, "shifted rows", 3), b = make(40, 40, "sprite", 4);
  CelPicture set[2] = {a.view(), b.view()};
  CodecTable t;
  ASSERT_EQ(mw::celBuildCodeTable(set, t), mw::CELENC_OK);
  double kraft = 0;
  for (int v = 0; v < 256; ++v) {
    CodecTable::Code f = t.entry(v).first;
    ASSERT_GE(f.op, 1);
    ASSERT_LE(f.op, 6);
    int pattern = v >> (8 - f.length);
    // All windows that start with the code agree on it.
    for (int u = pattern << (8 - f.length); u < (pattern + 1) << (8 - f.length); ++u)
      ASSERT_EQ(t.firstWord(u), t.firstWord(v));
    if (v == pattern << (8 - f.length)) kraft += 1.0 / double(1 << f.length);
    // The second word is the code that follows inside the window, whenever one fits there.
    uint16_t next = t.firstWord((v << f.length) & 255);
    bool fits = !f.streamArg && f.length < 8 && CodecTable::unpack(next).length <= 8 - f.length;
    EXPECT_EQ(t.secondWord(v), fits ? next : 0) << v;
  }
  EXPECT_DOUBLE_EQ(kraft, 1.0);
  // The packed form reads back to the same table.
  std::vector<uint8_t> section = mw::codecPackSection(t);
  CodecTable back;
  ASSERT_EQ(mw::codecParseSection(section.data(), section.size(), back), mw::CODEC_OK);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(back.firstWord(v), t.firstWord(v));
    EXPECT_EQ(back.secondWord(v), t.secondWord(v));
  }
}

TEST(CelEncoder, CodesKeepTheDecoderRules) {
  for (const std::string kind : {"shifted rows", "repeated rows", "sprite", "few colours"}) {
    SCOPED_TRACE(kind);
    Picture p = make(71, 23, kind, 9);
    CelPicture v = p.view();
    CodecTable t;
    ASSERT_EQ(mw::celBuildCodeTable({&v, 1}, t), mw::CELENC_OK);
    std::vector<uint8_t> data;
    ASSERT_EQ(mw::celEncode(t, v, data), mw::CELENC_OK);
    std::vector<size_t> rowBits;
    auto codes = walk(t, data, p.width, p.height, &rowBits);
    int copiesAbove = 0;
    for (const Walked& c : codes) {
      EXPECT_NE(c.op, 4) << "no hidden runs";
      if (c.op == 2) {
        EXPECT_LE((c.arg & 15) + 1, c.x) << "copy reads before the row start";
      }
      if (c.op == 5) {
        EXPECT_GE(c.x, 1);
      }
      if (c.op == 6) {
        ++copiesAbove;
        EXPECT_GT(c.row, 0) << "copy from above in the first stored row";
        int shift = (c.arg & 15) - 7, n = (c.arg >> 4) + 1;
        EXPECT_GE(c.x + shift, 0);
        EXPECT_LE(c.x + n - 1 + shift, p.width - 1);
      }
    }
    if (kind != "few colours" && kind != "sprite") {
      EXPECT_GT(copiesAbove, 0);
    }
    // Every row is padded with 1-bits to its byte boundary.
    size_t start = 0;
    for (size_t bits : rowBits) {
      for (size_t b = bits; b % 8; ++b) EXPECT_EQ((data[b / 8] >> (7 - b % 8)) & 1, 1) << b;
      start = (bits + 7) / 8 * 8;
    }
    EXPECT_EQ(start, data.size() * 8);
  }
}

TEST(CelEncoder, SharedTableCodesEveryCelOfTheSetAndOthers) {
  Picture a = make(50, 20, "sprite", 1), b = make(33, 17, "repeated rows", 2), c = make(20, 20, "noise", 3);
  CelPicture set[2] = {a.view(), b.view()};
  CodecTable t;
  ASSERT_EQ(mw::celBuildCodeTable(set, t), mw::CELENC_OK);
  for (const Picture* p : {&a, &b, &c}) {
    std::vector<uint8_t> data;
    ASSERT_EQ(mw::celEncode(t, p->view(), data), mw::CELENC_OK);
    expectRoundTrip(t, *p, data);
  }
}

TEST(CelEncoder, CopiesPayOff) {
  // One colour over a full view: a literal and a few repeats per row.
  Picture flat = make(512, 288, "long runs", 1);
  for (auto& v : flat.px) v = v ? 77 : 77;
  CelPicture fv = flat.view();
  CodecTable t;
  ASSERT_EQ(mw::celBuildCodeTable({&fv, 1}, t), mw::CELENC_OK);
  std::vector<uint8_t> data;
  ASSERT_EQ(mw::celEncode(t, fv, data), mw::CELENC_OK);
  EXPECT_LE(data.size(), 288u * 3);

  // Noise repeated down the picture: copies from the row above, not literals.
  Picture rep(make(512, 64, "noise", 2));
  for (int r = 1; r < rep.height; ++r) std::memcpy(&rep.at(0, r), &rep.at(0, 0), 512);
  CelPicture rv = rep.view();
  ASSERT_EQ(mw::celBuildCodeTable({&rv, 1}, t), mw::CELENC_OK);
  ASSERT_EQ(mw::celEncode(t, rv, data), mw::CELENC_OK);
  EXPECT_LE(data.size(), 600u + 63u * 40u);
  expectRoundTrip(t, rep, data);
}

TEST(CelEncoder, BottomUpMemoryThroughANegativeStride) {
  Picture p = make(13, 9, "shifted rows", 5);
  // The same picture stored bottom row first.
  std::vector<uint8_t> flipped(p.px.size());
  for (int r = 0; r < p.height; ++r) std::memcpy(&flipped[size_t(r) * 13], &p.at(0, p.height - 1 - r), 13);
  CelPicture v{flipped.data() + 13 * (p.height - 1), 13, p.height, -13};
  CodecTable t;
  ASSERT_EQ(mw::celBuildCodeTable({&v, 1}, t), mw::CELENC_OK);
  std::vector<uint8_t> data;
  ASSERT_EQ(mw::celEncode(t, v, data), mw::CELENC_OK);
  expectRoundTrip(t, p, data);
}

TEST(CelEncoder, StoredCelRecord) {
  Picture p = make(5, 3, "few colours", 6);
  CelPicture v = p.view();
  CodecTable t;
  ASSERT_EQ(mw::celBuildCodeTable({&v, 1}, t), mw::CELENC_OK);
  std::vector<uint8_t> pixels, record = {0xAB};
  ASSERT_EQ(mw::celEncode(t, v, pixels), mw::CELENC_OK);
  ASSERT_EQ(mw::celEncodeStored(t, v, record), mw::CELENC_OK);
  ASSERT_EQ(record.size(), 1 + 12 + pixels.size());
  std::vector<uint8_t> head(record.begin(), record.begin() + 13);
  uint32_t size = uint32_t(8 + pixels.size());
  EXPECT_EQ(head, (std::vector<uint8_t>{0xAB, uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8),
                                        uint8_t(size), 0, 5, 0, 3, 0, 0, 0, 0x13}));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), record.begin() + 13));
}

TEST(CelEncoder, RefusesBadPicturesAndTablesItCannotUse) {
  CodecTable t;
  std::vector<uint8_t> data;
  uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(mw::celEncode(t, CelPicture{nullptr, 2, 2, 2}, data), mw::CELENC_BAD_PICTURE);
  EXPECT_EQ(mw::celEncode(t, CelPicture{px, -1, 2, 2}, data), mw::CELENC_BAD_PICTURE);
  EXPECT_EQ(mw::celEncode(t, CelPicture{px, 70000, 1, 70000}, data), mw::CELENC_BAD_PICTURE);
  CelPicture bad{nullptr, 3, 3, 3};
  EXPECT_EQ(mw::celBuildCodeTable({&bad, 1}, t), mw::CELENC_BAD_PICTURE);

  // A table with codes only for literal 1 and transparent runs cannot code colour 2.
  CodecTable narrow;
  for (int v = 0; v < 256; ++v)
    narrow.setEntry(v, v < 128 ? mw::codecWord(1, 1, false, 1) : mw::codecWord(3, 1, true), 0);
  CelPicture ok{px, 1, 1, 1};
  EXPECT_EQ(mw::celEncode(narrow, ok, data), mw::CELENC_OK);
  CelPicture two{px + 1, 1, 1, 1};
  EXPECT_EQ(mw::celEncode(narrow, two, data), mw::CELENC_NO_CODE);
  EXPECT_TRUE(data.empty());

  // Windows that disagree about the code they start with: refused.
  CodecTable mixed = narrow;
  mixed.setEntry(5, mw::codecWord(1, 1, false, 9), 0);
  EXPECT_EQ(mw::celEncode(mixed, ok, data), mw::CELENC_BAD_TABLE);
  // A second word that is not the following code: refused.
  CodecTable wrongSecond = narrow;
  wrongSecond.setEntry(0, mw::codecWord(1, 1, false, 1), mw::codecWord(1, 1, false, 7));
  EXPECT_EQ(mw::celEncode(wrongSecond, ok, data), mw::CELENC_BAD_TABLE);

  // Empty pictures code to nothing.
  EXPECT_EQ(mw::celEncode(narrow, CelPicture{nullptr, 0, 5, 0}, data), mw::CELENC_OK);
  EXPECT_TRUE(data.empty());
}

}  // namespace
