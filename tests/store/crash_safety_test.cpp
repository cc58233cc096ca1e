// A process that dies in the middle of a resource update must leave a store that the next
// rm_check repairs, after which every resource reads back complete and right, or reads as missing
// or too old (and the level makes the server send it again) -- never as wrong bytes.
//
// The update below runs in a child process that ends itself at its n-th physical write, for every
// n the update makes, either before the write or, for the writes that a kill can tear (larger than
// one small record), after writing half of it. The parent then checks
// the store and finally runs the resend the server would make to prove the store still works.
// Both ways of storing are run: resource by resource, and as one batch (with a small sync step,
// so that the batch writes its held-back slots and descriptors several times on the way).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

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

// The update: an in-place rewrite (reaching past the first page of its file), a large multi-chunk rewrite that needs new space, a resource
// with a new index file, one that needs a new data file, and one of a new type.
const std::vector<Chunked> kUpdate = {
    {0x000A0001, 20, 5000, {5000}},
    {0x00050002, 21, 90000, {40000, 30000, 20000}},
    {0x00050102, 22, 64, {64}},
    {0x000C0040, 23, 500, {300, 200}},
    {0x00060001, 24, 32, {32}},
};
const uint32_t kOldVersionA = 10, kOldVersionB = 11, kFillVersion = 3;
const uint32_t kOldSizeA = 6000, kOldSizeB = 100;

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

enum class Mode { Plain, Batched };
// Small enough that the batch syncs after the large resource and again at its end.
constexpr uint32_t kBatchSyncBytes = 60000;

// Runs the update; `afterChunk` is asked after every chunk whether to go on.
int runUpdate(ResourceFiles& files, uint32_t level, const std::function<bool()>& afterChunk, Mode mode) {
  if (mode == Mode::Batched && files.rm_begin_batch(kBatchSyncBytes) != RM_OK) return -2;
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
  return mode == Mode::Batched ? files.rm_end_batch() : RM_OK;
}

void buildTemplate(const std::string& dir) {
  ResourceFiles files;
  openStore(files, dir);
  uint32_t level;
  std::string msg;
  ASSERT_EQ(files.rm_check(&level, &msg, ClientArch), RM_OK);
  ASSERT_EQ(storeWhole(files, 0x000A0001, kOldVersionA, kOldSizeA), RM_OK);
  ASSERT_EQ(storeWhole(files, 0x00050002, kOldVersionB, kOldSizeB), RM_OK);
  for (uint32_t n = 0; n < 64; ++n) ASSERT_EQ(storeWhole(files, 0x000C0000 | n, kFillVersion, 16), RM_OK);
}

void copyDir(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
}

enum class Death { BeforeWrite, HalfWritten };

// Verifies the store after a death; `point` names the case in failures.
void verifyAfterDeath(const std::string& dir, const std::string& point, Mode mode) {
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
      EXPECT_EQ(got, bytesOf(r.id, oldVersion, r.id == 0x000A0001 ? kOldSizeA : kOldSizeB)) << std::hex << r.id;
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
  ASSERT_EQ(runUpdate(files, level, [] { return true; }, mode), RM_OK);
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

class CrashSafety : public ::testing::TestWithParam<Mode> {};

TEST_P(CrashSafety, DeathAtEveryWriteOfAnUpdateIsRepaired) {
  const Mode mode = GetParam();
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
    ASSERT_EQ(runUpdate(files, kOldVersionB, [] { return true; }, mode), RM_OK);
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
        runUpdate(
            files, kOldVersionB,
            [&] {
              if (dying) ::_exit(43);
              return true;
            },
            mode);
        ::_exit(dying ? 43 : 0);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_TRUE(WEXITSTATUS(status) == 42 || (death == Death::HalfWritten && WEXITSTATUS(status) == 43))
          << "write " << n << " exit " << WEXITSTATUS(status);
      verifyAfterDeath(work.path(),
                       std::string(death == Death::BeforeWrite ? "before" : "half of") + " write " +
                           std::to_string(n) + " of " + std::to_string(totalWrites),
                       mode);
      if (HasFailure()) return;  // one broken point is enough to read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashSafety, ::testing::Values(Mode::Plain, Mode::Batched),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::Plain ? std::string("ResourceByResource") : std::string("Batched");
                         });

// A power loss keeps what a sync made durable and, of what a file got after its last sync, any
// part -- except that a 4096-byte page reaches the disk whole, as it was at some moment (a prefix
// of the writes to it); a new name in the directory survives only once the directory is synced.
// The batched update is recorded once through the file layer's observer; then, for every point of
// it, the disks such a loss could leave are built from the template and checked like a kill.
struct IoRecord {
  RmIoKind kind;
  std::string name;
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
};

struct ModelFile {
  bool present = false;   // on disk for sure
  bool nameSynced = true;  // false: created since the directory's last sync
  std::vector<uint8_t> durable;
  std::vector<const IoRecord*> inFlight;  // writes since the last sync
};

enum class Loss { Everything, RandomPages };

void applyWrite(std::vector<uint8_t>& content, uint32_t offset, const uint8_t* bytes, uint32_t count) {
  if (content.size() < size_t(offset) + count) content.resize(size_t(offset) + count, 0);
  std::copy(bytes, bytes + count, content.begin() + offset);
}

// Builds in `dir` (a copy of the template) the disk after a power loss following the first `cut`
// records.
void buildLossDisk(const std::string& dir, const std::vector<IoRecord>& log, size_t cut, Loss loss, uint32_t seed) {
  std::map<std::string, ModelFile> files;
  auto fileOf = [&](const std::string& name) -> ModelFile& {
    auto it = files.find(name);
    if (it != files.end()) return it->second;
    ModelFile& f = files[name];
    std::ifstream in(dir + name, std::ios::binary);
    f.present = bool(in);
    if (in) f.durable.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return f;
  };
  for (size_t i = 0; i < cut; ++i) {
    const IoRecord& e = log[i];
    if (e.kind == RmIoKind::Sync && e.name.empty()) {
      for (auto& [name, f] : files) f.nameSynced = true;
      continue;
    }
    ModelFile& f = fileOf(e.name);
    switch (e.kind) {
      case RmIoKind::Create:
        f = ModelFile{true, false, {}, {}};
        break;
      case RmIoKind::Write: f.inFlight.push_back(&e); break;
      case RmIoKind::Sync:
        for (const IoRecord* w : f.inFlight) applyWrite(f.durable, w->offset, w->bytes.data(), uint32_t(w->bytes.size()));
        f.inFlight.clear();
        break;
      case RmIoKind::Delete: f = ModelFile{false, true, {}, {}}; break;
    }
  }
  uint32_t x = seed * 2654435761u + 1;
  auto random = [&](uint32_t n) {
    x = x * 1103515245u + 12345;
    return n ? (x >> 8) % n : 0;
  };
  for (auto& [name, f] : files) {
    std::string path = dir + name;
    bool keepName = f.nameSynced || (loss == Loss::RandomPages && random(2));
    if (!f.present || !keepName) {
      std::filesystem::remove(path);
      continue;
    }
    std::vector<uint8_t> content = f.durable;
    if (loss == Loss::RandomPages) {
      // Per page, the writes that touched it in order; a random prefix of them is kept.
      std::map<uint32_t, std::vector<std::pair<const IoRecord*, uint32_t>>> pages;  // page -> (write, page start in it)
      for (const IoRecord* w : f.inFlight) {
        uint32_t end = w->offset + uint32_t(w->bytes.size());
        for (uint32_t p = w->offset / 4096; p * 4096 < end; ++p) pages[p].push_back({w, p * 4096});
      }
      for (auto& [page, writes] : pages) {
        size_t keep = random(uint32_t(writes.size()) + 1);
        for (size_t k = 0; k < keep; ++k) {
          const IoRecord* w = writes[k].first;
          uint32_t from = std::max(w->offset, page * 4096), to = std::min(w->offset + uint32_t(w->bytes.size()), (page + 1) * 4096);
          applyWrite(content, from, w->bytes.data() + (from - w->offset), to - from);
        }
      }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
  }
}

TEST(PowerLoss, EveryDiskALossCanLeaveInABatchIsRepaired) {
  TempDir templ;
  buildTemplate(templ.path());
  if (HasFatalFailure()) return;

  std::vector<IoRecord> log;
  {
    TempDir scratch;
    copyDir(templ.path(), scratch.path());
    ResourceFiles files;
    openStore(files, scratch.path());
    files.cache().setIoObserver([&](const RmIoEvent& e) {
      IoRecord r{e.kind, e.name, e.offset, {}};
      if (e.kind == RmIoKind::Write) r.bytes.assign(e.bytes, e.bytes + e.count);
      log.push_back(std::move(r));
    });
    ASSERT_EQ(files.rm_begin_batch(kBatchSyncBytes), RM_OK);
    for (const auto& r : kUpdate) {
      auto b = bytesOf(r.id, r.version, r.size);
      uint32_t done = 0;
      for (size_t i = 0; i < r.chunks.size(); ++i) {
        uint32_t full = i == 0 ? r.size : (i + 1 == r.chunks.size() ? 0 : RM_FULL_SIZE_MIDDLE);
        ASSERT_EQ(files.rm_store_chunk(r.id, r.version, b.data() + done, r.chunks[i], full), RM_OK);
        done += r.chunks[i];
      }
    }
    ASSERT_EQ(files.rm_end_batch(), RM_OK);
    files.cache().setIoObserver(nullptr);
  }
  ASSERT_GT(log.size(), 20u);

  for (size_t cut = 0; cut <= log.size(); ++cut) {
    for (uint32_t seed = 0; seed < 6; ++seed) {
      Loss loss = seed == 0 ? Loss::Everything : Loss::RandomPages;
      TempDir work;
      copyDir(templ.path(), work.path());
      buildLossDisk(work.path(), log, cut, loss, seed);
      verifyAfterDeath(work.path(),
                       "loss after record " + std::to_string(cut) + " of " + std::to_string(log.size()) + " seed " +
                           std::to_string(seed),
                       Mode::Batched);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace mw
