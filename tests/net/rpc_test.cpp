/*
 * Tests the RPC message formats as plain functions, then RpcRequest against a LoopbackServer. A
 * request is a big-endian 4-byte code followed by optional data, and named-request data is a count
 * followed by 64-byte name slots. A reply is either a 76-byte header or a fixed-size body. In the
 * loopback tests the fixture acts as the event loop: the fd watch only records registrations, and
 * read events happen when a test calls onReadable, directly or through pumpUntil. A request moves
 * from NO_CONNECTION through WAITING to CONNECTED, and the connection is kept open for the next
 * send.
 */
#include "net/rpc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <numeric>
#include <string>
#include <vector>

#include "core/log.h"
#include "net/socket_errors.h"

namespace mw {
namespace {

// Four bytes in big-endian order: be32(32) is {0, 0, 0, 32}.
std::vector<uint8_t> be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Puts a name in a zero-padded slot of RPC_NAME_SIZE bytes, cut at the slot size. Two names take
// 136 bytes in ServerSideRequestParsing, which is 4 + 4 + 2 × 64, so the slot size is 64.
std::vector<uint8_t> slot(const std::string& name) {
  std::vector<uint8_t> s(RPC_NAME_SIZE, 0);
  std::copy_n(name.begin(), std::min(name.size(), RPC_NAME_SIZE), s.begin());
  return s;
}

// ---------------------------------------------------------------------------------------------
// Formats

TEST(RpcFormat, RequestsAreTheCodeThenTheData) {
  EXPECT_EQ(rpcRequestBytes(RPC_PING), be32(0));
  EXPECT_EQ(rpcRequestBytes(RPC_GET_LOGIN_PORT), be32(32));
  const std::string longName(70, 'x');
  // Named data is the name count followed by one slot per name. The 70-character name is cut to
  // 64, which leaves no room for a NUL.
  auto data = rpcNamedRequestData({"lantern", longName});
  EXPECT_EQ(data, cat({be32(2), slot("lantern"), slot(std::string(64, 'x'))}));
  EXPECT_EQ(rpcRequestBytes(RPC_GET_NAMED, data), cat({be32(49), data}));
  EXPECT_EQ(rpcWireName(longName), std::string(64, 'x'));
  // The wire name stops at the first NUL, so a five-byte "ab\0cd" gives "ab".
  EXPECT_EQ(rpcWireName(std::string("ab\0cd", 5)), "ab");
}

TEST(RpcFormat, ReplyHeaderRoundTripsAndShortHeadersFail) {
  // The fields are in wire order: error code, name, size, version. The written image is 4 + 64 + 4
  // + 4 = 76 bytes.
  RpcReplyHeader h{0, "book", 1234, 517};
  std::vector<uint8_t> bytes;
  rpcWriteReplyHeader(bytes, h);
  ASSERT_EQ(bytes.size(), RPC_REPLY_HEADER_SIZE);
  EXPECT_EQ(bytes, cat({be32(0), slot("book"), be32(1234), be32(517)}));
  RpcReplyHeader back;
  ASSERT_TRUE(rpcParseReplyHeader(bytes, &back));
  EXPECT_EQ(back.name, "book");
  EXPECT_EQ(back.size, 1234u);
  EXPECT_EQ(back.version, 517u);
  // A name filling its whole slot has no NUL and is still read.
  auto full = cat({be32(3), slot(std::string(64, 'n')), be32(0), be32(0)});
  ASSERT_TRUE(rpcParseReplyHeader(full, &back));
  EXPECT_EQ(back.errorCode, 3u);
  EXPECT_EQ(back.name, std::string(64, 'n'));
  // Input one byte shorter than the header fails the parse.
  EXPECT_FALSE(rpcParseReplyHeader(std::span<const uint8_t>(bytes).first(75), &back));
}

TEST(RpcFormat, FixedRepliesMustHaveTheirExactSize) {
  uint32_t err = 9, port = 9;
  // A ping reply is exactly one 4-byte error code, and a login-port reply is exactly 8 bytes.
  // Longer or shorter input is refused.
  EXPECT_TRUE(rpcParsePingReply(be32(0), &err));
  EXPECT_EQ(err, 0u);
  EXPECT_FALSE(rpcParsePingReply(cat({be32(0), be32(0)}), &err));
  EXPECT_FALSE(rpcParsePingReply({}, &err));
  EXPECT_TRUE(rpcParseLoginPortReply(cat({be32(0), be32(8025)}), &err, &port));
  EXPECT_EQ(port, 8025u);
  EXPECT_FALSE(rpcParseLoginPortReply(be32(0), &err, &port));
}

TEST(RpcFormat, ServerSideRequestParsing) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
    size_t consumed;
    size_t names;
  };
  // consumed counts only the first complete request, so trailing bytes stay for the next parse. A
  // name count of 0, above RPC_MAX_NAMES, or 0xFFFFFFFF is rejected while no name has arrived yet.
  const std::vector<Case> cases = {
      {"ping", be32(0), RPC_PARSE_DONE, 4, 0},
      {"ping followed by more", cat({be32(0), be32(32)}), RPC_PARSE_DONE, 4, 0},
      {"login port", be32(32), RPC_PARSE_DONE, 4, 0},
      {"half a code", {0, 0}, RPC_PARSE_MORE, 0, 0},
      {"names without count", be32(49), RPC_PARSE_MORE, 0, 0},
      {"one of two names", cat({be32(49), be32(2), slot("a")}), RPC_PARSE_MORE, 0, 0},
      {"two names", cat({be32(49), be32(2), slot("a"), slot("b")}), RPC_PARSE_DONE, 136, 2},
      {"no names", cat({be32(49), be32(0)}), RPC_PARSE_BAD_COUNT, 0, 0},
      {"too many names", cat({be32(49), be32(RPC_MAX_NAMES + 1)}), RPC_PARSE_BAD_COUNT, 0, 0},
      {"huge count", cat({be32(49), be32(0xFFFFFFFF)}), RPC_PARSE_BAD_COUNT, 0, 0},
      {"unknown code", be32(7), RPC_PARSE_BAD_CODE, 0, 0},
  };
  for (const auto& c : cases) {
    RpcParsedRequest q;
    size_t consumed = 0;
    EXPECT_EQ(rpcParseRequest(c.bytes, &q, &consumed), c.result) << c.what;
    // consumed and the name count are checked only for complete requests.
    if (c.result != RPC_PARSE_DONE) continue;
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_EQ(q.names.size(), c.names) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Over a loopback server socket in the test

class LoopbackServer {
 public:
  LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~LoopbackServer() {
    closePeer();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

  // Accepts the next connection (the client's connect has completed by then).
  bool accept() {
    // Waits at most 2 s for a pending connection, so a client that never connected fails the test
    // instead of hanging it.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    // Only the latest peer is kept, so any earlier one is closed first.
    closePeer();
    peer_ = ::accept(listener_, nullptr, nullptr);
    // Counted even when accept fails, so accepted counts attempts.
    ++accepted;
    return peer_ >= 0;
  }
  void write(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a send to a closed client return an error instead of raising SIGPIPE in
    // the test process.
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // What the client sent, waiting for `n` bytes.
  std::vector<uint8_t> read(size_t n) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{peer_, POLLIN, 0};
      // Gives up after 2 s of silence, at end of stream or on an error, and returns only the bytes
      // that arrived.
      if (::poll(&p, 1, 2000) != 1) break;
      ssize_t k = ::recv(peer_, out.data() + got, n - got, 0);
      if (k <= 0) break;
      got += size_t(k);
    }
    out.resize(got);
    return out;
  }
  void closePeer() {
    if (peer_ >= 0) ::close(peer_);
    peer_ = -1;
  }
  int accepted = 0;

 private:
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

// Bytes the client could read now.
int waitingOn(int fd) {
  // Starts at 0, so a failing ioctl reports nothing waiting.
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

class RpcOverLoopback : public ::testing::Test {
 protected:
  // request is given the fd watch, whose callbacks push into watched and unwatched. Those members
  // are declared before request, so they already exist when it is built.
  RpcOverLoopback() : request(log, watch()) {}

  RpcFdWatch watch() {
    // The read handler passed in is dropped. Only pumpUntil or a direct onReadable produce read
    // events.
    return {[this](int fd, std::function<void()>) { watched.push_back(fd); },
            [this](int fd) { unwatched.push_back(fd); }};
  }
  RpcRequest::Callback record() {
    return [this](int errorFlag, std::span<uint8_t> reply) {
      ++calls;
      lastFlag = errorFlag;
      // The reply is copied out so the test can compare it after the callback has returned.
      lastReply.assign(reply.begin(), reply.end());
    };
  }
  // The event loop: one read event whenever the socket is readable, until the callback has run
  // `calls` times or nothing more arrives.
  int pumpUntil(int wantCalls) {
    int events = 0;
    // Stops once the callback has run wantCalls times, when the request has closed its socket (fd
    // below 0), after 2 s with nothing readable, or after 100 events.
    for (int i = 0; i < 100 && calls < wantCalls && request.fd() >= 0; ++i) {
      pollfd p{request.fd(), POLLIN, 0};
      if (::poll(&p, 1, 2000) != 1) break;
      request.onReadable();
      ++events;
    }
    return events;
  }
  // Lets everything in flight on loopback arrive.
  void settle(size_t expected) {
    // Polls every 1 ms, for at most 200 ms, until at least the expected number of bytes is
    // readable.
    for (int i = 0; i < 200 && size_t(waitingOn(request.fd())) < expected; ++i) ::usleep(1000);
  }

  Log log;
  LoopbackServer server;
  std::vector<int> watched, unwatched;
  RpcRequest request;
  int calls = 0;
  int lastFlag = -1;
  std::vector<uint8_t> lastReply;
};

TEST_F(RpcOverLoopback, PingAndLoginPortOnOneConnection) {
  uint8_t reply[8];
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, reply, RPC_PING_REPLY_SIZE, record()), 0);
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.read(4), be32(RPC_PING));
  // The request stays WAITING until the whole reply has arrived, then returns to CONNECTED.
  EXPECT_EQ(request.state(), RpcRequest::WAITING);
  server.write(be32(0));
  pumpUntil(1);
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(lastFlag, 0);
  EXPECT_EQ(lastReply, be32(0));
  EXPECT_EQ(request.state(), RpcRequest::CONNECTED);

  // The second request reuses the open connection.
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_GET_LOGIN_PORT, {}, reply, RPC_LOGIN_PORT_REPLY_SIZE,
                         record()),
            0);
  EXPECT_EQ(server.read(4), be32(RPC_GET_LOGIN_PORT));
  server.write(cat({be32(0), be32(8025)}));
  pumpUntil(2);
  ASSERT_EQ(calls, 2);
  uint32_t err = 1, port = 0;
  ASSERT_TRUE(rpcParseLoginPortReply(lastReply, &err, &port));
  EXPECT_EQ(port, 8025u);
  // One accepted connection and one watch registration show that the second request reused the
  // socket.
  EXPECT_EQ(server.accepted, 1);
  EXPECT_EQ(watched.size(), 1u);

  int fd = request.fd();
  request.close();
  // Closing unregisters the socket from the watch exactly once.
  EXPECT_EQ(unwatched, std::vector<int>{fd});
  EXPECT_EQ(request.state(), RpcRequest::NO_CONNECTION);
}

TEST_F(RpcOverLoopback, ReplyInPiecesCompletesOnceAfterTheLastPiece) {
  std::vector<uint8_t> body(8100);
  // uint8_t values wrap, so the body runs 1 to 255, then 0, 1 and on, and a shifted or missing
  // byte shows up in the comparison.
  std::iota(body.begin(), body.end(), uint8_t(1));
  std::vector<uint8_t> buffer(8100);
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buffer.data(), buffer.size(), record()), 0);
  ASSERT_TRUE(server.accept());
  size_t at = 0;
  // The three pieces total 8100 bytes, the whole buffer, so only the last piece may complete the
  // request.
  for (size_t piece : {100u, 3000u, 5000u}) {
    EXPECT_EQ(calls, 0);
    server.write(std::vector<uint8_t>(body.begin() + long(at), body.begin() + long(at + piece)));
    at += piece;
    settle(piece);
    while (waitingOn(request.fd()) > 0 && calls == 0) request.onReadable();
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastFlag, 0);
  EXPECT_EQ(lastReply, body);
}

TEST_F(RpcOverLoopback, ALargeReplyIsTakenAtMost4096BytesPerReadEvent) {
  std::vector<uint8_t> body(10000, 0x5A);
  std::vector<uint8_t> buffer(10000);
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buffer.data(), buffer.size(), record()), 0);
  ASSERT_TRUE(server.accept());
  server.write(body);
  settle(body.size());
  request.onReadable();
  // One read event takes 4096 bytes, leaving 5904. The second takes 4096 more and the third takes
  // the last 1808, which completes the reply.
  EXPECT_EQ(waitingOn(request.fd()), 10000 - 4096);
  request.onReadable();
  EXPECT_EQ(calls, 0);
  request.onReadable();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(lastReply, body);
}

TEST_F(RpcOverLoopback, ReadMoreWhileWaitingOrWithoutConnectionGives3) {
  uint8_t buf[76];
  // readMore returns 3 both with no connection and while a send is still waiting for its reply.
  EXPECT_EQ(request.readMore(buf, sizeof buf, record()), 3);
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf, 4, record()), 0);
  EXPECT_EQ(request.readMore(buf, sizeof buf, record()), 3);
}

TEST_F(RpcOverLoopback, AReplyCutShortFailsTheRequestAndClosesTheConnection) {
  uint8_t buf[RPC_REPLY_HEADER_SIZE];
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_GET_NAMED, rpcNamedRequestData({"a"}), buf, sizeof buf,
                         record()),
            0);
  ASSERT_TRUE(server.accept());
  // 30 bytes, fewer than the 76-byte header, after which the server closes.
  server.write(std::vector<uint8_t>(30, 1));
  server.closePeer();
  pumpUntil(1);
  EXPECT_EQ(calls, 1);
  // The callback runs once with error flag 1, and the socket is closed and unwatched.
  EXPECT_EQ(lastFlag, 1);
  EXPECT_EQ(request.state(), RpcRequest::NO_CONNECTION);
  EXPECT_EQ(unwatched.size(), 1u);
  // The next request opens a new connection.
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf, 4, record()), 0);
  EXPECT_TRUE(server.accept());
}

TEST_F(RpcOverLoopback, BytesBeyondTheReplyEndTheConnectionButNotTheReply) {
  uint8_t buf[4];
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf, sizeof buf, record()), 0);
  ASSERT_TRUE(server.accept());
  // The 4-byte ping reply, followed by 4 bytes nobody asked for.
  server.write(cat({be32(0), be32(0xDEAD)}));
  settle(8);
  request.onReadable();
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(lastFlag, 0);
  EXPECT_EQ(request.state(), RpcRequest::CONNECTED);
  // The next read event finds bytes nobody asked for.
  request.onReadable();
  EXPECT_EQ(request.state(), RpcRequest::NO_CONNECTION);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(unwatched.size(), 1u);
}

TEST_F(RpcOverLoopback, AnIdleConnectionClosedByTheServerIsForgotten) {
  uint8_t buf[4];
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf, sizeof buf, record()), 0);
  ASSERT_TRUE(server.accept());
  server.write(be32(0));
  pumpUntil(1);
  server.closePeer();
  pollfd p{request.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  // End of stream on an idle connection drops the connection without calling the callback.
  request.onReadable();
  EXPECT_EQ(request.state(), RpcRequest::NO_CONNECTION);
  EXPECT_EQ(calls, 1);
}

TEST_F(RpcOverLoopback, APartOverTheCapIsRefusedAndClosesTheConnection) {
  std::vector<uint8_t> buf(16);
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf.data(), 4, record()), 0);
  ASSERT_TRUE(server.accept());
  server.write(be32(0));
  pumpUntil(1);
  ASSERT_EQ(request.state(), RpcRequest::CONNECTED);
  // A readMore size above RPC_REPLY_MAX returns 1 and closes the connection, and send refuses the
  // same size with 1.
  EXPECT_EQ(request.readMore(buf.data(), RPC_REPLY_MAX + 1, record()), 1);
  EXPECT_EQ(request.state(), RpcRequest::NO_CONNECTION);
  EXPECT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf.data(), RPC_REPLY_MAX + 1, record()), 1);
}

TEST_F(RpcOverLoopback, CancelledReplyIsNotHandedOn) {
  uint8_t buf[4];
  ASSERT_EQ(request.send("127.0.0.1", server.port(), RPC_PING, {}, buf, sizeof buf, record()), 0);
  ASSERT_TRUE(server.accept());
  // cancel keeps the connection open but stops the reply that arrives next from reaching the
  // callback.
  request.cancel();
  EXPECT_EQ(request.state(), RpcRequest::CONNECTED);
  server.write(be32(0));
  settle(4);
  request.onReadable();
  EXPECT_EQ(calls, 0);
}

TEST(RpcConnect, ARefusedConnectFailsWithItsCode) {
  Log log;
  // A port just released: nobody listens there.
  LoopbackServer* s = new LoopbackServer;
  uint16_t port = s->port();
  delete s;
  RpcRequest r(log);
  uint8_t buf[4];
  // The connect fails within send itself, which returns 1 without needing a callback, and
  // lastError keeps the refused-connect code.
  EXPECT_EQ(r.send("127.0.0.1", port, RPC_PING, {}, buf, 4, {}), 1);
  EXPECT_EQ(r.lastError(), SOCKERR_CONN_REFUSED);
  EXPECT_EQ(r.state(), RpcRequest::NO_CONNECTION);
}

}  // namespace
}  // namespace mw
