// The program upgrade over real sockets: a raw framed client logs in with a client version, and what
// arrives after its avatar selection is fed to the client's own upgrade notices (into memory), so
// the test shows that the client takes the server's notices and ends up with the very files of the
// upgrade folder.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sign/sign_upgrade.h"
#include "upgrade/temp_dir.h"
#include "upgrade/upgrade_notices.h"
#include "upgrade/upgrade_verify.h"
#include "worldsrv/login_messages.h"
#include "worldsrv/options.h"
#include "worldsrv/scenario.h"
#include "worldsrv/served_upgrade.h"
#include "worldsrv/server.h"
#include "worldsrv/tests/stepping.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

using test::bytesOf;

constexpr const char* kAccounts =
    "account demo\n"
    "anypass\n"
    "avatar Demo\n";
constexpr uint16_t kClientVersion = 325;

// A fixed key pair, and a second one the client does not trust.
void keyPair(uint8_t seedByte, UpgradeKey& pub, UpgradeSecret& secret) {
  std::array<uint8_t, 32> seed;
  seed.fill(seedByte);
  ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub, &secret));
}

// Bytes that are not all alike, so a piece out of place shows.
std::vector<uint8_t> patterned(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 131 + salt) ^ (i >> 8));
  return v;
}

class WorldsrvUpgrade : public ::testing::Test {
 protected:
  void SetUp() override {
    keyPair(7, trusted, secret);
    // An upgrader larger than one chunk notice, so the program comes in more than one.
    program = patterned(UPGRADE_CHUNK_LIMIT + 1000, 3);
    UpgradePayloadFile client{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("#!/bin/sh\necho new client\n")};
    std::string error;
    ASSERT_TRUE(makeSignedUpgrade(dir.path(), secret, program, {client}, &error)) << error;
  }

  std::shared_ptr<const ServedUpgrade> load() {
    std::string error;
    auto u = ServedUpgrade::load(dir.path(), error);
    EXPECT_TRUE(u) << error;
    return u;
  }

  void startServer(ServerOptions opt, std::shared_ptr<const ServedUpgrade> upgrade) {
    opt.loginPort = 0;
    opt.rpcPort = 0;
    opt.recordEvents = true;
    opt.keepAliveSeconds = 0;
    Accounts acc;
    ASSERT_EQ(parseAccounts(kAccounts, acc), ACCOUNTS_OK);
    server = std::make_unique<WorldServer>(log, opt, std::move(acc), nullptr, std::move(upgrade));
    ASSERT_EQ(server->start(), 0);
  }

  static ServerOptions below(uint32_t version, uint32_t chunkSize = UPGRADE_CHUNK_LIMIT) {
    ServerOptions opt;
    opt.upgrade.dir = "(loaded by the test)";
    opt.upgrade.below = version;
    opt.upgradeChunkSize = chunkSize;
    return opt;
  }

  // Steps the server until the client has a frame; bounded.
  FrameIo receive(FrameSocket& c, Frame& f) { return receiveStepping(*server, c, f); }

  // True when nothing comes and the connection stays open for a few server steps.
  bool quietAndOpen(FrameSocket& c) { return quietStepping(*server, c) && server->connectionCount() == 1; }

  void enter(FrameSocket& c, uint16_t version) {
    ASSERT_EQ(connectScenarioClient(server->loginPort(), c, 2000), FrameIo::Ok);
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"demo", "x", 0, 2, version}), 1000),
              FrameIo::Ok);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_LOGIN_REPLY);
    AvatarSelection sel;
    sel.name = "Demo";
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
  }

  // Reads 7, the 8s and 9, checking the framing of each and handing it to the client's notices.
  struct Received {
    uint32_t count = 0, total = 0;
    std::vector<UpgradeChunk> chunks;
    int lastStep = -1;
  };
  void readUpgrade(FrameSocket& c, UpgradeNotices& notices, Received& got) {
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.noid, NOID_CONNECTION);
    ASSERT_EQ(f.number, MSG_UPGRADE_START);
    ASSERT_TRUE(parseUpgradeStart(f.data, got.count, got.total));
    ASSERT_EQ(notices.notice(f.number, f.data).code, UPGRADE_OK);
    for (;;) {
      ASSERT_EQ(receive(c, f), FrameIo::Ok);
      ASSERT_EQ(f.noid, NOID_CONNECTION);
      UpgradeStepResult r = notices.notice(f.number, f.data);
      got.lastStep = r.code;
      if (f.number == MSG_UPGRADE_END) {
        EXPECT_TRUE(f.data.empty());
        return;
      }
      ASSERT_EQ(f.number, MSG_UPGRADE_CHUNK);
      ASSERT_EQ(r.code, UPGRADE_OK) << r.report;
      UpgradeChunk chunk;
      ASSERT_TRUE(parseUpgradeChunk(f.data, chunk));
      got.chunks.push_back(std::move(chunk));
    }
  }

  bool hasEvent(ServerEventKind kind, int64_t value = -1) const {
    for (const auto& e : server->events())
      if (e.kind == kind && (value < 0 || e.value == value)) return true;
    return false;
  }

  test::TempDir dir;
  UpgradeKey trusted{};
  UpgradeSecret secret{};
  std::vector<uint8_t> program;
  Log log;
  std::unique_ptr<WorldServer> server;
};

// An old client gets 7 (two modules, both files' bytes), the upgrader's chunks and then the data
// file's, each in order and within the chunk size, and 9; the client's notices write exactly the
// folder's files, which verify against the key they were signed with.
TEST_F(WorldsrvUpgrade, OldClientGetsThePairTheClientAccepts) {
  const auto upgrade = load();
  ASSERT_TRUE(upgrade);
  for (uint32_t chunkSize : {UPGRADE_CHUNK_LIMIT, 4096u, 1u << 14}) {
    SCOPED_TRACE("chunks of " + std::to_string(chunkSize));
    startServer(below(kClientVersion + 1, chunkSize), upgrade);
    FrameSocket c;
    enter(c, kClientVersion);
    MemoryUpgradeFiles files;
    UpgradeNotices notices(files);
    Received got;
    readUpgrade(c, notices, got);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(got.lastStep, UPGRADE_FINISHED);
    EXPECT_TRUE(notices.finished());
    EXPECT_EQ(got.count, UPGRADE_MODULE_COUNT);
    EXPECT_EQ(got.total, upgrade->program().size() + upgrade->data().size());
    EXPECT_EQ(files.files[UPGRADE_PROGRAM_FILE], upgrade->program());
    EXPECT_EQ(files.files[UPGRADE_DATA_FILE], upgrade->data());
    EXPECT_EQ(upgrade->program(), program);

    // The upgrader first, then the data file; no switch back; every chunk within the limit.
    uint32_t lastSelector = 0;
    for (const UpgradeChunk& piece : got.chunks) {
      EXPECT_GE(piece.selector, lastSelector);
      lastSelector = piece.selector;
      EXPECT_EQ(piece.moduleSize, upgrade->module(piece.selector).size());
      EXPECT_LE(piece.data.size(), chunkSize);
      EXPECT_LE(piece.data.size(), UPGRADE_MAX_CHUNK);
      EXPECT_GT(piece.data.size(), 0u);
    }
    EXPECT_EQ(got.chunks.front().selector, UPGRADE_SELECTOR_PROGRAM);
    EXPECT_EQ(got.chunks.back().selector, UPGRADE_SELECTOR_DATA);
    EXPECT_GE(got.chunks.size(), 3u);

    auto v = verifyUpgrade(files.files[UPGRADE_PROGRAM_FILE], files.files[UPGRADE_DATA_FILE],
                           std::span<const UpgradeKey>(&trusted, 1));
    ASSERT_TRUE(v.ok()) << v.reason;
    ASSERT_EQ(v.files.size(), 1u);
    EXPECT_EQ(v.files[0].name, "merewyn");

    // No resource update, no region: the connection waits for the client to go.
    EXPECT_TRUE(quietAndOpen(c));
    EXPECT_TRUE(hasEvent(ServerEventKind::UpgradeStarted, kClientVersion));
    EXPECT_TRUE(hasEvent(ServerEventKind::UpgradeEnded, got.total));
    EXPECT_FALSE(hasEvent(ServerEventKind::UpdateStarted));
    // A keep-alive is taken; an object message is not served; a logout ends the connection.
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_KEEPALIVE, buildSingleZero(), 1000), FrameIo::Ok);
    ASSERT_EQ(c.sendFrame(5, 300, bytesOf("poke"), 1000), FrameIo::Ok);
    EXPECT_TRUE(quietAndOpen(c));
    EXPECT_TRUE(hasEvent(ServerEventKind::KeepAlive));
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGOUT, buildSingleZero(), 1000), FrameIo::Ok);
    for (int i = 0; i < 200 && server->connectionCount() != 0; ++i) server->step(5);
    EXPECT_EQ(server->connectionCount(), 0u);
  }
}

// Clients at or above the version, and servers with no upgrade to give, take the normal path:
// the (empty) resource update of a server without a world.
TEST_F(WorldsrvUpgrade, CurrentClientsAndServersWithoutAnUpgradeTakeTheNormalPath) {
  const auto upgrade = load();
  ASSERT_TRUE(upgrade);
  struct Case {
    const char* name;
    ServerOptions options;
    bool withUpgrade;
  } cases[] = {
      {"at the version", below(kClientVersion), true},
      {"above the version", below(kClientVersion - 1), true},
      {"no version given", ServerOptions{}, true},
      {"no upgrade loaded", below(kClientVersion + 1), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    startServer(tc.options, tc.withUpgrade ? upgrade : nullptr);
    FrameSocket c;
    enter(c, kClientVersion);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    EXPECT_EQ(f.noid, NOID_CONNECTION);
    EXPECT_EQ(f.number, MSG_UPDATE_START);
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    EXPECT_EQ(f.number, MSG_UPDATE_END);
    EXPECT_FALSE(hasEvent(ServerEventKind::UpgradeStarted));
  }
}

// The server sends a damaged or wrongly signed pair exactly as it lies in the folder; the client
// takes the notices and refuses the files when it checks them.
TEST_F(WorldsrvUpgrade, ForgedPairsGoOutUnchangedAndTheClientRefusesThem) {
  UpgradeKey otherPub;
  UpgradeSecret otherSecret;
  keyPair(9, otherPub, otherSecret);
  struct Case {
    const char* name;
    int check;
  } cases[] = {{"wrong key", UPGRADE_WRONG_KEY}, {"flipped byte", UPGRADE_BAD_SIGNATURE}, {"truncated", UPGRADE_TRUNCATED}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    test::TempDir forged;
    std::string error;
    UpgradePayloadFile client{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("#!/bin/sh\necho forged\n")};
    const bool otherKey = tc.check == UPGRADE_WRONG_KEY;
    ASSERT_TRUE(makeSignedUpgrade(forged.path(), otherKey ? otherSecret : secret, bytesOf("upgrader"), {client}, &error));
    if (tc.check == UPGRADE_BAD_SIGNATURE || tc.check == UPGRADE_TRUNCATED) {
      const UpgradeDamage how = tc.check == UPGRADE_TRUNCATED ? UpgradeDamage::Truncate : UpgradeDamage::Flip;
      ASSERT_TRUE(damageUpgradeFile(forged.file(UPGRADE_DATA_NAME), how, &error)) << error;
    }
    auto upgrade = ServedUpgrade::load(forged.path(), error);
    ASSERT_TRUE(upgrade) << error;

    startServer(below(kClientVersion + 1), upgrade);
    FrameSocket c;
    enter(c, kClientVersion);
    MemoryUpgradeFiles files;
    UpgradeNotices notices(files);
    Received got;
    readUpgrade(c, notices, got);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(got.lastStep, UPGRADE_FINISHED);
    EXPECT_EQ(files.files[UPGRADE_DATA_FILE], test::readBytes(forged.file(UPGRADE_DATA_NAME)));
    auto v = verifyUpgrade(files.files[UPGRADE_PROGRAM_FILE], files.files[UPGRADE_DATA_FILE],
                           std::span<const UpgradeKey>(&trusted, 1));
    EXPECT_EQ(v.check, tc.check) << v.reason;
  }
}

// A client that leaves in the middle ends only its own connection; the next one gets it all.
TEST_F(WorldsrvUpgrade, ClientLeavingMidUpgradeEndsOnlyItsConnection) {
  const auto upgrade = load();
  ASSERT_TRUE(upgrade);
  ServerOptions opt = below(kClientVersion + 1, 1000);
  opt.chunkDelayMs = 5;
  startServer(opt, upgrade);
  {
    FrameSocket c;
    enter(c, kClientVersion);
    Frame f;
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_UPGRADE_START);
    ASSERT_EQ(receive(c, f), FrameIo::Ok);
    ASSERT_EQ(f.number, MSG_UPGRADE_CHUNK);
  }
  for (int i = 0; i < 400 && !hasEvent(ServerEventKind::UpgradeCancelled); ++i) server->step(5);
  EXPECT_TRUE(hasEvent(ServerEventKind::UpgradeCancelled));
  EXPECT_FALSE(hasEvent(ServerEventKind::UpgradeEnded));

  FrameSocket again;
  enter(again, kClientVersion);
  MemoryUpgradeFiles files;
  UpgradeNotices notices(files);
  Received got;
  readUpgrade(again, notices, got);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(got.lastStep, UPGRADE_FINISHED);
  EXPECT_EQ(files.files[UPGRADE_PROGRAM_FILE], program);
}

TEST(WorldsrvUpgradePieces, ChunksCoverBothModulesInOrder) {
  struct Case {
    uint32_t program, data, chunk;
    size_t chunks;
  } cases[] = {
      {1, 1, UPGRADE_CHUNK_LIMIT, 2},
      {UPGRADE_CHUNK_LIMIT, 112, UPGRADE_CHUNK_LIMIT, 2},
      {UPGRADE_CHUNK_LIMIT + 1, 112, UPGRADE_CHUNK_LIMIT, 3},
      {10, 25, 10, 4},
      {10, 25, 0, 35},               // a chunk size of 0 is taken as 1
      {70000, 1, 1000000, 3},        // larger than the limit is taken as the limit
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.program) + "/" + std::to_string(tc.data) + " by " + std::to_string(tc.chunk));
    auto spans = chunkUpgrade(tc.program, tc.data, tc.chunk);
    EXPECT_EQ(spans.size(), tc.chunks);
    uint64_t at[2] = {0, 0};
    uint32_t lastSelector = 0;
    for (const auto& s : spans) {
      ASSERT_LE(s.selector, 1u);
      EXPECT_GE(s.selector, lastSelector);
      lastSelector = s.selector;
      EXPECT_EQ(s.offset, at[s.selector]);
      EXPECT_GE(s.length, 1u);
      EXPECT_LE(s.length, UPGRADE_CHUNK_LIMIT);
      at[s.selector] += s.length;
    }
    EXPECT_EQ(at[0], tc.program);
    EXPECT_EQ(at[1], tc.data);
  }
  // The largest chunk notice still fits one wire image.
  EXPECT_EQ(buildUpgradeChunk(0, UPGRADE_CHUNK_LIMIT, 0, std::vector<uint8_t>(UPGRADE_CHUNK_LIMIT)).size() + 8, 0xFFFFu);
}

TEST(WorldsrvUpgradePieces, ChunkNoticeParsesOnlyWhenExact) {
  std::vector<uint8_t> notice = buildUpgradeChunk(1, 9, 4, bytesOf("abc"));
  UpgradeChunk c;
  ASSERT_TRUE(parseUpgradeChunk(notice, c));
  EXPECT_EQ(c.selector, 1u);
  EXPECT_EQ(c.moduleSize, 9u);
  EXPECT_EQ(c.offset, 4u);
  EXPECT_EQ(c.data, bytesOf("abc"));
  for (size_t cut : {size_t(0), size_t(15), notice.size() - 1}) {
    EXPECT_FALSE(parseUpgradeChunk(std::span<const uint8_t>(notice).first(cut), c)) << cut;
  }
  notice.push_back(0);
  EXPECT_FALSE(parseUpgradeChunk(notice, c));
  uint32_t count, total;
  EXPECT_FALSE(parseUpgradeStart(bytesOf("1234567"), count, total));
}

TEST(WorldsrvUpgradePieces, LoadRefusesAMissingOrEmptyFile) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(ServedUpgrade::load(dir.path(), error));
  EXPECT_NE(error.find(UPGRADE_PROGRAM_NAME), std::string::npos) << error;

  ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_PROGRAM_NAME), bytesOf("upgrader")));
  EXPECT_FALSE(ServedUpgrade::load(dir.path(), error));
  EXPECT_NE(error.find(UPGRADE_DATA_NAME), std::string::npos) << error;

  ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_DATA_NAME), {}));
  EXPECT_FALSE(ServedUpgrade::load(dir.path(), error));
  EXPECT_NE(error.find("is empty"), std::string::npos) << error;

  // Anything that is not empty is served: the client is the judge of what it gets.
  ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_DATA_NAME), bytesOf("not signed")));
  auto u = ServedUpgrade::load(dir.path(), error);
  ASSERT_TRUE(u) << error;
  EXPECT_FALSE(u->looksSigned());
  EXPECT_EQ(u->totalBytes(), 18u);
}

TEST(WorldsrvUpgradeCommandLine, TakesTheUpgradeOptionsTogether) {
  CommandLine cl;
  std::string error;
  ASSERT_TRUE(parseCommandLine({"--upgrade-dir", "/srv/up", "--upgrade-below=400", "--upgrade-chunk-size", "65511"}, cl,
                               error))
      << error;
  EXPECT_EQ(cl.server.upgrade.dir, "/srv/up");
  EXPECT_EQ(cl.server.upgrade.below, 400u);
  EXPECT_EQ(cl.server.upgradeChunkSize, UPGRADE_CHUNK_LIMIT);
  CommandLine none;
  ASSERT_TRUE(parseCommandLine({}, none, error));
  EXPECT_EQ(none.server.upgrade.below, 0u);

  const std::vector<std::vector<std::string>> bad = {
      {"--upgrade-dir", "/srv/up"},
      {"--upgrade-below", "400"},
      {"--upgrade-dir", "/srv/up", "--upgrade-below", "0"},
      {"--upgrade-dir", "/srv/up", "--upgrade-below", "65536"},
      {"--upgrade-dir", "", "--upgrade-below", "400"},
      {"--upgrade-chunk-size", "0"},
      {"--upgrade-chunk-size", "65512"},
  };
  for (const auto& args : bad) {
    CommandLine c2;
    EXPECT_FALSE(parseCommandLine(args, c2, error)) << args[0] << " " << args[1];
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace mw::worldsrv
