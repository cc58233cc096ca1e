/*
 * Tests the on-disk resource store driven through ResourceFiles: the status-file check, whole and
 * chunked stores, versioned lookups, and how rm_check and lookups treat interrupted or damaged
 * files. StoreHarness owns a ResourceFiles bound to a scratch TempDir. reopen() replaces that
 * object, so a test can show what survives purely on disk. Tests write, patch and read the raw
 * files through TempDir and check big-endian fields with be16/be32, so each expectation pins the
 * exact file layout.
 */
#include "store/resource_files.h"

#include <gtest/gtest.h>

#include "store_test_util.h"

namespace mw {
namespace {

using test::be16;
using test::be32;
using test::pattern;
using test::TempDir;

// A store on a scratch directory, with a restart at will.
class StoreHarness {
 public:
  StoreHarness() { open(); }
  // Paths must be set before rm_cache_init; a fresh ResourceFiles each time means no cached
  // handles or transfer state carry over.
  void open() {
    files = std::make_unique<ResourceFiles>();
    files->cache().rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    files->cache().rm_cache_init();
    files->cache().setSyncEnabled(false);
  }
  // A restart: a new store object on the same directory.
  void reopen() {
    // The old store is destroyed before the new one is built, so the two never share the directory
    // at once.
    files.reset();
    open();
  }
  // Both outputs are optional and are copied out only when a pointer is given; rm_check always
  // receives real locals.
  int check(uint32_t* level = nullptr, std::string* message = nullptr) {
    uint32_t l = 0;
    std::string m;
    int r = files->rm_check(&l, &m, ClientArch);
    if (level) *level = l;
    if (message) *message = m;
    return r;
  }
  // Passing the data size as the full size makes this a single chunk that is both first and last,
  // so the resource is complete after one call.
  int store(ResourceId id, uint32_t version, const std::vector<uint8_t>& bytes) {
    return files->rm_store_chunk(id, version, bytes.data(), uint32_t(bytes.size()), uint32_t(bytes.size()));
  }
  // The stored bytes of the current version, or the lookup's error.
  int fetch(ResourceId id, std::vector<uint8_t>* out, uint32_t* version = nullptr) {
    // RM_VERSION_CURRENT accepts whatever version is stored; rm_locate writes that version back
    // into ref, which is how version is filled.
    ResourceRef ref{id, RM_VERSION_CURRENT};
    ResourceLocation loc;
    int r = files->rm_locate(&loc, &ref, ClientArch);
    if (r != RM_OK) return r;
    RmFile f;
    r = files->rm_open_data_file(&f, loc.type, loc.fileNumber, ClientArch);
    if (r != RM_OK) return r;
    // The buffer is sized first; a zero-sized record skips the read and yields an empty vector
    // with RM_OK.
    out->assign(loc.size, 0);
    r = loc.size ? files->cache().rm_file_read(f, loc.offset, loc.size, out->data()) : RM_OK;
    // The file is closed whatever the read returned, and the read's result is what the caller
    // sees.
    files->cache().rm_file_close(f);
    if (version) *version = ref.version;
    return r;
  }
  // The store level is the big-endian 32-bit word at offset 8 of the status file.
  uint32_t statusLevel() { return be32(dir.read("w_status.dat"), 8); }

  TempDir dir;
  std::unique_ptr<ResourceFiles> files;
};

// Each test gets a fresh harness whose constructor has already opened the store.
class StoreTest : public ::testing::Test, public StoreHarness {};

// The arch picks the first letter, the type is two hex digits, and the data file number is four
// hex digits. For the index name only the high byte of the third argument counts, so 0x1FF gives
// 01.
TEST(StoreNames, ArchitectureLettersAndFormats) {
  struct Case {
    int arch;
    const char* data;
    const char* index;
    const char* status;
  } cases[] = {
      {0, "cd0a0003.dat", "cidx0a01.idx", "c_status.dat"},
      {1, "md0a0003.dat", "midx0a01.idx", "m_status.dat"},
      {2, "wd0a0003.dat", "widx0a01.idx", "w_status.dat"},
      {3, "xd0a0003.dat", "xidx0a01.idx", "x_status.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rmDataFileName(c.arch, 0x0A, 3), c.data);
    EXPECT_EQ(rmIndexFileName(c.arch, 0x0A, 0x1FF), c.index);
    EXPECT_EQ(rmStatusFileName(c.arch), c.status);
  }
  uint16_t mask = 0;
  // rmArchInfo reports a mask per arch: 1 for arch 2 and 7 for arch 0. Arch 4 is rejected even
  // with null outputs.
  EXPECT_TRUE(rmArchInfo(2, nullptr, &mask));
  EXPECT_EQ(mask, 1);
  EXPECT_TRUE(rmArchInfo(0, nullptr, &mask));
  EXPECT_EQ(mask, 7);
  EXPECT_FALSE(rmArchInfo(4, nullptr, nullptr));
}

// Arch 4 on lookup and arch 7 on check are refused as illegal parameters; retval 9 in the message
// is that code. No status file is created.
TEST_F(StoreTest, UnknownArchIsRefusedBeforeAnyFileIsTouched) {
  ResourceRef ref{0x000A0001, 2};
  ResourceLocation loc;
  EXPECT_EQ(files->rm_locate(&loc, &ref, 4), RM_ERR_ILLEGAL_PARAMETER);
  uint32_t level;
  std::string msg;
  EXPECT_EQ(files->rm_check(&level, &msg, 7), RM_ERR_ILLEGAL_PARAMETER);
  EXPECT_EQ(msg, "rm_check: check of status file failed - retval 9");
  EXPECT_FALSE(dir.exists("w_status.dat"));
}

// The level starts at 99 to prove check overwrites it. A new status file is 12 bytes: magic,
// format 19, arch mask at offset 4 and level 0 at offset 8.
TEST_F(StoreTest, EmptyStoreCheckCreatesStatusAtLevelZero) {
  uint32_t level = 99;
  std::string msg;
  EXPECT_EQ(check(&level, &msg), RM_OK);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(msg, "rm_check: resources clean");
  auto status = dir.read("w_status.dat");
  ASSERT_EQ(status.size(), 12u);
  EXPECT_EQ(be16(status, 0), 0x734D);
  EXPECT_EQ(be16(status, 2), 19);
  EXPECT_EQ(be16(status, 4), 1);  // arch mask, no update flag
  EXPECT_EQ(be32(status, 8), 0u);
}

TEST_F(StoreTest, CleanStatusIsTrustedWithoutScanning) {
  // Level 0x1F4 = 500 with no update flag in the high byte of offset 4; the junk data file beside
  // it proves check returns the stored level without reading data files.
  dir.write("w_status.dat", {0x73, 0x4D, 0, 19, 0, 1, 0, 0, 0, 0, 0x01, 0xF4});
  dir.write("wd0a0000.dat", std::vector<uint8_t>(2000, 0xEE));  // would be a bad magic if scanned
  uint32_t level = 0;
  EXPECT_EQ(check(&level), RM_OK);
  EXPECT_EQ(level, 500u);
}

// Each case starts a harness, overwrites the status file and reopens, so check runs on a new
// object that sees only the written bytes.
TEST(StoreStatus, DamagedStatusFileStopsTheCheck) {
  struct Case {
    std::vector<uint8_t> status;
    int result;
    const char* message;
  } cases[] = {
      {{0x12, 0x4D, 0, 19, 0, 1, 0, 0, 0, 0, 0, 5}, RM_ERR_BAD_MAGIC, "rm_check: check of status file failed - retval 18"},
      {{0x73, 0x4D, 0, 18, 0, 1, 0, 0, 0, 0, 0, 5}, RM_ERR_INCOMPATIBLE_FORMAT,
       "rm_check: check of status file failed - retval 12"},
  };
  for (const auto& c : cases) {
    StoreHarness s;
    s.dir.write("w_status.dat", c.status);
    s.reopen();
    uint32_t level = 9;
    std::string msg;
    EXPECT_EQ(s.check(&level, &msg), c.result);
    EXPECT_EQ(msg, c.message);
    // On failure the level comes back as 0, not the 9 passed in.
    EXPECT_EQ(level, 0u);
    EXPECT_EQ(s.dir.read("w_status.dat"), c.status);  // nothing written on failure
  }
}

// A 3-byte status file is not reported as damaged; it is rebuilt as a new 12-byte file at level 0.
TEST_F(StoreTest, TruncatedStatusFileIsMadeAnew) {
  dir.write("w_status.dat", {0x73, 0x4D, 0});
  uint32_t level = 7;
  EXPECT_EQ(check(&level), RM_OK);
  EXPECT_EQ(level, 0u);
  EXPECT_EQ(dir.size("w_status.dat"), 12);
}

// Pins the exact layout of one stored resource in an empty store.
TEST_F(StoreTest, OneChunkResourceIntoEmptyStoreByteForByte) {
  ASSERT_EQ(check(), RM_OK);
  auto bytes = pattern(10, 1);
  ASSERT_EQ(store(0x000A0001, 77, bytes), RM_OK);

  auto idx = dir.read("widx0a00.idx");
  // The index is an 8-byte header plus 256 eight-byte slots, 8 + 256 * 8 = 2056. A slot holds data
  // file number, record number and version, at slot number = low byte of the id.
  ASSERT_EQ(idx.size(), 2056u);
  EXPECT_EQ(be16(idx, 0), 0x694D);
  EXPECT_EQ(be16(idx, 2), 19);
  EXPECT_EQ(be16(idx, 4), 1);
  EXPECT_EQ(be16(idx, 6), 0);
  EXPECT_EQ(be16(idx, 8 + 8), 0);       // slot 1: data file 0
  EXPECT_EQ(be16(idx, 8 + 8 + 2), 0);   // record 0
  EXPECT_EQ(be32(idx, 8 + 8 + 4), 77u);
  EXPECT_EQ(be16(idx, 8), 0x3FFF);      // slot 0 empty
  EXPECT_EQ(be16(idx, 10), 0xFFFF);

  auto data = dir.read("wd0a0000.dat");
  // The data file is an 8-byte header plus 64 sixteen-byte descriptors (8 + 64 * 16 = 1032). Then
  // the record follows: 2-byte start marker, 10 data bytes, 2-byte end marker, 1032 + 14 in all.
  ASSERT_EQ(data.size(), 1032u + 14);
  EXPECT_EQ(be16(data, 0), 0x644D);
  EXPECT_EQ(be16(data, 4), 1);
  EXPECT_EQ(be16(data, 6), 1);
  EXPECT_EQ(be32(data, 8), 0x000A0001u);
  EXPECT_EQ(be32(data, 12), 77u);
  // Descriptor 0 holds id, version, the record's offset (1032, right after the descriptors) and
  // its size.
  EXPECT_EQ(be32(data, 16), 1032u);
  EXPECT_EQ(be32(data, 20), 10u);
  EXPECT_EQ(be32(data, 24), 0xFFFFFFFFu);  // descriptor 1 unused
  EXPECT_EQ(be32(data, 32), 0xFFFFFFFFu);
  EXPECT_EQ(be16(data, 1032), 0x734D);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), data.begin() + 1034));
  EXPECT_EQ(be16(data, 1044), 0x654D);
  EXPECT_EQ(statusLevel(), 77u);
  EXPECT_EQ(be16(dir.read("w_status.dat"), 4), 1);  // update flag cleared

  std::vector<uint8_t> got;
  ASSERT_EQ(fetch(0x000A0001, &got), RM_OK);
  EXPECT_EQ(got, bytes);
}

// Sixty-four descriptors fill data file 0 (in-use count 64 at offset 6). Id 0x00050040 therefore
// lands as record 0 of file 1, and index slot 64 points there.
TEST_F(StoreTest, SixtyFifthResourceOfATypeGoesToDataFileOne) {
  ASSERT_EQ(check(), RM_OK);
  for (uint32_t n = 0; n < 65; ++n) ASSERT_EQ(store(0x00050000 | n, 10 + n, pattern(5, n)), RM_OK) << n;
  EXPECT_EQ(be16(dir.read("wd050000.dat"), 6), 64);
  auto second = dir.read("wd050001.dat");
  EXPECT_EQ(be16(second, 6), 1);
  EXPECT_EQ(be32(second, 8), 0x00050040u);
  auto idx = dir.read("widx0500.idx");
  EXPECT_EQ(be16(idx, 8 + 8 * 64), 1);
  EXPECT_EQ(be16(idx, 8 + 8 * 64 + 2), 0);
  uint32_t level = 0;
  reopen();
  EXPECT_EQ(check(&level), RM_OK);
  // After a restart the level is the version of the last store, 10 + 64 = 74.
  EXPECT_EQ(level, 74u);
}

TEST_F(StoreTest, ChunkedResourceLargerThanOneWriteCall) {
  ASSERT_EQ(check(), RM_OK);
  auto bytes = pattern(100000, 3);
  const ResourceId id = 0x00020105;
  // The first chunk reserves the full 100000 bytes. RM_FULL_SIZE_MIDDLE marks a middle chunk and 0
  // the last, and 40000 + 50000 + 10000 fills the reservation exactly.
  ASSERT_EQ(files->rm_store_chunk(id, 40, bytes.data(), 40000, 100000), RM_OK);
  std::vector<uint8_t> got;
  // Until the last chunk arrives the lookup reports the resource as missing, not partly written.
  EXPECT_EQ(fetch(id, &got), RM_ERR_MISSING);  // still being written: never handed out
  ASSERT_EQ(files->rm_store_chunk(id, 40, bytes.data() + 40000, 50000, RM_FULL_SIZE_MIDDLE), RM_OK);
  ASSERT_EQ(files->rm_store_chunk(id, 40, bytes.data() + 90000, 10000, 0), RM_OK);
  uint32_t version = 0;
  ASSERT_EQ(fetch(id, &got, &version), RM_OK);
  EXPECT_EQ(version, 40u);
  EXPECT_EQ(got, bytes);
  // A whole resource larger than one write call in a single chunk.
  auto single = pattern(70000, 4);
  ASSERT_EQ(store(0x00020106, 41, single), RM_OK);
  ASSERT_EQ(fetch(0x00020106, &got), RM_OK);
  EXPECT_EQ(got, single);
}

// Each case is refused up front: a full size smaller than the chunk, a continuation with no open
// transfer, id bits above the type, type 255, or version 0 or 1, which the store reserves as
// marks.
TEST_F(StoreTest, ChunkSequencesThatAreRefused) {
  ASSERT_EQ(check(), RM_OK);
  std::vector<uint8_t> b(100, 1);
  const ResourceId id = 0x00030001;
  struct Case {
    const char* what;
    ResourceId id;
    uint32_t version;
    uint32_t dataSize;
    uint32_t fullSize;
  } cases[] = {
      {"full size below chunk", id, 5, 50, 20},
      {"last chunk with no transfer", id, 5, 50, 0},
      {"middle chunk with no transfer", id, 5, 50, RM_FULL_SIZE_MIDDLE},
      {"high id bits", 0x01030001, 5, 10, 10},
      {"type 255", 0x00FF0001, 5, 10, 10},
      {"version 1 is the interrupted mark", id, 1, 10, 10},
      {"version 0 is the empty mark", id, 0, 10, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files->rm_store_chunk(c.id, c.version, b.data(), c.dataSize, c.fullSize), RM_ERR_ILLEGAL_PARAMETER)
        << c.what;
  }
  // Later chunks may not run past the space the first one reserved, nor belong to another id.
  ASSERT_EQ(files->rm_store_chunk(id, 5, b.data(), 60, 100), RM_OK);
  // With a transfer open for id, a continuation naming another id is refused.
  EXPECT_EQ(files->rm_store_chunk(0x00030002, 5, b.data(), 10, 0), RM_ERR_ILLEGAL_PARAMETER);
  // A second first chunk for the same id while one is open returns RM_ERR_NOT_CLEAN.
  ASSERT_EQ(files->rm_store_chunk(id, 5, b.data(), 60, 100), RM_ERR_NOT_CLEAN);  // a new first chunk
  EXPECT_EQ(files->rm_store_chunk(id, 5, b.data(), 50, 0), RM_ERR_ILLEGAL_PARAMETER);
}

TEST_F(StoreTest, OverrunningChunkEndsTheTransfer) {
  ASSERT_EQ(check(), RM_OK);
  std::vector<uint8_t> b(100, 1);
  const ResourceId id = 0x00030001;
  // 60 bytes of a 100-byte transfer are taken, so a 50-byte last chunk would reach 110 and is
  // refused.
  ASSERT_EQ(files->rm_store_chunk(id, 5, b.data(), 60, 100), RM_OK);
  EXPECT_EQ(files->rm_store_chunk(id, 5, b.data(), 50, 0), RM_ERR_ILLEGAL_PARAMETER);
  // Although 60 + 40 fits, this is refused too, because the overrun ended the transfer; the
  // resource stays missing.
  EXPECT_EQ(files->rm_store_chunk(id, 5, b.data(), 40, 0), RM_ERR_ILLEGAL_PARAMETER);
  std::vector<uint8_t> got;
  EXPECT_EQ(fetch(id, &got), RM_ERR_MISSING);
}

TEST_F(StoreTest, VersionRuleOnLookup) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0002, 4, pattern(8, 1)), RM_OK);
  struct Case {
    uint32_t asked;
    int result;
    uint32_t after;
  } cases[] = {{5, RM_ERR_TOO_OLD, 5}, {3, RM_ERR_TOO_NEW, 3}, {2, RM_OK, 4}, {4, RM_OK, 4}};
  for (const auto& c : cases) {
    ResourceRef ref{0x800A0002, c.asked};  // the cooked bit is ignored by the lookup
    ResourceLocation loc;
    EXPECT_EQ(files->rm_locate(&loc, &ref, ClientArch), c.result) << c.asked;
    EXPECT_EQ(ref.version, c.after) << c.asked;
  }
  // Slot 3 of an existing index is empty, so MISSING. Id 0x000A0303 needs index file 03, which
  // does not exist, so FILE_NOT_FOUND.
  ResourceRef missing{0x000A0003, 2};
  ResourceLocation loc;
  EXPECT_EQ(files->rm_locate(&loc, &missing, ClientArch), RM_ERR_MISSING);
  ResourceRef noIndex{0x000A0303, 2};
  EXPECT_EQ(files->rm_locate(&loc, &noIndex, ClientArch), RM_ERR_FILE_NOT_FOUND);
}

TEST_F(StoreTest, OlderFirstChunkIsRefusedAndSetsTheLevel) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0002, 10, pattern(8, 1)), RM_OK);
  ASSERT_EQ(store(0x000A0003, 3, pattern(8, 2)), RM_OK);
  // The level follows the last store: 10, then 3.
  EXPECT_EQ(statusLevel(), 3u);
  // A first chunk older than the stored version 10 is refused, and the level is set to that stored
  // version.
  EXPECT_EQ(store(0x000A0002, 5, pattern(8, 3)), RM_ERR_TOO_NEW);
  EXPECT_EQ(statusLevel(), 10u);
}

// A smaller rewrite (50 into 100 bytes) keeps its offset. A larger one (200) moves further into
// the file, and in every case the same descriptor is reused.
TEST_F(StoreTest, RewriteKeepsPlaceWhenItFits) {
  ASSERT_EQ(check(), RM_OK);
  const ResourceId id = 0x00010007;
  ASSERT_EQ(store(id, 10, pattern(100, 1)), RM_OK);
  ResourceRef ref{id, 2};
  ResourceLocation first, second, third;
  ASSERT_EQ(files->rm_locate(&first, &ref, ClientArch), RM_OK);
  ASSERT_EQ(store(id, 11, pattern(50, 2)), RM_OK);
  ref.version = 2;
  ASSERT_EQ(files->rm_locate(&second, &ref, ClientArch), RM_OK);
  EXPECT_EQ(second.offset, first.offset);
  EXPECT_EQ(second.size, 50u);
  ASSERT_EQ(store(id, 12, pattern(200, 3)), RM_OK);
  ref.version = 2;
  ASSERT_EQ(files->rm_locate(&third, &ref, ClientArch), RM_OK);
  EXPECT_GT(third.offset, first.offset);
  std::vector<uint8_t> got;
  ASSERT_EQ(fetch(id, &got), RM_OK);
  EXPECT_EQ(got, pattern(200, 3));
  EXPECT_EQ(be16(dir.read("wd010000.dat"), 6), 1);  // one descriptor reused throughout
}

TEST_F(StoreTest, InterruptedUpdateIsRepairedByCheck) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0001, 950, pattern(20, 1)), RM_OK);
  auto bytes = pattern(300, 2);
  // Only the first 100 of 300 bytes arrive, which sets the update flag (high byte 0x20 of offset
  // 4).
  ASSERT_EQ(files->rm_store_chunk(0x000A0002, 900, bytes.data(), 100, 300), RM_OK);
  EXPECT_EQ(be16(dir.read("w_status.dat"), 4), 0x2001);
  reopen();
  uint32_t level = 0;
  std::string msg;
  EXPECT_EQ(check(&level, &msg), RM_OK);
  EXPECT_EQ(msg, "rm_check: resources clean");
  // The repair sets the interrupted record's version to 1 and its size to 0, in both descriptor
  // and index slot. The level becomes 950 - 1 = 949, because the interrupted 900 is not above 950.
  EXPECT_EQ(level, 949u);
  EXPECT_EQ(statusLevel(), 949u);
  auto data = dir.read("wd0a0000.dat");
  EXPECT_EQ(be32(data, 8 + 16), 0x000A0002u);
  EXPECT_EQ(be32(data, 8 + 16 + 4), 1u);
  EXPECT_EQ(be32(data, 8 + 16 + 12), 0u);
  EXPECT_EQ(be32(dir.read("widx0a00.idx"), 8 + 16 + 4), 1u);
  std::vector<uint8_t> got;
  // A current-version lookup of a record marked 1 reports TOO_OLD, which prompts a resend.
  EXPECT_EQ(fetch(0x000A0002, &got), RM_ERR_TOO_OLD);
  // The server sends it again; the store takes it.
  ASSERT_EQ(store(0x000A0002, 900, bytes), RM_OK);
  ASSERT_EQ(fetch(0x000A0002, &got), RM_OK);
  EXPECT_EQ(got, bytes);
  reopen();
  EXPECT_EQ(check(&level), RM_OK);
}

// A transfer cut off inside one run (a failed write, or a new resource before the last chunk) must
// not be hidden by the level of a later resource: the update flag stays until rm_check repairs it.
TEST_F(StoreTest, AbandonedTransferKeepsTheUpdateFlagUntilChecked) {
  ASSERT_EQ(check(), RM_OK);
  auto x = pattern(100, 1);
  ASSERT_EQ(files->rm_store_chunk(0x000B0001, 50, x.data(), 40, 100), RM_OK);
  ASSERT_EQ(store(0x000B0002, 60, pattern(10, 2)), RM_OK);
  // The complete store writes level 60, but the flag set by the cut-off transfer stays.
  EXPECT_EQ(statusLevel(), 60u);
  EXPECT_EQ(be16(dir.read("w_status.dat"), 4), 0x2001);
  std::vector<uint8_t> got;
  EXPECT_EQ(fetch(0x000B0001, &got), RM_ERR_MISSING);
  reopen();
  uint32_t level = 0;
  EXPECT_EQ(check(&level), RM_OK);
  // The level becomes 60 - 1 = 59 and the flag is cleared; the abandoned record is then marked
  // with version 1.
  EXPECT_EQ(level, 59u);  // an interrupted version (50) not above the highest (60) lowers it by one
  EXPECT_EQ(be16(dir.read("w_status.dat"), 4), 1);
  EXPECT_EQ(fetch(0x000B0001, &got), RM_ERR_TOO_OLD);
  // After a check, level writes clear the flag again.
  ASSERT_EQ(files->rm_store_chunk(0x000B0001, 61, x.data(), 100, 100), RM_OK);
  EXPECT_EQ(be16(dir.read("w_status.dat"), 4), 1);
}

// What a power loss can leave of a file whose creation never reached the disk: its size, zeros.
TEST_F(StoreTest, FilesOfZerosAreUnfinishedCreations) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0001, 20, pattern(10, 1)), RM_OK);
  dir.write("wd0a0001.dat", std::vector<uint8_t>(1032, 0));
  dir.write("widx0a01.idx", std::vector<uint8_t>(2056, 0));
  std::vector<uint8_t> got;
  // The lookup finds the zeroed index, deletes it and reports FILE_NOT_FOUND.
  EXPECT_EQ(fetch(0x000A0101, &got), RM_ERR_FILE_NOT_FOUND);
  EXPECT_FALSE(dir.exists("widx0a01.idx"));
  // A zeroed status file is also taken as unfinished, so check builds a new one by scanning. That
  // scan finds level 20 and deletes the zeroed data file, after which id 0x000A0101 can be stored
  // anew.
  dir.write("w_status.dat", std::vector<uint8_t>(12, 0));
  reopen();
  uint32_t level = 0;
  std::string msg;
  EXPECT_EQ(check(&level, &msg), RM_OK) << msg;
  EXPECT_EQ(level, 20u);  // a new status file: the whole store was scanned
  EXPECT_FALSE(dir.exists("wd0a0001.dat"));
  ASSERT_EQ(store(0x000A0101, 21, pattern(10, 2)), RM_OK);
  ASSERT_EQ(fetch(0x000A0101, &got), RM_OK);
}

// With the update flag forced on, check scans. Data file 1 is shorter than the 1032-byte header
// and is deleted. The scan of type 0x0A stops at the missing file 2, so file 3 is neither read nor
// deleted.
TEST_F(StoreTest, CheckDeletesShortFilesAndStopsATypeAtAGap) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0001, 20, pattern(20, 1)), RM_OK);
  dir.write("wd0a0001.dat", std::vector<uint8_t>(1000, 0));
  dir.write("wd0a0003.dat", std::vector<uint8_t>(1500, 0xEE));  // after the gap: never read
  dir.write("w_status.dat", {0x73, 0x4D, 0, 19, 0x20, 1, 0, 0, 0, 0, 0, 0});
  reopen();
  uint32_t level = 0;
  EXPECT_EQ(check(&level), RM_OK);
  EXPECT_EQ(level, 20u);
  EXPECT_FALSE(dir.exists("wd0a0001.dat"));
  EXPECT_TRUE(dir.exists("wd0a0003.dat"));
}

// Dropping one byte makes the index the wrong size; the lookup deletes it and reports
// FILE_NOT_FOUND.
TEST_F(StoreTest, WrongSizedIndexIsDeletedOnLookup) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0001, 20, pattern(20, 1)), RM_OK);
  auto idx = dir.read("widx0a00.idx");
  idx.pop_back();
  dir.write("widx0a00.idx", idx);
  reopen();
  std::vector<uint8_t> got;
  EXPECT_EQ(fetch(0x000A0001, &got), RM_ERR_FILE_NOT_FOUND);
  EXPECT_FALSE(dir.exists("widx0a00.idx"));
}

// Damaged files: each gives its code from the lookup and, where the check reads it, its message.
TEST(StoreDamage, DamagedFilesGiveCodesNotCrashes) {
  struct Case {
    const char* what;
    const char* file;
    size_t offset;
    std::vector<uint8_t> bytes;
    int lookup;
    int checkResult;
    const char* checkMessage;
  } cases[] = {
      {"data bad magic", "wd0a0000.dat", 0, {0x12, 0x34}, RM_ERR_BAD_MAGIC, RM_ERR_BAD_MAGIC,
       "rm_check: file wd0a0000.dat - bad magic"},
      {"data bad version", "wd0a0000.dat", 2, {0, 20}, RM_ERR_INCOMPATIBLE_FORMAT, RM_ERR_INCOMPATIBLE_FORMAT,
       "rm_check: file wd0a0000.dat - bad version 20, expected 19"},
      {"index bad magic", "widx0a00.idx", 0, {0, 0}, RM_ERR_BAD_MAGIC, RM_ERR_CORRUPT,
       "rm_check: id 0x000a0001 index open failed - retval 18"},
      {"index bad version", "widx0a00.idx", 2, {0, 18}, RM_ERR_INCOMPATIBLE_FORMAT, RM_ERR_CORRUPT,
       "rm_check: id 0x000a0001 index open failed - retval 12"},
      {"descriptor past the end", "wd0a0000.dat", 8 + 12, {0, 0, 0x10, 0}, RM_ERR_INDEXING, RM_OK,
       "rm_check: resources clean"},
      {"descriptor of another id", "wd0a0000.dat", 8, {0, 0x0A, 0, 9}, RM_ERR_INDEXING, RM_ERR_CORRUPT,
       "rm_check: id 0x000a0009 index read failed - retval 1"},
      {"slot names another record", "widx0a00.idx", 8 + 8 + 2, {0, 5}, RM_ERR_INDEXING, RM_ERR_CORRUPT,
       "rm_check: index file for id 0x000a0001 is corrupt"},
      {"slot record index out of range", "widx0a00.idx", 8 + 8 + 2, {0x40, 0}, RM_ERR_INDEXING, RM_ERR_CORRUPT,
       "rm_check: index file for id 0x000a0001 is corrupt"},
      {"bad start marker", "wd0a0000.dat", 1032, {0, 0}, RM_ERR_CORRUPT, RM_OK, "rm_check: resources clean"},
      {"bad end marker", "wd0a0000.dat", 1044, {0x65, 0}, RM_ERR_CORRUPT, RM_OK, "rm_check: resources clean"},
      {"descriptor of another type", "wd0a0000.dat", 8, {0, 0x0B, 0, 1}, RM_ERR_INDEXING, RM_ERR_CORRUPT,
       "rm_check: file wd0a0000.dat datarec 0000 is corrupt"},
      {"in-use count above 64", "wd0a0000.dat", 6, {0, 65}, RM_OK, RM_ERR_CORRUPT,
       "rm_check: file wd0a0000.dat datarec 0040 is corrupt"},
      {"unused descriptor not blank", "wd0a0000.dat", 8 + 16 + 4, {0, 0, 0, 3}, RM_OK, RM_ERR_CORRUPT,
       "rm_check: file wd0a0000.dat datarec 0001 is corrupt"},
  };
  // SCOPED_TRACE names the failing case, since every case runs through the same assertions.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreHarness s;
    ASSERT_EQ(s.check(), RM_OK);
    ASSERT_EQ(s.store(0x000A0001, 20, pattern(10, 1)), RM_OK);
    // Descriptor fields start at 8: id, version +4, offset +8, size +12. Index slot 1 starts at 16
    // and its record number is at 18; record markers sit at 1032 and 1044.
    s.dir.patch(c.file, c.offset, c.bytes);
    s.reopen();
    std::vector<uint8_t> got;
    EXPECT_EQ(s.fetch(0x000A0001, &got), c.lookup);
    // Setting the update-flag byte makes check scan every file rather than trust the stored level.
    s.dir.patch("w_status.dat", 4, {0x20, 1});  // force a full scan
    s.reopen();
    std::string msg;
    EXPECT_EQ(s.check(nullptr, &msg), c.checkResult);
    EXPECT_EQ(msg, c.checkMessage);
  }
}

// File wd0a0001.dat gets file 0's header with byte 4 set to 0x10 and an in-use count of 0. The
// type 0x0B descriptor gets 0x10 in its top id byte. Check must delete the first and repair the
// second, and still go on to later types.
TEST_F(StoreTest, DataFileLeftUnderCreationIsRemovedAndLaterTypesStillChecked) {
  ASSERT_EQ(check(), RM_OK);
  ASSERT_EQ(store(0x000A0001, 20, pattern(10, 1)), RM_OK);
  ASSERT_EQ(store(0x000B0001, 30, pattern(10, 2)), RM_OK);
  // Type 0x0A has a second file still flagged as being created; type 0x0B has a record whose
  // update was cut off.
  auto blank = dir.read("wd0a0000.dat");
  blank.resize(1032);
  blank[4] = 0x10;
  blank[6] = blank[7] = 0;
  dir.write("wd0a0001.dat", blank);
  dir.patch("wd0b0000.dat", 8, {0x10, 0x0B, 0, 1});
  dir.patch("w_status.dat", 4, {0x20, 1});
  reopen();
  uint32_t level = 0;
  EXPECT_EQ(check(&level), RM_OK);
  EXPECT_FALSE(dir.exists("wd0a0001.dat"));
  EXPECT_EQ(be32(dir.read("wd0b0000.dat"), 12), 1u);  // repaired to the interrupted version
  // The repaired record's version becomes 1, and the level is the highest complete version, 20.
  EXPECT_EQ(level, 20u);  // 30 is interrupted and not below the highest complete version
}

}  // namespace
}  // namespace mw
