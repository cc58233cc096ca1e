/*
 * Tests ResourceChannel, which queues names the lookup table reports missing, older or damaged,
 * asks a server for them, reads each reply as a fixed header followed by the bytes it announces,
 * and stores the result in a NamedIndexTable. FakeRpc replaces the transport: send and readMore
 * each arm a single pending read with a buffer and callback, and the test plays the server by
 * calling deliver or fail. ChannelTest wires the table, the fake and the channel together so that
 * table lookups feed requests into the channel, and it records the names reported available and
 * every counter change. Each test advances the channel with start() ticks, then checks what was
 * sent, the channel state and what later lookups return.
 */
#include "store/resource_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "store_test_util.h"

namespace mw {
namespace {

using test::TempDir;

// The index name for every lookup; the onAvailable hook fails the test if a stored reply is filed
// under any other index.
constexpr const char* kWorld = "Demo";

// The RPC request as the channel sees it; the test plays the server by delivering reply parts
// into the buffer of the read in flight.
class FakeRpc : public ChannelRpc {
 public:
  struct Sent {
    std::string host;
    uint16_t port;
    uint32_t code;
    std::vector<std::string> names;
  };

  // Decodes the request body as a big-endian count followed by that many 64-byte names and fails
  // the test on short or leftover bytes. It then arms the reply read and returns sendResult, so a
  // test can make the send itself fail.
  int send(const std::string& host, uint16_t port, uint32_t code, std::span<const uint8_t> data, uint8_t* reply,
           size_t replySize, Callback callback) override {
    Sent s{host, port, code, {}};
    ByteReader r(data);
    uint32_t n = r.u32be();
    for (uint32_t i = 0; i < n && r.ok(); ++i) s.names.push_back(r.fixedString(64));
    EXPECT_TRUE(r.ok() && r.atEnd());
    sent.push_back(s);
    arm(reply, replySize, std::move(callback));
    return sendResult;
  }
  // The channel calls this for each later header and byte part of the same request, and each call
  // replaces the pending read.
  int readMore(uint8_t* buffer, size_t size, Callback callback) override {
    arm(buffer, size, std::move(callback));
    return 0;
  }
  int cancel() override {
    ++cancels;
    callback_ = nullptr;
    return 0;
  }
  int close() override {
    ++closes;
    callback_ = nullptr;
    return 0;
  }

  bool waiting() const { return bool(callback_); }
  size_t wanted() const { return size_; }
  // The size must match what the channel asked for, so feeding a header where bytes are expected,
  // or the reverse, fails here. The callback is moved out and cleared before the call, so a read
  // the channel arms from inside it is not wiped afterwards.
  void deliver(const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(waiting());
    ASSERT_EQ(bytes.size(), size_);
    std::memcpy(buffer_, bytes.data(), bytes.size());
    auto cb = std::move(callback_);
    callback_ = nullptr;
    cb(0, std::span<uint8_t>(buffer_, size_));
  }
  // Status 1 with an empty span reports a failed read, so the channel never sees buffer contents.
  void fail() {
    ASSERT_TRUE(waiting());
    auto cb = std::move(callback_);
    callback_ = nullptr;
    cb(1, {});
  }

  std::vector<Sent> sent;
  int sendResult = 0;
  int cancels = 0;
  int closes = 0;

 private:
  // Only one read is pending at a time, so arming a new one overwrites the buffer, size and
  // callback of the last.
  void arm(uint8_t* buffer, size_t size, Callback cb) {
    buffer_ = buffer;
    size_ = size;
    callback_ = std::move(cb);
  }
  uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  Callback callback_;
};

// Fields are written big-endian in order: error word, name (cut to 64 bytes and zero-padded to
// 64), size and version. That comes to 4 + 64 + 4 + 4 = 76 bytes.
std::vector<uint8_t> header(uint32_t error, const std::string& name, uint32_t size, uint32_t version = 7) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u32be(error);
  w.bytes(name.data(), std::min<size_t>(name.size(), 64));
  w.zeros(64 - std::min<size_t>(name.size(), 64));
  w.u32be(size);
  w.u32be(version);
  return out;
}

// Bytes of a versioned image resource: the first big-endian word is 40.
std::vector<uint8_t> image(size_t size, uint8_t seed) {
  // Byte i is seed + 7*i truncated to 8 bits, so seed 2 gives 2, 9, 16, and so on. The first four
  // bytes are then overwritten with 0, 0, 0, 40.
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = uint8_t(seed + i * 7);
  b[0] = b[1] = b[2] = 0;
  b[3] = 40;
  return b;
}

class ChannelTest : public ::testing::Test {
 protected:
  // The member order matters: table needs dir and log, and channel needs log, table and rpc, so
  // each must be declared after what it uses. The clock is pinned so every time the table reads is
  // the same on each run.
  ChannelTest() : table(dir.path(), &log), channel(log, table, rpc, {"10.0.0.5", 8025, 8026}) {
    table.setClock([] { return 1000u; });
    table.setRequestSink(&channel);
    channel.setOnAvailable([this](const std::string& name, const std::string& index) {
      EXPECT_EQ(index, kWorld);
      available.push_back(name);
    });
    channel.setOnCounterChanged([this](size_t left, uint32_t size) { counter.push_back({left, size}); });
  }
  // Members are destroyed in reverse order, so channel goes before table. Without unhooking first,
  // the table would hold a pointer to a destroyed sink.
  ~ChannelTest() override { table.setRequestSink(nullptr); }

  // What display set-up does when an object shows a name.
  int lookup(const std::string& name, uint32_t version, std::vector<uint8_t>* bytes = nullptr) {
    NamedHold hold;
    int r = table.rmGetNamedResource(&hold, name, kWorld, version);
    // Only the three unusable results queue a request; NAMED_FOUND and NAMED_NO_BYTES do not.
    if (r == NAMED_MISSING || r == NAMED_OLDER || r == NAMED_DAMAGED) table.rm_request_named(name, kWorld, version, 1, r);
    if (bytes && hold && hold.rawBytes()) *bytes = *hold.rawBytes();
    return r;
  }
  void reply(const std::string& name, const std::vector<uint8_t>& bytes) {
    rpc.deliver(header(0, name, uint32_t(bytes.size())));
    rpc.deliver(bytes);
  }

  Log log;
  TempDir dir;
  NamedIndexTable table;
  FakeRpc rpc;
  ResourceChannel channel;
  std::vector<std::string> available;
  std::vector<std::pair<size_t, uint32_t>> counter;
};

TEST_F(ChannelTest, TwoNamesPerRequestAndTheThirdAtTheNextTick) {
  for (const char* n : {"lantern", "book", "chest"}) EXPECT_EQ(lookup(n, 3), NAMED_MISSING);
  // Pending names are listed newest first, and a tick sends the first two from that front.
  EXPECT_EQ(channel.pendingNames(), (std::vector<std::string>{"chest", "book", "lantern"}));

  channel.start();
  ASSERT_EQ(rpc.sent.size(), 1u);
  EXPECT_EQ(rpc.sent[0].host, "10.0.0.5");
  EXPECT_EQ(rpc.sent[0].port, 8026);
  EXPECT_EQ(rpc.sent[0].code, CHANNEL_RPC_GET_NAMED);
  EXPECT_EQ(rpc.sent[0].names, (std::vector<std::string>{"chest", "book"}));
  EXPECT_EQ(rpc.wanted(), CHANNEL_HEADER_SIZE);

  // Replies may come in any order of the names asked for.
  auto book = image(500, 1), chest = image(900, 2), lantern = image(300, 3);
  reply("book", book);
  EXPECT_EQ(channel.state(), ResourceChannel::HEADER);
  reply("chest", chest);
  EXPECT_EQ(channel.state(), ResourceChannel::FINISHED);
  EXPECT_EQ(available, (std::vector<std::string>{"book", "chest"}));
  // This tick closes the finished request before sending the one name still waiting.
  channel.start();  // a tick while nothing is pending would send nothing; here "lantern" waits
  EXPECT_EQ(rpc.closes, 1);
  ASSERT_EQ(rpc.sent.size(), 2u);
  EXPECT_EQ(rpc.sent[1].names, std::vector<std::string>{"lantern"});
  reply("lantern", lantern);
  channel.start();
  EXPECT_EQ(rpc.sent.size(), 2u);
  EXPECT_EQ(channel.imagesLeft(), 0u);

  std::vector<uint8_t> got;
  EXPECT_EQ(lookup("chest", 3, &got), NAMED_FOUND);
  EXPECT_EQ(got, chest);
  EXPECT_EQ(lookup("lantern", 3, &got), NAMED_FOUND);
  EXPECT_EQ(got, lantern);
}

// A repeat request moves the name to the front and takes the new version without adding an entry,
// so imagesLeft stays at 3, including while a request is in flight.
TEST_F(ChannelTest, ANameAskedForAgainMovesToTheFrontOnce) {
  for (const char* n : {"a", "b", "c"}) lookup(n, 3);
  lookup("a", 5);
  EXPECT_EQ(channel.pendingNames(), (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_NE(channel.findPending("a", kWorld), nullptr);
  EXPECT_EQ(channel.findPending("a", kWorld)->version, 5u);
  EXPECT_EQ(channel.imagesLeft(), 3u);
  // While a request is in flight, asking again still only reorders.
  channel.start();
  lookup("b", 3);
  EXPECT_EQ(channel.imagesLeft(), 3u);
  EXPECT_EQ(rpc.sent.size(), 1u);
}

// A nonzero error with size 0 drops that name and goes straight back to reading a header. A later
// lookup queues the name again.
TEST_F(ChannelTest, AServerErrorDropsThatNameAndTheNextHeaderIsRead) {
  lookup("gone", 3);
  lookup("here", 3);
  channel.start();
  rpc.deliver(header(3, "gone", 0));
  EXPECT_EQ(channel.state(), ResourceChannel::HEADER);
  EXPECT_EQ(rpc.wanted(), CHANNEL_HEADER_SIZE);
  reply("here", image(64, 9));
  EXPECT_EQ(available, std::vector<std::string>{"here"});
  EXPECT_EQ(channel.imagesLeft(), 0u);
  EXPECT_EQ(lookup("gone", 3), NAMED_MISSING);  // a later lookup asks again
  EXPECT_EQ(channel.imagesLeft(), 1u);
}

// A run of 0xCD bytes in the reply makes the channel reject it: nothing is reported available, one
// box is shown, and the name stays missing.
TEST_F(ChannelTest, BytesStillShowingTheFillPatternAreNotStored) {
  std::vector<std::pair<std::string, std::string>> boxes;
  table.setShowBox([&](const std::string& t, const std::string& x) { boxes.push_back({t, x}); });
  lookup("torn", 3);
  channel.start();
  std::vector<uint8_t> torn = image(600, 4);
  std::fill(torn.begin() + 100, torn.begin() + 400, uint8_t(0xCD));
  reply("torn", torn);
  EXPECT_TRUE(available.empty());
  EXPECT_EQ(channel.imagesLeft(), 0u);
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(lookup("torn", 3), NAMED_MISSING);
}

TEST_F(ChannelTest, AnOlderVersionIsReplaced) {
  lookup("lamp", 3);
  channel.start();
  auto v3 = image(200, 5), v4 = image(260, 6);
  reply("lamp", v3);
  channel.start();
  std::vector<uint8_t> got;
  ASSERT_EQ(lookup("lamp", 4, &got), NAMED_OLDER);
  EXPECT_EQ(got, v3);
  ASSERT_NE(channel.findPending("lamp", kWorld), nullptr);
  // isNew is false because an older copy is already stored, and the replacement leaves the index
  // with one entry.
  EXPECT_FALSE(channel.findPending("lamp", kWorld)->isNew);
  channel.start();
  reply("lamp", v4);
  EXPECT_EQ(available, (std::vector<std::string>{"lamp", "lamp"}));
  EXPECT_EQ(lookup("lamp", 4, &got), NAMED_FOUND);
  EXPECT_EQ(got, v4);
  EXPECT_EQ(table.findIndex(kWorld)->entryCount(), 1u);
}

TEST_F(ChannelTest, TheCounterFollowsImagesLeftAndTheCurrentSize) {
  lookup("a", 3);
  lookup("b", 3);
  channel.start();
  rpc.deliver(header(0, "a", 100));
  rpc.deliver(image(100, 1));
  rpc.deliver(header(0, "b", 40));
  rpc.deliver(image(40, 2));
  channel.start();
  // Trace of the counter: queueing a gives (1,0) and queueing b gives (2,0). Header a gives
  // (2,100) and its stored bytes give (1,100). Header b gives (1,40) and its bytes give (0,40).
  // The closing tick gives (0,0).
  const std::vector<std::pair<size_t, uint32_t>> want = {{1, 0}, {2, 0}, {2, 100}, {1, 100}, {1, 40}, {0, 40}, {0, 0}};
  EXPECT_EQ(counter, want);
}

TEST_F(ChannelTest, BrokenRepliesEndTheRequestAndTheNamesAreAskedForAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeRpc&)> serve;
  };
  const std::vector<Case> cases = {
      {"a header naming nothing asked for", [](FakeRpc& r) { r.deliver(header(0, "other", 10)); }},
      {"a size over the limit", [](FakeRpc& r) { r.deliver(header(0, "x", uint32_t(CHANNEL_REPLY_MAX + 1))); }},
      {"a failed header read", [](FakeRpc& r) { r.fail(); }},
      {"a failed byte read",
       [](FakeRpc& r) {
         r.deliver(header(0, "x", 10));
         r.fail();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log log2;
    TempDir d;
    NamedIndexTable t(d.path(), &log2);
    FakeRpc fake;
    ResourceChannel ch(log2, t, fake, {"h", 1, 2});
    ch.rm_request_named({"x", kWorld, 3, 1, NAMED_MISSING});
    // Every broken reply ends the request in FINISHED. The name is kept until the
    // CHANNEL_MAX_FAILURES-th attempt and then dropped, so imagesLeft falls to 0 only on the last
    // pass.
    for (int attempt = 1; attempt <= CHANNEL_MAX_FAILURES; ++attempt) {
      ch.start();
      ASSERT_EQ(fake.sent.size(), size_t(attempt));
      c.serve(fake);
      EXPECT_EQ(ch.state(), ResourceChannel::FINISHED);
      EXPECT_FALSE(fake.waiting());
      EXPECT_EQ(ch.imagesLeft(), attempt < CHANNEL_MAX_FAILURES ? 1u : 0u);
    }
    // Given up: the next tick sends nothing.
    ch.start();
    EXPECT_EQ(fake.sent.size(), size_t(CHANNEL_MAX_FAILURES));
    EXPECT_EQ(ch.state(), ResourceChannel::IDLE);
  }
}

// Stop cancels and closes the open request and returns the channel to IDLE, leaving the name
// WAITING, so the next tick sends it again.
TEST_F(ChannelTest, StopCancelsTheRequestInFlightAndKeepsTheNames) {
  lookup("a", 3);
  channel.start();
  rpc.deliver(header(0, "a", 50));
  channel.stop();
  EXPECT_EQ(rpc.cancels, 1);
  EXPECT_EQ(rpc.closes, 1);
  EXPECT_EQ(channel.state(), ResourceChannel::IDLE);
  ASSERT_NE(channel.findPending("a", kWorld), nullptr);
  EXPECT_EQ(channel.findPending("a", kWorld)->state, CRUpdate::WAITING);
  channel.start();
  EXPECT_EQ(rpc.sent.size(), 2u);
}

TEST_F(ChannelTest, ASendThatFailsIsRetriedAtALaterTick) {
  lookup("a", 3);
  // A nonzero send result ends the tick in FINISHED with the name kept, and the next tick retries
  // it.
  rpc.sendResult = 1;
  channel.start();
  EXPECT_EQ(channel.state(), ResourceChannel::FINISHED);
  rpc.sendResult = 0;
  channel.start();
  reply("a", image(20, 1));
  EXPECT_EQ(available, std::vector<std::string>{"a"});
}

// A size-0 header is stored without arming a byte read, and a later lookup reports NAMED_NO_BYTES
// instead of queueing the name again.
TEST_F(ChannelTest, AnEmptyResourceIsStoredWithoutReadingBytes) {
  lookup("nothing", 3);
  channel.start();
  rpc.deliver(header(0, "nothing", 0));
  EXPECT_EQ(channel.state(), ResourceChannel::FINISHED);
  EXPECT_EQ(available, std::vector<std::string>{"nothing"});
  EXPECT_EQ(lookup("nothing", 3), NAMED_NO_BYTES);
}

}  // namespace
}  // namespace mw
