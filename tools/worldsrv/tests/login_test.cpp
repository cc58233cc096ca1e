// The server's answers to the login exchange, against a raw framed client in this process. The
// server is stepped from the test thread, so every exchange is deterministic and bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "worldsrv/login_messages.h"
#include "worldsrv/options.h"
#include "worldsrv/scenario.h"
#include "worldsrv/server.h"
#include "worldsrv/tests/stepping.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

// The three accounts cover a one-time pass with creation allowed and an avatar already logged in,
// an account that takes any pass, and an account that refuses every login with its own text.
constexpr const char* kAccounts =
    "account alice\n"
    "pass onetime1\n"
    "maycreate\n"
    "ignorescope 3\n"
    "avatar Alice\n"
    "avatar-loggedin Alice Away\n"
    "avatar Alice Two\n"
    "account solo\n"
    "anypass\n"
    "avatar Solo\n"
    "account closed\n"
    "anypass\n"
    "refuse Closed for the night.\n";

class WorldsrvLoginTest : public ::testing::Test {
 protected:
  // Port 0 makes the system pick free ports, which are read back through loginPort and rpcPort.
  // recordEvents fills the events that hasEvent searches. The accounts are parsed fresh for each
  // server, so a one-time pass used in one test stays valid in the next.
  void startServer(ServerOptions opt = {}) {
    opt.loginPort = 0;
    opt.rpcPort = 0;
    opt.recordEvents = true;
    Accounts acc;
    ASSERT_EQ(parseAccounts(kAccounts, acc), ACCOUNTS_OK);
    // The FRAMES level is what puts the received-frame lines into logText for the login test to
    // search.
    log.logMaskSetTo(WORLDSRV_LOG_ERROR | WORLDSRV_LOG_INFO | WORLDSRV_LOG_FRAMES);
    log.setDebugOutput([this](std::string_view line) { logText.append(line); });
    server = std::make_unique<WorldServer>(log, opt, std::move(acc));
    ASSERT_EQ(server->start(), 0);
  }

  FrameSocket connect() {
    FrameSocket c;
    // A failed connect is only recorded, and the unconnected socket is still returned.
    EXPECT_EQ(connectScenarioClient(server->loginPort(), c, 2000), FrameIo::Ok);
    return c;
  }

  // Steps the server until the client has a frame; bounded.
  FrameIo receive(FrameSocket& c, Frame& f) { return receiveStepping(*server, c, f, 400); }

  // Steps the server until the client sees its connection end; true when it did.
  bool closedByServer(FrameSocket& c) {
    // The bound is 400 steps of at most 5 ms each. waitClosed(0) only checks and never blocks.
    for (int i = 0; i < 400; ++i) {
      server->step(5);
      if (c.waitClosed(0) == FrameIo::Ok) return true;
    }
    return false;
  }

  void steps(int n) {
    for (int i = 0; i < n; ++i) server->step(2);
  }

  // An empty text or a value of 0 matches any event, so a value of exactly 0 cannot be asked for.
  bool hasEvent(ServerEventKind kind, const std::string& text = {}, int64_t value = 0) const {
    for (const auto& e : server->events())
      if (e.kind == kind && (text.empty() || e.text == text) && (value == 0 || e.value == value)) return true;
    return false;
  }

  void sendLogin(FrameSocket& c, const std::string& account, const std::string& pass) {
    LoginRequest req{account, pass, 17, 2, 325};
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest(req), 1000), FrameIo::Ok);
  }

  // Uses EXPECT rather than ASSERT, so after a failure the test goes on with whatever reply was
  // parsed.
  LoginReply loginExpectingList(FrameSocket& c, const std::string& account, const std::string& pass) {
    sendLogin(c, account, pass);
    Frame f;
    LoginReply reply;
    EXPECT_EQ(receive(c, f), FrameIo::Ok);
    EXPECT_EQ(f.noid, NOID_CONNECTION);
    EXPECT_EQ(f.number, MSG_LOGIN_REPLY);
    EXPECT_EQ(f.data.size(), LOGIN_REPLY_SIZE);
    EXPECT_TRUE(parseLoginReply(f.data, reply));
    return reply;
  }

  // A region of -1 is the default for tests that do not care about it.
  void select(FrameSocket& c, const std::string& avatar, int32_t region = -1) {
    AvatarSelection sel;
    sel.name = avatar;
    sel.region = region;
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
  }

  // log and logText are declared before server, so server is destroyed first. The logging lambda
  // writes into logText, which is still alive while the server shuts down.
  Log log;
  std::string logText;
  std::unique_ptr<WorldServer> server;
};

TEST_F(WorldsrvLoginTest, AcceptedLoginSendsListAndKeepAliveThenRecordsTheSession) {
  ServerOptions opt;
  opt.keepAliveSeconds = 7;
  startServer(opt);
  FrameSocket c = connect();
  LoginReply reply = loginExpectingList(c, "alice", "onetime1");
  EXPECT_TRUE(reply.mayCreate);
  // alice has no slots statement, so the reply carries the default of 8 slots.
  EXPECT_EQ(reply.avatarCount, 3u);
  EXPECT_EQ(reply.slotCount, 8u);
  // Bit 1 (0x2) is "Alice Away", the second avatar, marked avatar-loggedin. names[3] is empty
  // because alice has only three avatars.
  EXPECT_EQ(reply.loggedInMask, 0x2u);
  EXPECT_EQ(reply.names[0], "Alice");
  EXPECT_EQ(reply.names[1], "Alice Away");
  EXPECT_EQ(reply.names[2], "Alice Two");
  EXPECT_EQ(reply.names[3], "");
  EXPECT_EQ(reply.ignoreScope, 3);

  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, NOID_CONNECTION);
  EXPECT_EQ(f.number, MSG_KEEPALIVE_SETTING);
  // The keep-alive setting is 16 bytes, and the 7 seconds sit big-endian in the first four.
  EXPECT_EQ(f.data, (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // The selection, teleport and keep-alive are sent back to back without stepping, and steps(5)
  // then handles them in order.
  select(c, "Alice Two", 42);
  ASSERT_EQ(c.sendFrame(NOID_REGION, MSG_TELEPORT_REQUEST, buildTeleportRequest(1234), 1000), FrameIo::Ok);
  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_KEEPALIVE, buildSingleZero(), 1000), FrameIo::Ok);
  steps(5);
  EXPECT_TRUE(hasEvent(ServerEventKind::LoginAccepted, "alice"));
  EXPECT_TRUE(hasEvent(ServerEventKind::AvatarSelected, "Alice Two", 42));
  EXPECT_TRUE(hasEvent(ServerEventKind::Teleport, {}, 1234));
  EXPECT_TRUE(hasEvent(ServerEventKind::KeepAlive));
  // The selection marks the avatar held, and the logout below releases it again.
  EXPECT_TRUE(server->accounts().find("alice")->findAvatar("Alice Two")->loggedIn());
  // Without a world, the avatar selection is answered with an empty update.
  ASSERT_EQ(c.receiveFrame(f, 0), FrameIo::Ok);
  EXPECT_EQ(f.number, MSG_UPDATE_START);
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.number, MSG_UPDATE_END);
  EXPECT_EQ(c.receiveFrame(f, 0), FrameIo::Timeout);

  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGOUT, buildSingleZero(), 1000), FrameIo::Ok);
  EXPECT_TRUE(closedByServer(c));
  EXPECT_TRUE(hasEvent(ServerEventKind::Logout));
  // After the logout the avatar is free again and the connection is no longer counted.
  EXPECT_FALSE(server->accounts().find("alice")->findAvatar("Alice Two")->loggedIn());
  EXPECT_EQ(server->connectionCount(), 0u);

  // Every received frame is logged, the pass never.
  EXPECT_NE(logText.find("in: noid 10 msg 11 size 288"), std::string::npos) << logText;
  // This line is the 4-byte teleport sent to the region noid, and the search below makes sure the
  // pass text appears nowhere in the log.
  EXPECT_NE(logText.find("in: noid 0 msg 113 size 4"), std::string::npos);
  EXPECT_EQ(logText.find("onetime1"), std::string::npos);
}

TEST_F(WorldsrvLoginTest, KeepAliveZeroSendsNoSetting) {
  ServerOptions opt;
  opt.keepAliveSeconds = 0;
  startServer(opt);
  FrameSocket c = connect();
  // With keepAliveSeconds 0 nothing follows the reply, even after ten more steps.
  loginExpectingList(c, "solo", "whatever");
  steps(10);
  Frame f;
  EXPECT_EQ(c.receiveFrame(f, 0), FrameIo::Timeout);
}

TEST_F(WorldsrvLoginTest, RefusalsSendTheTextAndEndTheConnection) {
  struct Case {
    const char* account;
    const char* pass;
    std::string text;
  };
  // The cases run in order against one server. The fifth uses up alice's one-time pass, so the
  // sixth, with the same pass, is refused as a bad pass. "ALICE" is unknown because account names
  // are exact.
  const Case cases[] = {
      {"nobody", "x", WORLDSRV_TEXT_UNKNOWN_ACCOUNT},
      {"alice", "wrong", WORLDSRV_TEXT_BAD_PASS},
      {"ALICE", "onetime1", WORLDSRV_TEXT_UNKNOWN_ACCOUNT},
      {"closed", "any", "Closed for the night."},
      {"alice", "onetime1", ""},  // accepted; the pass is used up
      {"alice", "onetime1", WORLDSRV_TEXT_BAD_PASS},
  };
  startServer();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.account) + "/" + k.pass);
    FrameSocket c = connect();
    sendLogin(c, k.account, k.pass);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    // An empty text marks an accepted login, whose client is simply dropped at the end of the
    // iteration.
    if (k.text.empty()) {
      EXPECT_EQ(f.number, MSG_LOGIN_REPLY);
      continue;
    }
    EXPECT_EQ(f.noid, NOID_CONNECTION);
    EXPECT_EQ(f.number, MSG_LOGIN_ERROR);
    // The error data is the refusal text followed by a single NUL byte.
    std::vector<uint8_t> expected(k.text.begin(), k.text.end());
    expected.push_back(0);
    EXPECT_EQ(f.data, expected);
    EXPECT_TRUE(closedByServer(c));
  }
}

TEST_F(WorldsrvLoginTest, HeldAvatarShowsLoggedInToASecondLoginUntilReleased) {
  ServerOptions opt;
  opt.keepAliveSeconds = 0;
  startServer(opt);
  FrameSocket first = connect();
  // solo takes any pass, so each connection uses different text.
  loginExpectingList(first, "solo", "a");
  select(first, "Solo");
  steps(5);

  FrameSocket second = connect();
  // 0x1 means Solo, solo's only avatar, is still held by the first connection.
  EXPECT_EQ(loginExpectingList(second, "solo", "b").loggedInMask, 0x1u);
  // Choosing it anyway is refused.
  select(second, "Solo");
  Frame f;
  ASSERT_EQ(receive(second, f), FrameIo::Ok);
  EXPECT_EQ(f.number, MSG_LOGIN_ERROR);
  EXPECT_TRUE(closedByServer(second));

  // Closing the first client releases Solo once the server notices the close, which the ten steps
  // give time for.
  first.close();
  steps(10);
  FrameSocket third = connect();
  EXPECT_EQ(loginExpectingList(third, "solo", "c").loggedInMask, 0x0u);
}

TEST_F(WorldsrvLoginTest, AvatarSelectionRules) {
  struct Case {
    const char* account;
    const char* avatar;
    bool accepted;
  };
  const Case cases[] = {
      {"alice", "Alice", true},
      {"alice", "", true},             // a new avatar; the account may create
      {"solo", "", false},             // may not create
      {"alice", "Alice Away", false},  // logged in elsewhere
      {"alice", "Solo", false},        // another account's avatar
      {"alice", "alice", false},       // names are exact
  };
  startServer();
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.account) + "/" + k.avatar);
    FrameSocket c = connect();
    // A fresh one-time pass for every case.
    server->accounts().find(k.account)->passes = {"p"};
    loginExpectingList(c, k.account, "p");
    Frame f;
    // With the default options a keep-alive setting follows the reply. It is taken here so that
    // the next receive sees the answer to the selection.
    ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_KEEPALIVE_SETTING, nullptr, 2000), FrameIo::Ok);
    select(c, k.avatar, 5);
    if (k.accepted) {
      // Without a world to serve, an empty update still ends the login.
      ASSERT_EQ(receive(c, f), FrameIo::Ok);
      EXPECT_EQ(f.number, MSG_UPDATE_START);
      // The update start carries eight zero bytes.
      EXPECT_EQ(f.data, std::vector<uint8_t>(8, 0));
      ASSERT_EQ(receive(c, f), FrameIo::Ok);
      EXPECT_EQ(f.number, MSG_UPDATE_END);
      steps(5);
      EXPECT_EQ(c.receiveFrame(f, 0), FrameIo::Timeout);
      // An empty name asks for a new avatar and is recorded as NewAvatarAsked with the region
      // given.
      EXPECT_TRUE(*k.avatar ? hasEvent(ServerEventKind::AvatarSelected, k.avatar, 5)
                            : hasEvent(ServerEventKind::NewAvatarAsked, {}, 5));
    } else {
      ASSERT_EQ(receive(c, f), FrameIo::Ok);
      EXPECT_EQ(f.number, MSG_LOGIN_ERROR);
      EXPECT_TRUE(closedByServer(c));
    }
  }
}

// Each bad frame ends its own connection; a second client in the middle of its login goes on.
TEST_F(WorldsrvLoginTest, BadFramesCloseOnlyThatConnection) {
  auto frame = [](uint16_t noid, uint16_t number, std::vector<uint8_t> data) {
    return encodeFrame(noid, number, data);
  };
  auto login = buildLoginRequest({"solo", "x", 0, 2, 325});
  // An account field of 'a' across the whole request leaves it without a terminating NUL.
  std::vector<uint8_t> noNulAccount(LOGIN_REQUEST_SIZE, 'a');
  std::vector<uint8_t> noNulPass = login;
  // Overwrites bytes 256 to 271 of a valid request with 'p', so the pass field has no terminating
  // NUL.
  std::fill(noNulPass.begin() + 256, noNulPass.begin() + 272, 'p');
  std::vector<uint8_t> tooLarge = {0, 10, 0, 11, 0, 1, 0, 0};  // announces 65536 data bytes
  auto shortLogin = login;
  // One byte less than the fixed request size.
  shortLogin.pop_back();
  auto selection = buildAvatarSelection({"Solo", -1, {}});

  struct Case {
    const char* name;
    bool loginFirst;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"header announcing too much data", false, tooLarge},
      {"login request one byte short", false, frame(10, 11, shortLogin)},
      {"login request one byte long", false, [&] { auto d = login; d.push_back(0); return frame(10, 11, d); }()},
      {"login request to noid 0", false, frame(0, 11, login)},
      {"account name without NUL", false, frame(10, 11, noNulAccount)},
      {"pass without NUL", false, frame(10, 11, noNulPass)},
      {"unknown message before login", false, frame(10, 99, {1, 2, 3})},
      {"avatar selection before login", false, frame(10, 13, selection)},
      {"keep-alive before login", false, frame(10, 19, {0})},
      {"logout before login", false, frame(10, 14, {0})},
      {"second login request", true, frame(10, 11, login)},
      {"avatar selection of 71 bytes", true, frame(10, 13, std::vector<uint8_t>(71, 0))},
      {"teleport of 3 bytes", true, frame(0, 113, {0, 0, 1})},
      {"teleport to noid 10", true, frame(10, 113, {0, 0, 0, 1})},
      {"keep-alive of 2 bytes", true, frame(10, 19, {0, 0})},
  };
  startServer();
  // The bystander connects before any bad frame and stays idle throughout, and at the end it must
  // still be able to log in.
  FrameSocket bystander = connect();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    FrameSocket c = connect();
    if (k.loginFirst) loginExpectingList(c, "solo", "x");
    // Counting BadFrame events before and after each case proves that each bad frame adds exactly
    // one.
    size_t badBefore = 0;
    for (const auto& e : server->events()) badBefore += e.kind == ServerEventKind::BadFrame;
    ASSERT_EQ(c.sendRaw(k.bytes, 1000), FrameIo::Ok);
    EXPECT_TRUE(closedByServer(c));
    size_t badAfter = 0;
    for (const auto& e : server->events()) badAfter += e.kind == ServerEventKind::BadFrame;
    EXPECT_EQ(badAfter, badBefore + 1);
    // A bad frame ends only its connection and never stops the server.
    EXPECT_FALSE(server->stopped());
  }
  // The bystander was never disturbed and still logs in.
  loginExpectingList(bystander, "solo", "x");
}

// Frames that arrive in one burst are handled in order; a bad one ends the connection after
// the good ones before it took effect.
TEST_F(WorldsrvLoginTest, BurstOfFramesIsHandledInOrderUpToABadOne) {
  ServerOptions opt;
  opt.keepAliveSeconds = 0;
  startServer(opt);
  FrameSocket c = connect();
  // All five frames are joined and written at once, so the server may read them in a single burst.
  std::vector<uint8_t> burst;
  auto add = [&](uint16_t noid, uint16_t number, const std::vector<uint8_t>& data) {
    auto image = encodeFrame(noid, number, data);
    burst.insert(burst.end(), image.begin(), image.end());
  };
  add(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"solo", "x", 0, 2, 325}));
  add(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection({"Solo", 9, {}}));
  add(NOID_REGION, MSG_TELEPORT_REQUEST, buildTeleportRequest(77));
  // A second selection is out of order and ends the connection, so the teleport to 88 after it is
  // dropped while the one to 77 before it took effect.
  add(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection({"Solo", 9, {}}));  // out of order
  add(NOID_REGION, MSG_TELEPORT_REQUEST, buildTeleportRequest(88));                    // never handled
  ASSERT_EQ(c.sendRaw(burst, 1000), FrameIo::Ok);
  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.number, MSG_LOGIN_REPLY);
  EXPECT_TRUE(closedByServer(c));
  EXPECT_TRUE(hasEvent(ServerEventKind::AvatarSelected, "Solo", 9));
  EXPECT_TRUE(hasEvent(ServerEventKind::Teleport, {}, 77));
  EXPECT_TRUE(hasEvent(ServerEventKind::BadFrame, "avatar selection out of order"));
  EXPECT_FALSE(hasEvent(ServerEventKind::Teleport, {}, 88));
  // Closing the connection released Solo, which the first selection held.
  EXPECT_FALSE(server->accounts().find("solo")->findAvatar("Solo")->loggedIn());
}

TEST_F(WorldsrvLoginTest, FrameSplitIntoPiecesIsAssembled) {
  startServer();
  FrameSocket c = connect();
  auto image = encodeFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"solo", "x", 0, 2, 325}));
  // The pieces are 3, 5 and 92 bytes and then the rest, with steps between them, so the server
  // must keep a partial frame across reads.
  const size_t cuts[] = {3, 8, 100, image.size()};
  size_t from = 0;
  for (size_t to : cuts) {
    ASSERT_EQ(c.sendRaw(std::span<const uint8_t>(image).subspan(from, to - from), 1000), FrameIo::Ok);
    steps(2);
    from = to;
  }
  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.number, MSG_LOGIN_REPLY);
}

TEST_F(WorldsrvLoginTest, ServerFullClosesTheExtraConnectionOnly) {
  ServerOptions opt;
  opt.maxClients = 1;
  startServer(opt);
  FrameSocket first = connect();
  // The steps let the server accept the first client before the second arrives, so the second is
  // the extra one.
  steps(3);
  FrameSocket second = connect();
  EXPECT_TRUE(closedByServer(second));
  loginExpectingList(first, "solo", "x");
  EXPECT_TRUE(hasEvent(ServerEventKind::Connected, {}, 1));
}

// The RPC port takes connections beside the login port (what it answers: rpc_service_test).
TEST_F(WorldsrvLoginTest, RpcPortAcceptsConnections) {
  startServer();
  FrameSocket rpc;
  ASSERT_EQ(connectScenarioClient(server->rpcPort(), rpc, 2000), FrameIo::Ok);
  // The RPC client sends nothing, so the steps only give the server time to accept it.
  steps(20);
  EXPECT_TRUE(hasEvent(ServerEventKind::RpcConnection));
}

TEST_F(WorldsrvLoginTest, StopsAfterTheConfiguredSessions) {
  ServerOptions opt;
  opt.sessions = 2;
  startServer(opt);
  // Two sessions each log in and close. After the first one the server must still run.
  for (int i = 0; i < 2; ++i) {
    FrameSocket c = connect();
    loginExpectingList(c, "solo", "x");
    c.close();
    if (i == 0) {
      steps(5);
      EXPECT_FALSE(server->stopped());
    }
  }
  bool stopped = false;
  // step returns false once the server has stopped; at most 100 steps are tried.
  for (int i = 0; i < 100 && !stopped; ++i) stopped = !server->step(5);
  EXPECT_TRUE(stopped);
  FrameSocket late;
  // Closed here means the connect was refused, because the listener is gone.
  EXPECT_EQ(connectScenarioClient(server->loginPort(), late, 1000), FrameIo::Closed);  // refused
}

TEST_F(WorldsrvLoginTest, ServerThreadServesUntilStopped) {
  startServer();
  FrameSocket c = connect();
  {
    ServerThread thread(*server);
    sendLogin(c, "solo", "x");
    Frame f;
    EXPECT_EQ(c.expectFrame(NOID_CONNECTION, MSG_LOGIN_REPLY, &f, 5000), FrameIo::Ok);
    // stop is called inside the scope, before ServerThread is destroyed at its end.
    thread.stop();
  }
  EXPECT_TRUE(server->stopped());
  EXPECT_TRUE(hasEvent(ServerEventKind::LoginAccepted, "solo"));
  // Stopping the server also closed the client's connection.
  EXPECT_EQ(c.waitClosed(2000), FrameIo::Ok);
}

TEST_F(WorldsrvLoginTest, SilentConnectionIsClosedAfterTheLoginTimeout) {
  ServerOptions opt;
  opt.loginTimeoutSeconds = 1;
  startServer(opt);
  FrameSocket silent = connect();
  // silent never sends a login request, while prompt logs in well within the one-second timeout.
  FrameSocket prompt = connect();
  loginExpectingList(prompt, "solo", "x");
  // Bounded by the clock, not by a count of steps: a step returns early whenever there is work.
  bool closed = false;
  // Five seconds leaves ample room over the one-second login timeout.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!closed && std::chrono::steady_clock::now() < until) {
    server->step(10);
    closed = silent.waitClosed(0) == FrameIo::Ok;
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(hasEvent(ServerEventKind::Closed, "no login request in time"));
  // The client that logged in in time is not affected.
  EXPECT_EQ(server->connectionCount(), 1u);
}

TEST(WorldsrvCommandLine, ParsesOptionsAndRejectsBadOnes) {
  CommandLine cl;
  std::string error;
  // Uses both the "--name value" and the "--name=value" forms.
  ASSERT_TRUE(parseCommandLine({"--login-port", "0", "--rpc-port=9001", "--world", "w", "--accounts", "a.txt",
                                "--max-clients", "3", "--keepalive", "0", "--sessions", "1", "--log-level", "debug",
                                "--address", "127.0.0.2", "--login-timeout", "5", "--region", "r.objects",
                                "--rules", "s.rules", "--chunk-size", "32766", "--chunk-delay", "250"},
                               cl, error))
      << error;
  EXPECT_EQ(cl.server.loginPort, 0);
  EXPECT_EQ(cl.server.rpcPort, 9001);
  EXPECT_EQ(cl.server.world.packPath, "w");
  EXPECT_EQ(cl.server.world.regionPath, "r.objects");
  EXPECT_EQ(cl.server.world.rulesPath, "s.rules");
  EXPECT_EQ(cl.server.chunkSize, 32766u);
  EXPECT_EQ(cl.server.chunkDelayMs, 250u);
  EXPECT_EQ(cl.server.accountsPath, "a.txt");
  EXPECT_EQ(cl.server.maxClients, 3u);
  EXPECT_EQ(cl.server.keepAliveSeconds, 0u);
  EXPECT_EQ(cl.server.sessions, 1u);
  EXPECT_EQ(cl.server.loginTimeoutSeconds, 5u);
  EXPECT_EQ(cl.server.address, "127.0.0.2");
  EXPECT_EQ(cl.logLevel, "debug");

  // Each entry must fail with a message. 32767 is one above the accepted chunk size of 32766,
  // "--keepalive" lacks its value, "stray" is no option, and "localhost" is not a dotted address.
  const std::vector<std::vector<std::string>> bad = {
      {"--login-port", "65536"}, {"--login-port", "-1"}, {"--rpc-port", "8x"},  {"--max-clients", "0"},
      {"--log-level", "loud"},   {"--bogus", "1"},       {"--keepalive"},        {"stray"},
      {"--address", "localhost"}, {"--chunk-size", "0"}, {"--chunk-size", "32767"}, {"--chunk-delay", "60001"},
      {"--region", "r.objects"},  // a region needs a world
  };
  for (const auto& args : bad) {
    // A fresh CommandLine is used for each entry, so nothing from an earlier parse carries over.
    CommandLine c2;
    EXPECT_FALSE(parseCommandLine(args, c2, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace mw::worldsrv
