/*
 * Moves bytes between a stream transport and the message layer: incoming bytes are assembled into
 * frames of an 8-byte header plus the data size it announces, and outgoing messages are queued as
 * wire images and written piece by piece. outputStep drives both directions: it pumps receive and
 * send, and when the transport accepts data it moves one message from the message layer's outgoing
 * queue. DORCV keeps a partial frame across calls in state_ (0 idle, 1 header, 2 data), with
 * cursor_ and remaining_ marking where the next bytes go. inFlight_ is the one image being
 * written; its message is freed only after all its bytes went out, because the record's buffer
 * points into that message.
 */
#include "wire/framing.h"

#include <cstring>
#include <new>

namespace mw {

StreamFraming::StreamFraming(Log& log, MessageLayer& messages, FrameTransport& transport)
    : log_(log), messages_(messages), transport_(transport), sendQueue_(qCreate(&log)) {}

StreamFraming::~StreamFraming() {
  // A record owns its message from queueWireImage on, so both go together.
  if (inFlight_) {
    rmMessageFree(&messages_, inFlight_->message);
    delete inFlight_;
  }
  if (sendQueue_) {
    while (QueueElement* e = qRemoveFirst(sendQueue_)) {
      SendRecord* r = qEntry<SendRecord>(e);
      rmMessageFree(&messages_, r->message);
      delete r;
    }
    qDestroy(sendQueue_);
  }
}

int StreamFraming::outputStep() {
  int r = transportPump();
  // A nonzero okayToSend holds new output back, leaving messages in the message layer; at most one
  // message moves per call.
  if (r != 0 || transport_.okayToSend() != 0) return r;
  QueueHead* out = messages_.outgoing();
  if (!out) return r;
  if (QueueElement* e = qRemoveFirst(out)) queueWireImage(qEntry<Message>(e));
  return r;
}

int StreamFraming::transportPump() {
  // Sending is tried only after a receive step that returned 0.
  if (!transport_.connected()) return -2;
  int r = receiveStep();
  if (r == 0) r = sendStep();
  return r;
}

int StreamFraming::receiveStep() {
  int32_t n = transport_.countBytesWaiting();
  if (n > 0) {
    std::unique_ptr<uint8_t[]> frame;
    // A positive length means a whole frame is ready; 0 means more bytes are needed and -1 that
    // the partial frame was dropped, and either way this step returns 0.
    int32_t length = DORCV(uint32_t(n), frame);
    if (length > 0) receiveFrame(messages_, std::move(frame), uint32_t(length));
    return 0;
  }
  if (n < 0) {
    // A negative count ends the connection and is passed up.
    transport_.disconnect();
    return n;
  }
  return 0;
}

void StreamFraming::dropFrame() {
  frame_.reset();
  state_ = 0;
}

int StreamFraming::rawRead(uint8_t* dest, uint32_t count, uint32_t* got) {
  *got = 0;
  // -4 covers a transport not yet started as well as a read of nothing or an error.
  if (!transport_.started()) return -4;
  int32_t n = transport_.getWaitingBytes(dest, count);
  // A transport that reports more than was asked for is not believed.
  if (n <= 0 || uint32_t(n) > count) return -4;
  log_.logMasked(LOG_TRANSPORT, "READ RAW: asked for %d got %d:\n", int(count), int(n));
  *got = uint32_t(n);
  return 0;
}

int32_t StreamFraming::readServerBytes(uint32_t bytesWaiting) {
  // Never more than is waiting, FRAME_READ_PIECE_MAX or what the header still needs, so a header
  // read never takes data bytes.
  uint32_t count = bytesWaiting < FRAME_READ_PIECE_MAX ? bytesWaiting : FRAME_READ_PIECE_MAX;
  if (count > remaining_) count = remaining_;
  log_.logMasked(LOG_TRANSPORT, "readServerBytes: reading %d bytes\n", int(count));
  uint32_t got = 0;
  if (rawRead(cursor_, count, &got) != 0) {
    dropFrame();
    return -1;
  }
  remaining_ -= got;
  cursor_ += got;
  return int32_t(got);
}

int32_t StreamFraming::DORCV(uint32_t bytesWaiting, std::unique_ptr<uint8_t[]>& frame) {
  log_.logMasked(LOG_TRANSPORT, "DORCV: starting -- bytesReady is %lu", (unsigned long)bytesWaiting);
  // Each new frame starts by reading into the 8-byte header_ buffer.
  if (state_ == 0) {
    frame_.reset();
    cursor_ = header_;
    remaining_ = 8;
    state_ = 1;
  }
  if (state_ == 1) {
    log_.logMasked(LOG_TRANSPORT, "DORCV: reading header...");
    if (readServerBytes(bytesWaiting) < 0) {
      log_.logMasked(LOG_TRANSPORT, "DORCV:got error switching to idle...");
      return -1;
    }
    // Header incomplete: state stays 1 and the next call continues at cursor_.
    if (remaining_ > 0) return 0;
    uint32_t dataSize = ByteReader(header_ + 4, 4).u32be();
    log_.logMasked(LOG_TRANSPORT, "DORCV:head sez data size is %lu", (unsigned long)dataSize);
    if (dataSize > maxFrameData_) {
      // Nonsense from the peer: end the connection rather than allocate whatever it announces.
      log_.reportError("The server sent a frame of %lu bytes (at most %lu are accepted); disconnecting.",
                       (unsigned long)dataSize, (unsigned long)maxFrameData_);
      dropFrame();
      transport_.disconnect();
      return -1;
    }
    // One zeroed buffer holds header and data, so the delivered frame is the whole frame as
    // received; nothrow makes failure show as null.
    frame_.reset(new (std::nothrow) uint8_t[size_t(dataSize) + 8]());
    if (!frame_) {
      log_.reportError("No memory for a frame of %lu bytes; disconnecting.", (unsigned long)dataSize);
      dropFrame();
      transport_.disconnect();
      return -1;
    }
    std::memcpy(frame_.get(), header_, 8);
    frameLength_ = dataSize + 8;
    int32_t result = 0;
    // A header-only frame is complete at once and returns 8. Otherwise this call ends after the
    // header, and data is read from the next call on: size 100 gives a 108-byte buffer, cursor at
    // byte 8; if 60 then 40 bytes arrive, the data calls return 0, then 108.
    if (dataSize == 0) {
      log_.logMasked(LOG_TRANSPORT, "DORCV:    no data, switching to idle");
      state_ = 0;
      frame = std::move(frame_);
      result = 8;
    } else {
      log_.logMasked(LOG_TRANSPORT, "DORCV:    switching to read data");
      state_ = 2;
      remaining_ = dataSize;
      cursor_ = frame_.get() + 8;
    }
    log_.logMasked(LOG_TRANSPORT, "DORCV: returning from read header, returnVal %lu", (unsigned long)result);
    return result;
  }
  // state 2: data
  uint32_t count = bytesWaiting < FRAME_READ_PIECE_MAX ? bytesWaiting : FRAME_READ_PIECE_MAX;
  if (count > remaining_) count = remaining_;
  log_.logMasked(LOG_TRANSPORT, "DORCV: reading DATA %lu bytes (bytes ready is %lu)", (unsigned long)count,
                 (unsigned long)bytesWaiting);
  uint32_t got = 0;
  if (rawRead(cursor_, count, &got) != 0) {
    log_.logMasked(LOG_TRANSPORT, "DORCV:    got tl error on read");
    dropFrame();
    return -1;
  }
  remaining_ -= got;
  cursor_ += got;
  log_.logMasked(LOG_TRANSPORT, "DORCV:    data read done,  AmountToRead is now %lu", (unsigned long)remaining_);
  int32_t result = 0;
  if (remaining_ == 0) {
    state_ = 0;
    // The caller takes the buffer, and state 0 makes the next call start a new header.
    frame = std::move(frame_);
    result = int32_t(frameLength_);
    log_.logMasked(LOG_TRANSPORT, "DORCV: READ DATA FINISHED");
  }
  log_.logMasked(LOG_TRANSPORT, "DORCV: returning from read data, returnVal is %ld", (long)result);
  return result;
}

int StreamFraming::sendStep() {
  if (transport_.okayToSend() != 0) return 0;
  if (inFlight_ && inFlight_->written < inFlight_->length) {
    // The rest of a partly written image goes before anything else.
    const uint8_t* p = inFlight_->buffer + inFlight_->written;
    int32_t n = transport_.sendBytes(p, inFlight_->length - inFlight_->written);
    if (n < 0) return -3;
    // The transport may report more than it was given; written grows by at most what was still
    // due.
    inFlight_->written += uint32_t(n) < inFlight_->length - inFlight_->written ? uint32_t(n) : inFlight_->length - inFlight_->written;
    log_.logMasked(LOG_TRANSPORT, "Pavo Raw fragment out (%d bytes):\n", int(n));
    log_.logMaskedHex(LOG_TRANSPORT, 0, p, size_t(n));
    return 0;
  }
  // A fully written image is released only at the following step, so transportBusy keeps reporting
  // it until then.
  if (inFlight_) {
    rmMessageFree(&messages_, inFlight_->message);
    delete inFlight_;
    inFlight_ = nullptr;
  }
  QueueElement* e = sendQueue_ ? qRemoveFirst(sendQueue_) : nullptr;
  if (!e) return 0;
  inFlight_ = qEntry<SendRecord>(e);
  // The first write uses only the low 16 bits of the record's length.
  uint32_t length = inFlight_->length & 0xFFFF;
  if (length == 0) return 0;
  int32_t n = transport_.sendBytes(inFlight_->buffer, length);
  if (n < 0) return -3;
  inFlight_->written = uint32_t(n) < length ? uint32_t(n) : length;
  log_.logMasked(LOG_TRANSPORT, "Pavo Raw fragment out (%d bytes):\n", int(n));
  log_.logMaskedHex(LOG_TRANSPORT, 0, inFlight_->buffer, size_t(inFlight_->written));
  return 0;
}

int StreamFraming::queueWireImage(Message* m) {
  // No message is not an error.
  if (!m) return 0;
  uint32_t length = rmMessageGetWireSize(m);
  // The message is freed on every failure, so the caller gives it up in all cases.
  if (length > MESSAGE_WIRE_MAX || !sendQueue_) {
    log_.reportError("queueWireImage: a wire image of %lu bytes cannot be sent\n", (unsigned long)length);
    rmMessageFree(&messages_, m);
    return -1;
  }
  SendRecord* r = new (std::nothrow) SendRecord;
  if (!r) {
    rmMessageFree(&messages_, m);
    return -1;
  }
  // The buffer is the message's own wire image, so the message must stay alive until the record is
  // released.
  r->buffer = m->header();
  r->length = length;
  r->message = m;
  qAppend(sendQueue_, r);
  return 0;
}

int StreamFraming::transportBusy() {
  if (!transport_.connected()) return 0;
  bool queued = sendQueue_ && sendQueue_->count > 0;
  // A disconnected transport is never busy; otherwise queued or in-flight images, or a transport
  // holding sending back, make it busy.
  return (queued || inFlight_ || transport_.okayToSend() != 0) ? 1 : 0;
}

int StreamFraming::outputPending() {
  QueueHead* out = messages_.outgoing();
  // Output is pending while the message layer still holds outgoing messages, even if the transport
  // is idle.
  return ((out && out->count > 0) || transportBusy()) ? 1 : 0;
}

}  // namespace mw
