// A process that dies in the middle of a resource update must leave a store that the next
// rm_check repairs, after which every resource reads back complete and right, or reads as missing
// or too old (and the level makes the server send it again) -- never as wrong bytes.
//
// The update below runs in a child process that ends itself at its n-th physical write, for every
// n the update makes, either before the write or, for the writes that a kill can tear (larger than
// one small record), after writing half of it. The parent then checks
// the store and finally runs the resend the server would make to prove the store still works.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "store/resource_files.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::pattern;
using test::TempDir;

struct Chunked {
  ResourceId id;
  uint32_t version;
  uint32_t size;
  std::vector<uint32_t> chunks;  // chunk sizes; one entry for a single-chunk resource
};

// The update: an in-place rewrite, a large multi-chunk rewrite that needs new space, a resource
// with a new index file, one that needs a new data file, and one of a new type.
const std::vector<Chunked> kUpdate = {
    {0x000A0001, 20, 200, {200}},
    {0x00050002, 21, 90000, {40000, 30000, 20000}},
    {0x00050102, 22, 64, {64}},
    {0x000C0040, 23, 500, {300, 200}},
    {0x00060001, 24, 32, {32}},
};
const uint32_t kOldVersionA = 10, kOldVersionB = 11, kFillVersion = 3;

std::vector<uint8_t> bytesOf(ResourceId id, uint32_t version, uint32_t size) { return pattern(size, id ^ version); }

void openStore(ResourceFiles& files, const std::string& dir) {
  files.cache().rm_set_paths(dir.c_str(), nullptr, nullptr);
  files.cache().rm_cache_init();
  files.cache().setSyncEnabled(false);  // a process crash, not a power loss, is simulated here
}

int storeWhole(ResourceFiles& files, ResourceId id, uint32_t version, uint32_t size) {
  auto b = bytesOf(id, version, size);
  return files.rm_store_chunk(id, version, b.data(), size, size);
}

// Runs the update; `afterChunk` is asked after every chunk whether to go on.
int runUpdate(ResourceFiles& files, uint32_t level, const std::function<bool()>& afterChunk) {
  for (const auto& r : kUpdate) {
    if (r.version <= level) continue;  // the server sends only what is newer than the level
    auto b = bytesOf(r.id, r.version, r.size);
    uint32_t done = 0;
    for (size_t i = 0; i < r.chunks.size(); ++i) {
      uint32_t full = i == 0 ? r.size : (i + 1 == r.chunks.size() ? 0 : RM_FULL_SIZE_MIDDLE);
      int res = files.rm_store_chunk(r.id, r.version, b.data() + done, r.chunks[i], full);
      if (!afterChunk()) return -1;
      if (res != RM_OK) return res;
      done += r.chunks[i];
    }
  }
  return RM_OK;
}

void buildTemplate(const std::string& dir) {
  ResourceFiles files;
  openStore(files, dir);
  uint32_t level;
  std::string msg;
  ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
  ASSERT_EQ(storeWhole(files, 0x000A0001, kOldVersionA, 300), RM_OK);
  ASSERT_EQ(storeWhole(files, 0x00050002, kOldVersionB, 100), RM_OK);
  for (uint32_t n = 0; n < 64; ++n) ASSERT_EQ(storeWhole(files, 0x000C0000 | n, kFillVersion, 16), RM_OK);
}

void copyDir(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}

enum class Death { BeforeWrite, HalfWritten };

// Verifies the store after a death; `point` names the case in failures.
void verifyAfterDeath(const std::string& dir, const std::string& point) {
  SCOPED_TRACE(point);
  ResourceFiles files;
  openStore(files, dir);
  uint32_t level = 0;
  std::string msg;
  ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK) << msg;

  auto lookup = [&](ResourceId id, uint32_t* version, std::vector<uint8_t>* out) {
    ResourceRef ref{id, RM_VERSION_CURRENT};
    ResourceLocation loc;
    int r = files.rm_locate(&loc, &ref, ClientArch);
    if (r != RM_OK) return r;
    RmFile f;
    EXPECT_EQ(files.rm_open_data_file(&f, loc.type, loc.fileNumber, ClientArch), RM_OK);
    out->assign(loc.size, 0);
    r = files.cache().rm_file_read(f, loc.offset, loc.size, out->data());
    files.cache().rm_file_close(f);
    *version = ref.version;
    return r;
  };

  for (const auto& r : kUpdate) {
    uint32_t version = 0;
    std::vector<uint8_t> got;
    int res = lookup(r.id, &version, &got);
    if (res == RM_OK) {
      if (version == r.version) {
        EXPECT_EQ(got, bytesOf(r.id, r.version, r.size)) << std::hex << r.id;
        continue;
      }
      uint32_t oldVersion = r.id == 0x000A0001 ? kOldVersionA : r.id == 0x00050002 ? kOldVersionB : 0;
      ASSERT_NE(oldVersion, 0u) << std::hex << r.id << " has version " << version;
      EXPECT_EQ(version, oldVersion);
      EXPECT_EQ(got, bytesOf(r.id, oldVersion, r.id == 0x000A0001 ? 300 : 100)) << std::hex << r.id;
    } else {
      EXPECT_TRUE(res == RM_ERR_MISSING || res == RM_ERR_TOO_OLD || res == RM_ERR_FILE_NOT_FOUND)
          << std::hex << r.id << " gave " << std::dec << res;
    }
    // Not there in its new version: the level must make the server send it again.
    EXPECT_LT(level, r.version) << std::hex << r.id;
  }
  // The untouched resources of the store are intact.
  for (uint32_t n = 0; n < 64; n += 9) {
    uint32_t version = 0;
    std::vector<uint8_t> got;
    ASSERT_EQ(lookup(0x000C0000 | n, &version, &got), RM_OK);
    EXPECT_EQ(got, bytesOf(0x000C0000 | n, kFillVersion, 16));
  }

  // The resend completes, and the store is clean afterwards.
  ASSERT_EQ(runUpdate(files, level, [] { return true; }), RM_OK);
  for (const auto& r : kUpdate) {
    uint32_t version = 0;
    std::vector<uint8_t> got;
    ASSERT_EQ(lookup(r.id, &version, &got), RM_OK) << std::hex << r.id;
    EXPECT_EQ(version, r.version);
    EXPECT_EQ(got, bytesOf(r.id, r.version, r.size));
  }
  ResourceFiles again;
  openStore(again, dir);
  EXPECT_EQ(again.rm_check(&level, &msg, ClientArch), RM_OK) << msg;
  EXPECT_EQ(level, 24u);
}

TEST(CrashSafety, DeathAtEveryWriteOfAnUpdateIsRepaired) {
  TempDir templ;
  buildTemplate(templ.path());
  if (HasFatalFailure()) return;

  // Count the writes of an uninterrupted update.
  uint64_t totalWrites = 0;
  {
    TempDir scratch;
    copyDir(templ.path(), scratch.path());
    ResourceFiles files;
    openStore(files, scratch.path());
    uint64_t before = files.cache().writeCount();
    ASSERT_EQ(runUpdate(files, kOldVersionB, [] { return true; }), RM_OK);
    totalWrites = files.cache().writeCount() - before;
  }
  ASSERT_GT(totalWrites, 20u);
  ASSERT_LT(totalWrites, 400u);  // keeps the number of child processes bounded

  for (Death death : {Death::BeforeWrite, Death::HalfWritten}) {
    for (uint64_t n = 1; n <= totalWrites; ++n) {
      TempDir work;
      copyDir(templ.path(), work.path());
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ResourceFiles files;
        openStore(files, work.path());
        bool dying = false;
        files.cache().setWriteHook([&](uint64_t number, uint32_t count) -> uint32_t {
          if (number != n) return count;
          // A kill cannot tear a write that lies within one page (headers, slots and descriptors
          // are at most 16 bytes and never cross a page); only the larger writes are torn.
          if (death == Death::BeforeWrite || count <= 16) ::_exit(42);
          dying = true;
          return count / 2;
        });
        runUpdate(files, kOldVersionB, [&] {
          if (dying) ::_exit(43);
          return true;
        });
        ::_exit(dying ? 43 : 0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_TRUE(WEXITSTATUS(status) == 42 || (death == Death::HalfWritten && WEXITSTATUS(status) == 43))
          << "write " << n << " exit " << WEXITSTATUS(status);
      verifyAfterDeath(work.path(), std::string(death == Death::BeforeWrite ? "before" : "half of") + " write " +
                                        std::to_string(n) + " of " + std::to_string(totalWrites));
      if (HasFailure()) return;  // one broken point is enough to read
    }
  }
}

}  // namespace
}  // namespace mw
