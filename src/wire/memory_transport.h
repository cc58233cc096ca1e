// A FrameTransport over bytes in memory: the waiting bytes are a flat stream, and writes are
// accepted whole. For benchmarks and tools that run framing without a socket.
#pragma once

#include <cstring>
#include <vector>

#include "wire/framing.h"

namespace mw {

struct MemoryFrameTransport : FrameTransport {
  const std::vector<uint8_t>* stream = nullptr;
  size_t pos = 0;
  size_t written = 0;

  bool started() const override { return true; }
  bool connected() const override { return true; }
  int32_t countBytesWaiting() override {
    size_t n = stream ? stream->size() - pos : 0;
    return int32_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
  }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    size_t n = stream ? stream->size() - pos : 0;
    if (count > n) count = uint32_t(n);
    if (count) std::memcpy(buffer, stream->data() + pos, count);
    pos += count;
    return int32_t(count);
  }
  int okayToSend() override { return 0; }
  int32_t sendBytes(const uint8_t*, uint32_t count) override {
    written += count;
    return int32_t(count);
  }
  void disconnect() override {}
};

}  // namespace mw
