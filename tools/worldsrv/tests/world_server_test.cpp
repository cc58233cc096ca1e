// The served world over real sockets: a raw framed client logs in to a WorldServer stepped from
// the test thread and checks every frame of the resource update, the region entry and the
// answers to object messages.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "worldc/world_compiler.h"
#include "worldsrv/login_messages.h"
#include "worldsrv/scenario.h"
#include "worldsrv/served_world.h"
#include "worldsrv/server.h"
#include "worldsrv/tests/stepping.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

constexpr const char* kAccounts =
    "account demo\n"
    "anypass\n"
    "avatar Demo\n"
    "account fresh\n"
    "anypass\n"
    "maycreate\n";

constexpr const char* kRules =
    "helper Hal\n"
    "send 5 300 {text {What is this place?}}\n"
    "send avatar 2000 {mood 3} after 20\n"
    "on 5 301 reply 302 {success 1 text {You asked: $question} count 42}\n"
    "on 6 301 fail 4 {The board is silent.}\n"
    "on 8 301 silent\n";

class WorldsrvWorldServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
    ASSERT_TRUE(compiled.ok);
    worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
    ASSERT_EQ(load.result, worldc::WP_OK);
    worldc::RegionObjects region = worldc::readRegionObjects(std::string(MEREWYN_DEMO_WORLD) + "/region.objects");
    ASSERT_TRUE(region.ok);
    WorldRules rules;
    std::vector<std::string> errors;
    ASSERT_TRUE(parseWorldRules(kRules, "test.rules", rules, errors));
    std::string error;
    world_ = new std::shared_ptr<const ServedWorld>(
        ServedWorld::make(std::move(load.pack), std::move(region.objects), std::move(rules), error));
    ASSERT_TRUE(*world_) << error;
  }
  static void TearDownTestSuite() { delete world_; }

  const ServedWorld& world() const { return **world_; }

  void startServer(ServerOptions opt = {}) {
    opt.loginPort = 0;
    opt.rpcPort = 0;
    opt.recordEvents = true;
    opt.keepAliveSeconds = 0;
    Accounts acc;
    ASSERT_EQ(parseAccounts(kAccounts, acc), ACCOUNTS_OK);
    server = std::make_unique<WorldServer>(log, opt, std::move(acc), *world_);
    ASSERT_EQ(server->start(), 0);
  }

  // Steps the server until the client has a frame; bounded.
  FrameIo receive(FrameSocket& c, Frame& f) { return receiveStepping(*server, c, f); }

  // True when nothing comes within a few server steps.
  bool quiet(FrameSocket& c) { return quietStepping(*server, c); }

  // Logs in with the store level and selects the avatar; the next frame is the update's start.
  void enter(FrameSocket& c, uint32_t level, const std::string& account = "demo", const std::string& avatar = "Demo") {
    ASSERT_EQ(connectScenarioClient(server->loginPort(), c, 2000), FrameIo::Ok);
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({account, "x", level, 2, 1}), 1000),
              FrameIo::Ok);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_LOGIN_REPLY);
    AvatarSelection sel;
    sel.name = avatar;
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
  }

  struct Update {
    uint32_t count = 0, bytes = 0;
    std::vector<UpdateChunk> chunks;
  };

  // Reads the start notice, every chunk notice and the end notice.
  void readUpdate(FrameSocket& c, Update& u) {
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.noid, NOID_CONNECTION);
    ASSERT_EQ(f.number, MSG_UPDATE_START);
    ASSERT_TRUE(parseUpdateStart(f.data, u.count, u.bytes)) << "start notice of " << f.data.size() << " bytes";
    for (;;) {
      ASSERT_EQ(receive(c, f), FrameIo::Ok);
      ASSERT_EQ(f.noid, NOID_CONNECTION);
      if (f.number == MSG_UPDATE_END) {
        EXPECT_TRUE(f.data.empty());
        return;
      }
      ASSERT_EQ(f.number, MSG_UPDATE_CHUNK);
      UpdateChunk chunk;
      ASSERT_TRUE(parseUpdateChunk(f.data, chunk));
      u.chunks.push_back(std::move(chunk));
    }
  }

  bool hasEvent(ServerEventKind kind, int64_t value = -1) const {
    for (const auto& e : server->events())
      if (e.kind == kind && (value < 0 || e.value == value)) return true;
    return false;
  }

  Log log;
  std::unique_ptr<WorldServer> server;
  static std::shared_ptr<const ServedWorld>* world_;
};
std::shared_ptr<const ServedWorld>* WorldsrvWorldServer::world_ = nullptr;

// Every resource newer than the level arrives once, in ascending version order, cut by the
// fullSize rules, and reassembles to the bytes of the pack; the start notice counts them.
TEST_F(WorldsrvWorldServer, UpdateSendsExactlyTheNewerResourcesInChunks) {
  struct Case {
    uint32_t level, chunkSize;
  } cases[] = {{0, UPDATE_CHUNK_DEFAULT}, {60, 5000}, {63, UPDATE_CHUNK_MAX}, {602, 7}};
  for (const Case& tc : cases) {
    SCOPED_TRACE("level " + std::to_string(tc.level) + ", chunks of " + std::to_string(tc.chunkSize));
    ServerOptions opt;
    opt.chunkSize = tc.chunkSize;
    startServer(opt);
    FrameSocket c;
    enter(c, tc.level);
    Update u;
    readUpdate(c, u);

    std::vector<const worldc::WorldResource*> want = world().pack().newerThan(tc.level);
    ASSERT_FALSE(want.empty());
    uint32_t wantBytes = 0;
    for (const auto* r : want) wantBytes += uint32_t(r->bytes.size());
    EXPECT_EQ(u.count, want.size());
    EXPECT_EQ(u.bytes, wantBytes);

    size_t next = 0;
    bool multiChunk = false;
    for (size_t i = 0; i < u.chunks.size();) {
      ASSERT_LT(next, want.size());
      const worldc::WorldResource& r = *want[next++];
      std::vector<uint8_t> whole;
      const UpdateChunk& first = u.chunks[i];
      EXPECT_EQ(first.id, r.id);
      EXPECT_EQ(first.version, r.version);
      if (first.fullSize == first.data.size()) {
        whole = first.data;
        ++i;
      } else {
        multiChunk = true;
        EXPECT_EQ(first.fullSize, r.bytes.size());
        EXPECT_GT(first.fullSize, first.data.size());
        whole = first.data;
        for (++i; i < u.chunks.size(); ++i) {
          const UpdateChunk& piece = u.chunks[i];
          EXPECT_EQ(piece.id, r.id);
          whole.insert(whole.end(), piece.data.begin(), piece.data.end());
          if (piece.fullSize == 0) break;
          EXPECT_EQ(piece.fullSize, UPDATE_MIDDLE_CHUNK);
        }
        ++i;
      }
      EXPECT_EQ(whole, r.bytes) << std::hex << r.id;
    }
    EXPECT_EQ(next, want.size());
    for (const UpdateChunk& piece : u.chunks) {
      EXPECT_LE(piece.data.size(), tc.chunkSize);
      EXPECT_GT(piece.data.size(), 0u);
    }
    // Chunks of 5000 cut the demo's method records (16384 bytes) into four, chunks of 7 cut every
    // resource, and chunks of 32766 none.
    bool anyLarger = false;
    for (const auto* r : want) anyLarger = anyLarger || r->bytes.size() > tc.chunkSize;
    EXPECT_EQ(multiChunk, anyLarger);
    EXPECT_EQ(anyLarger, tc.chunkSize != UPDATE_CHUNK_MAX);
    EXPECT_TRUE(hasEvent(ServerEventKind::UpdateEnded, int64_t(want.size())));
  }
}

TEST_F(WorldsrvWorldServer, CurrentStoreGetsAnEmptyUpdateThenTheRegion) {
  startServer();
  FrameSocket c;
  enter(c, world().pack().highestVersion());
  Update u;
  readUpdate(c, u);
  EXPECT_EQ(u.count, 0u);
  EXPECT_EQ(u.bytes, 0u);
  EXPECT_TRUE(u.chunks.empty());

  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, NOID_REGION);
  EXPECT_EQ(f.number, MSG_REGION_NEW_CONTENTS);
  EXPECT_TRUE(f.data.empty());
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, NOID_REGION);
  ASSERT_EQ(f.number, MSG_REGION_HERE);
  RegionHere r;
  ASSERT_TRUE(parseRegionHere(f.data, r));
  EXPECT_EQ(r.helper, "Hal");
  EXPECT_EQ(r.avatarNoid, WORLDSRV_DEFAULT_AVATAR_NOID);
  std::vector<ContentsElement> objects;
  ASSERT_TRUE(splitContents(r.contents, objects));
  ASSERT_EQ(objects.size(), world().regionObjectCount() + 1);
  EXPECT_EQ(objects.front().classNumber, 20);
  EXPECT_EQ(objects.back().classNumber, WORLDSRV_AVATAR_CLASS);

  // Then the rules' messages: at once, and the delayed one after it.
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, 5);
  ASSERT_EQ(f.number, 300);
  FieldValues fields;
  ASSERT_TRUE(world().unpackMessage(300, f.data, fields));
  EXPECT_EQ(fields, (FieldValues{{"text", "What is this place?"}}));
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, WORLDSRV_DEFAULT_AVATAR_NOID);
  EXPECT_EQ(f.number, 2000);
  EXPECT_TRUE(hasEvent(ServerEventKind::RegionSent));
}

TEST_F(WorldsrvWorldServer, NewAvatarEntersUnderTheAccountName) {
  startServer();
  FrameSocket c;
  enter(c, world().pack().highestVersion(), "fresh", "");
  Update u;
  readUpdate(c, u);
  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(f.number, MSG_REGION_HERE);
  RegionHere r;
  std::vector<ContentsElement> objects;
  ASSERT_TRUE(parseRegionHere(f.data, r));
  ASSERT_TRUE(splitContents(r.contents, objects));
  const std::vector<uint8_t>& avatar = objects.back().bytes;
  // The packed name follows the class number (the description's first wire fields).
  EXPECT_EQ(std::string(avatar.begin() + 2, avatar.begin() + 7), "fresh");
}

// A request gets its reply (to the same noid, with fields taken from the request), a failure
// notice from a rule or for want of one, or nothing; other messages are only recorded.
TEST_F(WorldsrvWorldServer, ObjectMessagesAreAnsweredByTheRules) {
  startServer();
  FrameSocket c;
  enter(c, world().pack().highestVersion());
  Update u;
  readUpdate(c, u);
  Frame f;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(receive(c, f), FrameIo::Ok);  // 100, 101, 300, 2000
  ASSERT_EQ(f.number, 2000);

  auto ask = [&](uint16_t noid, const std::string& question) {
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_EQ(world().packMessage(301, {{"question", question}}, data, error), 0) << error;
    ASSERT_EQ(c.sendFrame(noid, 301, data, 1000), FrameIo::Ok);
  };
  FieldValues fields;

  ask(5, "Why?");
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, 5);
  ASSERT_EQ(f.number, 302);
  ASSERT_TRUE(world().unpackMessage(302, f.data, fields));
  EXPECT_EQ(fields, (FieldValues{{"success", "1"}, {"text", "You asked: Why?"}, {"count", "42"}}));

  ask(6, "Anything?");
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.noid, NOID_REGION);
  ASSERT_EQ(f.number, WORLDSRV_MSG_FAILURE);
  ASSERT_TRUE(world().unpackMessage(70, f.data, fields));
  EXPECT_EQ(fields, (FieldValues{{"status", "4"}, {"text", "The board is silent."}}));

  ask(7, "Anyone?");
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(f.number, WORLDSRV_MSG_FAILURE);
  ASSERT_TRUE(world().unpackMessage(70, f.data, fields));
  EXPECT_EQ(fields, (FieldValues{{"status", "1"}, {"text", "There is no answer to message 301 for object 7."}}));

  // A request that does not unpack cannot be answered from its fields.
  ASSERT_EQ(c.sendFrame(5, 301, std::vector<uint8_t>{'n', 'o', ' ', 'N', 'U', 'L'}, 1000), FrameIo::Ok);
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(f.number, WORLDSRV_MSG_FAILURE);

  // A reply made from a request near the size limit would not fit one message.
  ask(5, std::string(65510, 'q'));  // the request fits, the reply (11 bytes more) does not
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(f.number, WORLDSRV_MSG_FAILURE);
  ASSERT_TRUE(world().unpackMessage(70, f.data, fields));
  EXPECT_EQ(fields[1].second, "Message 301 could not be answered.");

  ask(8, "Hello?");  // silent
  std::vector<uint8_t> report;
  std::string error;
  ASSERT_EQ(world().packMessage(303, {{"success", "10"}, {"text", "timed out"}, {"count", "0"}}, report, error), 0);
  ASSERT_EQ(c.sendFrame(5, 303, report, 1000), FrameIo::Ok);  // not a request
  EXPECT_TRUE(quiet(c));

  bool reported = false;
  for (const auto& e : server->events())
    if (e.kind == ServerEventKind::ObjectMessage && e.noid == 5 && e.value == 303)
      reported = e.text == "success 10 text {timed out} count 0";
  EXPECT_TRUE(reported);
  // The connection is still served.
  ask(5, "Still there?");
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  EXPECT_EQ(f.number, 302);
}

// A client that leaves in the middle of the update ends only its own connection; the next login
// gets the whole update again.
TEST_F(WorldsrvWorldServer, UpdateCancelledByTheClientEndsCleanly) {
  ServerOptions opt;
  opt.chunkDelayMs = 200;
  startServer(opt);
  {
    FrameSocket c;
    enter(c, 0);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_UPDATE_START);
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_UPDATE_CHUNK);
    c.close();
  }
  for (int i = 0; i < 100 && server->connectionCount() != 0; ++i) server->step(5);
  EXPECT_EQ(server->connectionCount(), 0u);
  EXPECT_TRUE(hasEvent(ServerEventKind::UpdateCancelled));
  EXPECT_FALSE(hasEvent(ServerEventKind::UpdateEnded));

  server.reset();
  startServer();
  FrameSocket again;
  enter(again, 0);
  Update u;
  readUpdate(again, u);
  EXPECT_EQ(u.count, world().pack().resources().size());
}

TEST_F(WorldsrvWorldServer, LogoutDuringTheUpdateStopsIt) {
  ServerOptions opt;
  opt.chunkDelayMs = 200;
  startServer(opt);
  FrameSocket c;
  enter(c, 0);
  Frame f;
  ASSERT_EQ(receive(c, f), FrameIo::Ok);
  ASSERT_EQ(f.number, MSG_UPDATE_START);
  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGOUT, buildSingleZero(), 1000), FrameIo::Ok);
  for (int i = 0; i < 100 && !hasEvent(ServerEventKind::Logout); ++i) server->step(5);
  EXPECT_TRUE(hasEvent(ServerEventKind::UpdateCancelled));
  size_t dropped = 0;
  EXPECT_EQ(c.waitClosed(2000, &dropped), FrameIo::Ok);
  EXPECT_LE(dropped, 2u);  // what was already on its way
}

}  // namespace
}  // namespace mw::worldsrv
