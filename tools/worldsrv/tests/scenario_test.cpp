// The scenario mode (a test playing either side frame by frame), the frame assembler and the byte
// layouts of the login messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worldsrv/frame.h"
#include "worldsrv/login_messages.h"
#include "worldsrv/scenario.h"

namespace mw::worldsrv {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(WorldsrvFrameAssembler, CutsAStreamIntoFramesWhateverThePieces) {
  // The 8-byte header holds the noid and the number as 2 bytes each, then the data length as 4
  // bytes, all big-endian. For example, 0x0102, 0x0304 and length 5 give 1,2,3,4,0,0,0,5. The
  // second frame carries no data.
  Bytes stream = encodeFrame(0x0102, 0x0304, Bytes{9, 8, 7, 6, 5});
  Bytes empty = encodeFrame(10, 19, Bytes{});
  stream.insert(stream.end(), empty.begin(), empty.end());
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 5}));

  // Pieces of 1, 3 and 7 bytes cut headers and data at every kind of boundary. The last case hands
  // over the whole stream at once.
  for (size_t piece : {size_t(1), size_t(3), size_t(7), stream.size()}) {
    SCOPED_TRACE(piece);
    FrameAssembler a;
    std::vector<Frame> got;
    for (size_t at = 0; at < stream.size(); at += piece) {
      a.append(std::span<const uint8_t>(stream).subspan(at, std::min(piece, stream.size() - at)));
      // One append can complete more than one frame, so frames are drained until next stops
      // returning Complete.
      Frame f;
      while (a.next(f) == FrameResult::Complete) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].noid, 0x0102);
    EXPECT_EQ(got[0].number, 0x0304);
    EXPECT_EQ(got[0].data, (Bytes{9, 8, 7, 6, 5}));
    EXPECT_EQ(got[1].number, 19);
    EXPECT_TRUE(got[1].data.empty());
    EXPECT_EQ(a.buffered(), 0u);
  }
}

// With a limit of 100, a frame carrying exactly 100 data bytes still passes.
TEST(WorldsrvFrameAssembler, HeaderAboveTheLimitBreaksTheStreamForGood) {
  FrameAssembler a(100);
  Frame f;
  a.append(encodeFrame(1, 2, Bytes(100, 0)));
  EXPECT_EQ(a.next(f), FrameResult::Complete);
  // Noid 1, number 2, length 101: the header alone exceeds the limit. After that the assembler
  // keeps answering TooLarge, even for a valid frame.
  a.append(Bytes{0, 1, 0, 2, 0, 0, 0, 101});  // nothing of the data needs to come
  EXPECT_EQ(a.next(f), FrameResult::TooLarge);
  a.append(encodeFrame(1, 2, Bytes{}));
  EXPECT_EQ(a.next(f), FrameResult::TooLarge);
}

TEST(WorldsrvLoginMessages, LoginRequestLayout) {
  // The account sits at offset 0 in a 256-byte field and the password at 256 in a 16-byte field.
  // From 272 come storeLevel as 4 bytes, the architecture as 4 bytes, and version 325 = 0x0145 as
  // 2 bytes, then zero padding up to 288.
  Bytes d = buildLoginRequest({"acct", "pw", 0x01020304, 2, 325});
  ASSERT_EQ(d.size(), LOGIN_REQUEST_SIZE);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 5), std::string("acct\0", 5));
  EXPECT_EQ(std::string(d.begin() + 256, d.begin() + 259), std::string("pw\0", 3));
  EXPECT_EQ(Bytes(d.begin() + 272, d.begin() + 288), (Bytes{1, 2, 3, 4, 0, 0, 0, 2, 0x01, 0x45, 0, 0, 0, 0, 0, 0}));
  LoginRequest back;
  ASSERT_TRUE(parseLoginRequest(d, back));
  EXPECT_EQ(back.account, "acct");
  EXPECT_EQ(back.pass, "pw");
  EXPECT_EQ(back.storeLevel, 0x01020304u);
  EXPECT_EQ(back.clientArch, 2);
  EXPECT_EQ(back.clientVersion, 325);
  // The longest texts fill their fields but one byte.
  ASSERT_TRUE(parseLoginRequest(buildLoginRequest({std::string(255, 'a'), std::string(15, 'p'), 0, 0, 0}), back));
  EXPECT_EQ(back.account.size(), 255u);
  EXPECT_EQ(back.pass.size(), 15u);
}

TEST(WorldsrvLoginMessages, LoginReplyLayout) {
  LoginReply r;
  r.mayCreate = true;
  r.avatarCount = 2;
  r.slotCount = 8;
  r.loggedInMask = 0x2;
  r.names[0] = "First";
  r.names[1] = "Second";
  r.ignoreScope = 0x0102;
  Bytes d = buildLoginReply(r);
  ASSERT_EQ(d.size(), LOGIN_REPLY_SIZE);
  // mayCreate, avatarCount, slotCount and loggedInMask are 4 big-endian bytes each, covering bytes
  // 0–15, and bytes 16–17 are zero.
  EXPECT_EQ(Bytes(d.begin(), d.begin() + 18),
            (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0}));
  // Names take 32-byte slots from offset 18 (18, 50, 82, …). After eight slots, 18 + 8 × 32 = 274,
  // which is where ignoreScope 0x0102 is written as 1, 2.
  EXPECT_EQ(std::string(d.begin() + 18, d.begin() + 24), std::string("First\0", 6));
  EXPECT_EQ(std::string(d.begin() + 50, d.begin() + 57), std::string("Second\0", 7));
  EXPECT_EQ(d[82], 0);  // slot 2 is empty
  EXPECT_EQ(d[274], 1);
  EXPECT_EQ(d[275], 2);
}

TEST(WorldsrvLoginMessages, AvatarSelectionAndSmallMessages) {
  AvatarSelection sel;
  sel.name = "Mira";
  sel.region = -1;
  sel.system[1] = 2;
  sel.system[3] = 128;
  Bytes d = buildAvatarSelection(sel);
  ASSERT_EQ(d.size(), AVATAR_SELECTION_SIZE);
  // The name field takes the first 32 bytes. Region −1 follows as four 0xFF bytes, then two zero
  // bytes. The system bytes start at 38, so system[1] lands at 39 and system[3] at 41.
  EXPECT_EQ(Bytes(d.begin() + 32, d.begin() + 38), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(d[39], 2);
  EXPECT_EQ(d[41], 128);
  AvatarSelection back;
  ASSERT_TRUE(parseAvatarSelection(d, back));
  EXPECT_EQ(back.name, "Mira");
  EXPECT_EQ(back.region, -1);
  EXPECT_EQ(back.system, sel.system);
  // A name field without a NUL anywhere is refused.
  Bytes noNul(AVATAR_SELECTION_SIZE, 'x');
  EXPECT_FALSE(parseAvatarSelection(noNul, back));

  // The keep-alive value fills the first 4 bytes, big-endian, and 12 zero bytes complete the 16.
  EXPECT_EQ(buildKeepAliveSetting(0x01020304), (Bytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(buildLoginError("No"), (Bytes{'N', 'o', 0}));
  EXPECT_EQ(buildTeleportRequest(-2), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
  int32_t region = 0;
  EXPECT_TRUE(parseTeleportRequest(Bytes{0, 0, 1, 0}, region));
  EXPECT_EQ(region, 256);
  // The teleport request needs exactly 4 bytes; 3 are refused.
  EXPECT_FALSE(parseTeleportRequest(Bytes{0, 1, 0}, region));
}

// A scenario plays the server for a client; here the "client" is a second framed socket.
TEST(WorldsrvScenario, ServerSideSendsExpectsAndCloses) {
  ScenarioServer srv;
  // One listen call opens two distinct ports, one for login and one for RPC.
  ASSERT_EQ(srv.listen(), 0);
  ASSERT_NE(srv.loginPort(), 0);
  ASSERT_NE(srv.rpcPort(), 0);
  ASSERT_NE(srv.loginPort(), srv.rpcPort());

  FrameSocket client;
  ASSERT_EQ(connectScenarioClient(srv.loginPort(), client, 2000), FrameIo::Ok);
  FrameSocket peer;
  ASSERT_EQ(srv.accept(peer, 2000), FrameIo::Ok);

  ASSERT_EQ(client.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"a", "p", 1, 2, 325}), 1000),
            FrameIo::Ok);
  Frame got;
  ASSERT_EQ(peer.expectFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, &got, 2000), FrameIo::Ok);
  LoginRequest req;
  ASSERT_TRUE(parseLoginRequest(got.data, req));
  EXPECT_EQ(req.account, "a");

  // A frame that is not the expected one is reported and still handed out.
  ASSERT_EQ(client.sendFrame(NOID_CONNECTION, MSG_KEEPALIVE, buildSingleZero(), 1000), FrameIo::Ok);
  // A frame other than the expected one is reported as Mismatch, but got is still filled with it.
  EXPECT_EQ(peer.expectFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, &got, 2000), FrameIo::Mismatch);
  EXPECT_EQ(got.number, MSG_KEEPALIVE);

  // Raw bytes go out exactly as given: half a header, then the rest.
  Bytes image = encodeFrame(NOID_CONNECTION, MSG_LOGIN_ERROR, buildLoginError("Nope"));
  // Five bytes are less than a header, so the client cannot form a frame and its 50 ms wait times
  // out. The remaining bytes then complete the frame.
  ASSERT_EQ(peer.sendRaw(std::span<const uint8_t>(image).first(5), 1000), FrameIo::Ok);
  EXPECT_EQ(client.receiveFrame(got, 50), FrameIo::Timeout);
  ASSERT_EQ(peer.sendRaw(std::span<const uint8_t>(image).subspan(5), 1000), FrameIo::Ok);
  ASSERT_EQ(client.expectFrame(NOID_CONNECTION, MSG_LOGIN_ERROR, &got, 2000), FrameIo::Ok);
  EXPECT_EQ(got.data, buildLoginError("Nope"));

  // Frames sent just before the close still arrive; then the close is seen.
  ASSERT_EQ(peer.sendFrame(NOID_CONNECTION, MSG_KEEPALIVE_SETTING, buildKeepAliveSetting(1), 1000), FrameIo::Ok);
  // The frame sent before close is still received, then receiveFrame reports Closed, and
  // waitClosed with no wait returns Ok at once.
  peer.close();
  EXPECT_EQ(client.expectFrame(NOID_CONNECTION, MSG_KEEPALIVE_SETTING, nullptr, 2000), FrameIo::Ok);
  EXPECT_EQ(client.receiveFrame(got, 2000), FrameIo::Closed);
  EXPECT_EQ(client.waitClosed(0), FrameIo::Ok);
}

TEST(WorldsrvScenario, BoundedWaitsAndRefusedConnections) {
  ScenarioServer srv;
  ASSERT_EQ(srv.listen(), 0);
  FrameSocket none;
  // With no client connecting, accept times out after 20 ms and leaves the socket unopened. A wait
  // of 0 ms gives Timeout immediately.
  EXPECT_EQ(srv.accept(none, 20), FrameIo::Timeout);
  EXPECT_FALSE(none.isOpen());
  Fd rpc;
  EXPECT_EQ(srv.acceptRpc(rpc, 0), FrameIo::Timeout);

  FrameSocket client, peer;
  ASSERT_EQ(connectScenarioClient(srv.loginPort(), client, 2000), FrameIo::Ok);
  ASSERT_EQ(srv.accept(peer, 2000), FrameIo::Ok);
  Frame f;
  EXPECT_EQ(peer.receiveFrame(f, 20), FrameIo::Timeout);
  size_t dropped = 99;
  // Nothing arrived before the timeout, so dropped is set to 0, replacing the 99.
  EXPECT_EQ(peer.waitClosed(20, &dropped), FrameIo::Timeout);
  EXPECT_EQ(dropped, 0u);

  uint16_t port = srv.loginPort();
  srv.close();
  FrameSocket late;
  // After the server closes, connecting to its old login port reports Closed.
  EXPECT_EQ(connectScenarioClient(port, late, 2000), FrameIo::Closed);
  FrameSocket closedSocket;
  // A socket that was never opened reports Error rather than Closed, both for sending and for
  // receiving.
  EXPECT_EQ(closedSocket.sendFrame(1, 2, Bytes{}, 10), FrameIo::Error);
  EXPECT_EQ(closedSocket.receiveFrame(f, 10), FrameIo::Error);
}

TEST(WorldsrvScenario, PeerAnnouncingAHugeFrameIsReported) {
  ScenarioServer srv;
  ASSERT_EQ(srv.listen(), 0);
  FrameSocket client, peer;
  ASSERT_EQ(connectScenarioClient(srv.loginPort(), client, 2000), FrameIo::Ok);
  ASSERT_EQ(srv.accept(peer, 2000), FrameIo::Ok);
  // The header announces 0x7FFFFFFF data bytes. The peer reports TooLarge from the header alone,
  // before any data is sent.
  ASSERT_EQ(client.sendRaw(Bytes{0, 10, 0, 11, 0x7F, 0xFF, 0xFF, 0xFF}, 1000), FrameIo::Ok);
  Frame f;
  EXPECT_EQ(peer.receiveFrame(f, 2000), FrameIo::TooLarge);
}

}  // namespace
}  // namespace mw::worldsrv
