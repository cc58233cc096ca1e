// The stream framing over the real transport and a loopback peer.
#include <gtest/gtest.h>

#include <vector>

#include "net/frame_link.h"
#include "net/net_test_support.h"
#include "wire/framing.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

namespace mw {
namespace {

// One delivered message, copied out of the layer so it can still be checked after the Message
// itself has been released.
struct Received {
  int32_t noid;
  int32_t number;
  std::vector<uint8_t> data;
};

class FrameLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.transport = &transport_;
    layer_.init();
    // Each delivered message is copied into received_ and then released back to the layer. This
    // callback is the only place where the test sees incoming frames.
    layer_.setDeliver([this](Message* m) {
      const uint8_t* d = rmMessageGetData(m);
      received_.push_back({rmMessageGetNoid(m), rmMessageGetNumber(m),
                           std::vector<uint8_t>(d, d + rmMessageGetDataSize(m))});
      rmMessageRelease(&layer_, m);
    });
    // The transport connects to the loopback listener, and the listener's accept then takes that
    // queued connection as the server side, peer_.
    transport_.useConnectFileSettings("127.0.0.1", server_.port());
    ASSERT_EQ(transport_.tlStartup(), 0);
    ASSERT_EQ(transport_.tlConnect(), 0);
    peer_ = server_.accept();
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    layer_.shutdown();
    if (peer_ >= 0) ::close(peer_);
  }

  // Queues a message with the given number and data to noid 10.
  void queue(uint16_t number, std::vector<uint8_t> data) {
    // Eight zero bytes hold the place of the header. The frame in FramesTravelBothWays shows its
    // layout: two bytes of noid, two of number, four of length. Noid and number are filled in
    // below.
    std::vector<uint8_t> image{0, 0, 0, 0, 0, 0, 0, 0};
    image.insert(image.end(), data.begin(), data.end());
    Message* m = rmMessageWrap(std::move(image));
    rmMessageSetNoid(m, 10);
    rmMessageSetNumber(m, number);
    rmMessageSwap(m, 1);  // the output step hands over wire images with the header in network order
    ASSERT_EQ(framing_.queueWireImage(m), 0);
  }

  Listener server_;
  Log log_;
  RecordingHost host_;
  Transport transport_{log_, host_, "/nonexistent/pavo.ini"};
  StructHeap heap_;
  MessageLayer layer_{log_, heap_};
  // link_ and framing_ are built from earlier members, and members are constructed in declaration
  // order, so these two must stay below transport_ and layer_.
  TransportFrameLink link_{transport_};
  StreamFraming framing_{log_, layer_, link_};
  std::vector<Received> received_;
  int peer_ = -1;
};

TEST_F(FrameLinkTest, FramesTravelBothWays) {
  // The server's avatar list stand-in: noid 10, message 12, three data bytes.
  const uint8_t frame[] = {0, 10, 0, 12, 0, 0, 0, 3, 'a', 'b', 'c'};
  ASSERT_EQ(::send(peer_, frame, sizeof frame, 0), ssize_t(sizeof frame));
  ASSERT_TRUE(waitReadable(transport_.socketFd()));
  // One readable socket may take several pumps to yield a whole message. The loop stops at the
  // first delivery or after 100 ticks.
  for (int tick = 0; tick < 100 && received_.empty(); ++tick) ASSERT_EQ(framing_.transportPump(), 0);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].noid, 10);
  EXPECT_EQ(received_[0].number, 12);
  EXPECT_EQ(received_[0].data, (std::vector<uint8_t>{'a', 'b', 'c'}));

  queue(19, {0});  // a keep-alive
  for (int tick = 0; tick < 100 && framing_.sendQueueLength() > 0; ++tick) ASSERT_EQ(framing_.transportPump(), 0);
  ASSERT_TRUE(waitReadable(peer_));
  uint8_t got[16];
  // Nine bytes: the eight-byte header with noid 10, number 19 and length 1, then the single data
  // byte.
  ASSERT_EQ(::recv(peer_, got, sizeof got, 0), 9);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 9), (std::vector<uint8_t>{0, 10, 0, 19, 0, 0, 0, 1, 0}));
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(FrameLinkTest, ServerCloseEndsTheClientAtTheNextWrite) {
  ::close(peer_);
  peer_ = -1;
  ASSERT_TRUE(waitReadable(transport_.socketFd()));
  // A write right after the close can still succeed. So a keep-alive is queued and pumped on each
  // 1 ms tick until the host records the notice, for at most 1000 ticks.
  for (int tick = 0; tick < 1000 && host_.notices.empty(); ++tick) {
    queue(19, {0});
    framing_.transportPump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], "TCP error - Connection to Corvane server was lost - code 10054");
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0].text, "Corvane has terminated due to a network error.");
  EXPECT_EQ(framing_.transportPump(), -2);  // disconnected: nothing more is tried
  EXPECT_EQ(host_.boxes.size(), 1u);
}

}  // namespace
}  // namespace mw
