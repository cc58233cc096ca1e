// The text interface's relay: message 114 from one user's client reaches the named user's client as
// notice 116 with the sender's avatar name, and the sender learns the outcome from notice 115.
#include "worldsrv/text_relay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "worldc/world_compiler.h"
#include "worldsrv/login_messages.h"
#include "worldsrv/scenario.h"
#include "worldsrv/served_world.h"
#include "worldsrv/server.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

const std::vector<uint8_t> kData = {'a', 0, 12, 'b', 0};

TEST(TextRelayPlan, OutcomesByTarget) {
  const std::vector<uint8_t> send = buildTextSend({"org.example.Bot", "bob", kData});
  struct Case {
    const char* what;
    bool present;
    size_t noticeMax;
    bool deliver;
    uint32_t code;
  } cases[] = {
      {"delivered", true, FRAME_CLIENT_DATA_MAX, true, TEXT_RELAY_DELIVERED},
      {"not here", false, FRAME_CLIENT_DATA_MAX, false, TEXT_RELAY_NOT_HERE},
      // The sender's name takes the target's place and may make the notice larger than a message.
      {"too large", true, 10, false, TEXT_RELAY_TOO_LARGE},
  };
  for (const Case& c : cases) {
    std::string asked;
    const TextRelay r = relayText(send, "Alice", c.noticeMax, [&](const std::string& t) {
      asked = t;
      return c.present;
    });
    EXPECT_TRUE(r.valid) << c.what;
    EXPECT_EQ(asked, "bob") << c.what;
    EXPECT_EQ(r.deliver, c.deliver) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    TextAck ack;
    ASSERT_TRUE(parseTextAck(r.ackNotice, ack)) << c.what;
    EXPECT_EQ(ack.program, "org.example.Bot");
    EXPECT_EQ(ack.code, c.code);
    if (c.deliver) {
      TextData d;
      ASSERT_TRUE(parseTextData(r.dataNotice, d));
      EXPECT_EQ(d.program, "org.example.Bot");
      EXPECT_EQ(d.sender, "Alice");
      EXPECT_EQ(d.data, kData);
    } else {
      EXPECT_TRUE(r.dataNotice.empty()) << c.what;
    }
  }
}

TEST(TextRelayPlan, MalformedMessagesAreDroppedUnanswered) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'p', 0, 'b'},                              // no NUL after the target
      {'p', 0, 'b', 0, 0, 0},                     // the length is cut
      {'p', 0, 'b', 0, 0, 0, 0, 3, 'x', 'y'},     // fewer bytes than the length
      {'p', 0, 'b', 0, 0, 0, 0, 1, 'x', 'y'},     // more bytes than the length
      {'p', 0, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF},   // a huge length is never allocated
  };
  for (const std::vector<uint8_t>& data : bad) {
    bool asked = false;
    const TextRelay r = relayText(data, "Alice", FRAME_CLIENT_DATA_MAX, [&](const std::string&) { return asked = true; });
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(r.ackNotice.empty());
  }
}

constexpr const char* kAccounts =
    "account alice\nanypass\navatar Alice\n"
    "account bob\nanypass\navatar Bob\n";

class WorldsrvTextRelay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(compiled.ok);
    worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
    ASSERT_EQ(load.result, worldc::WP_OK);
    worldc::RegionObjects plaza = worldc::readRegionObjects(std::string(MEREWYN_DEMO_WORLD) + "/region.objects");
    ASSERT_TRUE(plaza.ok);
    WorldRules rules;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseWorldRules("avatar x 100 y 80\n", "test.rules", rules, errors));
    std::string error;
    world_ = new std::shared_ptr<const ServedWorld>(
        ServedWorld::make(std::move(load.pack), std::move(plaza.objects), std::move(rules), error));
    ASSERT_TRUE(*world_) << error;
  }
  static void TearDownTestSuite() { delete world_; }

  const ServedWorld& world() const { return **world_; }

  void SetUp() override {
    ServerOptions opt;
    opt.loginPort = 0;
    opt.rpcPort = 0;
    opt.recordEvents = true;
    opt.keepAliveSeconds = 0;
    Accounts acc;
    ASSERT_EQ(parseAccounts(kAccounts, acc), ACCOUNTS_OK);
    server = std::make_unique<WorldServer>(log, opt, std::move(acc), *world_);
    ASSERT_EQ(server->start(), 0);
  }

  FrameIo receive(FrameSocket& c, Frame& f) {
    for (int i = 0; i < 1000; ++i) {
      server->step(5);
      FrameIo r = c.receiveFrame(f, 0);
      if (r != FrameIo::Timeout) return r;
    }
    return FrameIo::Timeout;
  }

  bool quiet(FrameSocket& c) {
    Frame f;
    for (int i = 0; i < 20; ++i) {
      server->step(2);
      if (c.receiveFrame(f, 0) != FrameIo::Timeout) return false;
    }
    return true;
  }

  void expect(FrameSocket& c, uint16_t noid, uint16_t number, Frame& f) {
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.noid, noid) << "message " << f.number;
    ASSERT_EQ(f.number, number) << "to noid " << f.noid;
  }

  // Logs in with a current store and reads the empty update and the region.
  void enter(FrameSocket& c, const std::string& account, const std::string& avatar) {
    ASSERT_EQ(connectScenarioClient(server->loginPort(), c, 2000), FrameIo::Ok);
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST,
                          buildLoginRequest({account, "x", world().pack().highestVersion(), 2, 1}), 1000),
              FrameIo::Ok);
    Frame f;
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_CONNECTION, MSG_LOGIN_REPLY, f));
    AvatarSelection sel;
    sel.name = avatar;
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_CONNECTION, MSG_UPDATE_START, f));
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_CONNECTION, MSG_UPDATE_END, f));
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_REGION, MSG_REGION_NEW_CONTENTS, f));
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_REGION, MSG_REGION_HERE, f));
  }

  Log log;
  std::unique_ptr<WorldServer> server;
  static std::shared_ptr<const ServedWorld>* world_;
};
std::shared_ptr<const ServedWorld>* WorldsrvTextRelay::world_ = nullptr;

// The demo world's descriptions of 114 to 116 are the layouts the relay reads and writes.
TEST_F(WorldsrvTextRelay, TheWorldDescribesTheSameLayouts) {
  FieldValues fields;
  ASSERT_TRUE(world().unpackMessage(MSG_TEXT_SEND, buildTextSend({"p.q", "Bob", {'x', 'y'}}), fields));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"program", "p.q"}));
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"target", "Bob"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"length", "2"}));

  std::vector<uint8_t> packed;
  std::string error;
  ASSERT_EQ(world().packMessage(MSG_TEXT_ACK, {{"program", "p.q"}, {"code", "20"}}, packed, error), 0) << error;
  EXPECT_EQ(packed, buildTextAck("p.q", 20));

  fields.clear();
  ASSERT_TRUE(world().unpackMessage(MSG_TEXT_DATA, buildTextData({"p.q", "Alice", kData}), fields));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"sender", "Alice"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"length", "5"}));
}

TEST_F(WorldsrvTextRelay, DataReachesTheNamedUserAndTheSenderIsAnswered) {
  FrameSocket alice, bob;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  // The target is matched without regard to case; the sender is Alice's avatar, whatever the
  // client might claim.
  ASSERT_EQ(alice.sendFrame(NOID_REGION, MSG_TEXT_SEND, buildTextSend({"org.example.Bot", "bob", kData}), 1000),
            FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_TEXT_DATA, f));
  TextData data;
  ASSERT_TRUE(parseTextData(f.data, data));
  EXPECT_EQ(data.program, "org.example.Bot");
  EXPECT_EQ(data.sender, "Alice");
  EXPECT_EQ(data.data, kData);
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_TEXT_ACK, f));
  TextAck ack;
  ASSERT_TRUE(parseTextAck(f.data, ack));
  EXPECT_EQ(ack.program, "org.example.Bot");
  EXPECT_EQ(ack.code, TEXT_RELAY_DELIVERED);

  // Nobody of that name: only the sender hears, with the code for it.
  ASSERT_EQ(bob.sendFrame(NOID_REGION, MSG_TEXT_SEND, buildTextSend({"p.q", "Nobody", {1}}), 1000), FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_TEXT_ACK, f));
  ASSERT_TRUE(parseTextAck(f.data, ack));
  EXPECT_EQ(ack.program, "p.q");
  EXPECT_EQ(ack.code, TEXT_RELAY_NOT_HERE);
  EXPECT_TRUE(quiet(alice));

  // A message that does not parse is dropped; the connection goes on.
  ASSERT_EQ(bob.sendFrame(NOID_REGION, MSG_TEXT_SEND, std::vector<uint8_t>{'p', 0, 'A', 0, 0, 0, 0, 9}, 1000),
            FrameIo::Ok);
  EXPECT_TRUE(quiet(bob));
  EXPECT_TRUE(quiet(alice));
  ASSERT_EQ(bob.sendFrame(NOID_REGION, MSG_TEXT_SEND, buildTextSend({"p.q", "Alice", {}}), 1000), FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_TEXT_DATA, f));
  ASSERT_TRUE(parseTextData(f.data, data));
  EXPECT_EQ(data.sender, "Bob");
  EXPECT_TRUE(data.data.empty());

  std::vector<std::string> relayed;
  for (const ServerEvent& e : server->events())
    if (e.kind == ServerEventKind::Relayed && e.value == MSG_TEXT_SEND) relayed.push_back(e.text);
  EXPECT_EQ(relayed, (std::vector<std::string>{"Bob", "", "Alice"}));
}

}  // namespace
}  // namespace mw::worldsrv
