// Frames of the world connection for the scenario drivers of the tests. (The server itself frames
// its connections with the wire library; the drivers keep this independent reader so that a fault
// in one shows against the other.)
//
// A frame is one message: an 8-byte header followed by exactly the data the header announces.
//
//   0  u16  noid (the addressed object)
//   2  u16  message number
//   4  u32  data size in bytes (the header not included)
//   8  ...  data
//
// Every header field is big-endian. The assembler below cuts a byte stream into frames without
// trusting it: a header announcing more data than the configured limit is a protocol error, so a
// peer can never make the reader reserve memory it has not sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mw::worldsrv {

constexpr size_t FRAME_HEADER_SIZE = 8;
// The client's send path writes wire images of at most 65535 bytes, header included, so nothing
// longer can come from a well-behaved client.
constexpr uint32_t FRAME_CLIENT_DATA_MAX = 0xFFFF - FRAME_HEADER_SIZE;

struct Frame {
  uint16_t noid = 0;
  uint16_t number = 0;
  std::vector<uint8_t> data;
};

// The wire image of a frame: header and data.
std::vector<uint8_t> encodeFrame(uint16_t noid, uint16_t number, std::span<const uint8_t> data);
inline std::vector<uint8_t> encodeFrame(const Frame& f) { return encodeFrame(f.noid, f.number, f.data); }

// "noid %u msg %u size %u" for the logs.
std::string describeFrame(const Frame& f);

enum class FrameResult {
  NeedMore = 0,  // no complete frame buffered yet
  Complete = 1,  // a frame was taken out
  TooLarge = 2,  // the header announces more data than the limit; the stream is unusable
};

// Collects stream bytes and hands out whole frames in order.
class FrameAssembler {
 public:
  explicit FrameAssembler(uint32_t maxDataSize = FRAME_CLIENT_DATA_MAX) : maxData_(maxDataSize) {}

  void append(std::span<const uint8_t> bytes);
  // Takes the next complete frame out of the buffer. After TooLarge every later call says TooLarge.
  FrameResult next(Frame& out);
  // Bytes received but not yet handed out.
  size_t buffered() const { return buf_.size() - start_; }

 private:
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  uint32_t maxData_;
  bool broken_ = false;
};

}  // namespace mw::worldsrv
