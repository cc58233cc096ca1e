// The cost of storing a resource update against writing the same bytes to a plain file.
// Resource by resource, the store syncs four times per resource (see resource_files.h), plus once
// per file it creates; as one batch (resource_batch.cpp) it syncs a few times per 4 MB. The plain
// baselines write the same chunks with one fdatasync at the end, and with none. The numbers are
// I/O bound: run on an idle machine and compare the real times. "syncs" counts the store's syncs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/resource_files.h"

namespace {

constexpr uint32_t kTotal = 20u << 20;
constexpr uint32_t kChunk = 32000;  // a server chunk

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> v(kTotal);
    uint32_t x = 1;
    for (auto& b : v) b = uint8_t((x = x * 1103515245u + 12345) >> 16);
    return v;
  }();
  return bytes;
}

std::string makeDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mwbench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl + "/";
}

// A checked, empty store in `dir`, as the client has it before an update.
void openStore(mw::ResourceFiles& files, const std::string& dir) {
  files.cache().rm_set_paths(dir.c_str(), nullptr, nullptr);
  files.cache().rm_cache_init();
  uint32_t level;
  std::string msg;
  files.rm_check(&level, &msg, mw::ClientArch);
}

void BM_StoreUpdate20MB(benchmark::State& state) {
  const auto& data = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    {
      mw::ResourceFiles files;
      openStore(files, dir);
      // The usual case: the type's data file and the index file exist already.
      files.rm_store_chunk(0x00020002, 99, data.data(), 16, 16);
      state.ResumeTiming();
      for (uint32_t off = 0; off < kTotal; off += kChunk) {
        uint32_t n = std::min(kChunk, kTotal - off);
        uint32_t full = off == 0 ? kTotal : (off + n == kTotal ? 0 : mw::RM_FULL_SIZE_MIDDLE);
        if (files.rm_store_chunk(0x00020001, 100, data.data() + off, n, full) != mw::RM_OK) {
          state.SkipWithError("store failed");
          break;
        }
      }
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

// Many small resources: the per-resource syncs dominate here.
void BM_StoreUpdate200Small(benchmark::State& state) {
  const auto& data = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    {
      mw::ResourceFiles files;
      openStore(files, dir);
      state.ResumeTiming();
      for (uint32_t n = 0; n < 200; ++n) {
        if (files.rm_store_chunk(0x00050000 | n, 100 + n, data.data() + n * 1024, 1024, 1024) != mw::RM_OK) {
          state.SkipWithError("store failed");
          break;
        }
      }
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}

// A first download: 2,000 resources of 2 KB (methods) and 20 MB of images (160 of 128 KB, sent
// in server chunks), in ascending versions, into an empty store.
constexpr uint32_t kSmallCount = 2000;
constexpr uint32_t kSmallSize = 2048;
constexpr uint32_t kImageCount = 160;
constexpr uint32_t kImageSize = kTotal / kImageCount;
constexpr uint64_t kFirstDownloadBytes = uint64_t(kSmallCount) * kSmallSize + kTotal;

enum class Order { Blocks, Interleaved };

// Stores the first download; Interleaved alternates the small resources between two types, the
// worst order for a batch (every version change moves to another data file).
int storeFirstDownload(mw::ResourceFiles& files, Order order) {
  const auto& data = payload();
  uint32_t version = 100;
  for (uint32_t n = 0; n < kSmallCount; ++n) {
    uint32_t type = order == Order::Interleaved && (n & 1) ? 0x00010000 : 0x00050000;
    int r = files.rm_store_chunk(type | n, version++, data.data() + (n * kSmallSize) % kTotal, kSmallSize, kSmallSize);
    if (r != mw::RM_OK) return r;
  }
  for (uint32_t i = 0; i < kImageCount; ++i) {
    const uint8_t* image = data.data() + i * kImageSize;
    for (uint32_t off = 0; off < kImageSize; off += kChunk) {
      uint32_t n = std::min(kChunk, kImageSize - off);
      uint32_t full = off == 0 ? kImageSize : (off + n == kImageSize ? 0 : mw::RM_FULL_SIZE_MIDDLE);
      int r = files.rm_store_chunk(0x00020000 | i, version, image + off, n, full);
      if (r != mw::RM_OK) return r;
    }
    ++version;
  }
  return mw::RM_OK;
}

void firstDownload(benchmark::State& state, bool batched, Order order) {
  uint64_t syncs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    {
      mw::ResourceFiles files;
      openStore(files, dir);
      files.cache().setIoObserver([&](const mw::RmIoEvent& e) { syncs += e.kind == mw::RmIoKind::Sync; });
      state.ResumeTiming();
      int r = batched ? files.rm_begin_batch() : mw::RM_OK;
      if (r == mw::RM_OK) r = storeFirstDownload(files, order);
      if (r == mw::RM_OK && batched) r = files.rm_end_batch();
      if (r != mw::RM_OK) state.SkipWithError("store failed");
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["syncs"] = benchmark::Counter(double(syncs) / double(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations() * kFirstDownloadBytes));
}

void BM_FirstDownloadBatched(benchmark::State& state) { firstDownload(state, true, Order::Blocks); }
void BM_FirstDownloadBatchedInterleaved(benchmark::State& state) { firstDownload(state, true, Order::Interleaved); }
void BM_FirstDownloadResourceByResource(benchmark::State& state) { firstDownload(state, false, Order::Blocks); }


// The same bytes in the same write sizes to one plain file, synced once at the end.
void BM_PlainWriteFirstDownloadSynced(benchmark::State& state) {
  const auto& data = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    state.ResumeTiming();
    int fd = ::open((dir + "plain.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    uint64_t at = 0;
    for (uint32_t n = 0; n < kSmallCount; ++n, at += kSmallSize) {
      if (::pwrite(fd, data.data() + (n * kSmallSize) % kTotal, kSmallSize, off_t(at)) != ssize_t(kSmallSize))
        state.SkipWithError("write failed");
    }
    for (uint32_t off = 0; off < kTotal; off += kChunk, at += kChunk) {
      uint32_t n = std::min(kChunk, kTotal - off);
      if (::pwrite(fd, data.data() + off, n, off_t(at)) != ssize_t(n)) state.SkipWithError("write failed");
    }
    ::fdatasync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kFirstDownloadBytes));
}

// The update of 200 small resources again, as one batch.
void BM_StoreUpdate200SmallBatched(benchmark::State& state) {
  const auto& data = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    {
      mw::ResourceFiles files;
      openStore(files, dir);
      state.ResumeTiming();
      mw::ResourceBatch batch(files);
      for (uint32_t n = 0; n < 200; ++n) {
        if (files.rm_store_chunk(0x00050000 | n, 100 + n, data.data() + n * 1024, 1024, 1024) != mw::RM_OK) {
          state.SkipWithError("store failed");
          break;
        }
      }
      if (batch.finish() != mw::RM_OK) state.SkipWithError("batch failed");
      state.PauseTiming();
    }
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
}

void plainWrite(benchmark::State& state, bool sync) {
  const auto& data = payload();
  for (auto _ : state) {
    state.PauseTiming();
    std::string dir = makeDir();
    state.ResumeTiming();
    int fd = ::open((dir + "plain.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (uint32_t off = 0; off < kTotal; off += kChunk) {
      uint32_t n = std::min(kChunk, kTotal - off);
      if (::pwrite(fd, data.data() + off, n, off) != ssize_t(n)) state.SkipWithError("write failed");
    }
    if (sync) ::fdatasync(fd);
    ::close(fd);
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal);
}

void BM_PlainWrite20MBSynced(benchmark::State& state) { plainWrite(state, true); }
void BM_PlainWrite20MBUnsynced(benchmark::State& state) { plainWrite(state, false); }

}  // namespace

BENCHMARK(BM_StoreUpdate20MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StoreUpdate200Small)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PlainWrite20MBSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainWrite20MBUnsynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StoreUpdate200SmallBatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstDownloadBatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstDownloadBatchedInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PlainWriteFirstDownloadSynced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// About 8,000 syncs: tens of seconds per run.
BENCHMARK(BM_FirstDownloadResourceByResource)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
