/*
 * Exercises the world pack format: a big-endian file with a 16-byte header and a table of 16-byte
 * entries sorted by id. The header holds the "MWWP" magic, a u16 format, a u32 entry count at
 * offset 8 and, at offset 12, a CRC-32 of everything after the header. Each entry holds an id, a
 * version, a data offset and a data size, and resource data follows the table. Tests cover round
 * trips through memory and through a file, version queries, and refusal of bad resource lists and
 * of damaged or truncated packs. Each refused input leaves the pack empty.
 */
#include "worldc/world_pack.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "core/crc.h"

namespace mw::worldc {
namespace {

// Four resources, deliberately not in id order, including one with no bytes. Versions 10, 50, 80
// and 100 are all distinct.
std::vector<WorldResource> sample() {
  return {
      WorldResource{0x00050001, 50, {'a', 'b', 'c'}},
      WorldResource{0x000A0001, 10, {'x'}},
      WorldResource{0x00010014, 100, {1, 2, 3, 4, 5}},
      WorldResource{0x00060001, 80, {}},
  };
}

std::vector<uint8_t> samplePack() {
  std::vector<uint8_t> out;
  EXPECT_EQ(WorldPack::encode(sample(), out), WP_OK);
  return out;
}

// Rewrites the checksum so that a deliberately damaged table reaches the table checks.
void fixChecksum(std::vector<uint8_t>& b) {
  // The checksum covers every byte from the end of the header to the end of the file; the result
  // is written back into header bytes 12 to 15.
  uint32_t crc = crc32_block(b.data() + WORLDPACK_HEADER_SIZE, b.size() - WORLDPACK_HEADER_SIZE);
  ByteWriter w(b.data() + 12, 4);
  w.u32be(crc);
}

void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  ByteWriter w(b.data() + at, 4);
  w.u32be(v);
}

// Table entry i starts at 16 + 16 * i: id, version, offset, size.
size_t entry(int i, int field) {
  // For example, entry(3, 3) is 16 + 48 + 12 = 76: the size field of the last entry.
  return WORLDPACK_HEADER_SIZE + WORLDPACK_ENTRY_SIZE * i + 4 * field;
}

TEST(WorldPack, RoundTripKeepsEveryResourceSortedById) {
  auto load = WorldPack::parse(samplePack());
  ASSERT_EQ(load.result, WP_OK);
  const auto& r = load.pack.resources();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].id, 0x00010014u);
  EXPECT_EQ(r[1].id, 0x00050001u);
  EXPECT_EQ(r[2].id, 0x00060001u);
  EXPECT_EQ(r[3].id, 0x000A0001u);
  ASSERT_NE(load.pack.find(0x00010014), nullptr);
  EXPECT_EQ(load.pack.find(0x00010014)->version, 100u);
  EXPECT_EQ(load.pack.find(0x00010014)->bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(load.pack.find(0x00060001)->bytes.empty());
  EXPECT_EQ(load.pack.find(0x00010015), nullptr);
  // The highest version belongs to a resource other than the last one by id, so the value must
  // come from comparing versions rather than from table position.
  EXPECT_EQ(load.pack.highestVersion(), 100u);
}

TEST(WorldPack, HeaderIsBigEndianWithMagicAndFormat) {
  auto b = samplePack();
  ASSERT_GE(b.size(), 32u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "MWWP");
  ByteReader in(b);
  in.skip(4);
  EXPECT_EQ(in.u16be(), WORLDPACK_FORMAT);
  in.skip(2);
  EXPECT_EQ(in.u32be(), 4u);
  in.skip(4);
  EXPECT_EQ(in.u32be(), 0x00010014u);  // first entry: lowest id
  EXPECT_EQ(in.u32be(), 100u);
  // Data begins right after the table: 16 + 4 * 16 = 80.
  EXPECT_EQ(in.u32be(), WORLDPACK_HEADER_SIZE + 4 * WORLDPACK_ENTRY_SIZE);
  EXPECT_EQ(in.u32be(), 5u);
}

// newerThan keeps versions strictly above the level, in ascending order: level 50 excludes the
// resource at version 50, while level 49 keeps it.
TEST(WorldPack, NewerThanGivesAscendingVersionsAboveTheLevel) {
  auto load = WorldPack::parse(samplePack());
  ASSERT_EQ(load.result, WP_OK);
  struct Case {
    uint32_t level;
    std::vector<uint32_t> versions;
  } cases[] = {
      {0, {10, 50, 80, 100}}, {10, {50, 80, 100}}, {49, {50, 80, 100}},
      {50, {80, 100}},        {100, {}},           {5000, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> got;
    for (const WorldResource* r : load.pack.newerThan(c.level)) got.push_back(r->version);
    EXPECT_EQ(got, c.versions) << "level " << c.level;
  }
}

TEST(WorldPack, EncodeRefusesWhatAStoreCannotHold) {
  struct Case {
    const char* name;
    std::vector<WorldResource> list;
  } cases[] = {
      {"duplicate id", {{0x00050001, 10, {}}, {0x00050001, 11, {}}}},
      {"version 2 (the store's wildcard)", {{0x00050001, 2, {}}}},
      {"version 1 (an interrupted record)", {{0x00050001, 1, {}}}},
      {"cooked bit in the id", {{0x80050001, 10, {}}}},
      {"type 255", {{0x00FF0001, 10, {}}}},
  };
  for (const Case& c : cases) {
    // Output starts non-empty to show that a refused encode clears it.
    std::vector<uint8_t> out{1, 2, 3};
    EXPECT_EQ(WorldPack::encode(c.list, out), WP_ERR_BAD_TABLE) << c.name;
    EXPECT_TRUE(out.empty()) << c.name;
  }
}

TEST(WorldPack, RefusesDamagedPacks) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    int result;
  } cases[] = {
      {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, WP_ERR_TRUNCATED},
      {"half a header", [](std::vector<uint8_t>& b) { b.resize(9); }, WP_ERR_TRUNCATED},
      {"other magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, WP_ERR_BAD_MAGIC},
      {"short file of another kind", [](std::vector<uint8_t>& b) { b = {'P', 'K', 3, 4, 0, 0}; },
       WP_ERR_BAD_MAGIC},
      {"newer format", [](std::vector<uint8_t>& b) { b[5] = 2; }, WP_ERR_BAD_FORMAT},
      {"count larger than the file", [](std::vector<uint8_t>& b) { putU32(b, 8, 0x10000000); },
       WP_ERR_TRUNCATED},
      {"flipped data byte", [](std::vector<uint8_t>& b) { b.back() ^= 1; }, WP_ERR_CHECKSUM},
      {"flipped table byte", [](std::vector<uint8_t>& b) { b[entry(1, 1) + 3] ^= 1; }, WP_ERR_CHECKSUM},
      {"ids out of order",
       [](std::vector<uint8_t>& b) {
         // 0x00010001 sorts below entry 0's id 0x00010014.
         putU32(b, entry(1, 0), 0x00010001);
         fixChecksum(b);
       },
       WP_ERR_BAD_TABLE},
      {"id twice",
       [](std::vector<uint8_t>& b) {
         putU32(b, entry(1, 0), 0x00010014);
         fixChecksum(b);
       },
       WP_ERR_BAD_TABLE},
      {"cooked bit in an id",
       [](std::vector<uint8_t>& b) {
         putU32(b, entry(3, 0), 0x800A0001);
         fixChecksum(b);
       },
       WP_ERR_BAD_TABLE},
      {"version 2",
       [](std::vector<uint8_t>& b) {
         putU32(b, entry(0, 1), 2);
         fixChecksum(b);
       },
       WP_ERR_BAD_TABLE},
      {"offset inside the table",
       [](std::vector<uint8_t>& b) {
         // Offset 20 points into the table, which runs from 16 up to 80.
         putU32(b, entry(0, 2), 20);
         fixChecksum(b);
       },
       WP_ERR_BAD_TABLE},
      {"size past the end",
       [](std::vector<uint8_t>& b) {
         // Entry 3 holds the last data byte, so a size of 1000 runs far past the end of the file.
         putU32(b, entry(3, 3), 1000);
         fixChecksum(b);
       },
       WP_ERR_TRUNCATED},
      {"size wrapping the offset",
       [](std::vector<uint8_t>& b) {
         // offset + size overflows 32 bits here, so a bounds check that only looked at the sum
         // would pass.
         putU32(b, entry(3, 3), 0xFFFFFFFF);
         fixChecksum(b);
       },
       WP_ERR_TRUNCATED},
      {"offset past the end",
       [](std::vector<uint8_t>& b) {
         putU32(b, entry(2, 2), 0xFFFFFFF0);
         fixChecksum(b);
       },
       WP_ERR_TRUNCATED},
  };
  // Every case damages a fresh copy of the sample pack.
  for (const Case& c : cases) {
    auto b = samplePack();
    c.damage(b);
    auto load = WorldPack::parse(b);
    EXPECT_EQ(load.result, c.result) << c.name;
    EXPECT_TRUE(load.pack.resources().empty()) << c.name;
  }
}

TEST(WorldPack, EveryTruncationIsRefused) {
  auto b = samplePack();
  for (size_t n = 0; n < b.size(); ++n) {
    std::vector<uint8_t> cut(b.begin(), b.begin() + std::ptrdiff_t(n));
    // A cut shorter than the header has no room to rewrite the checksum at offset 12; longer cuts
    // get a valid checksum so they fail on counts or bounds instead.
    if (n >= WORLDPACK_HEADER_SIZE) fixChecksum(cut);  // so the cut reaches the bounds checks
    EXPECT_NE(WorldPack::parse(cut).result, WP_OK) << n << " bytes";
  }
}

TEST(WorldPack, FromResourcesChecksLikeEncode) {
  auto ok = WorldPack::fromResources(sample());
  ASSERT_EQ(ok.result, WP_OK);
  EXPECT_EQ(ok.pack.resources().size(), 4u);
  auto bad = WorldPack::fromResources({{0x00050001, 2, {}}});
  EXPECT_EQ(bad.result, WP_ERR_BAD_TABLE);
  EXPECT_TRUE(bad.pack.resources().empty());
}

TEST(WorldPack, SaveAndLoadThroughAFile) {
  auto dir = std::filesystem::temp_directory_path() / ("worldpack_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "w.mwp").string();
  ASSERT_EQ(WorldPack::save(path, sample()), WP_OK);
  // No ".tmp" sibling of the target may remain after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto load = WorldPack::load(path);
  ASSERT_EQ(load.result, WP_OK);
  EXPECT_EQ(load.pack.resources().size(), 4u);
  EXPECT_EQ(WorldPack::load((dir / "missing.mwp").string()).result, WP_ERR_IO);
  // An existing path that is a directory also fails as an I/O error.
  EXPECT_EQ(WorldPack::load(dir.string()).result, WP_ERR_IO) << "a directory";
  // Save does not create missing parent directories.
  EXPECT_EQ(WorldPack::save((dir / "no" / "such" / "dir.mwp").string(), sample()), WP_ERR_IO);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mw::worldc
