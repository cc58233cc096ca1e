// The cost of storing a 20 MB resource update against writing the same bytes to a plain file.
// The store syncs four times per resource (see resource_files.h), plus once per file it creates;
// the plain baselines write the same chunks with one fdatasync at the end, and with none. The
// numbers are I/O bound: run on an idle machine and compare the real times.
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
