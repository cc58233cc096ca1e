// The demo world goes through a client's store the way the resource update puts it there: every
// resource newer than the store's level, in the pack's order, in chunks; then the store's own
// cooking reads it back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_heap.h"
#include "worldc/world_compiler.h"

namespace mw::worldc {
namespace {

namespace fs = std::filesystem;

// Below the 32767 bytes one store write takes; small enough that methods arrive in two chunks.
constexpr uint32_t CHUNK = 10000;

class DemoInStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("worldc_store_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    files_.cache().rm_set_paths(dir_.string().c_str(), nullptr, nullptr);
    files_.cache().setSyncEnabled(false);
    ASSERT_EQ(rm_.rm_init(), RM_OK);
    uint32_t level = 0;
    std::string msg;
    ASSERT_EQ(files_.rm_check(&level, &msg, ClientArch), RM_OK) << msg;
    CompileResult r = compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(r.ok) << ::testing::PrintToString(r.errors);
    auto load = WorldPack::fromResources(r.resources);
    ASSERT_EQ(load.result, WP_OK);
    pack_ = std::move(load.pack);
  }
  void TearDown() override {
    rm_.rm_shutdown();
    fs::remove_all(dir_);
  }
  // What the server does at login for a client at `level`; gives the number of resources sent.
  size_t update(uint32_t level) {
    size_t sent = 0;
    for (const WorldResource* r : pack_.newerThan(level)) {
      uint32_t total = uint32_t(r->bytes.size());
      for (uint32_t done = 0; done < total || (total == 0 && done == 0);) {
        uint32_t n = std::min(CHUNK, total - done);
        uint32_t full = done == 0 ? total : (done + n == total ? 0 : RM_FULL_SIZE_MIDDLE);
        EXPECT_EQ(files_.rm_store_chunk(r->id, r->version, r->bytes.data() + done, n, full), RM_OK)
            << std::hex << r->id;
        done += n;
        if (total == 0) break;
      }
      ++sent;
    }
    return sent;
  }
  uint32_t level() {
    uint32_t l = 0;
    std::string msg;
    EXPECT_EQ(files_.rm_check(&l, &msg, ClientArch), RM_OK) << msg;
    return l;
  }

  fs::path dir_;
  Log log_;
  StructHeap heap_;
  ResourceFiles files_{&log_};
  ResourceManager rm_{files_, &log_, &heap_};
  WorldPack pack_;
};

TEST_F(DemoInStore, AFreshStoreReachesTheWorldsLevelAndThenNeedsNothing) {
  EXPECT_EQ(update(0), pack_.resources().size());
  EXPECT_EQ(level(), pack_.highestVersion());
  EXPECT_EQ(update(level()), 0u);
}

TEST_F(DemoInStore, AStoreHalfwayGetsOnlyTheRest) {
  std::vector<uint32_t> versions;
  for (const auto& r : pack_.resources()) versions.push_back(r.version);
  std::sort(versions.begin(), versions.end());
  uint32_t half = versions[versions.size() / 2];
  // A store that completed everything up to `half` reports `half` as its level.
  for (const WorldResource* r : pack_.newerThan(0)) {
    if (r->version > half) break;
    ASSERT_EQ(files_.rm_store_chunk(r->id, r->version, r->bytes.data(), uint32_t(r->bytes.size()),
                                    uint32_t(r->bytes.size())),
              RM_OK);
  }
  EXPECT_EQ(level(), half);
  EXPECT_EQ(update(half), size_t(versions.end() - std::upper_bound(versions.begin(), versions.end(), half)));
  EXPECT_EQ(level(), pack_.highestVersion());
}

TEST_F(DemoInStore, TheStoreCooksWhatTheCompilerWrote) {
  update(0);
  // Environment scripts: cooked through the method description, the text from offset 8.
  for (ResourceId id : {0x80050001u, 0x80050002u}) {
    ResourceLock lock(rm_, ResourceRef{id, RM_VERSION_CURRENT});
    ASSERT_TRUE(lock) << std::hex << id;
    auto* cooked = static_cast<CookedStruct*>(lock.data());
    ASSERT_GE(cooked->block.size(), 9u);
    std::string text(reinterpret_cast<const char*>(cooked->block.data() + 8));
    EXPECT_EQ(loadU16(cooked->block.data() + 6), text.size());
    EXPECT_NE(text.find("proc "), std::string::npos);
  }
  // Descriptions of types and messages cook into compiled descriptions.
  for (ResourceId id : {0x800A0001u, 0x800A0005u, 0x800A0100u, 0x80040046u, 0x80040065u, 0x8004006Eu}) {
    ResourceLock lock(rm_, ResourceRef{id, RM_VERSION_CURRENT});
    ASSERT_TRUE(lock) << std::hex << id;
    EXPECT_NE(lock.data(), nullptr);
  }
  // A class record unpacks with the type-1 description the store hands out.
  Cutesi* classDesc = rm_.rm_get_cutesi(1);
  ASSERT_NE(classDesc, nullptr);
  {
    ResourceLock raw(rm_, ResourceRef{0x00010015, RM_VERSION_CURRENT});
    ASSERT_TRUE(raw);
    std::vector<uint8_t> block;
    // Stored records are read for the client's side: the demo's resource list is client-only.
    ASSERT_EQ(recvStruct(ReportTarget(), classDesc, static_cast<const uint8_t*>(raw.data()),
                         size_t(raw.size()), heap_, block, SIDE_CLIENT),
              0);
    EXPECT_EQ(loadU16(block.data()), 21);
    EXPECT_EQ(block[2], 2);
    EXPECT_EQ(loadU32(block.data() + 60), 0x800A0101u);
    EXPECT_GT(loadU16(block.data() + 48), 0u);  // the methods are listed
    StructInstance inst = StructInstance::growable(classDesc, &heap_, block);
    structFree(ReportTarget(), inst, true);
  }
  rm_.rm_release_cutesi(classDesc);
  // Strings are not cooked: the text and its NUL.
  ResourceLock str(rm_, ResourceRef{0x80060001, RM_VERSION_CURRENT});
  ASSERT_TRUE(str);
  EXPECT_EQ(std::string(static_cast<const char*>(str.data())), "Welcome to the Merewyn demo world.\n");
}

}  // namespace
}  // namespace mw::worldc
