/*
 * Writes frames as an 8-byte big-endian header plus data, and cuts received bytes back into
 * frames: append buffers them, next reads one header at start_ and hands out its frame, advancing
 * start_.
 */
#include "frame.h"

#include <cstdio>

#include "core/bytes.h"

namespace mw::worldsrv {

std::vector<uint8_t> encodeFrame(uint16_t noid, uint16_t number, std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(FRAME_HEADER_SIZE + data.size());
  ByteWriter w(out);
  w.u16be(noid);
  w.u16be(number);
  w.u32be(static_cast<uint32_t>(data.size()));
  w.bytes(data);
  return out;
}

std::string describeFrame(const Frame& f) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "noid %u msg %u size %zu", unsigned(f.noid), unsigned(f.number), f.data.size());
  return buf;
}

void FrameAssembler::append(std::span<const uint8_t> bytes) {
  if (broken_) return;
  // Drop what has been handed out before growing, so the buffer holds at most one partial frame
  // plus whatever arrived since.
  if (start_ > 0 && start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 65536) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

FrameResult FrameAssembler::next(Frame& out) {
  if (broken_) return FrameResult::TooLarge;
  ByteReader r(buf_.data() + start_, buf_.size() - start_);
  uint16_t noid = r.u16be();
  uint16_t number = r.u16be();
  uint32_t size = r.u32be();
  if (!r.ok()) return FrameResult::NeedMore;
  // Checked before waiting for the data, so an oversized announcement fails at once and the buffer
  // is dropped.
  if (size > maxData_) {
    broken_ = true;
    buf_.clear();
    start_ = 0;
    return FrameResult::TooLarge;
  }
  auto data = r.bytes(size);
  if (!r.ok()) return FrameResult::NeedMore;
  out.noid = noid;
  out.number = number;
  out.data.assign(data.begin(), data.end());
  // A frame with 10 data bytes moves start_ by 18.
  start_ += FRAME_HEADER_SIZE + size;
  return FrameResult::Complete;
}

}  // namespace mw::worldsrv
