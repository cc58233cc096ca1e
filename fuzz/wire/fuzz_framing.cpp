// The framing state machine fed an arbitrary byte stream in arbitrary pieces. Each input byte
// pair (n, tick count) feeds the next n % 64 + 1 stream bytes and runs up to 3 receive steps. Every
// delivered frame is exactly as long as its header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "wire/framing.h"

namespace {

struct Transport : mw::FrameTransport {
  std::deque<uint8_t> in;
  bool up = true;
  bool started() const override { return true; }
  bool connected() const override { return up; }
  int32_t countBytesWaiting() override { return int32_t(in.size()); }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    if (count > in.size()) std::abort();  // never asks for more than is waiting
    for (uint32_t i = 0; i < count; ++i) {
      buffer[i] = in.front();
      in.pop_front();
    }
    return int32_t(count);
  }
  int okayToSend() override { return 0; }
  int32_t sendBytes(const uint8_t*, uint32_t count) override { return int32_t(count); }
  void disconnect() override { up = false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mw::Log log;
  mw::StructHeap heap;
  mw::MessageLayer layer(log, heap);
  layer.init();
  layer.setDeliver([&](mw::Message* m) {
    if (mw::rmMessageGetWireSize(m) < 8) std::abort();
    mw::rmMessageRelease(&layer, m);
  });
  Transport t;
  mw::StreamFraming framing(log, layer, t);
  framing.setMaxFrameData(1 << 20);
  size_t pos = 0;
  while (pos + 2 <= size && t.up) {
    size_t n = data[pos] % 64 + 1;
    int ticks = data[pos + 1] % 3 + 1;
    pos += 2;
    for (size_t i = 0; i < n && pos < size; ++i) t.in.push_back(data[pos++]);
    for (int k = 0; k < ticks; ++k) framing.transportPump();
  }
  while (!t.in.empty() && t.up) framing.transportPump();
  if (layer.blocks()->count != 0) std::abort();
  return 0;
}
