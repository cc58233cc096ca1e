/*
 * Tests the in-memory ResourceManager over a ResourceFiles store, along with the cooking chain and
 * the login history file on their own. Handles are shared per id and counted twice, once for
 * holders and once for data locks. Purge and shutdown respect those counts. Cooked ids (top bit
 * set) turn raw bytes into structs using CUTESI descriptions that are themselves stored resources.
 * ManagerTest needs rm_init and then rm_check to succeed before resources are put, and it captures
 * debug trace lines so tests can assert on what was logged.
 */
#include "store/resource_manager.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "store/login_history.h"
#include "store_test_util.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"

namespace mw {
namespace {

using test::pattern;
using test::TempDir;

class ManagerTest : public ::testing::Test {
 protected:
  // Paths and sync are set before rm_init and rm_check; trace capture starts only after setup, so
  // lines holds what the test itself causes.
  void SetUp() override {
    files.cache().rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    files.cache().setSyncEnabled(false);
    ASSERT_EQ(rm.rm_init(), RM_OK);
    uint32_t level;
    std::string msg;
    ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
    log.setDebugOutput([this](std::string_view line) { lines.emplace_back(line); });
  }
  // Stores the whole resource as one complete chunk; ASSERT inside a helper only ends the helper,
  // not the test.
  void put(ResourceId id, uint32_t version, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(files.rm_store_chunk(id, version, bytes.data(), uint32_t(bytes.size()), uint32_t(bytes.size())), RM_OK);
  }
  void putText(ResourceId id, uint32_t version, std::string_view text) {
    put(id, version, std::vector<uint8_t>(text.begin(), text.end()));
  }
  // Matches a substring anywhere in any captured trace line.
  bool logged(std::string_view needle) const {
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }

  TempDir dir;
  std::vector<std::string> lines;  // outlives the manager, which traces while it shuts down
  Log log;
  StructHeap heap;
  // Members are destroyed in reverse order, so rm goes before files, log and lines; both files and
  // rm keep pointers to members declared above them.
  ResourceFiles files{&log};
  ResourceManager rm{files, &log, &heap};
};

// Texts are compared exactly, trailing newlines and spaces included. Codes 15 and up, and negative
// codes, all read as unknown.
TEST(ResourceErrorText, EveryCode) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "OK"}, {1, "Resource missing"}, {2, "Resource too old"}, {3, "Resource too new"},
      {4, "No memory available"}, {5, "Insufficient disk space"}, {6, "Resource already locked"},
      {7, "Duplicate resource id"}, {8, "I/O:  "}, {9, "Illegal Parameter"},
      {10, "Invalid Resource or Resource Handle"}, {11, "No Update Needed"},
      {12, "Incompatible Resource Format\n"}, {13, "Error Cooking Resource\n"}, {14, "Error Indexing Resource"},
      {15, "Unknown Resource Manager Error"}, {19, "Unknown Resource Manager Error"},
      {20, "Unknown Resource Manager Error"}, {-1, "Unknown Resource Manager Error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(rm_error_text(c.code), c.text) << c.code;
}

// Handles are keyed by id alone. The second and third requests reuse the first handle, so 99 is
// not checked against the stored 4, and each request adds one holder.
TEST_F(ManagerTest, SameIdSharesOneHandleWhateverTheVersion) {
  put(0x00060001, 4, pattern(10, 1));
  ResourceHandle *a = nullptr, *b = nullptr, *c = nullptr;
  ASSERT_EQ(rm.rm_get_handle({0x00060001, 2}, &a), RM_OK);
  EXPECT_EQ(a->version, 4u);  // the stored version replaces the wildcard
  ASSERT_EQ(rm.rm_get_handle({0x00060001, 4}, &b), RM_OK);
  ASSERT_EQ(rm.rm_get_handle({0x00060001, 99}, &c), RM_OK);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->handleRefs, 3);
  // Four releases against three holders: the extra one leaves the count at 0 and still returns
  // RM_OK.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rm.rm_release_handle(a), RM_OK);
  EXPECT_EQ(a->handleRefs, 0);  // never below zero
  EXPECT_EQ(rm.rm_release_handle(nullptr), RM_ERR_INVALID_HANDLE);
}

TEST_F(ManagerTest, LookupFailuresCreateNoHandle) {
  put(0x00060001, 4, pattern(10, 1));
  put(0x00060002, 4, {});
  struct Case {
    ResourceRef ref;
    int result;
  } cases[] = {
      {{0x00060001, 5}, RM_ERR_TOO_OLD},
      {{0x00060001, 3}, RM_ERR_TOO_NEW},
      {{0x00060003, 2}, RM_ERR_MISSING},
      {{0x00060002, 2}, RM_ERR_MISSING},  // a stored size of 0
      {{0x00070001, 2}, RM_ERR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The output starts non-null so the test proves each failure writes nullptr.
    ResourceHandle* h = reinterpret_cast<ResourceHandle*>(1);
    EXPECT_EQ(rm.rm_get_handle(c.ref, &h), c.result) << std::hex << c.ref.id;
    EXPECT_EQ(h, nullptr);
  }
  // No failed lookup leaves a handle behind.
  EXPECT_EQ(rm.handleCount(), 0u);
}

// Type 6 has no registered type, so cooking copies the stored bytes. The top id bit makes the
// cooked form a separate handle with its own buffer.
TEST_F(ManagerTest, CookedAndRawOfAnUnregisteredTypeAreTwoHandlesOfTheSameBytes) {
  auto bytes = pattern(300, 2);
  put(0x00060010, 9, bytes);
  ResourceLock raw(rm, {0x00060010, 2});
  ResourceLock cooked(rm, {0x80060010, 2});
  ASSERT_TRUE(raw && cooked);
  EXPECT_NE(raw.handle(), cooked.handle());
  EXPECT_NE(raw.data(), cooked.data());
  ASSERT_EQ(cooked.size(), 300);
  EXPECT_EQ(0, std::memcmp(cooked.data(), bytes.data(), bytes.size()));
  EXPECT_EQ(0, std::memcmp(raw.data(), bytes.data(), bytes.size()));
  EXPECT_EQ(raw.handle()->dataRefs, 1);
  ResourceHandle* h = raw.handle();
  // Resetting the lock drops both its data lock and its hold on the handle.
  raw.reset();
  EXPECT_EQ(h->dataRefs, 0);
  EXPECT_EQ(h->handleRefs, 0);
}

TEST_F(ManagerTest, PurgeRespectsLocksUnlessForced) {
  put(0x00060001, 4, pattern(10, 1));
  // All log bits are enabled so the purge warning is traced.
  log.logMaskSetTo(0xFFFFFFFF);
  ResourceHandle* h = rm.rm_get_locked({0x00060001, 2});
  ASSERT_NE(h, nullptr);
  // A locked handle keeps its data and only traces a warning.
  rm.rm_purge(h, 0);
  EXPECT_NE(h->data, nullptr);
  EXPECT_TRUE(logged("purge attempted while locked"));
  // Unlocked but still held: the data goes, the handle stays and reloads on the next lock.
  ASSERT_EQ(rm.rm_unlock_data(h), RM_OK);
  // Unlocked but still held: the data is freed, the handle stays findable, and the next lock
  // reloads all 10 bytes.
  rm.rm_purge(h, 0);
  EXPECT_EQ(h->data, nullptr);
  EXPECT_EQ(rm.findHandle(0x00060001), h);
  ASSERT_EQ(rm.rm_lock_data(h), RM_OK);
  EXPECT_EQ(h->loadedSize, 10);
  // A forced purge removes the handle even though it is still held.
  rm.rm_purge(h, 1);
  EXPECT_EQ(rm.findHandle(0x00060001), nullptr);
}

// With no holders and no locks, an unforced purge removes the handle from the table.
TEST_F(ManagerTest, PurgeWithoutHoldersRemovesTheHandle) {
  put(0x00060001, 4, pattern(10, 1));
  ResourceHandle* h = nullptr;
  ASSERT_EQ(rm.rm_get_handle({0x00060001, 2}, &h), RM_OK);
  rm.rm_release_handle(h);
  rm.rm_purge(h, 0);
  EXPECT_EQ(rm.handleCount(), 0u);
}

TEST_F(ManagerTest, HandleTextAndDump) {
  put(0x00060001, 4, pattern(10, 1));
  ResourceHandle* h = nullptr;
  ASSERT_EQ(rm.rm_get_handle({0x00060001, 2}, &h), RM_OK);
  // The text starts with id.version in eight hex digits each.
  EXPECT_STREQ(rm.rm_handle_text(h), "00060001.00000004  1  0 [    0 00000000]");
  log.logMaskSetTo(LOG_DUMP);
  rm.rm_dump();
  // The dump traces a header, one indented line per handle and a summary. For one handle with no
  // data, the overhead is 52 plus the size of a ResourceHandle.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Resource Manager Hash Table\n");
  EXPECT_EQ(lines[1], std::string("  ") + "00060001.00000004  1  0 [    0 00000000]\n");
  EXPECT_EQ(lines[2], "Resource Manager Summary:\n");
  char expect[128];
  std::snprintf(expect, sizeof expect, "  1 Entries - Data size: 0x0 bytes, Overhead: 0x%lx bytes\n",
                static_cast<unsigned long>(52 + sizeof(ResourceHandle)));
  EXPECT_EQ(lines[3], expect);
}

TEST_F(ManagerTest, GetLockedReportsAndReleasesOnFailure) {
  // Nothing of type 0x0A is stored, and the report shows that lookup failure's code as unknown.
  EXPECT_EQ(rm.rm_get_locked({0x000A0009, 2}), nullptr);
  EXPECT_EQ(log.lastErrorText(), "Error getting resource 000a0009:00000002 - Unknown Resource Manager Error\n");
  put(0x00050001, 4, pattern(10, 1));
  // Type 5 is a struct type with no description stored, so the lock fails while cooking.
  EXPECT_EQ(rm.rm_get_locked({0x80050001, 2}), nullptr);  // no CUTESI for type 5
  EXPECT_EQ(log.lastErrorText(), "Error locking resource 80050001:00000002 - Error Cooking Resource\n\n");
  ResourceHandle* h = rm.findHandle(0x80050001);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->handleRefs, 0);
  // The failed lock drops the handle's holder and never counted a data lock, so the handle is left
  // with both counts at 0.
  EXPECT_EQ(h->dataRefs, 0);  // a failed lock leaves the count alone...
  rm.rm_purge(h, 0);          // ...so the handle can be purged without force
  EXPECT_EQ(rm.findHandle(0x80050001), nullptr);
  // Releasing a null locked handle is accepted.
  EXPECT_EQ(rm.rm_release_locked(nullptr), RM_OK);
}

TEST_F(ManagerTest, MissingCutesiFailsCookingWithItsReport) {
  put(0x00050001, 4, pattern(10, 1));
  ResourceHandle* h = nullptr;
  ASSERT_EQ(rm.rm_get_handle({0x80050001, 2}, &h), RM_OK);
  // Cooking fails and the report names the type that lacks a description; no data is kept and no
  // lock is counted.
  EXPECT_EQ(rm.rm_lock_data(h), RM_ERR_COOKING);
  EXPECT_EQ(log.lastErrorText(), "Invalid CUTESI for resource type 00000005\n");
  EXPECT_EQ(h->data, nullptr);
  EXPECT_EQ(h->dataRefs, 0);
}

// Descriptions are stored as type 0x0A resources whose low id bits name the type they describe.
// They parse whether or not the text ends in a NUL, and text that is not a definition makes the
// cooked lock fail.
TEST_F(ManagerTest, StructDescriptionsCookWithOrWithoutTrailingNul) {
  putText(0x000A0005, 3, "bi4 a; bs name;;");
  putText(0x000A0007, 3, std::string_view("bi2 x;;\0", 8));
  // Type 4 is stored just before its own lock; each cooked description is a 20-byte Cutesi object.
  for (ResourceId id : {0x800A0005u, 0x800A0007u, 0x80040007u}) {
    if (id == 0x80040007u) putText(0x00040007, 3, "bi2 x;;");
    ResourceLock lock(rm, {id, 2});
    ASSERT_TRUE(lock) << std::hex << id;
    EXPECT_EQ(lock.size(), 20);
    auto* c = static_cast<Cutesi*>(lock.data());
    EXPECT_EQ(c->fieldCount(), id == 0x800A0005u ? 2 : 1);
  }
  putText(0x000A0008, 3, "not a definition");
  ResourceLock bad(rm, {0x800A0008, 2});
  EXPECT_FALSE(bad);
}

TEST_F(ManagerTest, CutesiGetAndReleaseAreBalanced) {
  putText(0x000A0005, 3, "bi4 a;;");
  // rm_get_cutesi(5) locks the cooked description 0x800A0005. A second call returns the same
  // object and adds a second data lock.
  Cutesi* c = rm.rm_get_cutesi(5);
  ASSERT_NE(c, nullptr);
  ResourceHandle* h = rm.findHandle(0x800A0005);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(c->resourceHandle(), 0x800A0005u);
  EXPECT_EQ(h->dataRefs, 1);
  EXPECT_EQ(rm.rm_get_cutesi(5), c);
  EXPECT_EQ(h->dataRefs, 2);
  rm.rm_release_cutesi(c);
  rm.rm_release_cutesi(c);
  EXPECT_EQ(h->dataRefs, 0);
  EXPECT_EQ(h->handleRefs, 0);
  // A kept description is not released by rm_release_cutesi; keep and unkeep take a null without
  // effect.
  ResourceManager::rm_keep_cutesi(c);
  rm.rm_release_cutesi(c);  // kept: left alone
  EXPECT_EQ(h->dataRefs, 0);
  ResourceManager::rm_unkeep_cutesi(c);
  ResourceManager::rm_keep_cutesi(nullptr);
  // Nothing stored for type 9, so no description is cooked and the report gives the id.
  EXPECT_EQ(rm.rm_get_cutesi(9), nullptr);
  EXPECT_EQ(log.lastErrorText(), "Error cooking CUTESI, resource id 000a0009\n");
}

TEST_F(ManagerTest, MethodsCookIntoUnpackedStructsAndReleaseTheirStrings) {
  putText(0x000A0005, 3, "bi4 a; bs name;;");
  auto cutesi = parseStructDefinition("bi4 a; bs name;;");
  ASSERT_TRUE(cutesi);
  // Packs a record to get the stored form.
  std::vector<uint8_t> block(8);
  storeU32(block.data(), 0x01020304);
  storeU32(block.data() + 4, heap.allocString("hello"));
  std::vector<uint8_t> packed;
  ASSERT_EQ(sendStruct(ReportTarget(), cutesi.get(), block.data(), 8, heap, packed), 1);
  // The packing string is released so liveBefore counts only what existed before cooking.
  heap.release(loadU32(block.data() + 4));
  put(0x00050003, 12, std::vector<uint8_t>(packed.begin() + 8, packed.end()));
  size_t liveBefore = heap.liveBlocks();

  ResourceHandle* h = rm.rm_get_locked({0x80050003, 2});
  ASSERT_NE(h, nullptr);
  auto* cs = static_cast<CookedStruct*>(h->data);
  ASSERT_EQ(cs->block.size(), 8u);
  EXPECT_EQ(loadU32(cs->block.data()), 0x01020304u);
  // Cooking unpacks into a new 8-byte block whose second word is a fresh heap string handle.
  EXPECT_EQ(heap.string(loadU32(cs->block.data() + 4)), "hello");
  EXPECT_EQ(h->loadedSize, 8);
  ResourceHandle* desc = rm.findHandle(0x800A0005);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->dataRefs, 0);  // the description is held only while the struct is built
  // Purging the unlocked handle frees its cooked block and the heap string, so the live block
  // count returns to its earlier value.
  rm.rm_release_locked(h);
  rm.rm_purge(h, 0);
  EXPECT_EQ(heap.liveBlocks(), liveBefore);
}

TEST_F(ManagerTest, StoredRecordsCookTheClientsFields) {
  // A method description whose fields the client alone keeps: on the wire side they would be
  // skipped and the record would read as zeros.
  putText(0x000A0005, 3, "ci4 number; bi2 unused; ci2 length;;");
  auto cutesi = parseStructDefinition("ci4 number; bi2 unused; ci2 length;;");
  ASSERT_TRUE(cutesi);
  std::vector<uint8_t> block(8, 0);
  storeU32(block.data(), 300);
  storeU16(block.data() + 4, 0x1111);
  storeU16(block.data() + 6, 42);
  std::vector<uint8_t> packed;
  // SIDE_CLIENT packs the ci fields too: 8 header bytes plus 4 + 2 + 2.
  ASSERT_EQ(sendStruct(ReportTarget(), cutesi.get(), block.data(), 8, heap, packed, SIDE_CLIENT), 1);
  ASSERT_EQ(packed.size(), 8u + 8u);
  put(0x00050004, 12, std::vector<uint8_t>(packed.begin() + 8, packed.end()));

  ResourceLock lock(rm, {0x80050004, 2});
  ASSERT_TRUE(lock);
  const auto* cs = static_cast<const CookedStruct*>(lock.data());
  ASSERT_EQ(cs->block.size(), 8u);
  // All three fields cook back, including the bi2 field packed between the client fields.
  EXPECT_EQ(loadU32(cs->block.data()), 300u);
  EXPECT_EQ(loadU16(cs->block.data() + 4), 0x1111u);
  EXPECT_EQ(loadU16(cs->block.data() + 6), 42u);
}

// Type 2 is not a registered type, so cooking hands back a copy of the 50 stored bytes.
TEST_F(ManagerTest, ImageTypeWithoutItsStageCooksToTheRawBytes) {
  // Until the image codec registers its stage, a cooked image is the stored bytes.
  auto bytes = pattern(50, 3);
  put(0x00020001, 4, bytes);
  ResourceLock lock(rm, {0x80020001, 2});
  ASSERT_TRUE(lock);
  ASSERT_EQ(lock.size(), 50);
  EXPECT_EQ(0, std::memcmp(lock.data(), bytes.data(), bytes.size()));
}

TEST_F(ManagerTest, RegisteringATypeAgainReplacesIt) {
  // Types 1 and 5 are registered from the start; type 6 is not.
  ASSERT_NE(rm.rm_find_type(0x01), nullptr);
  EXPECT_EQ(rm.rm_find_type(0x01)->flags, RTF_COOK_STAGE | RTF_STRUCT);
  EXPECT_EQ(rm.rm_find_type(0x05)->flags, RTF_STRUCT);
  EXPECT_EQ(rm.rm_find_type(0x06), nullptr);
  auto* t = new ResourceTypeInfo();
  t->type = 0x02;
  t->flags = RTF_COOK_STAGE;
  // Registering type 2 returns 1 and sets the type's manager. Lookups use only the low 16 bits of
  // the type, so 0x10002 finds it.
  EXPECT_EQ(rm.rm_register_type(t), 1);
  EXPECT_EQ(rm.rm_find_type(0x02), t);
  EXPECT_EQ(rm.rm_find_type(0x10002), t);  // taken as 16 bits
  EXPECT_EQ(t->manager, &rm);
}

TEST_F(ManagerTest, ShutdownFreesEverything) {
  putText(0x000A0005, 3, "bi4 a; bs name;;");
  put(0x00060001, 4, pattern(10, 1));
  ResourceHandle* raw = rm.rm_get_locked({0x00060001, 2});
  ASSERT_NE(raw, nullptr);
  ASSERT_NE(rm.rm_get_cutesi(5), nullptr);
  // Shutdown succeeds with a lock and a description still held, marks the manager closing and
  // empties the handle table.
  EXPECT_EQ(rm.rm_is_closing(), 0);
  EXPECT_EQ(rm.rm_shutdown(), RM_OK);
  EXPECT_EQ(rm.rm_is_closing(), 1);
  EXPECT_EQ(rm.handleCount(), 0u);
}

// ---- The cooking chain on its own ----

int bytesSource(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  auto* text = static_cast<std::string*>(chain->stages[stage].context);
  if (chain->stages[stage].piece.empty() && chain->stages[stage].position == 0) {
    auto* b = static_cast<uint8_t*>(std::malloc(text->size()));
    std::memcpy(b, text->data(), text->size());
    cook_piece_set_bytes(chain, stage, b, uint32_t(text->size()));
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

// Filter stage: on its first call it pulls everything from the stage before and upper-cases it in
// place. That buffer becomes its own piece, and any result other than COOK_END is passed back.
int upperStage(int stage, CookChain* chain, void** ptr, uint32_t* length) {
  if (chain->stages[stage].piece.empty() && chain->stages[stage].position == 0) {
    uint8_t* b = nullptr;
    uint32_t n = 0;
    int r = cook_pull_all(stage, chain, &b, &n);
    if (r != COOK_END) return r;
    for (uint32_t i = 0; i < n; ++i) b[i] = uint8_t(std::toupper(b[i]));
    cook_piece_set_bytes(chain, stage, b, n);
  }
  return cook_serve_piece(stage, chain, ptr, length);
}

TEST(CookChainTest, PullProtocolAndLimits) {
  std::string text = "abcdefghij";
  CookChainPtr chain(cook_chain_new(bytesSource, cook_stage_release, nullptr, &text));
  ASSERT_TRUE(chain);
  ASSERT_EQ(cook_chain_add(chain.get(), upperStage, cook_stage_release, 0, nullptr), RM_OK);
  // Reads into the caller's buffer in pieces; an index beyond the last stage uses the last.
  char buf[4];
  void* p = buf;
  uint32_t n = 4;
  // Stage 9 is past the last stage and is read as stage 1. Four bytes are copied into buf and
  // COOK_MORE says more remain.
  ASSERT_EQ(cook_chain_read(9, chain.get(), &p, &n), COOK_MORE);
  EXPECT_EQ(std::string(buf, n), "ABCD");
  uint32_t left = 0;
  EXPECT_EQ(cook_stage_size(1, chain.get(), &left), 1);
  // 10 - 4 = 6 bytes are left in stage 1.
  EXPECT_EQ(left, 6u);
  n = 4;
  ASSERT_EQ(cook_chain_read(1, chain.get(), &p, &n), COOK_MORE);
  // A null pointer takes the rest in a fresh copy.
  void* rest = nullptr;
  // After a second 4-byte read, a null pointer with COOK_ALL gets the last 2 bytes in a newly
  // allocated buffer that the caller frees; position then stands at 10.
  n = COOK_ALL;
  ASSERT_EQ(cook_chain_read(1, chain.get(), &rest, &n), COOK_END);
  EXPECT_EQ(std::string(static_cast<char*>(rest), n), "IJ");
  std::free(rest);
  EXPECT_EQ(chain->stages[1].position, 10u);
  // Below zero means the source.
  void* src = nullptr;
  n = 0;
  // A negative stage reads the source, whose piece was already pulled whole by stage 1, so it
  // returns 0 bytes with COOK_END.
  EXPECT_EQ(cook_chain_read(-3, chain.get(), &src, &n), COOK_END);
  EXPECT_EQ(n, 0u);  // the source's piece was already handed on

  // Fills the further stages up to COOK_MAX_FURTHER_STAGES; one more add returns 3 instead of
  // RM_OK.
  for (int i = 2; i <= COOK_MAX_FURTHER_STAGES; ++i)
    EXPECT_EQ(cook_chain_add(chain.get(), upperStage, nullptr, 0, nullptr), RM_OK);
  EXPECT_EQ(cook_chain_add(chain.get(), upperStage, nullptr, 0, nullptr), 3);  // a sixth further stage
}

TEST(CookChainTest, WholeBufferIsHandedOutWithoutCopy) {
  std::string text = "xyz";
  CookChainPtr chain(cook_chain_new(bytesSource, cook_stage_release, nullptr, &text));
  void* p = nullptr;
  uint32_t n = COOK_ALL;
  // COOK_ALL into a null pointer on an untouched piece hands out the stage's own buffer and marks
  // it handed out.
  ASSERT_EQ(cook_chain_read(0, chain.get(), &p, &n), COOK_END);
  EXPECT_EQ(p, chain->stages[0].piece.start);
  EXPECT_TRUE(chain->stages[0].piece.handedOut);
  // The chain leaves a handed-out buffer alone, so it stays valid and the test must free it.
  chain.reset();  // must not free the handed-out buffer
  EXPECT_EQ(std::string(static_cast<char*>(p), n), "xyz");
  std::free(p);
}

// ---- Login history ----

class LoginHistoryTest : public ::testing::Test {
 protected:
  // Login history uses a bare RmFileCache on the scratch directory, with no store on top.
  void SetUp() override {
    cache.rm_set_paths(dir.path().c_str(), nullptr, nullptr);
    cache.setSyncEnabled(false);
  }
  std::string last(std::string_view world) {
    // Preset to junk to show the lookup overwrites the name even when there is no file.
    std::string name = "junk";
    login_history_last_user(cache, world, &name);
    return name;
  }
  TempDir dir;
  RmFileCache cache;
};

TEST_F(LoginHistoryTest, RepeatedLoginsLeaveOneLiveRecord) {
  EXPECT_EQ(last("A"), "");  // no file
  // Three logins of the same world and user: each new record marks the earlier one deleted.
  for (uint32_t t : {10u, 20u, 30u}) ASSERT_EQ(login_history_write(cache, "A", "U", "acct", "", t), RM_OK);
  auto bytes = dir.read("worlddb.idx");
  ByteReader r(bytes.data(), bytes.size());
  int live = 0, deleted = 0;
  while (!r.atEnd()) {
    // Each record starts with a little-endian length word. LOGIN_DELETED flags a deleted record,
    // and the other bits give the body length to skip.
    uint32_t word = r.u32le();
    (word & LOGIN_DELETED ? deleted : live)++;
    ASSERT_TRUE(r.skip(word & ~LOGIN_DELETED));
  }
  EXPECT_EQ(live, 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(last("A"), "U");
  // The record layout: length, time, four texts.
  ByteReader rec(bytes.data(), bytes.size());
  // Body: 4-byte time plus the NUL-terminated "A", "U", "acct" and "", 4 + 2 + 2 + 5 + 1 = 14. The
  // first record has been marked deleted, so the flag is masked off.
  EXPECT_EQ(rec.u32le() & ~LOGIN_DELETED, 4u + 2 + 2 + 5 + 1);
  EXPECT_EQ(rec.u32le(), 10u);
  EXPECT_EQ(rec.cstring(100), "A");
  EXPECT_EQ(rec.cstring(100), "U");
  EXPECT_EQ(rec.cstring(100), "acct");
  EXPECT_EQ(rec.cstring(100), "");
}

TEST_F(LoginHistoryTest, LastUserPrefersTheWorldThenTheNewest) {
  ASSERT_EQ(login_history_write(cache, "A", "U1", "a1", "", 10), RM_OK);
  ASSERT_EQ(login_history_write(cache, "B", "U2", "a2", "", 20), RM_OK);
  EXPECT_EQ(last("A"), "U1");
  EXPECT_EQ(last("B"), "U2");
  // A world with no record falls back to the newest record of any world.
  EXPECT_EQ(last("C"), "U2");
  ASSERT_EQ(login_history_write(cache, "A", "U3", "a3", "", 5), RM_OK);
  // Within world A the newest login wins, so U3 at time 5 loses to U1 at time 10.
  EXPECT_EQ(last("A"), "U1");  // older login of another user of A
}

TEST_F(LoginHistoryTest, OversizedRecordDamagedFileAndTornTail) {
  // A 1100-character world name makes the record too large and it is refused.
  EXPECT_EQ(login_history_write(cache, std::string(1100, 'w'), "U", "a", "", 1), RM_ERR_ILLEGAL_PARAMETER);
  ASSERT_EQ(login_history_write(cache, "A", "U1", "a1", "", 10), RM_OK);
  // A torn entry at the end is overwritten by the next record.
  auto good = dir.read("worlddb.idx");
  auto torn = good;
  torn.insert(torn.end(), {40, 0, 0, 0, 1, 2});
  // The cache is closed so the file rewritten on disk is opened afresh, not through a cached
  // handle.
  cache.rm_cache_close_all();
  dir.write("worlddb.idx", torn);
  // The 6 trailing bytes claim a 40-byte body that is not there; the next record is written over
  // them, and both logins are found.
  ASSERT_EQ(login_history_write(cache, "B", "U2", "a2", "", 20), RM_OK);
  EXPECT_EQ(last("B"), "U2");
  EXPECT_EQ(last("A"), "U1");
  // A length word above the limit stops the scan; the writer reports it and writes nothing.
  auto bad = good;
  // The first length word becomes 0x3FF, above the limit, so the scan stops. The write returns
  // RM_ERR_CORRUPT and leaves the file byte for byte, and the lookup finds no user.
  bad[0] = 0xFF;
  bad[1] = 0x03;
  cache.rm_cache_close_all();
  dir.write("worlddb.idx", bad);
  EXPECT_EQ(login_history_write(cache, "A", "U1", "a1", "", 30), RM_ERR_CORRUPT);
  EXPECT_EQ(dir.read("worlddb.idx"), bad);
  EXPECT_EQ(last("A"), "");
}

}  // namespace
}  // namespace mw
