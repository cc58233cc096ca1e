// Throughput of the checksum and the zero-run decoder over 1 MiB blocks, the size class of the
// larger resources and region contents.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/compress.h"
#include "core/crc.h"

namespace {

constexpr size_t kBlock = 1u << 20;

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(99);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Region contents are mostly small numbers and zero padding: about half the bytes in zero runs.
std::vector<uint8_t> regionLikeBytes(size_t n) {
  std::mt19937 rng(7);
  std::vector<uint8_t> out;
  out.reserve(n);
  while (out.size() < n) {
    uint32_t r = rng();
    if (r % 3 == 0) {
      out.insert(out.end(), std::min<size_t>(1 + (r >> 8) % 40, n - out.size()), 0);
    } else {
      out.push_back(static_cast<uint8_t>(r >> 8));
    }
  }
  return out;
}

void BM_Crc32Table(benchmark::State& state) {
  auto data = randomBytes(kBlock);
  for (auto _ : state) benchmark::DoNotOptimize(mw::crc32_block(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32Table);

void BM_Crc32Bitwise(benchmark::State& state) {
  auto data = randomBytes(kBlock);
  for (auto _ : state) benchmark::DoNotOptimize(mw::crc32_block_bitwise(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Crc32Bitwise);

void decompressBench(benchmark::State& state, const std::vector<uint8_t>& data) {
  auto packed = mw::compress(data);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    auto rc = mw::decompress(packed, out);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  // Counted in output bytes: what the caller gets per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / static_cast<double>(data.size());
}

void BM_DecompressRegionLike(benchmark::State& state) { decompressBench(state, regionLikeBytes(kBlock)); }
BENCHMARK(BM_DecompressRegionLike);

void BM_DecompressRandom(benchmark::State& state) { decompressBench(state, randomBytes(kBlock)); }
BENCHMARK(BM_DecompressRandom);

void BM_Compress(benchmark::State& state) {
  auto data = regionLikeBytes(kBlock);
  for (auto _ : state) benchmark::DoNotOptimize(mw::compress(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Compress);

}  // namespace
