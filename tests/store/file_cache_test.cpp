/*
 * Tests for RmFileCache, which keeps a fixed table of open files shared by name with a count of
 * openers per entry, serves reads through buffered 4096-byte aligned blocks and writes at most
 * RM_MAX_WRITE bytes at a time. The fixture points the cache at a temporary folder as its mag
 * directory and only then calls rm_cache_init, so each test starts from an empty table. Handles
 * returned by rm_file_open stay valid after close, and tests use them to query opener counts,
 * names and whether the entry is still open.
 */
#include "store/file_cache.h"

#include <gtest/gtest.h>

#include "store/resource_types.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::TempDir;

class FileCacheTest : public ::testing::Test {
 protected:
  // The ASSERT in SetUp stops the test at once if the cache cannot start, before any file is
  // opened.
  void SetUp() override {
    cache.rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    ASSERT_EQ(cache.rm_cache_init(), RM_OK);
  }
  // Opens with creation allowed in the mag directory; a failure is only recorded, and the caller
  // still gets a handle (RM_NO_FILE) to go on with.
  RmFile create(const std::string& name) {
    RmFile f = RM_NO_FILE;
    EXPECT_EQ(cache.rm_file_open(&f, name, true, RM_MAG_DIR), RM_OK);
    return f;
  }
  TempDir dir;
  RmFileCache cache;
};

// With no mag path given, the mag directory falls back to "./mag/", and a given directory without
// a trailing '/' gets one appended.
TEST(FileCachePaths, DefaultsAndTrailingSeparator) {
  RmFileCache c;
  c.rm_set_paths(nullptr, "/media/rom", nullptr);
  EXPECT_TRUE(c.pathsInitialised());
  EXPECT_EQ(c.dir(RM_MAG_DIR), "./mag/");
  EXPECT_EQ(c.dir(RM_CD_DIR), "/media/rom/");
  EXPECT_EQ(c.dir(7), "./mag/");  // every value but 1 is the mag directory
}

// Opening a name that is already in the table returns the same handle and raises its opener count;
// closing lowers the count to zero without dropping the entry.
TEST_F(FileCacheTest, SameNameTwiceSharesTheEntry) {
  RmFile a = create("wd0a0000.dat");
  RmFile b = RM_NO_FILE;
  ASSERT_EQ(cache.rm_file_open(&b, "wd0a0000.dat", true, RM_MAG_DIR), RM_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.openersOf(a), 2);
  cache.rm_file_close(a);
  cache.rm_file_close(a);
  EXPECT_EQ(cache.openersOf(a), 0);
  EXPECT_TRUE(cache.isOpen(a));  // stays open in the cache
}

// With every entry held by an opener, nothing can be evicted and the extra open fails; once
// files[4] has no openers, its entry is the one reused for the new name.
TEST_F(FileCacheTest, EleventhOpenFailsUntilOneIsClosedThenEvictsIt) {
  RmFile files[RM_CACHE_ENTRIES];
  for (int i = 0; i < RM_CACHE_ENTRIES; ++i) files[i] = create("f" + std::to_string(i));
  RmFile extra = RM_NO_FILE;
  EXPECT_EQ(cache.rm_file_open(&extra, "f10", true, RM_MAG_DIR), RM_ERR_IO);
  cache.rm_file_close(files[4]);
  ASSERT_EQ(cache.rm_file_open(&extra, "f10", true, RM_MAG_DIR), RM_OK);
  EXPECT_EQ(extra, files[4]);
  EXPECT_STREQ(cache.nameOf(extra), "f10");
}

TEST_F(FileCacheTest, ReadsThroughAlignedBlocks) {
  RmFile f = create("data");
  auto bytes = test::pattern(10000, 7);
  // Writes go in RM_MAX_WRITE pieces because a single larger write is refused (see
  // OversizedAndShortWritesFail).
  for (uint32_t off = 0; off < bytes.size(); off += RM_MAX_WRITE) {
    uint32_t n = std::min<uint32_t>(RM_MAX_WRITE, uint32_t(bytes.size()) - off);
    ASSERT_EQ(cache.rm_file_write(f, off, n, bytes.data() + off), RM_OK);
  }
  uint8_t out[20];
  uint64_t before = cache.physicalReads();
  // Bytes 4090..4109 span block 0 (0..4095) and block 1 (4096..8191), so two blocks are read from
  // disk.
  ASSERT_EQ(cache.rm_file_read(f, 4090, 20, out), RM_OK);
  EXPECT_EQ(cache.physicalReads() - before, 2u);  // crosses the 4096 boundary
  EXPECT_TRUE(std::equal(out, out + 20, bytes.begin() + 4090));
  // Bytes 4100..4107 lie in block 1, which the previous read left in the buffer.
  ASSERT_EQ(cache.rm_file_read(f, 4100, 8, out), RM_OK);
  EXPECT_EQ(cache.physicalReads() - before, 2u);  // served from the buffer
  // The file holds 10000 bytes; a read starting past the end fails, and so does 9998 + 4 = 10002.
  EXPECT_EQ(cache.rm_file_read(f, 20000, 4, out), RM_ERR_INVALID_HANDLE);
  EXPECT_EQ(cache.rm_file_read(f, 9998, 4, out), RM_ERR_INVALID_HANDLE);  // runs off the end
}

// The first read buffers the block holding 1,2,3,4; if the write did not drop that buffer, the
// second read would return the old 1.
TEST_F(FileCacheTest, WriteEmptiesTheReadBuffer) {
  RmFile f = create("data");
  uint8_t a[4] = {1, 2, 3, 4}, b[4] = {9, 9, 9, 9}, out[4];
  ASSERT_EQ(cache.rm_file_write(f, 0, 4, a), RM_OK);
  ASSERT_EQ(cache.rm_file_read(f, 0, 4, out), RM_OK);
  ASSERT_EQ(cache.rm_file_write(f, 0, 4, b), RM_OK);
  ASSERT_EQ(cache.rm_file_read(f, 0, 4, out), RM_OK);
  EXPECT_EQ(out[0], 9);
}

// The extension returns the old end (1032) as the position of the new space and makes the file
// 1052 bytes; the check on disk confirms the 20 new bytes are zero.
TEST_F(FileCacheTest, ExtendAddsZeros) {
  RmFile f = create("data");
  std::vector<uint8_t> ones(1032, 0xFF);
  ASSERT_EQ(cache.rm_file_write(f, 0, 1032, ones.data()), RM_OK);
  uint32_t pos = 0;
  ASSERT_EQ(cache.rm_file_extend(&pos, f, 20), RM_OK);
  EXPECT_EQ(pos, 1032u);
  uint32_t size = 0;
  ASSERT_EQ(cache.rm_file_size(&size, f), RM_OK);
  EXPECT_EQ(size, 1052u);
  auto bytes = dir.read("data");
  ASSERT_EQ(bytes.size(), 1052u);
  for (size_t i = 1032; i < 1052; ++i) EXPECT_EQ(bytes[i], 0) << i;
}

// After deletion, the handle is no longer open, the size lookup and a non-creating open fail, and
// a creating open gives a new empty file.
TEST_F(FileCacheTest, DeleteFreesTheEntryAndTheFile) {
  RmFile f = create("gone");
  uint8_t b[2] = {1, 2};
  ASSERT_EQ(cache.rm_file_write(f, 0, 2, b), RM_OK);
  ASSERT_EQ(cache.rm_file_delete("gone", RM_MAG_DIR), RM_OK);
  EXPECT_FALSE(cache.isOpen(f));
  EXPECT_FALSE(dir.exists("gone"));
  uint32_t size = 0;
  EXPECT_EQ(cache.rm_file_size_by_name(&size, "gone", RM_MAG_DIR), RM_ERR_FILE_NOT_FOUND);
  RmFile again = RM_NO_FILE;
  EXPECT_EQ(cache.rm_file_open(&again, "gone", false, RM_MAG_DIR), RM_ERR_IO);
  ASSERT_EQ(cache.rm_file_open(&again, "gone", true, RM_MAG_DIR), RM_OK);
  ASSERT_EQ(cache.rm_file_size(&size, again), RM_OK);
  EXPECT_EQ(size, 0u);
}

// Each name is refused both by open and by the size lookup: parent references, separators, the dot
// names, the empty name and a 14-character name.
TEST_F(FileCacheTest, RefusesNamesThatAreNotPlainFileNames) {
  for (const char* name : {"../x", "a/b", "..", ".", "", "fourteen-chars"}) {
    RmFile f = RM_NO_FILE;
    EXPECT_EQ(cache.rm_file_open(&f, name, true, RM_MAG_DIR), RM_ERR_IO) << name;
    uint32_t size = 0;
    EXPECT_EQ(cache.rm_file_size_by_name(&size, name, RM_MAG_DIR), RM_ERR_FILE_NOT_FOUND) << name;
  }
}

// The hook makes the write store only count/2 bytes: of 100 asked, 50 reach the file, and the call
// reports RM_ERR_IO.
TEST_F(FileCacheTest, OversizedAndShortWritesFail) {
  RmFile f = create("data");
  std::vector<uint8_t> big(RM_MAX_WRITE + 1);
  EXPECT_EQ(cache.rm_file_write(f, 0, uint32_t(big.size()), big.data()), RM_ERR_IO);
  cache.setWriteHook([](uint64_t, uint32_t count) { return count / 2; });
  EXPECT_EQ(cache.rm_file_write(f, 0, 100, big.data()), RM_ERR_IO);
  EXPECT_EQ(dir.size("data"), 50);
}

}  // namespace
}  // namespace mw
