/*
 * Tests StreamFraming, which cuts a byte stream from a FrameTransport into frames and passes each
 * to the MessageLayer's deliver callback, and which moves messages queued on the layer out through
 * the same transport. A frame is the 8-byte header that frameBytes builds, followed by its data.
 * FakeTransport serves bytes from its `in` queue and records each requested read size and each
 * accepted write size, so tests can check exactly how much the framing asks for on each step. On
 * the receive side, state() is 1 while a header is still incomplete, 2 once the header is read and
 * its data is awaited, and 0 when the framing is idle. On the send side, one outputStep moves a
 * message from layer.outgoing to the send queue, the next writes it, and a third frees it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "wire/framing.h"

namespace mw {
namespace {

using Bytes = std::vector<uint8_t>;

// An in-memory socket: bytes fed in are "waiting"; writes are collected, at most writeLimit at once.
struct FakeTransport : FrameTransport {
  // Waiting bytes; getWaitingBytes consumes them from the front, so whatever a test feeds later
  // lands behind any unread rest.
  std::deque<uint8_t> in;
  Bytes out;
  // Each flag forces one transport condition: countFails makes countBytesWaiting return -2,
  // readFails makes reads return -4, and clearing writable makes okayToSend return -3.
  bool isStarted = true, isConnected = true, writable = true, countFails = false, readFails = false;
  // Caps every sendBytes call. The default is larger than any test's output, so writes are taken
  // whole unless a test lowers it to force partial writes.
  uint32_t writeLimit = 0xFFFFFFFF;
  int disconnects = 0;
  // Records the size the framing requested before it is clamped to what is buffered, so a test can
  // tell whether the framing ever asked for more than was waiting.
  std::vector<uint32_t> reads;   // sizes asked for
  std::vector<uint32_t> writes;  // sizes taken

  void feed(const Bytes& b) { in.insert(in.end(), b.begin(), b.end()); }

  bool started() const override { return isStarted; }
  bool connected() const override { return isConnected; }
  int32_t countBytesWaiting() override { return countFails ? -2 : int32_t(in.size()); }
  int32_t getWaitingBytes(uint8_t* buffer, uint32_t count) override {
    if (readFails) return -4;
    reads.push_back(count);
    // Returns fewer bytes than requested when less is buffered, in the same way a non-blocking
    // read would.
    uint32_t n = count < in.size() ? count : uint32_t(in.size());
    for (uint32_t i = 0; i < n; ++i) {
      buffer[i] = in.front();
      in.pop_front();
    }
    return int32_t(n);
  }
  int okayToSend() override { return writable ? 0 : -3; }
  int32_t sendBytes(const uint8_t* buffer, uint32_t count) override {
    // Reports only the bytes it took, so the framing has to resend the rest of an image itself.
    uint32_t n = count < writeLimit ? count : writeLimit;
    out.insert(out.end(), buffer, buffer + n);
    writes.push_back(n);
    return int32_t(n);
  }
  void disconnect() override {
    isConnected = false;
    // Counted so tests can check that a failure ends the connection exactly once.
    ++disconnects;
  }
};

// Builds the expected frame: noid and number as big-endian 16-bit values, then the data length as
// a big-endian 32-bit value, then the data. Example: frameBytes(3, 4, {1, 2, 3}) gives 00 03 00 04
// 00 00 00 03 01 02 03, which is 11 bytes.
Bytes frameBytes(uint16_t noid, uint16_t number, const Bytes& data) {
  uint32_t n = uint32_t(data.size());
  // Sized once and filled: growing a short vector trips a false -Warray-bounds in GCC 12 at -O3.
  Bytes f(8 + data.size());
  const uint8_t header[8] = {uint8_t(noid >> 8), uint8_t(noid), uint8_t(number >> 8), uint8_t(number),
                             uint8_t(n >> 24),   uint8_t(n >> 16), uint8_t(n >> 8),      uint8_t(n)};
  std::copy(header, header + 8, f.begin());
  std::copy(data.begin(), data.end(), f.begin() + 8);
  return f;
}

class Framing : public ::testing::Test {
 protected:
  Framing() {
    log.setErrorConsole([this](std::string_view t) { errors.emplace_back(t); });
    // The bytes are copied before rmMessageRelease because release drops the layer's frame block,
    // as the block count of 0 checked in LargeFrameIsReadInPiecesOf32767 shows.
    layer.setDeliver([this](Message* m) {
      received.emplace_back(m->buffer, m->buffer + rmMessageGetWireSize(m));
      rmMessageRelease(&layer, m);
    });
    layer.init();
  }

  // Builds a host-order message. Data is appended only when present, because rmMessageAppend
  // refuses a zero length.
  Message* message(uint16_t noid, uint16_t number, const Bytes& data) {
    Message* m = rmMessageNew(0);
    rmMessageSetNoid(m, noid);
    rmMessageSetNumber(m, number);
    if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
    return m;
  }

  Log log;
  StructHeap heap;
  // Members are built in declaration order, so the layer comes after the log and heap it uses, and
  // the framing comes after the layer and transport.
  MessageLayer layer{log, heap};
  FakeTransport transport;
  StreamFraming framing{log, layer, transport};
  std::vector<Bytes> received;
  std::vector<std::string> errors;
};

// Trace: 3 header bytes give a read of 3 and state 1. After 8 more bytes arrive, a read of 5
// completes the header, the state becomes 2, and the 3 data bytes stay waiting. The third step
// reads them and delivers the frame, so reads are {3, 5, 3}.
TEST_F(Framing, HeaderInTwoPiecesThenDataFromTheNextTick) {
  Bytes f = frameBytes(3, 4, {1, 2, 3});
  transport.feed(Bytes(f.begin(), f.begin() + 3));
  EXPECT_EQ(framing.receiveStep(), 0);
  EXPECT_EQ(framing.state(), 1);
  transport.feed(Bytes(f.begin() + 3, f.end()));  // the rest of the header and all the data
  EXPECT_EQ(framing.receiveStep(), 0);
  EXPECT_EQ(framing.state(), 2);  // header complete; the data waits for the next tick
  EXPECT_EQ(transport.in.size(), 3u);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(framing.receiveStep(), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], f);
  EXPECT_EQ(transport.reads, std::vector<uint32_t>({3, 5, 3}));
}

// A zero-length frame is delivered straight from its header, and the step stops there, leaving the
// next frame's 9 bytes unread.
TEST_F(Framing, EmptyFrameIsCompleteWithItsHeader) {
  transport.feed(frameBytes(10, 19, {}));
  transport.feed(frameBytes(1, 2, {7}));
  EXPECT_EQ(framing.receiveStep(), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].size(), 8u);
  EXPECT_EQ(framing.state(), 0);
  EXPECT_EQ(transport.in.size(), 9u);  // the next frame was not touched
}

// 100000 data bytes are read as the 8-byte header, then 3 × 32767 = 98301 bytes, then the
// remaining 1699, one read per step over five steps.
TEST_F(Framing, LargeFrameIsReadInPiecesOf32767) {
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  Bytes f = frameBytes(0, 5, data);
  transport.feed(f);
  for (int tick = 0; tick < 5; ++tick) {
    EXPECT_TRUE(received.empty()) << tick;
    EXPECT_EQ(framing.receiveStep(), 0);
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], f);
  EXPECT_EQ(transport.reads, std::vector<uint32_t>({8, 32767, 32767, 32767, 1699}));
  EXPECT_EQ(layer.blocks()->count, 0u);  // released by the consumer
}

// The frame is 58 bytes fed in pieces of 8, 12 and 38. Each read equals what was waiting at that
// moment.
TEST_F(Framing, NeverAsksForMoreThanIsWaiting) {
  Bytes f = frameBytes(1, 1, Bytes(50, 0xAB));
  Bytes pieces[] = {Bytes(f.begin(), f.begin() + 8), Bytes(f.begin() + 8, f.begin() + 20),
                    Bytes(f.begin() + 20, f.end())};
  for (const Bytes& p : pieces) {
    transport.feed(p);
    framing.receiveStep();
  }
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(transport.reads, std::vector<uint32_t>({8, 12, 38}));
}

// Twenty frames with data lengths i*37%90 are fed in pieces whose size cycles 1, 2, …, 13, 1. The
// 2000-tick cap ends the loop even if frames are lost.
TEST_F(Framing, ArbitraryPiecesYieldTheSameFrames) {
  std::vector<Bytes> frames;
  Bytes stream;
  for (int i = 0; i < 20; ++i) {
    frames.push_back(frameBytes(uint16_t(i), uint16_t(i * 3), Bytes(size_t(i * 37 % 90), uint8_t(i))));
    stream.insert(stream.end(), frames.back().begin(), frames.back().end());
  }
  size_t pos = 0, step = 1;
  for (int tick = 0; tick < 2000 && received.size() < frames.size(); ++tick) {
    if (pos < stream.size()) {
      size_t n = std::min(step, stream.size() - pos);
      transport.feed(Bytes(stream.begin() + pos, stream.begin() + pos + n));
      pos += n;
      step = step % 13 + 1;
    }
    ASSERT_EQ(framing.receiveStep(), 0);
  }
  EXPECT_EQ(received, frames);
}

// DORCV is called directly with the waiting count. The header announces 1001 data bytes against a
// limit of 1000, so the framing disconnects, returns to idle, and logs one error naming the size.
// With the fake now disconnected, transportPump reports -2.
TEST_F(Framing, OversizedAnnouncementEndsTheConnection) {
  framing.setMaxFrameData(1000);
  transport.feed(frameBytes(1, 1, Bytes(1001)));
  std::unique_ptr<uint8_t[]> frame;
  EXPECT_EQ(framing.DORCV(uint32_t(transport.in.size()), frame), -1);
  EXPECT_EQ(transport.disconnects, 1);
  EXPECT_EQ(framing.state(), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("1001"), std::string::npos);
  EXPECT_EQ(framing.transportPump(), -2);
}

// The failed read comes after the header, so a partly read frame is dropped: the state goes back
// to 0 and no frame is handed out. A transport that is not started also fails with -1.
TEST_F(Framing, ReadErrorDropsThePartialFrame) {
  transport.feed(frameBytes(1, 1, Bytes(20, 1)));
  framing.receiveStep();
  EXPECT_EQ(framing.state(), 2);
  transport.readFails = true;
  std::unique_ptr<uint8_t[]> frame;
  EXPECT_EQ(framing.DORCV(20, frame), -1);
  EXPECT_EQ(framing.state(), 0);
  EXPECT_FALSE(frame);

  transport.isStarted = false;  // raw reads need a started transport
  transport.readFails = false;
  EXPECT_EQ(framing.DORCV(20, frame), -1);
}

TEST_F(Framing, FailedByteCountDisconnects) {
  transport.countFails = true;
  EXPECT_EQ(framing.receiveStep(), -2);
  EXPECT_EQ(transport.disconnects, 1);
}

// While the transport is disconnected, outputStep returns -2 and the message stays in
// layer.outgoing. It still counts as pending, but not as transport-busy.
TEST_F(Framing, NothingMovesWhileNotConnected) {
  sendMessage(layer, message(1, 2, {3}));
  transport.isConnected = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(framing.outputStep(), -2);
  EXPECT_EQ(layer.outgoing()->count, 1u);
  EXPECT_TRUE(transport.out.empty());
  EXPECT_EQ(framing.outputPending(), 1);
  EXPECT_EQ(framing.transportBusy(), 0);
}

// The three steps are: queue the message, write it, then free it. Between the write and the free,
// the message is the in-flight one and the transport reports busy.
TEST_F(Framing, WrittenMessageIsFreedOneSendStepLater) {
  sendMessage(layer, message(1, 2, {3}));
  EXPECT_EQ(framing.outputStep(), 0);  // pump finds nothing to send, then the message is queued
  EXPECT_EQ(framing.sendQueueLength(), 1u);
  EXPECT_EQ(framing.outputStep(), 0);  // written
  EXPECT_EQ(transport.out, frameBytes(1, 2, {3}));
  ASSERT_NE(framing.inFlight(), nullptr);
  EXPECT_EQ(framing.transportBusy(), 1);
  EXPECT_EQ(framing.outputStep(), 0);  // freed now
  EXPECT_EQ(framing.inFlight(), nullptr);
  EXPECT_EQ(framing.outputPending(), 0);
}

// An unwritable socket does not count as an error, so outputStep returns 0, but nothing leaves
// layer.outgoing. Two steps after writability returns are enough to write the frame.
TEST_F(Framing, UnwritableSocketKeepsEverythingQueued) {
  sendMessage(layer, message(1, 2, {}));
  transport.writable = false;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(framing.outputStep(), 0);
  EXPECT_EQ(layer.outgoing()->count, 1u);
  EXPECT_EQ(framing.transportBusy(), 1);
  transport.writable = true;
  for (int i = 0; i < 2; ++i) framing.outputStep();
  EXPECT_EQ(transport.out, frameBytes(1, 2, {}));
}

// With 5 bytes per write, the 20-byte first image goes out as 5+5+5+5 and the 11-byte second image
// as 5+5+1. The output matches the two images back to back, so the second image never starts
// before the first is complete.
TEST_F(Framing, PartialWritesCompleteBeforeTheNextImage) {
  transport.writeLimit = 5;
  Bytes a = Bytes(12, 0xA), b = Bytes(3, 0xB);
  sendMessage(layer, message(1, 1, a));
  sendMessage(layer, message(2, 2, b));
  for (int tick = 0; tick < 20; ++tick) framing.outputStep();
  Bytes expect = frameBytes(1, 1, a);
  Bytes second = frameBytes(2, 2, b);
  expect.insert(expect.end(), second.begin(), second.end());
  EXPECT_EQ(transport.out, expect);
  for (uint32_t w : transport.writes) EXPECT_LE(w, 5u);
  EXPECT_EQ(framing.outputPending(), 0);
}

// The image is 70008 bytes, above the 65535 limit. It is swapped to network order first, the order
// queueWireImage takes, and it is refused with one error and an empty queue.
TEST_F(Framing, OverlongWireImageIsRefusedByTheSendQueue) {
  Message* m = message(1, 1, Bytes(70000));
  rmMessageSwap(m, 1);
  EXPECT_EQ(framing.queueWireImage(m), -1);
  EXPECT_EQ(framing.sendQueueLength(), 0u);
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(Framing, WriteFailureIsReported) {
  // A transport whose every write fails with -3; sendStep passes that value through.
  struct Failing : FakeTransport {
    int32_t sendBytes(const uint8_t*, uint32_t) override { return -3; }
  } failing;
  StreamFraming f(log, layer, failing);
  f.queueWireImage(prep4wire(layer, message(1, 1, {})));
  EXPECT_EQ(f.sendStep(), -3);
}

// The LOG_TRANSPORT mask turns on debug lines. Only the readServerBytes line carries its own
// newline.
TEST_F(Framing, TransportLogLines) {
  log.logMaskSet(LOG_TRANSPORT);
  std::vector<std::string> lines;
  log.setDebugOutput([&](std::string_view t) { lines.emplace_back(t); });
  transport.feed(frameBytes(1, 1, {}));
  framing.receiveStep();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "DORCV: starting -- bytesReady is 8");
  EXPECT_EQ(lines[1], "DORCV: reading header...");
  EXPECT_EQ(lines[2], "readServerBytes: reading 8 bytes\n");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DORCV:    no data, switching to idle"), lines.end());
}

}  // namespace
}  // namespace mw
