// Several users in one world: two or three raw framed clients log in to a WorldServer stepped from
// the test thread and check what each of them is told about the others: avatars arriving and
// leaving, speech, ESP, moods, users moving between the demo's two regions by their exits, and a
// program's data relayed from one user's client to another's.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "worldc/world_compiler.h"
#include "worldsrv/login_messages.h"
#include "worldsrv/scenario.h"
#include "worldsrv/served_world.h"
#include "worldsrv/text_relay.h"
#include "worldsrv/server.h"
#include "worldsrv/tests/stepping.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

constexpr const char* kAccounts =
    "account alice\nanypass\navatar Alice\n"
    "account bob\nanypass\navatar Bob\n"
    "account carol\nanypass\navatar Carol\n";

constexpr const char* kRules =
    "helper {Hal the Helper}\n"
    "avatar x 100 y 80 z 0 mood 1 imageNumber 11 choreState 0xFFFF slotsInUse 2\n"
    "region 2 region2.objects\n"
    "exit 1 1 2\n"
    "exit 2 3 1\n"
    "on 5 301 reply 302 {success 1 text {You asked: $question} count 42}\n";

constexpr uint16_t kAlice = WORLDSRV_DEFAULT_AVATAR_NOID;
constexpr uint16_t kBob = WORLDSRV_DEFAULT_AVATAR_NOID + 1;

class WorldsrvMultiUser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(compiled.ok);
    worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
    ASSERT_EQ(load.result, worldc::WP_OK);
    const std::string dir = MEREWYN_DEMO_WORLD;
    worldc::RegionObjects plaza = worldc::readRegionObjects(dir + "/region.objects");
    worldc::RegionObjects garden = worldc::readRegionObjects(dir + "/region2.objects");
    ASSERT_TRUE(plaza.ok);
    ASSERT_TRUE(garden.ok);
    WorldRules rules;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseWorldRules(kRules, "test.rules", rules, errors));
    std::string error;
    world_ = new std::shared_ptr<const ServedWorld>(
        ServedWorld::make(std::move(load.pack), std::move(plaza.objects), std::move(rules), error, "region.objects",
                          "test.rules", {{2, std::move(garden.objects)}}));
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

  FrameIo receive(FrameSocket& c, Frame& f) { return receiveStepping(*server, c, f); }

  bool quiet(FrameSocket& c) { return quietStepping(*server, c); }

  // The next frame, which must be `number` to `noid`.
  void expect(FrameSocket& c, uint16_t noid, uint16_t number, Frame& f) {
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.noid, noid) << "message " << f.number;
    ASSERT_EQ(f.number, number) << "to noid " << f.noid;
  }

  // Reads a region change (100, then 101) and returns the region it shows.
  void readRegion(FrameSocket& c, RegionHere& r, std::vector<ContentsElement>& objects) {
    Frame f;
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_REGION, MSG_REGION_NEW_CONTENTS, f));
    ASSERT_NO_FATAL_FAILURE(expect(c, NOID_REGION, MSG_REGION_HERE, f));
    ASSERT_TRUE(parseRegionHere(f.data, r));
    ASSERT_TRUE(splitContents(r.contents, objects));
  }

  // Logs in with a current store and reads the empty update and the region.
  void enter(FrameSocket& c, const std::string& account, const std::string& avatar, RegionHere& r,
             std::vector<ContentsElement>& objects) {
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
    ASSERT_NO_FATAL_FAILURE(readRegion(c, r, objects));
  }

  void enter(FrameSocket& c, const std::string& account, const std::string& avatar) {
    RegionHere r;
    std::vector<ContentsElement> objects;
    enter(c, account, avatar, r, objects);
  }

  // The avatar object the server makes for a user: the rules' fields, its place and its noid.
  std::vector<uint8_t> avatar(const std::string& name, uint16_t noid, FieldValues state = {}) {
    state.insert(state.begin(), {"x", std::to_string(100 + 48 * (noid - kAlice))});
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_EQ(world().packAvatar(name, noid, state, out, error), 0) << error;
    return out;
  }

  void sendMessage(FrameSocket& c, uint16_t noid, uint16_t number, const FieldValues& fields) {
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_EQ(world().packMessage(number, fields, data, error), 0) << error;
    ASSERT_EQ(c.sendFrame(noid, number, data, 1000), FrameIo::Ok);
  }

  FieldValues fieldsOf(const Frame& f) {
    FieldValues out;
    EXPECT_TRUE(world().unpackMessage(f.number, f.data, out)) << "message " << f.number;
    return out;
  }

  // The users' avatars in a region's contents (they follow the region's own objects, among which
  // the plaza has avatars of its own), as packed objects.
  std::vector<std::vector<uint8_t>> avatarsIn(const std::vector<ContentsElement>& objects, size_t region = 0) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = world().region(region).objects.size(); i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].classNumber, WORLDSRV_AVATAR_CLASS);
      out.push_back(objects[i].bytes);
    }
    return out;
  }

  // The objects an object-arrives notice carries.
  static std::vector<std::vector<uint8_t>> arriving(const Frame& f) {
    std::vector<uint8_t> contents;
    std::vector<ContentsElement> objects;
    EXPECT_TRUE(parseObjectArrives(f.data, contents));
    EXPECT_TRUE(splitContents(contents, objects));
    std::vector<std::vector<uint8_t>> out;
    for (const ContentsElement& e : objects) out.push_back(e.bytes);
    return out;
  }

  Log log;
  std::unique_ptr<WorldServer> server;
  static std::shared_ptr<const ServedWorld>* world_;
};
std::shared_ptr<const ServedWorld>* WorldsrvMultiUser::world_ = nullptr;

TEST_F(WorldsrvMultiUser, UsersInARegionSeeEachOtherArriveAndLeave) {
  FrameSocket alice, bob, carol;
  RegionHere r;
  std::vector<ContentsElement> objects;
  enter(alice, "alice", "Alice", r, objects);
  EXPECT_EQ(r.avatarNoid, kAlice);
  EXPECT_EQ(avatarsIn(objects), (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice)}));

  // Bob finds Alice there, his own avatar last and with a noid of its own; Alice is told of Bob.
  enter(bob, "bob", "Bob", r, objects);
  EXPECT_EQ(r.avatarNoid, kBob);
  EXPECT_EQ(r.helper, "Hal the Helper");
  EXPECT_EQ(objects.size(), world().regionObjectCount() + 2);
  EXPECT_EQ(avatarsIn(objects), (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice), avatar("Bob", kBob)}));
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));
  EXPECT_EQ(arriving(f), (std::vector<std::vector<uint8_t>>{avatar("Bob", kBob)}));
  EXPECT_TRUE(quiet(bob));

  // Bob logs out: Alice's view loses his avatar; a newcomer takes the freed noid.
  ASSERT_EQ(bob.sendFrame(NOID_CONNECTION, MSG_LOGOUT, std::vector<uint8_t>{0}, 1000), FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_LEAVES, f));
  uint16_t gone = 0;
  ASSERT_TRUE(parseObjectLeaves(f.data, gone));
  EXPECT_EQ(gone, kBob);
  enter(carol, "carol", "Carol", r, objects);
  EXPECT_EQ(r.avatarNoid, kBob);
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));
  EXPECT_EQ(arriving(f), (std::vector<std::vector<uint8_t>>{avatar("Carol", kBob)}));

  // A connection that simply closes is taken away too.
  carol.close();
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_LEAVES, f));
  ASSERT_TRUE(parseObjectLeaves(f.data, gone));
  EXPECT_EQ(gone, kBob);
}

TEST_F(WorldsrvMultiUser, SpeechReachesTheOthersInTheRegion) {
  FrameSocket alice, bob;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  // The text goes on as the client escaped it, to the speaker's avatar, so that the balloon stands
  // over its head; the speaker has shown its own balloon.
  sendMessage(alice, kAlice, MSG_SPEAK, {{"noid", std::to_string(kAlice)}, {"think", "0"}, {"text", "Hello `<Bob`>"}});
  ASSERT_NO_FATAL_FAILURE(expect(bob, kAlice, MSG_SPEAK, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"noid", std::to_string(kAlice)}, {"think", "0"}, {"text", "Hello `<Bob`>"}}));
  EXPECT_TRUE(quiet(alice));

  // The noid in the message is the speaker's own, whatever the client put there.
  sendMessage(bob, kBob, MSG_SPEAK, {{"noid", std::to_string(kAlice)}, {"think", "1"}, {"text", "hmm"}});
  ASSERT_NO_FATAL_FAILURE(expect(alice, kBob, MSG_SPEAK, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"noid", std::to_string(kBob)}, {"think", "1"}, {"text", "hmm"}}));

  // Message 71 to someone else's avatar is no speech of the sender's.
  sendMessage(bob, kAlice, MSG_SPEAK, {{"noid", std::to_string(kAlice)}, {"think", "0"}, {"text", "forged"}});
  EXPECT_TRUE(quiet(alice));
  int spoke = 0;
  for (const ServerEvent& e : server->events()) spoke += e.kind == ServerEventKind::Spoke;
  EXPECT_EQ(spoke, 2);
}

TEST_F(WorldsrvMultiUser, EspReachesTheNamedUserAndUnknownNamesAreAnswered) {
  FrameSocket alice, bob;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  // The name is matched without regard to case.
  sendMessage(bob, NOID_REGION, MSG_ESP, {{"isPage", "1"}, {"target", "alice"}, {"text", "psst"}});
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_PAGE, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"kind", "1"}, {"ignoreTest", "1"}, {"sender", "Bob"}, {"text", "psst"}}));
  EXPECT_TRUE(quiet(bob));

  sendMessage(bob, NOID_REGION, MSG_ESP, {{"isPage", "1"}, {"target", "Nobody"}, {"text", "hello?"}});
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_SPEECH, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"kind", "1"},
                                      {"sender", ""},
                                      {"text", "There is nobody called Nobody in the world just now."}}));

  // A page to the helper, when nobody is logged in as the helper, is answered in the helper's name.
  sendMessage(alice, NOID_REGION, MSG_ESP, {{"isPage", "0"}, {"target", "Hal the Helper"}, {"text", "help!"}});
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_SPEECH, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"kind", "1"},
                                      {"sender", "Hal the Helper"},
                                      {"text", "Hal the Helper is not here just now; your page has been noted."}}));
  EXPECT_TRUE(quiet(bob));
}

TEST_F(WorldsrvMultiUser, MoodsAreRelayedAndKeptForLaterArrivals) {
  FrameSocket alice, bob, carol;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  sendMessage(alice, kAlice, MSG_MOOD, {{"mood", "2"}});
  ASSERT_NO_FATAL_FAILURE(expect(bob, kAlice, MSG_MOOD, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"mood", "2"}}));
  EXPECT_TRUE(quiet(alice));

  RegionHere r;
  std::vector<ContentsElement> objects;
  enter(carol, "carol", "Carol", r, objects);
  EXPECT_EQ(avatarsIn(objects), (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice, {{"mood", "2"}}),
                                                                    avatar("Bob", kBob), avatar("Carol", kBob + 1)}));
}

TEST_F(WorldsrvMultiUser, AnExitMovesTheUserToTheOtherRegion) {
  FrameSocket alice, bob;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  // Alice leaves the plaza eastwards (direction 1) for the garden, where she is alone.
  sendMessage(alice, NOID_REGION, MSG_EXIT, {{"exitDir", "1"}});
  RegionHere r;
  std::vector<ContentsElement> objects;
  ASSERT_NO_FATAL_FAILURE(readRegion(alice, r, objects));
  EXPECT_EQ(r.avatarNoid, kAlice);
  size_t garden = 0;
  ASSERT_TRUE(world().regionIndex(2, garden));
  EXPECT_EQ(world().region(garden).name, "Demo Garden");
  EXPECT_EQ(objects.size(), world().region(garden).objects.size() + 1);
  EXPECT_EQ(avatarsIn(objects, garden), (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice)}));
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_OBJECT_LEAVES, f));
  uint16_t gone = 0;
  ASSERT_TRUE(parseObjectLeaves(f.data, gone));
  EXPECT_EQ(gone, kAlice);

  // Speech stays in its region.
  sendMessage(bob, kBob, MSG_SPEAK, {{"noid", std::to_string(kBob)}, {"think", "0"}, {"text", "anyone?"}});
  EXPECT_TRUE(quiet(alice));

  // Bob follows; the garden has no exit in direction 1 back to the plaza (the rules give only 3).
  sendMessage(bob, NOID_REGION, MSG_EXIT, {{"exitDir", "1"}});
  ASSERT_NO_FATAL_FAILURE(readRegion(bob, r, objects));
  EXPECT_EQ(avatarsIn(objects, garden),
            (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice), avatar("Bob", kBob)}));
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));
  EXPECT_EQ(arriving(f), (std::vector<std::vector<uint8_t>>{avatar("Bob", kBob)}));
  sendMessage(bob, NOID_REGION, MSG_EXIT, {{"exitDir", "1"}});
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, WORLDSRV_MSG_FAILURE, f));
  EXPECT_EQ(fieldsOf(f), (FieldValues{{"status", "0"}, {"text", "There is no way out in that direction."}}));
  EXPECT_TRUE(quiet(alice));

  // ESP reaches a user in another region; then Alice goes back west (direction 3).
  sendMessage(alice, NOID_REGION, MSG_EXIT, {{"exitDir", "3"}});
  ASSERT_NO_FATAL_FAILURE(readRegion(alice, r, objects));
  EXPECT_EQ(objects.size(), world().regionObjectCount() + 1);
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_OBJECT_LEAVES, f));
  sendMessage(bob, NOID_REGION, MSG_ESP, {{"isPage", "1"}, {"target", "Alice"}, {"text", "where are you?"}});
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_PAGE, f));
  EXPECT_EQ(fieldsOf(f)[2], (std::pair<std::string, std::string>{"sender", "Bob"}));

  // A teleport request to a region number moves the user as an exit does.
  ASSERT_EQ(bob.sendFrame(NOID_REGION, MSG_TELEPORT_REQUEST, buildTeleportRequest(1), 1000), FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(readRegion(bob, r, objects));
  EXPECT_EQ(avatarsIn(objects), (std::vector<std::vector<uint8_t>>{avatar("Alice", kAlice), avatar("Bob", kBob)}));
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));
}

TEST(WorldsrvRegionRules, RegionsAndExitsAreChecked) {
  struct Case {
    const char* rules;
    const char* error;  // empty: parses
  } cases[] = {
      {"region 2 garden.objects\nexit 1 1 2\nexit 2 3 1\n", ""},
      {"region 1 plaza.objects\n", "test.rules:1: region 1 is the first region"},
      {"region 2 a\nregion 2 b\n", "test.rules:2: region 2 is named twice"},
      {"region 0 a\n", "test.rules:1: \"0\" is not a region number"},
      {"region 2\n", "test.rules:1: usage: region NUMBER FILE"},
      {"exit 1 4 2\n", "test.rules:1: exit: \"4\" is not a direction from 0 to 3"},
      {"exit 1 1 2\nexit 1 1 3\n", "test.rules:2: exit: region 1 already has an exit in direction 1"},
      {"exit 1 x\n", "test.rules:1: usage: exit REGION DIRECTION REGION"},
  };
  for (const Case& c : cases) {
    WorldRules rules;
    std::vector<std::string> errors;
    const bool ok = parseWorldRules(c.rules, "test.rules", rules, errors);
    if (*c.error == 0) {
      EXPECT_TRUE(ok) << c.rules << (errors.empty() ? "" : errors.front());
      continue;
    }
    ASSERT_FALSE(ok) << c.rules;
    EXPECT_EQ(errors.front().rfind(c.error, 0), 0u) << errors.front();
  }
  WorldRules rules;
  std::vector<std::string> errors;
  ASSERT_TRUE(parseWorldRules("exit 1 1 2\nexit 2 3 1\n", "test.rules", rules, errors));
  ASSERT_NE(rules.findExit(1, 1), nullptr);
  EXPECT_EQ(rules.findExit(1, 1)->to, 2u);
  EXPECT_EQ(rules.findExit(1, 3), nullptr);
}

TEST(WorldsrvRegionRules, AWorldLoadsItsRegionsBesideTheFirstAndChecksTheExits) {
  const std::string dir = MEREWYN_DEMO_WORLD;
  worldc::CompileResult compiled = worldc::compileWorld(dir);
  ASSERT_TRUE(compiled.ok);
  worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
  ASSERT_EQ(load.result, worldc::WP_OK);
  worldc::RegionObjects plaza = worldc::readRegionObjects(dir + "/region.objects");
  ASSERT_TRUE(plaza.ok);

  // An exit into a region the world does not have, and a region without objects, stop the load.
  WorldRules rules;
  std::vector<std::string> errors;
  ASSERT_TRUE(parseWorldRules("region 3 nowhere.objects\nexit 1 1 2\n", "test.rules", rules, errors));
  std::string error;
  EXPECT_FALSE(ServedWorld::make(load.pack, plaza.objects, rules, error, "region.objects", "test.rules"));
  EXPECT_NE(error.find("test.rules:1: region 3 has no objects"), std::string::npos) << error;
  EXPECT_NE(error.find("test.rules:2: exit: there is no region 2"), std::string::npos) << error;
  EXPECT_FALSE(ServedWorld::make(load.pack, std::nullopt, rules, error));
  EXPECT_NE(error.find("regions and exits need the first region's file"), std::string::npos) << error;
}

// The text interface's relay between two users' clients (the plan itself: text_relay_test).
const std::vector<uint8_t> kRelayData = {'a', 0, 12, 'b', 0};

// The demo world's descriptions of 114 to 116 are the layouts the relay reads and writes.
TEST_F(WorldsrvMultiUser, TheWorldDescribesTheSameLayouts) {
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
  ASSERT_TRUE(world().unpackMessage(MSG_TEXT_DATA, buildTextData({"p.q", "Alice", kRelayData}), fields));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"sender", "Alice"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"length", "5"}));
}

TEST_F(WorldsrvMultiUser, DataReachesTheNamedUserAndTheSenderIsAnswered) {
  FrameSocket alice, bob;
  enter(alice, "alice", "Alice");
  enter(bob, "bob", "Bob");
  Frame f;
  ASSERT_NO_FATAL_FAILURE(expect(alice, NOID_REGION, MSG_OBJECT_ARRIVES, f));

  // The target is matched without regard to case; the sender is Alice's avatar, whatever the
  // client might claim.
  ASSERT_EQ(alice.sendFrame(NOID_REGION, MSG_TEXT_SEND, buildTextSend({"org.example.Bot", "bob", kRelayData}), 1000),
            FrameIo::Ok);
  ASSERT_NO_FATAL_FAILURE(expect(bob, NOID_REGION, MSG_TEXT_DATA, f));
  TextData data;
  ASSERT_TRUE(parseTextData(f.data, data));
  EXPECT_EQ(data.program, "org.example.Bot");
  EXPECT_EQ(data.sender, "Alice");
  EXPECT_EQ(data.data, kRelayData);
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
