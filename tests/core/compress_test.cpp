/*
 * Tests the byte codec, the table and bitwise CRC routines, and CRBlock. Packed data is a
 * four-byte big-endian length followed by tokens: a plain byte stands for itself, 0xFF then a
 * count up to 254 is that many zeros, 0xFF 0xFF is a literal 0xFF, and 0xFF 0x00 adds nothing.
 * Decompress cases cover every error result, compress cases pin exact encodings and check round
 * trips against compressBound, and the CRBlock tests follow a block from create through append or
 * advance, verify, release and the fill-pattern corruption check.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/compress.h"
#include "core/crblock.h"
#include "core/crc.h"

namespace mw {
namespace {

using Bytes = std::vector<uint8_t>;

// Prepends the size most significant byte first, so 5 becomes 00 00 00 05.
Bytes withSize(uint32_t size, Bytes tokens) {
  Bytes out = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
  out.insert(out.end(), tokens.begin(), tokens.end());
  return out;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

// Random bytes with long zero runs and plenty of 0xFF, the two things the codec treats specially.
Bytes randomData(std::mt19937& rng, size_t n) {
  Bytes out;
  while (out.size() < n) {
    uint32_t r = rng();
    switch (r % 4) {
      // A zero run of up to 699 bytes, clipped so the total never passes n. Runs longer than 254
      // force the encoder to split them.
      case 0: out.insert(out.end(), std::min<size_t>((r >> 8) % 700, n - out.size()), 0); break;
      case 1: out.push_back(0xFF); break;
      default: out.push_back(static_cast<uint8_t>(r >> 8)); break;
    }
  }
  return out;
}

TEST(Crc32Block, KnownValues) {
  struct Case {
    std::string text;
    uint32_t want;
  };
  // Both CRC routines must give these values; empty input gives 0.
  const Case cases[] = {{"", 0}, {"123456789", 0xFC7D2128u}, {"abc", 0xCA6598D0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(crc32_block(c.text.data(), c.text.size()), c.want);
    EXPECT_EQ(crc32_block_bitwise(c.text.data(), c.text.size()), c.want);
  }
  EXPECT_EQ(crc32_block(nullptr, 0), 0u);
}

TEST(Crc32Block, TableMatchesBitwiseOnRandomData) {
  std::mt19937 rng(42);
  for (size_t len : {1u, 2u, 3u, 7u, 64u, 255u, 256u, 1000u, 4097u}) {
    Bytes data(len);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(crc32_block(data.data(), len), crc32_block_bitwise(data.data(), len)) << "length " << len;
  }
  // Every single byte value, so each table entry is checked once.
  for (int b = 0; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(crc32_block(&byte, 1), crc32_block_bitwise(&byte, 1)) << "byte " << b;
  }
}

// Each case starts with out = {9, 9}. The expected outputs show that out is replaced on success
// and left empty on every failure. For example, "0xFF 0x00 adds nothing" decodes the tokens FF 00,
// 07, FF 00 into just {07}.
TEST(Decompress, Cases) {
  struct Case {
    const char* name;
    Bytes in;
    DecompressResult result;
    Bytes out;
  };
  const Case cases[] = {
      {"literal, run and escaped 0xFF", withSize(5, {0x41, 0xFF, 0x03, 0xFF, 0xFF}), DecompressResult::Ok,
       {0x41, 0, 0, 0, 0xFF}},
      {"0xFF 0x00 adds nothing", withSize(1, {0xFF, 0x00, 0x07, 0xFF, 0x00}), DecompressResult::Ok, {0x07}},
      {"empty", withSize(0, {}), DecompressResult::Ok, {}},
      {"longest run", withSize(254, {0xFF, 0xFE}), DecompressResult::Ok, zeros(254)},
      {"short header", {0, 0, 1}, DecompressResult::ShortHeader, {}},
      {"no input", {}, DecompressResult::ShortHeader, {}},
      {"literal past the end", withSize(1, {1, 2}), DecompressResult::Overrun, {}},
      {"run past the end", withSize(3, {0xFF, 0x04}), DecompressResult::Overrun, {}},
      {"escaped 0xFF past the end", withSize(0, {0xFF, 0xFF}), DecompressResult::Overrun, {}},
      {"ends early", withSize(4, {1, 2}), DecompressResult::Underrun, {}},
      {"cut token", withSize(2, {1, 0xFF}), DecompressResult::CutToken, {}},
      {"size no input could fill", withSize(0x00FFFFFF, {0xFF, 0xFE}), DecompressResult::Underrun, {}},
      {"size above the limit", withSize(0xFFFFFFFF, {}), DecompressResult::TooLarge, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The non-empty starting value shows whether decompress clears out.
    Bytes out = {9, 9};
    EXPECT_EQ(decompress(c.in, out), c.result);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Decompress, CallerLimit) {
  // The third argument caps the declared size inclusively: 100 exceeds a cap of 99 but passes at
  // exactly 100.
  Bytes in = withSize(100, {0xFF, 100});
  Bytes out;
  EXPECT_EQ(decompress(in, out, 99), DecompressResult::TooLarge);
  EXPECT_EQ(decompress(in, out, 100), DecompressResult::Ok);
  EXPECT_EQ(out, zeros(100));
}

TEST(Compress, Encodings) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes tokens;
  };
  // A single zero stays literal, since a run would cost two bytes. Runs split at 254: 255 zeros
  // become FF 254 followed by a literal 0, and 256 zeros become FF 254, FF 2.
  const Case cases[] = {
      {"single zero is literal", {7, 0, 7}, {7, 0, 7}},
      {"two zeros", {0, 0}, {0xFF, 2}},
      {"254 zeros", zeros(254), {0xFF, 254}},
      {"255 zeros", zeros(255), {0xFF, 254, 0}},
      {"256 zeros", zeros(256), {0xFF, 254, 0xFF, 2}},
      {"508 zeros", zeros(508), {0xFF, 254, 0xFF, 254}},
      {"0xFF escaped", {0xFF, 0x41, 0xFF}, {0xFF, 0xFF, 0x41, 0xFF, 0xFF}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compress(c.in), withSize(static_cast<uint32_t>(c.in.size()), c.tokens));
  }
}

TEST(Compress, RoundTripStaysWithinBound) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 17u, 300u, 5000u, 70000u}) {
    Bytes data = randomData(rng, n);
    Bytes packed = compress(data);
    EXPECT_LE(packed.size(), compressBound(n));
    Bytes back;
    ASSERT_EQ(decompress(packed, back), DecompressResult::Ok) << "size " << n;
    EXPECT_EQ(back, data);
  }
  // Every 0xFF costs two bytes, so 1000 of them pack to 4 + 2000 = 2004 bytes, exactly
  // compressBound(1000).
  Bytes allFF(1000, 0xFF);
  EXPECT_EQ(compress(allFF).size(), compressBound(allFF.size()));
}

TEST(CRBlockTest, FillsAdvancesAndVerifies) {
  Bytes payload = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The expected CRC is the value for "123456789" from KnownValues. Until filled, the buffer holds
  // CRBLOCK_FILL bytes.
  auto block = CRBlock::create(payload.size(), 0xFC7D2128u);
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->ownsData());
  EXPECT_EQ(Bytes(block->data(), block->data() + 9), Bytes(9, CRBLOCK_FILL));
  // append returns 0 while the block is partly filled and 1 once it is full.
  EXPECT_EQ(block->append({payload.data(), 4}), 0);
  EXPECT_EQ(block->len(), 4u);
  EXPECT_EQ(block->append({payload.data() + 4, 5}), 1);
  EXPECT_EQ(block->verify(), 1);
  EXPECT_EQ(block->calccrc(), 0xFC7D2128u);
  EXPECT_EQ(block->IsDataCorrupt({}), 0);

  // release moves the bytes out; afterwards the block no longer owns data, but len still reports
  // 9.
  Bytes data = block->release();
  EXPECT_EQ(data, payload);
  EXPECT_FALSE(block->ownsData());
  EXPECT_EQ(block->len(), 9u);
}

TEST(CRBlockTest, VerifyCases) {
  auto wrong = CRBlock::create(3, 0x12345678);
  wrong->append(Bytes{'a', 'b', 'c'});
  EXPECT_EQ(wrong->verify(), 0);
  EXPECT_EQ(wrong->calccrc(), 0xCA6598D0u);

  // No expected checksum: the computed one is taken and the block verifies.
  auto none = CRBlock::create(3, 0);
  none->append(Bytes{'a', 'b', 'c'});
  EXPECT_EQ(none->verify(), 1);
  EXPECT_EQ(none->expcrc(), 0xCA6598D0u);
}

TEST(CRBlockTest, AdvanceNeverPassesTheBuffer) {
  auto block = CRBlock::create(10, 0);
  // advance moves the fill point without copying and clamps at the block length, returning 1 once
  // full. Appending to a full block also returns 1.
  EXPECT_EQ(block->advance(4), 0);
  EXPECT_EQ(block->advance(100), 1);
  EXPECT_EQ(block->len(), 10u);
  EXPECT_TRUE(block->unfilled().empty());
  EXPECT_EQ(block->append(Bytes{1, 2, 3}), 1);
}

TEST(CRBlockTest, RefusesSizesAboveTheLimit) {
  // The third argument is an inclusive size limit; create refuses anything above it.
  EXPECT_FALSE(CRBlock::create(101, 0, 100));
  EXPECT_TRUE(CRBlock::create(100, 0, 100));
}

TEST(CRBlockTest, FillPatternCases) {
  struct Case {
    const char* name;
    size_t blocklen;
    size_t fillStart, fillLen;  // the bytes left as fill; the rest is received data
    size_t received;
    int corrupt;
  };
  // IsDataCorrupt flags 256 or more fill bytes in a row within the received part, tolerates 255,
  // and ignores fill lying beyond what was received. The callback runs once for each corrupt
  // result.
  const Case cases[] = {
      {"all fill, 300 bytes", 300, 0, 300, 300, 1},
      {"255 in a row", 300, 20, 255, 300, 0},
      {"256 in a row", 300, 20, 256, 300, 1},
      {"fill only beyond what was received", 1000, 10, 990, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto block = CRBlock::create(c.blocklen, 0);
    Bytes data(c.blocklen, 0x11);
    for (size_t i = c.fillStart; i < c.fillStart + c.fillLen; ++i) data[i] = CRBLOCK_FILL;
    block->append({data.data(), c.received});
    int boxes = 0;
    EXPECT_EQ(block->IsDataCorrupt([&](const std::string&, const std::string&) { ++boxes; }), c.corrupt);
    EXPECT_EQ(boxes, c.corrupt);
  }
}

TEST(CRBlockTest, CorruptBoxText) {
  auto block = CRBlock::create(300, 5);
  // advance(300) copies nothing, so every byte is still fill and the block reads as corrupt.
  block->advance(300);  // nothing copied in: all fill
  block->verify();
  std::string title, text;
  ASSERT_EQ(block->IsDataCorrupt([&](const std::string& t, const std::string& x) {
    title = t;
    text = x;
  }), 1);
  EXPECT_EQ(title, "IsDataCorrupt");
  // Both sizes and both checksums are printed in decimal, each followed by the letter l.
  EXPECT_EQ(text, "Corrupt data!\nlen = 300l   blocklen=300l\nexpcrc = 5l   calccrc=" +
                      std::to_string(block->calccrc()) + "l");
}

}  // namespace
}  // namespace mw
