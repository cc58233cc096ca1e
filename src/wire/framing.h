// Stream framing: cuts the world connection's byte stream into frames (one message each) and
// writes outgoing wire images, polling the transport from the engine tick and never blocking.
//
// A frame is the 8-byte message header (big-endian data size at offset 4) followed by exactly that
// many data bytes; there is no other framing. The receive side (DORCV) completes a header on one
// tick and reads its data from the next tick on, in pieces of at most 32767 bytes, never asking
// for more than is waiting. The send side writes one wire image per tick; an image the transport
// takes only in part is continued on the next ticks before any later image starts, and its message
// is freed one send step after its last byte went out.
#pragma once

#include <cstdint>
#include <memory>

#include "core/log.h"
#include "core/queue.h"
#include "wire/message.h"

namespace mw {

// What framing needs from the socket (the TCP transport implements it; tests use a fake).
class FrameTransport {
 public:
  virtual ~FrameTransport() = default;
  virtual bool started() const = 0;    // the socket library is up (connection flag 1)
  virtual bool connected() const = 0;  // the world connection is up (connection flag 2)
  // Bytes waiting to be read (>= 0), or a negative code when the query failed.
  virtual int32_t countBytesWaiting() = 0;
  // Reads up to `count` waiting bytes: the number read, or -4 on error.
  virtual int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) = 0;
  // 0 when the socket is writable now, -3 when not, -1 on error.
  virtual int okayToSend() = 0;
  // Writes up to `count` bytes: the number the socket took (possibly fewer), or -3 on error.
  virtual int32_t sendBytes(const uint8_t* buffer, uint32_t count) = 0;
  virtual void disconnect() = 0;
};

constexpr uint32_t FRAME_READ_PIECE_MAX = 32767;
constexpr uint32_t FRAME_DATA_MAX_DEFAULT = 16u << 20;

// A wire image waiting in the send queue, or in flight.
struct SendRecord : QueueElement {
  const uint8_t* buffer = nullptr;
  uint32_t length = 0;
  uint32_t written = 0;
  Message* message = nullptr;  // owns the buffer
};

class StreamFraming {
 public:
  StreamFraming(Log& log, MessageLayer& messages, FrameTransport& transport);
  ~StreamFraming();
  StreamFraming(const StreamFraming&) = delete;
  StreamFraming& operator=(const StreamFraming&) = delete;

  // Frames announcing more data than this end the connection instead of being allocated.
  void setMaxFrameData(uint32_t bytes) { maxFrameData_ = bytes < 0x7FFFFFF0u ? bytes : 0x7FFFFFF0u; }

  // The output step of the engine tick: the pump, then one outgoing message moved to the send
  // queue when the pump gave 0 and the socket is writable. The pump's result.
  int outputStep();
  // 0, or a negative code; -2 when not connected.
  int transportPump();
  // 0, or the negative code of the byte count query.
  int receiveStep();
  // 0 while a frame is incomplete, -1 on a read error or a refused frame, else the frame length
  // (8 + data size), with the frame handed out in `frame`.
  int32_t DORCV(uint32_t bytesWaiting, std::unique_ptr<uint8_t[]>& frame);
  // 0, or -3 when the write failed.
  int sendStep();
  // Appends the message's wire image (header in network order) to the send queue; the queue owns
  // the message from then on. 0, or -1 when the image is longer than 65535 bytes (then freed).
  int queueWireImage(Message* m);

  int transportBusy();
  int outputPending();

  // Receive state, for tests and diagnostics.
  int state() const { return state_; }
  uint32_t remaining() const { return remaining_; }
  const SendRecord* inFlight() const { return inFlight_; }
  uint32_t sendQueueLength() const { return sendQueue_ ? sendQueue_->count : 0; }

 private:
  int32_t readServerBytes(uint32_t bytesWaiting);
  int rawRead(uint8_t* dest, uint32_t count, uint32_t* got);
  void dropFrame();

  Log& log_;
  MessageLayer& messages_;
  FrameTransport& transport_;
  uint32_t maxFrameData_ = FRAME_DATA_MAX_DEFAULT;

  // Receive state.
  int state_ = 0;
  uint32_t remaining_ = 0;
  uint8_t header_[8] = {};
  std::unique_ptr<uint8_t[]> frame_;
  uint32_t frameLength_ = 0;
  uint8_t* cursor_ = nullptr;

  // Send state.
  QueueHead* sendQueue_ = nullptr;
  SendRecord* inFlight_ = nullptr;
};

}  // namespace mw
