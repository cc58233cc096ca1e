// The batched update: what a finished batch leaves, what the store answers while one is open,
// begin and end out of turn, and a batch cut short by an error or by the end of the process.
// (What a kill or a power loss in the middle leaves is crash_safety_test's subject.)
#include <gtest/gtest.h>

#include <memory>

#include "store/resource_files.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::be16;
using test::be32;
using test::pattern;
using test::TempDir;

constexpr ResourceId kMethod = 0x00050007;
constexpr ResourceId kClass = 0x00010003;
constexpr ResourceId kImage = 0x00020001;

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    open();
    uint32_t level;
    std::string msg;
    ASSERT_EQ(files->rm_check(&level, &msg, ClientArch), RM_OK);
  }
  void open() {
    files = std::make_unique<ResourceFiles>();
    files->cache().rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    files->cache().rm_cache_init();
    files->cache().setSyncEnabled(false);
    files->cache().setIoObserver([this](const RmIoEvent& e) { syncs += e.kind == RmIoKind::Sync; });
  }
  void restart() {
    files.reset();
    open();
  }
  int store(ResourceId id, uint32_t version, const std::vector<uint8_t>& b) {
    return files->rm_store_chunk(id, version, b.data(), uint32_t(b.size()), uint32_t(b.size()));
  }
  // A resource in three chunks.
  int storeChunked(ResourceId id, uint32_t version, const std::vector<uint8_t>& b) {
    uint32_t third = uint32_t(b.size()) / 3, size = uint32_t(b.size());
    int r = files->rm_store_chunk(id, version, b.data(), third, size);
    if (r == RM_OK) r = files->rm_store_chunk(id, version, b.data() + third, third, RM_FULL_SIZE_MIDDLE);
    if (r == RM_OK) r = files->rm_store_chunk(id, version, b.data() + 2 * third, size - 2 * third, 0);
    return r;
  }
  int fetch(ResourceId id, std::vector<uint8_t>* out, uint32_t* version = nullptr) {
    ResourceRef ref{id, RM_VERSION_CURRENT};
    ResourceLocation loc;
    int r = files->rm_locate(&loc, &ref, ClientArch);
    if (r != RM_OK) return r;
    RmFile f;
    r = files->rm_open_data_file(&f, loc.type, loc.fileNumber, ClientArch);
    if (r != RM_OK) return r;
    out->assign(loc.size, 0);
    r = files->cache().rm_file_read(f, loc.offset, loc.size, out->data());
    files->cache().rm_file_close(f);
    if (version) *version = ref.version;
    return r;
  }
  bool updatingFlag() { return (be16(dir.read("w_status.dat"), 4) & RM_FLAG_UPDATING) != 0; }
  uint32_t statusLevel() { return be32(dir.read("w_status.dat"), 8); }
  // The slot of `id` as its index file holds it on disk.
  uint32_t slotVersionOnDisk(ResourceId id) {
    return be32(dir.read(rmIndexFileName(ClientArch, rmIdType(id), rmIdNumber(id))), 8 + 8 * (id & 0xFF) + 4);
  }

  TempDir dir;
  std::unique_ptr<ResourceFiles> files;
  uint64_t syncs = 0;
};

TEST_F(BatchTest, AFinishedBatchIsDurableReadableAndClean) {
  ASSERT_EQ(store(kMethod, 30, pattern(700, 1)), RM_OK);  // an older copy, rewritten in place below
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  ASSERT_EQ(store(kClass, 40, pattern(100, 2)), RM_OK);
  ASSERT_EQ(store(kMethod, 41, pattern(600, 3)), RM_OK);
  ASSERT_EQ(storeChunked(kImage, 42, pattern(50000, 4)), RM_OK);
  ASSERT_EQ(files->rm_end_batch(), RM_OK);
  EXPECT_FALSE(files->inBatch());

  // Nothing is left unsynced, and the level write cleared the flag.
  for (ResourceId id : {kClass, kMethod, kImage}) {
    EXPECT_FALSE(files->cache().isDirty(rmDataFileName(ClientArch, rmIdType(id), 0))) << std::hex << id;
    EXPECT_FALSE(files->cache().isDirty(rmIndexFileName(ClientArch, rmIdType(id), rmIdNumber(id)))) << std::hex << id;
  }
  EXPECT_FALSE(updatingFlag());
  EXPECT_EQ(statusLevel(), 42u);

  restart();
  uint32_t level = 0;
  std::string msg;
  ASSERT_EQ(files->rm_check(&level, &msg, ClientArch), RM_OK);
  EXPECT_EQ(msg, "rm_check: resources clean");
  EXPECT_EQ(level, 42u);
  std::vector<uint8_t> got;
  uint32_t version = 0;
  ASSERT_EQ(fetch(kClass, &got, &version), RM_OK);
  EXPECT_EQ(got, pattern(100, 2));
  ASSERT_EQ(fetch(kMethod, &got, &version), RM_OK);
  EXPECT_EQ(version, 41u);
  EXPECT_EQ(got, pattern(600, 3));
  ASSERT_EQ(fetch(kImage, &got), RM_OK);
  EXPECT_EQ(got, pattern(50000, 4));
}

TEST_F(BatchTest, InsideABatchTheStoreReadsThroughWhatIsHeldBack) {
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  ASSERT_EQ(store(kClass, 40, pattern(100, 2)), RM_OK);
  // The flag is on disk before anything else; the slot is held back; the store still answers.
  EXPECT_TRUE(updatingFlag());
  EXPECT_EQ(slotVersionOnDisk(kClass), 0u);
  std::vector<uint8_t> got;
  uint32_t version = 0;
  ASSERT_EQ(fetch(kClass, &got, &version), RM_OK);
  EXPECT_EQ(version, 40u);
  EXPECT_EQ(got, pattern(100, 2));

  // The same resource twice in one batch: the second copy goes over the first, in place.
  ASSERT_EQ(store(kClass, 43, pattern(90, 5)), RM_OK);
  ASSERT_EQ(fetch(kClass, &got, &version), RM_OK);
  EXPECT_EQ(version, 43u);
  EXPECT_EQ(got, pattern(90, 5));
  ASSERT_EQ(files->rm_end_batch(), RM_OK);
  EXPECT_EQ(slotVersionOnDisk(kClass), 43u);

  restart();
  uint32_t level = 0;
  std::string msg;
  ASSERT_EQ(files->rm_check(&level, &msg, ClientArch), RM_OK);
  EXPECT_EQ(level, 43u);
  ASSERT_EQ(fetch(kClass, &got, &version), RM_OK);
  EXPECT_EQ(got, pattern(90, 5));
}

TEST_F(BatchTest, ABatchSyncsAFewTimesWhereResourceByResourceSyncsForEach) {
  auto storeMany = [&](uint32_t firstNumber) {
    for (uint32_t n = 0; n < 100; ++n) ASSERT_EQ(store(0x00050000 | (firstNumber + n), 100 + firstNumber + n, pattern(64, n)), RM_OK);
  };
  syncs = 0;
  storeMany(0);
  const uint64_t plainSyncs = syncs;
  syncs = 0;
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  storeMany(100);
  ASSERT_EQ(files->rm_end_batch(), RM_OK);
  // Resource by resource: at least three syncs each. A batch within one data file and one index
  // file: the flag, the two steps before and after the slots, the directory and the end.
  EXPECT_GE(plainSyncs, 300u);
  EXPECT_LE(syncs, 10u);
}

TEST_F(BatchTest, BeginAndEndOutOfTurnAreRefusedWithoutHarm) {
  EXPECT_EQ(files->rm_end_batch(), RM_ERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  EXPECT_EQ(files->rm_begin_batch(), RM_ERR_ILLEGAL_PARAMETER);
  EXPECT_TRUE(files->inBatch());
  ASSERT_EQ(store(kClass, 40, pattern(100, 2)), RM_OK);
  EXPECT_EQ(files->rm_end_batch(), RM_OK);
  EXPECT_EQ(files->rm_end_batch(), RM_ERR_ILLEGAL_PARAMETER);
  EXPECT_FALSE(updatingFlag());
  EXPECT_EQ(statusLevel(), 40u);

  {
    ResourceBatch batch(*files);
    ASSERT_EQ(batch.result(), RM_OK);
    ResourceBatch nested(*files);
    EXPECT_EQ(nested.result(), RM_ERR_ILLEGAL_PARAMETER);
    EXPECT_EQ(nested.finish(), RM_ERR_ILLEGAL_PARAMETER);  // and its end leaves the outer batch open
    EXPECT_TRUE(files->inBatch());
    ASSERT_EQ(store(kMethod, 41, pattern(10, 3)), RM_OK);
    EXPECT_EQ(batch.finish(), RM_OK);
    EXPECT_EQ(batch.finish(), RM_ERR_ILLEGAL_PARAMETER);
  }
  EXPECT_FALSE(updatingFlag());
  EXPECT_EQ(statusLevel(), 41u);
}

TEST_F(BatchTest, AnEmptyBatchTouchesNothing) {
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  ASSERT_EQ(files->rm_end_batch(), RM_OK);
  EXPECT_FALSE(updatingFlag());
  EXPECT_FALSE(dir.exists(rmIndexFileName(ClientArch, 1, 0)));
}

// A batch cut short leaves the flag set; what it finished before survives, and the next start's
// check repairs the rest and reports a level below what is missing.
struct CutShort {
  const char* name;
  // Runs after resource 40 is stored inside the batch; returns what the store said.
  int (*cut)(ResourceFiles& files);
  int error;            // what the store said, and rm_end_batch says afterwards; 0: no error
  uint32_t levelAfter;  // the next start's level
};

class BatchCutShort : public BatchTest, public ::testing::WithParamInterface<CutShort> {};

const CutShort kCutShort[] = {
    // An older version than the store holds: refused, and the batch ends.
    {"TooNew", [](ResourceFiles& f) {
       auto b = pattern(10, 9);
       return f.rm_store_chunk(kMethod, 35, b.data(), 10, 10);
     }, RM_ERR_TOO_NEW, 45},
    // A chunk that belongs to no transfer.
    {"StrayChunk", [](ResourceFiles& f) {
       auto b = pattern(10, 9);
       return f.rm_store_chunk(kImage, 41, b.data(), 10, RM_FULL_SIZE_MIDDLE);
     }, RM_ERR_ILLEGAL_PARAMETER, 45},
    // A write that fails in the middle of a resource (the new files are made; the data write is
    // cut short); that resource stays incomplete below the later 45.
    {"WriteFails", [](ResourceFiles& f) {
       f.cache().setWriteHook([](uint64_t, uint32_t count) { return count > 4000 ? count / 2 : count; });
       auto b = pattern(5000, 9);
       return f.rm_store_chunk(kImage, 41, b.data(), 5000, 5000);
     }, RM_ERR_IO, 44},
    // A first chunk only, then the process ends with the batch open.
    {"ProcessEnds", [](ResourceFiles& f) {
       auto b = pattern(5000, 9);
       return f.rm_store_chunk(kImage, 41, b.data(), 1000, 5000);
     }, RM_OK, 40},
};

TEST_P(BatchCutShort, LeavesTheFlagSetForTheNextCheck) {
  const CutShort& c = GetParam();
  ASSERT_EQ(store(kMethod, 39, pattern(10, 1)), RM_OK);
  ASSERT_EQ(files->rm_begin_batch(), RM_OK);
  ASSERT_EQ(store(kClass, 40, pattern(100, 2)), RM_OK);
  int r = c.cut(*files);
  if (c.error != RM_OK) {
    EXPECT_EQ(r, c.error);
    EXPECT_FALSE(files->inBatch());
    EXPECT_EQ(files->rm_end_batch(), c.error);  // the end learns why, once
    EXPECT_EQ(files->rm_end_batch(), RM_ERR_ILLEGAL_PARAMETER);
    // Later writes in this run keep the flag too.
    files->cache().setWriteHook(nullptr);
    ASSERT_EQ(store(0x00060001, 45, pattern(10, 4)), RM_OK);
  } else {
    EXPECT_EQ(r, RM_OK);
    EXPECT_TRUE(files->inBatch());
  }
  restart();  // for ProcessEnds, the store object goes away with the batch open
  EXPECT_TRUE(updatingFlag());

  uint32_t level = 0;
  std::string msg;
  ASSERT_EQ(files->rm_check(&level, &msg, ClientArch), RM_OK) << msg;
  EXPECT_EQ(level, c.levelAfter) << msg;
  EXPECT_FALSE(updatingFlag());
  std::vector<uint8_t> got;
  ASSERT_EQ(fetch(kClass, &got), RM_OK);  // finished before the cut: kept
  EXPECT_EQ(got, pattern(100, 2));
  int image = fetch(kImage, &got);
  EXPECT_TRUE(image == RM_ERR_TOO_OLD || image == RM_ERR_MISSING || image == RM_ERR_FILE_NOT_FOUND) << image;
}

INSTANTIATE_TEST_SUITE_P(Cuts, BatchCutShort, ::testing::ValuesIn(kCutShort),
                         [](const ::testing::TestParamInfo<CutShort>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mw
