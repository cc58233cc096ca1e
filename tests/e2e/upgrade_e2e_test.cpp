// The program upgrade with the real client: the stand-in server finds the client out of date and
// sends a signed upgrade; the client writes the two files, checks them and starts the upgrader,
// which replaces the client's files and starts the new client. Forged upgrades start nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/server_fixture.h"
#include "upgrade/upgrade_verify.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts = "account alice\nanypass\navatar Alice\n";
// The client's own version is below this, so the server upgrades it.
constexpr uint32_t kCurrentVersion = 10000;

// The "new client" of these upgrades: it notes that it started, and with which arguments.
constexpr const char* kNewClient = "#!/bin/sh\necho \"new client started $*\" > \"$(dirname \"$0\")/started.txt\"\n";

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

class UpgradeE2E : public ServerFixture {
 protected:
  void SetUp() override {
    std::array<uint8_t, 32> seed{};
    seed[0] = 42;
    ASSERT_TRUE(mw::upgradeKeyPairFromSeed(seed, &publisher_, &secret_));
    seed[0] = 43;
    ASSERT_TRUE(mw::upgradeKeyPairFromSeed(seed, &strangerKey_, &stranger_));
    // The client runs from a program folder of its own, which the upgrade may replace.
    prog_ = sb_.home / "program";
    fs::create_directories(prog_);
    for (const char* name : {"merewyn", "merewyn-notice"})
      fs::copy_file(std::string(MEREWYN_BIN_DIR) + "/" + name, prog_ / name);
    {
      std::ofstream keys(prog_ / mw::UPGRADE_KEY_FILE);
      keys << "# the publisher\n" << mw::formatUpgradeKey(publisher_) << "\n";
    }
    fs::permissions(prog_ / mw::UPGRADE_KEY_FILE, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
    oldClient_ = readFileBytes(prog_ / "merewyn");
    upgrader_ = readFileBytes(fs::path(MEREWYN_BIN_DIR) / "merewyn-upgrade");
    ASSERT_FALSE(upgrader_.empty());
  }

  std::vector<uint8_t> signedBy(const mw::UpgradeSecret& key) {
    std::vector<uint8_t> payload =
        mw::buildUpgradePayload({{"merewyn", mw::UPGRADE_FLAG_EXECUTABLE, bytesOf(kNewClient)},
                                 {"release.txt", 0, bytesOf("10000\n")}});
    return mw::signUpgrade(key, upgrader_, payload);
  }
  // The server sends this pair (the upgrader and its data file) to the client, which is older.
  void startUpgradingServer(const std::vector<uint8_t>& data, uint32_t chunkDelayMs = 0) {
    startServer(
        kAccounts, 0, nullptr,
        [chunkDelayMs](mw::worldsrv::ServerOptions& o) {
          o.upgrade.below = kCurrentVersion;
          o.chunkDelayMs = chunkDelayMs;
          if (chunkDelayMs) o.upgradeChunkSize = 4096;
        },
        mw::worldsrv::ServedUpgrade::make(upgrader_, data, error_));
    ASSERT_TRUE(server_) << error_;
  }
  Proc startProgramClient(const std::string& answers = "") {
    fs::path connect = sb_.home / "login.ivf";
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
                           << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
                           << "\nacctname=alice\nonetimepass=pw\nloginregion=-1\navatarname=Alice\n";
    auto env = sb_.env();
    if (!answers.empty()) {
      std::ofstream(sb_.answersPath) << answers;
      env["MEREWYN_TEST_ANSWERS"] = sb_.answersPath.string();
    }
    return start((prog_ / "merewyn").string(), {connect.string()}, env);
  }
  bool inProgram(const char* name) const { return fs::exists(prog_ / name); }

  fs::path prog_;
  mw::UpgradeKey publisher_{}, strangerKey_{};
  mw::UpgradeSecret secret_{}, stranger_{};
  std::vector<uint8_t> oldClient_, upgrader_;
  std::string error_;
};

}  // namespace

TEST_F(UpgradeE2E, ASignedUpgradeReplacesTheClientAndStartsTheNewOne) {
  startUpgradingServer(signedBy(secret_));
  Proc client = startProgramClient();
  ASSERT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);

  // The upgrader runs on after the client: wait for the new client to say it started.
  ASSERT_TRUE(eventually(20000, [&] { return inProgram("started.txt"); }));
  EXPECT_TRUE(contains(fileLines(prog_ / "started.txt"), "new client started"));
  EXPECT_EQ(readFileBytes(prog_ / "merewyn"), bytesOf(kNewClient));
  EXPECT_EQ(fileLines(prog_ / "release.txt"), std::vector<std::string>{"10000"});
  struct stat st {};
  ASSERT_EQ(stat((prog_ / "merewyn").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(inProgram("merewyn.upgrade-old"));
  EXPECT_FALSE(inProgram("merewyn.upgrade-new"));

  auto lines = sb_.logLines();
  EXPECT_FALSE(contains(lines, "\"kind\":\"box\"")) << "no box on a good upgrade";
  // The client ended without a notice of its own.
  EXPECT_FALSE(contains(lines, "\"kind\":\"notice\""));
}

TEST_F(UpgradeE2E, AForgedUpgradeIsRefusedAndNothingStarts) {
  std::vector<uint8_t> good = signedBy(secret_);
  std::vector<uint8_t> flipped = good;
  flipped[good.size() - 10] ^= 0x20;
  std::vector<uint8_t> truncated(good.begin(), good.end() - 100);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong key", signedBy(stranger_), "wrong key"},
      {"flipped byte", flipped, "bad signature"},
      {"truncated", truncated, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sb_.logPath);
    startUpgradingServer(c.data);
    Proc client = startProgramClient();
    ASSERT_TRUE(stepUntilExit(client));
    EXPECT_EQ(client.exitCode(), 0);
    auto lines = sb_.logLines();
    int box = indexOf(lines, "\"title\":\"Program Upgrade in Progress\",\"text\":\"The program upgrade could not be verified");
    ASSERT_GE(box, 0) << "the box says why";
    EXPECT_NE(lines[size_t(box)].find("nothing was started"), std::string::npos);
    if (*c.reason) {
      EXPECT_NE(lines[size_t(box)].find(c.reason), std::string::npos) << lines[size_t(box)];
    }
    int notice = indexOf(lines, "{\"kind\":\"notice\",\"text\":\"Your Merewyn program is out of date.");
    EXPECT_GT(notice, box);
    // Nothing was started, nothing replaced, and the downloaded files are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(inProgram("started.txt"));
    EXPECT_EQ(readFileBytes(prog_ / "merewyn"), oldClient_);
    EXPECT_FALSE(inProgram("AUPGRADE.EXE"));
    EXPECT_FALSE(inProgram("AUPGRADE.DAT"));
    server_.reset();
  }
}

TEST_F(UpgradeE2E, ACancelledUpgradeAsksThenEndsWithItsNotice) {
  startUpgradingServer(signedBy(secret_), 40);
  Proc client = startProgramClient(
      "{\"match\":\"^Program Upgrade in Progress$\",\"answer\":\"Cancel\"}\n"
      "{\"match\":\"^Cancel Program Upgrade\\\\?$\",\"answer\":\"Yes\"}\n");
  ASSERT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);
  auto lines = sb_.logLines();
  EXPECT_EQ(countOf(lines, "\"title\":\"Cancel Program Upgrade?\""), 1);
  int notice = indexOf(lines, "{\"kind\":\"notice\",\"text\":\"Program upgrade cancelled at your request.\"}");
  ASSERT_GE(notice, 0);
  EXPECT_LT(indexOf(lines, "\"title\":\"Cancel Program Upgrade?\""), notice);
  EXPECT_FALSE(inProgram("AUPGRADE.EXE"));
  EXPECT_FALSE(inProgram("AUPGRADE.DAT"));
  EXPECT_EQ(readFileBytes(prog_ / "merewyn"), oldClient_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(inProgram("started.txt"));
}
