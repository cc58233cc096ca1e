// Pack and unpack of an object-sized record and framing of many small frames, each next to a plain
// memcpy of the same bytes so that the ratio shows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "wire/framing.h"
#include "wire/memory_transport.h"
#include "wire/struct.h"

namespace {

// About 40 fields, like an object record: integers of every width, strings, a char array, a
// switch-free layout and a dynamic array counted by an earlier field.
const char* kObjectDefinition =
    "bu2 class; bs name; bu2 state; bu4 flags; bo noid; bo container; bi2 x; bi2 y; bi2 z; bu4 image;"
    "bu1 colors, 8; bu1 slotCount; bo slots, slotCount; bs owner; bs description; bc tag, 16;"
    "bi4 a1; bi4 a2; bi4 a3; bu2 b1; bu2 b2; bu2 b3; bu1 c1; bu1 c2; bu1 c3; bb visible; bb locked;"
    "bz w1; bz w2; bs s4; bs s5; bs s6; bi2 d1; bi2 d2; bi2 d3; bu4 e1; bu4 e2; bu2 f1; bu2 f2; bu1 g1;;";

// Big-endian appends; a few lines here keep this file free of ByteWriter, whose vector insert
// trips a false -Wstringop-overflow in GCC 12 at -O3.
struct Out {
  // Bytes appended so far; take() moves them out, so each Out builds one buffer.
  std::vector<uint8_t> v;
  void u8(uint8_t x) { v.push_back(x); }
  // High byte first: 0x1234 appends 0x12 then 0x34.
  void u16be(uint16_t x) {
    u8(uint8_t(x >> 8));
    u8(uint8_t(x));
  }
  // Two u16be halves, high half first: 0x00020011 appends 00 02 00 11.
  void u32be(uint32_t x) {
    u16be(uint16_t(x >> 16));
    u16be(uint16_t(x));
  }
  // The string's bytes then a zero byte, so "four" takes five bytes.
  void cstring(const std::string& s) {
    for (char c : s) u8(uint8_t(c));
    u8(0);
  }
  // Always exactly n bytes, and the last is always zero because i + 1 < n fails there: "tagged" in
  // 16 gives 6 text bytes and 10 zeros, and a text of n bytes or more keeps only n - 1.
  void fixedString(const std::string& s, size_t n) {
    for (size_t i = 0; i < n; ++i) u8(i < s.size() && i + 1 < n ? uint8_t(s[i]) : 0);
  }
  std::vector<uint8_t> take() { return std::move(v); }
};

// Builds the packed record once, then unpacks it into block; both packing and unpacking benchmarks
// work from this pair, so they measure the same record.
struct ObjectRecord {
  std::unique_ptr<mw::Cutesi> desc = mw::parseStructDefinition(kObjectDefinition);
  mw::StructHeap heap;
  std::vector<uint8_t> wire;   // packed form, without the 8 header bytes
  std::vector<uint8_t> block;  // unpacked instance

  ObjectRecord() {
    Out w;
    w.u16be(7);
    w.cstring("A fairly ordinary object name");
    w.u16be(1);
    w.u32be(0x10);
    w.u32be(1234);
    w.u32be(0);
    w.u16be(10);
    w.u16be(20);
    w.u16be(30);
    w.u32be(0x00020011);
    for (int i = 0; i < 8; ++i) w.u8(uint8_t(i));
    // slotCount is 12, so twelve 4-byte slot values follow, the count written before the array it
    // sizes.
    w.u8(12);
    for (int i = 0; i < 12; ++i) w.u32be(uint32_t(100 + i));
    w.cstring("someone");
    w.cstring("A longer description of the object, as the region shows it when asked.");
    w.fixedString("tagged", 16);
    for (int i = 0; i < 3; ++i) w.u32be(uint32_t(i));
    for (int i = 0; i < 6; ++i) w.u16be(uint16_t(i));
    w.u8(1);
    w.u8(0);
    w.u32be(5);
    w.u32be(6);
    w.cstring("four");
    w.cstring("five");
    w.cstring("six");
    for (int i = 0; i < 3; ++i) w.u16be(uint16_t(i));
    w.u32be(1);
    w.u32be(2);
    w.u16be(3);
    w.u16be(4);
    w.u8(5);
    wire = w.take();
    // ok is true only when recvStruct returns 0; the benchmarks that need block or a readable wire
    // skip when it is false.
    ok = mw::recvStruct(mw::ReportTarget(), desc.get(), wire.data(), wire.size(), heap, block) == 0;
  }
  bool ok = false;
};

// Packs the same unpacked block every round; bytes are counted at the packed size so the rate
// compares directly with BM_MemcpyObjectRecord.
void BM_PackObjectRecord(benchmark::State& state) {
  ObjectRecord r;
  if (!r.ok) state.SkipWithError("the sample record does not unpack");
  std::vector<uint8_t> out;
  for (auto _ : state) {
    mw::sendStruct(mw::ReportTarget(), r.desc.get(), r.block.data(), uint32_t(r.block.size()), r.heap, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wire.size()));
}
BENCHMARK(BM_PackObjectRecord);

// Each round unpacks and then frees the result through a growable instance over block, so the
// freeing is part of the measured time.
void BM_UnpackObjectRecord(benchmark::State& state) {
  ObjectRecord r;
  if (!r.ok) state.SkipWithError("the sample record does not unpack");
  std::vector<uint8_t> block;
  for (auto _ : state) {
    mw::recvStruct(mw::ReportTarget(), r.desc.get(), r.wire.data(), r.wire.size(), r.heap, block);
    mw::StructInstance inst = mw::StructInstance::growable(r.desc.get(), &r.heap, block);
    mw::structFree(mw::ReportTarget(), inst, false);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wire.size()));
}
BENCHMARK(BM_UnpackObjectRecord);

// ClobberMemory makes the copy count as observed, so the compiler cannot drop the memcpy from the
// loop.
void BM_MemcpyObjectRecord(benchmark::State& state) {
  ObjectRecord r;
  std::vector<uint8_t> out(r.wire.size());
  for (auto _ : state) {
    std::memcpy(out.data(), r.wire.data(), r.wire.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(r.wire.size()));
}
BENCHMARK(BM_MemcpyObjectRecord);

using StreamTransport = mw::MemoryFrameTransport;

constexpr int kFrames = 100000;

// Each frame is 16 bytes: two 16-bit fields, a 32-bit 8, then eight more bytes, so the stream is
// 1,600,000 bytes in all.
std::vector<uint8_t> smallFrames() {
  Out w;
  for (int i = 0; i < kFrames; ++i) {
    w.u16be(uint16_t(i));
    w.u16be(7);
    w.u32be(8);
    w.u32be(uint32_t(i));
    w.u32be(0xABCDEF01);
  }
  return w.take();
}

// Every delivered message is counted and released at once; each round runs receiveStep until all
// 100,000 frames have come through.
void BM_Framing100kSmallFrames(benchmark::State& state) {
  std::vector<uint8_t> stream = smallFrames();
  mw::Log log;
  mw::StructHeap heap;
  mw::MessageLayer layer(log, heap);
  layer.init();
  size_t delivered = 0;
  layer.setDeliver([&](mw::Message* m) {
    ++delivered;
    mw::rmMessageRelease(&layer, m);
  });
  StreamTransport t;
  t.stream = &stream;
  mw::StreamFraming framing(log, layer, t);
  for (auto _ : state) {
    // Rewinding the transport replays the same stream from its first byte, and the count restarts
    // so the loop waits for a full pass.
    t.pos = 0;
    delivered = 0;
    while (delivered < size_t(kFrames)) framing.receiveStep();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_Framing100kSmallFrames)->Unit(benchmark::kMillisecond);

// The baseline copies the whole stream in one memcpy and reports the same byte and item counts, so
// the two rates line up.
void BM_Memcpy100kSmallFrames(benchmark::State& state) {
  std::vector<uint8_t> stream = smallFrames();
  std::vector<uint8_t> out(stream.size());
  for (auto _ : state) {
    std::memcpy(out.data(), stream.data(), stream.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}
BENCHMARK(BM_Memcpy100kSmallFrames)->Unit(benchmark::kMillisecond);

}  // namespace
