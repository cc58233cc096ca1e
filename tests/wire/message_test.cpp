/*
 * Tests the message layer. Messages are built in host order, with an 8-byte header holding noid,
 * number and a 32-bit data size. prep4wire turns a message into its network-order wire image, and
 * sendMessage queues it on layer.outgoing. STRUCT messages are packed through a description looked
 * up by message number. Frames arriving by receiveFrame or rmMessageFromWire become FROMWIRE
 * messages that either borrow or copy their bytes. The fixture wires the log, a timer clock driven
 * by `now`, the descriptions, the deliver hook and the connected test into the layer, all before
 * init.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wire/message.h"

namespace mw {
namespace {

using Bytes = std::vector<uint8_t>;

// Serves compiled descriptions keyed by MESSAGE_DESCRIPTION_BASE | number, and returns nullptr for
// an unknown id. The map keeps ownership, and release only counts, so tests can check that each
// acquire is matched by a release.
class MapDescriptions : public DescriptionSource {
 public:
  void add(uint16_t number, const char* def) { map_[MESSAGE_DESCRIPTION_BASE | number] = parseStructDefinition(def); }
  const Cutesi* acquire(uint32_t id) override {
    ++acquired;
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second.get();
  }
  void release(const Cutesi*) override { ++released; }
  int acquired = 0, released = 0;

 private:
  std::map<uint32_t, std::unique_ptr<Cutesi>> map_;
};

class Messages : public ::testing::Test {
 protected:
  Messages() {
    log.setErrorConsole([this](std::string_view t) { errors.emplace_back(t); });
    log.setDebugOutput([this](std::string_view t) { lines.emplace_back(t); });
    // The timers read their time from `now`, so a test moves the clock by setting `now` and then
    // calling timersRun.
    timersInit(timers, [this] { return now; });
    layer.setDescriptions(&descriptions);
    layer.setDeliver([this](Message* m) { incoming.push_back(m); });
    layer.setConnected([this] { return connected; });
    layer.init();
  }
  // Releases every delivered message still held. Tests that release one themselves clear
  // `incoming` first so it is not released twice.
  ~Messages() override {
    for (Message* m : incoming) rmMessageRelease(&layer, m);
  }

  Message* plain(uint16_t noid, uint16_t number, const Bytes& data) {
    Message* m = rmMessageNew(0);
    rmMessageSetNoid(m, noid);
    rmMessageSetNumber(m, number);
    if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
    return m;
  }
  // The whole wire image: header and data, starting at the buffer.
  Bytes wire(const Message* m) { return Bytes(m->buffer, m->buffer + rmMessageGetWireSize(m)); }
  // Takes the oldest queued message, so successive calls return messages in the order they were
  // sent.
  Message* popOutgoing() { return qEntry<Message>(qRemoveFirst(layer.outgoing())); }

  Log log;
  StructHeap heap;
  Timers timers{&log};
  uint32_t now = 1000;
  bool connected = true;
  MapDescriptions descriptions;
  MessageLayer layer{log, heap, &timers};
  std::vector<Message*> incoming;
  std::vector<std::string> errors, lines;
};

// Three appends of 4 bytes give 12 data bytes and a 20-byte wire image. The size word stays in
// host order until prep4wire. A null source, a zero length or a null message makes the append
// return 0.
TEST_F(Messages, AppendGrowsAndKeepsHostOrder) {
  Message* m = rmMessageNew(0);
  ASSERT_TRUE(m);
  EXPECT_EQ(rmMessageGetFlags(m), 0);
  const uint8_t four[4] = {1, 2, 3, 4};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rmMessageAppend(m, four, 4), 1);
  EXPECT_EQ(rmMessageGetDataSize(m), 12u);
  EXPECT_GE(m->capacity, 12u);
  EXPECT_EQ(rmMessageGetWireSize(m), 20u);
  EXPECT_EQ(loadU32(m->buffer + 4), 12u);  // host order
  EXPECT_EQ(rmMessageAppend(m, nullptr, 4), 0);
  EXPECT_EQ(rmMessageAppend(m, four, 0), 0);
  EXPECT_EQ(rmMessageAppend(nullptr, four, 4), 0);
  uint32_t v = 0;
  // Read32 combines bytes 1, 2, 3, 4 as 0x01020304. At offset 9 it would need bytes up to 13 of
  // 12, so it fails, and Read16 at offset 11 fails for the same reason.
  EXPECT_EQ(rmMessageRead32(m, 8, &v), 1);
  EXPECT_EQ(v, 0x01020304u);
  EXPECT_EQ(rmMessageRead32(m, 12 - 3, &v), 0);
  uint16_t h = 0;
  EXPECT_EQ(rmMessageRead16(m, 10, &h), 1);
  EXPECT_EQ(h, 0x0304);
  EXPECT_EQ(rmMessageRead16(m, 11, &h), 0);
  rmMessageFree(&layer, m);
}

TEST_F(Messages, NullMessageAccessors) {
  // With a null message, the getters return -1, the sizes are 0, the data is null, and freeing is
  // accepted.
  EXPECT_EQ(rmMessageGetNoid(nullptr), -1);
  EXPECT_EQ(rmMessageGetNumber(nullptr), -1);
  EXPECT_EQ(rmMessageSetNoid(nullptr, 1), 0);
  EXPECT_EQ(rmMessageGetDataSize(nullptr), 0u);
  EXPECT_EQ(rmMessageGetWireSize(nullptr), 0u);
  EXPECT_EQ(rmMessageGetData(nullptr), nullptr);
  rmMessageFree(&layer, nullptr);
}

TEST_F(Messages, FlagOperationsReturnThePreviousFlags) {
  Message* m = rmMessageNew(0);
  // Each flag operation returns the flags as they were before it ran. Trace: set STRUCT returns 0;
  // add INCOMPLETE returns STRUCT; clear STRUCT returns both; toggling INCOMPLETE|COMPLEX returns
  // INCOMPLETE and leaves only COMPLEX.
  EXPECT_EQ(rmMessageSetFlags(m, MSG_STRUCT), 0);
  EXPECT_EQ(rmMessageAddFlags(m, MSG_INCOMPLETE), MSG_STRUCT);
  EXPECT_EQ(rmMessageClearFlags(m, MSG_STRUCT), MSG_STRUCT | MSG_INCOMPLETE);
  EXPECT_EQ(rmMessageToggleFlags(m, MSG_INCOMPLETE | MSG_COMPLEX), MSG_INCOMPLETE);
  EXPECT_EQ(rmMessageGetFlags(m), MSG_COMPLEX);
  // The COMPLEX flag left by the toggle is cleared so the message is freed as a plain one.
  m->flags = 0;
  rmMessageFree(&layer, m);
}

TEST_F(Messages, Prep4wirePutsTheHeaderInNetworkOrder) {
  Message* m = plain(0x0102, 0x0304, {9, 8, 7, 6, 5});
  Message* w = prep4wire(layer, m);
  ASSERT_EQ(w, m);
  // A plain message is converted in place. Noid 0x0102, number 0x0304 and size 5 become bytes 01
  // 02 03 04 00 00 00 05, while the getters still return the values as numbers.
  EXPECT_EQ(wire(w), Bytes({1, 2, 3, 4, 0, 0, 0, 5, 9, 8, 7, 6, 5}));
  EXPECT_EQ(rmMessageGetNoid(w), 0x0102);
  EXPECT_EQ(rmMessageGetNumber(w), 0x0304);
  EXPECT_EQ(rmMessageGetDataSize(w), 5u);
  EXPECT_TRUE(rmMessageGetFlags(w) & MSG_NETORDER);
  // Setters follow the current order.
  rmMessageSetNoid(w, 0x0A0B);
  EXPECT_EQ(w->buffer[0], 0x0A);
  // Converting to the order the header already has changes nothing.
  Bytes before = wire(w);
  // Swap returns 1 only when it converted the header, and 0 when the header was already in the
  // requested order.
  EXPECT_EQ(rmMessageSwap(w, 1), 0);
  EXPECT_EQ(wire(w), before);
  EXPECT_EQ(rmMessageSwap(w, 0), 1);
  EXPECT_EQ(loadU16(w->buffer), 0x0A0B);
  EXPECT_EQ(rmMessageSwap(w, 0), 0);
  rmMessageFree(&layer, w);
}

TEST_F(Messages, Prep4wireReportsComplexAndFromWireMessages) {
  Message* c = rmMessageNew(0);
  c->flags = MSG_COMPLEX;
  // A COMPLEX or FROMWIRE message is returned unchanged, with one error line for each.
  EXPECT_EQ(prep4wire(layer, c), c);
  uint8_t frame[12] = {0, 1, 0, 2, 0, 0, 0, 4, 1, 2, 3, 4};
  Message* f = rmMessageFromWire(frame, sizeof frame, &log);
  EXPECT_EQ(prep4wire(layer, f), f);
  EXPECT_EQ(errors, std::vector<std::string>({"prep4wire received COMPLEX message!\n",
                                              "prep4wire received FROMWIRE message!\n"}));
  rmMessageFree(&layer, c);
  rmMessageFree(&layer, f);
}

TEST_F(Messages, StructMessageIsPackedOnItsWayOut) {
  // Layout: u2 n at 0, the string handle at 2, and the client-only u4 at 6, giving 10 bytes. Only
  // n and the string go on the wire: 12 34 'h' 'e' 'y' 00, which is 6 bytes.
  descriptions.add(33, "bu2 n; bs text; cu4 local;;");
  Message* m = rmMessageNew(10);
  rmMessageSetNoid(m, 7);
  rmMessageSetNumber(m, 33);
  rmMessageAddFlags(m, MSG_STRUCT | MSG_INCOMPLETE);
  storeU16(m->data(), 0x1234);
  storeU32(m->data() + 2, heap.allocString("hey"));
  // The data was written directly rather than appended, so the size word has to be set by hand.
  storeU32(m->buffer + 4, 10);
  Message* w = prep4wire(layer, m);
  ASSERT_TRUE(w);
  // Packing produces a new message. The old one is freed together with its string, which leaves
  // the heap empty. STRUCT is dropped, INCOMPLETE is kept, and NETORDER is added.
  EXPECT_NE(w, m);  // the old message was freed with its string
  EXPECT_EQ(heap.liveBlocks(), 0u);
  EXPECT_EQ(wire(w), Bytes({0, 7, 0, 33, 0, 0, 0, 6, 0x12, 0x34, 'h', 'e', 'y', 0}));
  EXPECT_EQ(rmMessageGetFlags(w), MSG_NETORDER | MSG_INCOMPLETE);
  EXPECT_EQ(descriptions.acquired, descriptions.released);
  rmMessageFree(&layer, w);
}

// With no data, nothing needs packing: no description is acquired, and only the STRUCT flag is
// replaced by NETORDER.
TEST_F(Messages, EmptyStructMessageGoesOutAsItIs) {
  Message* m = plain(3, 44, {});
  rmMessageAddFlags(m, MSG_STRUCT);
  EXPECT_EQ(prep4wire(layer, m), m);
  EXPECT_EQ(rmMessageGetFlags(m), MSG_NETORDER);
  EXPECT_EQ(wire(m), Bytes({0, 3, 0, 44, 0, 0, 0, 0}));
  EXPECT_EQ(descriptions.acquired, 0);
  rmMessageFree(&layer, m);
}

TEST_F(Messages, StructMessageWithoutDescriptionIsRefusedWhole) {
  Message* m = rmMessageNew(4);
  rmMessageSetNumber(m, 99);
  rmMessageAddFlags(m, MSG_STRUCT);
  storeU32(m->buffer + 4, 4);
  // On this failure prep4wire returns null and leaves the message to its caller. sendMessage
  // instead frees it and returns -1.
  EXPECT_EQ(prep4wire(layer, m), nullptr);  // left to the caller
  EXPECT_EQ(sendMessage(layer, m), -1);     // refused and freed
  EXPECT_EQ(layer.outgoing()->count, 0u);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "Invalid CUTESI for message resource\n");  // freeing it could not walk it
}

TEST_F(Messages, WireImageAbove65535BytesIsRefused) {
  // 65535 - 8 + 1 = 65528 data bytes make a 65536-byte image, which is refused; one byte less
  // gives exactly 65535, which is accepted.
  Bytes big(65535 - 8 + 1, 0);
  EXPECT_EQ(sendMessage(layer, plain(1, 2, big)), -1);
  EXPECT_EQ(layer.outgoing()->count, 0u);
  big.pop_back();
  EXPECT_EQ(sendMessage(layer, plain(1, 2, big)), 1);
  EXPECT_EQ(layer.outgoing()->count, 1u);
}

// Before init, sendMessage returns 0 without converting or taking the message, so the caller still
// frees it.
TEST_F(Messages, SendBeforeInitLeavesTheMessageToTheCaller) {
  MessageLayer fresh(log, heap, &timers);
  Message* m = plain(1, 2, {});
  EXPECT_EQ(sendMessage(fresh, m), 0);
  EXPECT_EQ(rmMessageGetFlags(m) & MSG_NETORDER, 0);
  rmMessageFree(&fresh, m);
}

// Each sent message logs its number and noid in decimal and hex. Messages come out of the queue in
// the order they were sent.
TEST_F(Messages, SendLogsAndQueuesInOrder) {
  log.logMaskSet(LOG_MSG_OUT);
  EXPECT_EQ(sendMessage(layer, plain(12, 71, {1})), 1);
  EXPECT_EQ(sendMessage(layer, plain(13, 72, {})), 1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "MSG OUT: msg: 71 (0x47), noid: 12 (0xc)\n");
  Message* a = popOutgoing();
  Message* b = popOutgoing();
  EXPECT_EQ(rmMessageGetNumber(a), 71);
  EXPECT_EQ(rmMessageGetNumber(b), 72);
  rmMessageFree(&layer, a);
  rmMessageFree(&layer, b);
}

TEST_F(Messages, KeepAliveAfterEachIdleInterval) {
  // The interval is in the units of `now`. After the send at 1000, nothing is due at 50999, and
  // exactly one keep-alive is queued at 51001: noid 10, number 19, one data byte of 0.
  layer.setKeepAliveInterval(50000);
  ASSERT_EQ(sendMessage(layer, plain(1, 2, {})), 1);
  rmMessageFree(&layer, popOutgoing());
  auto runAt = [&](uint32_t t) {
    now = t;
    timersRun(timers);
    return layer.outgoing()->count;
  };
  EXPECT_EQ(runAt(1000 + 49999), 0u);
  EXPECT_EQ(runAt(1000 + 50001), 1u);  // exactly one keep-alive
  Message* k = popOutgoing();
  EXPECT_EQ(wire(k), Bytes({0, 10, 0, 19, 0, 0, 0, 1, 0}));
  rmMessageFree(&layer, k);
  EXPECT_EQ(runAt(1000 + 60000), 0u);
  // The next keep-alive counts from the one sent at 51001. 101001 is still too early and 101002 is
  // due, so more than a full interval has to pass.
  EXPECT_EQ(runAt(1000 + 100001), 0u);  // the next is due 50 s after the keep-alive was sent
  EXPECT_EQ(runAt(1000 + 100002), 1u);
  rmMessageFree(&layer, popOutgoing());

  // Not while disconnected.
  connected = false;
  // No keep-alive is queued while the connected hook reports false.
  EXPECT_EQ(runAt(1000 + 200000), 0u);
}

// Without setKeepAliveInterval, no keep-alive is sent even after ten intervals of idle time.
TEST_F(Messages, KeepAliveWaitsForTheServerToSetTheInterval) {
  ASSERT_EQ(sendMessage(layer, plain(1, 2, {})), 1);
  rmMessageFree(&layer, popOutgoing());
  now += 10 * 50000;
  timersRun(timers);
  EXPECT_EQ(layer.outgoing()->count, 0u);
}

// receiveFrame takes ownership of the frame. The delivered message points straight into it,
// FROMWIRE|BORROWED, and one layer block holds it with one reference. Under LOG_DUMP, probeBlocks
// prints its title and one more line for the single block. Releasing the message brings the block
// count back to 0.
TEST_F(Messages, ReceivedFrameBorrowsItsBufferUntilReleased) {
  auto frame = std::make_unique<uint8_t[]>(11);
  const uint8_t bytes[11] = {0, 5, 0, 6, 0, 0, 0, 3, 'a', 'b', 'c'};
  std::memcpy(frame.get(), bytes, 11);
  uint8_t* raw = frame.get();
  receiveFrame(layer, std::move(frame), 11);
  ASSERT_EQ(incoming.size(), 1u);
  Message* m = incoming[0];
  EXPECT_EQ(rmMessageGetFlags(m), MSG_FROMWIRE | MSG_BORROWED);
  EXPECT_EQ(m->buffer, raw);
  EXPECT_EQ(rmMessageGetNoid(m), 5);
  EXPECT_EQ(rmMessageGetNumber(m), 6);
  EXPECT_EQ(rmMessageGetWireSize(m), 11u);
  ASSERT_EQ(layer.blocks()->count, 1u);
  EXPECT_EQ(qEntry<MessageBlock>(layer.blocks()->first)->refs, 1);
  log.logMaskSet(LOG_DUMP);
  layer.probeBlocks();
  EXPECT_EQ(lines.front(), "Probe of Message Block Handle Queue\n");
  EXPECT_EQ(lines.size(), 2u);
  rmMessageRelease(&layer, m);
  incoming.clear();
  EXPECT_EQ(layer.blocks()->count, 0u);
}

TEST_F(Messages, MisalignedWireBytesAreCopied) {
  alignas(8) uint8_t buf[16] = {0, 0, 1, 0, 2, 0, 0, 0, 2, 0xAA, 0xBB};
  // Wire bytes at an odd address are copied into the message's own buffer, so only FROMWIRE is
  // set. The data is read big-endian, so AA BB gives 0xAABB.
  Message* m = rmMessageFromWire(buf + 1, 10, &log);
  ASSERT_TRUE(m);
  EXPECT_EQ(rmMessageGetFlags(m), MSG_FROMWIRE);
  EXPECT_NE(m->buffer, buf + 1);
  EXPECT_EQ(rmMessageGetNumber(m), 2);
  uint16_t v = 0;
  EXPECT_EQ(rmMessageRead16(m, 0, &v), 1);
  EXPECT_EQ(v, 0xAABB);
  rmMessageFree(&layer, m);

  // A header announcing more than is there only gives what is there.
  alignas(8) uint8_t shortFrame[10] = {0, 1, 0, 1, 0, 0, 0, 100, 1, 2};
  // The header says 100 bytes but only 2 follow, so Read32 fails while a 2-byte read succeeds. A
  // 7-byte input, shorter than a header, gives no message at all.
  m = rmMessageFromWire(shortFrame, 10, &log);
  uint32_t x;
  EXPECT_EQ(rmMessageRead32(m, 0, &x), 0);
  EXPECT_EQ(rmMessageRead(m, 0, 2, &x), 1);
  rmMessageFree(&layer, m);
  EXPECT_EQ(rmMessageFromWire(shortFrame, 7, &log), nullptr);

  std::vector<uint8_t> big(70001, 0);
  big[1 + 5] = 0x01;  // data size 0x00011168 = 70000
  big[1 + 6] = 0x11;
  big[1 + 7] = 0x68;
  // A 70000-byte frame is refused outright, and the log's assertion counter records it once.
  EXPECT_EQ(rmMessageFromWire(big.data() + 1, 70000, &log), nullptr);
  EXPECT_EQ(log.assertCount(), 1u);
}

TEST_F(Messages, CopyOfStructMessageOwnsItsStrings) {
  // Layout: string handle at 0, n at 4, and the handle for the n-element array at 5, 9 bytes in
  // all. The copy gets its own string and array, so they survive freeing the original, and the
  // copy's data size equals its capacity.
  descriptions.add(40, "bs a; bu1 n; bu1 d, n;;");
  Message* m = rmMessageNew(9);
  rmMessageSetNumber(m, 40);
  rmMessageAddFlags(m, MSG_STRUCT);
  storeU32(m->buffer + 4, 9);
  storeU32(m->data(), heap.allocString("text"));
  m->data()[4] = 2;
  uint32_t block = heap.alloc(2);
  heap.data(block)[0] = 5;
  heap.data(block)[1] = 6;
  storeU32(m->data() + 5, block);
  Message* c = rmMessageCopy(layer, m);
  ASSERT_TRUE(c);
  EXPECT_EQ(rmMessageGetNumber(c), 40);
  EXPECT_EQ(rmMessageGetDataSize(c), c->capacity);
  EXPECT_NE(loadU32(c->data()), loadU32(m->data()));
  rmMessageFree(&layer, m);
  EXPECT_EQ(heap.string(loadU32(c->data())), "text");
  EXPECT_EQ(heap.data(loadU32(c->data() + 5))[1], 6);
  rmMessageFree(&layer, c);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

// Copying a wire message gives a plain message: flags 0, header back in host order, and the data
// copied.
TEST_F(Messages, CopyOfWireMessageIsAPlainHostOrderMessage) {
  alignas(8) uint8_t frame[11] = {0, 5, 0, 6, 0, 0, 0, 3, 'x', 'y', 'z'};
  Message* m = rmMessageFromWire(frame, 11, &log);
  Message* c = rmMessageCopy(layer, m);
  EXPECT_EQ(rmMessageGetFlags(c), 0);
  EXPECT_EQ(rmMessageGetNoid(c), 5);
  EXPECT_EQ(rmMessageGetDataSize(c), 3u);
  EXPECT_EQ(loadU16(c->buffer), 5);
  EXPECT_EQ(Bytes(c->data(), c->data() + 3), Bytes({'x', 'y', 'z'}));
  rmMessageFree(&layer, m);
  rmMessageFree(&layer, c);
}

// unpack_message decodes only the data bytes through description 50: a = 7 and s = "ok". The
// second frame announces 4 data bytes, which cuts the string before its NUL, so the byte after the
// data is never used. Unpacking fails with an empty block and no heap blocks left behind.
TEST_F(Messages, UnpackMessageReadsOnlyTheData) {
  descriptions.add(50, "bu2 a; bs s;;");
  alignas(8) uint8_t good[14] = {0, 1, 0, 50, 0, 0, 0, 6, 0, 7, 'o', 'k', 0, 0x99};
  Message* m = rmMessageFromWire(good, 14, &log);
  Bytes block;
  ReportTarget rt(&log);
  ASSERT_EQ(unpack_message(rt, layer, m, block), 0);
  EXPECT_EQ(loadU16(block.data()), 7);
  EXPECT_EQ(heap.string(loadU32(block.data() + 2)), "ok");
  // The block is freed through a StructInstance over the same description, which also releases the
  // heap string made for s.
  StructInstance inst = StructInstance::growable(descriptions.acquire(MESSAGE_DESCRIPTION_BASE | 50), &heap, block);
  structFree(rt, inst, true);
  rmMessageFree(&layer, m);

  // The string's NUL lies past the announced data: the byte after the data is not read.
  alignas(8) uint8_t cut[14] = {0, 1, 0, 50, 0, 0, 0, 4, 0, 7, 'o', 'k', 0, 0};
  m = rmMessageFromWire(cut, 14, &log);
  EXPECT_EQ(unpack_message(rt, layer, m, block), -1);
  EXPECT_TRUE(block.empty());
  EXPECT_EQ(errors.back(), "unpack_message Error\n");
  rmMessageFree(&layer, m);
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(Messages, ComplexMessageReadsAcrossPieces) {
  // A COMPLEX message's data is the concatenation of its pieces, 3 + 0 + 2 bytes with sum 5.
  // Read32 at 1 crosses the empty piece to give 02 03 04 05. At offset 2 it would need 6 bytes of
  // 5, and a zero-length read is refused.
  Message* m = rmMessageNew(0);
  m->flags = MSG_COMPLEX;
  m->pieces = std::make_unique<MessagePieces>();
  static const uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  m->pieces->pieces.push_back({a, 3, 0, nullptr});
  m->pieces->pieces.push_back({nullptr, 0, 0, nullptr});
  m->pieces->pieces.push_back({b, 2, 0, nullptr});
  m->pieces->sum = 5;
  uint32_t v = 0;
  EXPECT_EQ(rmMessageRead32(m, 1, &v), 1);
  EXPECT_EQ(v, 0x02030405u);
  EXPECT_EQ(rmMessageRead32(m, 2, &v), 0);
  EXPECT_EQ(rmMessageRead(m, 5, 0, &v), 0);
  rmMessageRelease(&layer, m);
}

TEST_F(Messages, ShutdownFreesQueuedMessagesAndFrames) {
  sendMessage(layer, plain(1, 1, {1}));
  // make_unique value-initialises the 8 bytes, so the frame is a header with data size 0.
  auto frame = std::make_unique<uint8_t[]>(8);
  receiveFrame(layer, std::move(frame), 8);
  layer.shutdown();
  EXPECT_FALSE(layer.initialised());
  // The delivered message still points into the freed frame; it is dropped unreleased here.
  for (Message* m : incoming) delete m;
  incoming.clear();
}

}  // namespace
}  // namespace mw
