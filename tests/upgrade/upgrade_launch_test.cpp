/*
 * Tests launchVerifiedUpgrade, which checks a downloaded upgrader program and its signed data file
 * against trusted keys and then starts the program through a spawn callback. The fixture writes
 * both files into a temporary folder, trusts a single public key, and records each spawn in calls
 * instead of starting a process. The tests expect a verified pair to be spawned exactly once, with
 * the program made owner-only executable. A failed check must delete both files, put the reason
 * into the notice and start nothing. One test first feeds start, chunk and end notices through
 * UpgradeNotices into a real folder and then launches. The last test runs the real
 * spawnUpgradeProgram on a shell script.
 */
#include "upgrade/upgrade_launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.h"
#include "upgrade/temp_dir.h"
#include "upgrade/upgrade_notices.h"

namespace mw {
namespace {

using test::bytesOf;

// Holds one recorded spawn, so the tests can compare the exact path, argument vector and working
// folder that launch passed.
struct SpawnCall {
  std::string path;
  std::vector<std::string> argv;
  std::string workDir;
};

class UpgradeLaunch : public ::testing::Test {
 protected:
  // The key pair comes from a fixed seed, so every run signs the same way. The program is a tiny
  // shell script signed together with a one-file payload.
  void SetUp() override {
    std::array<uint8_t, 32> seed;
    seed.fill(3);
    ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub, &secret));
    program = bytesOf("#!/bin/sh\nexit 0\n");
    auto payload = buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("client")}});
    data = signUpgrade(secret, program, payload);
    // The lambda captures this, so a test can change spawnResult after SetUp and launch still sees
    // the new value.
    spawn = [this](const std::string& path, const std::vector<std::string>& argv, const std::string& workDir) {
      calls.push_back({path, argv, workDir});
      return spawnResult;
    };
  }
  // Both files are written with mode 0600. The 0700 expected after a verified launch therefore has
  // to come from launch itself.
  void download(std::span<const uint8_t> p, std::span<const uint8_t> d) {
    ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_PROGRAM_FILE), p, 0600));
    ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_DATA_FILE), d, 0600));
  }
  // pub is passed as a one-element span, so it is the only key launch trusts. log keeps the error
  // text that the wrong-key test looks for.
  UpgradeLaunchResult launch() { return launchVerifiedUpgrade(dir.path(), std::span<const UpgradeKey>(&pub, 1), spawn, &log); }

  test::TempDir dir;
  Log log;
  UpgradeKey pub{};
  UpgradeSecret secret{};
  std::vector<uint8_t> program, data;
  std::vector<SpawnCall> calls;
  // Defaults to success. A test sets it to false to make the fake spawn report a failure.
  bool spawnResult = true;
  UpgradeSpawn spawn;
};

TEST_F(UpgradeLaunch, AVerifiedUpgraderStartsWithTheDataFileAsItsArgument) {
  download(program, data);
  auto r = launch();
  ASSERT_TRUE(r.started()) << r.reason;
  EXPECT_TRUE(r.notice.empty());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].path, dir.file("AUPGRADE.EXE"));
  // argv[0] is the bare program name, and the data file is passed by its bare name. This only
  // resolves because workDir is the folder that holds it.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"AUPGRADE.EXE", "AUPGRADE.DAT"}));
  EXPECT_EQ(calls[0].workDir, dir.path());
  // After the launch the program must be rwx for the owner only, with its bytes unchanged. The
  // data file is kept for the started program to read.
  struct stat st;
  ASSERT_EQ(::stat(dir.file(UPGRADE_PROGRAM_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(test::readBytes(dir.file(UPGRADE_PROGRAM_FILE)), program);
  EXPECT_TRUE(test::exists(dir.file(UPGRADE_DATA_FILE)));
}

TEST_F(UpgradeLaunch, AFailedCheckDeletesBothFilesAndStartsNothing) {
  struct Case {
    const char* what;
    bool corruptProgram;
    bool corruptData;
    bool cut;
    bool missingData;
    const char* reason;
  };
  // Each case breaks the pair a different way: a flipped bit in program byte 3, a flipped last
  // data byte, data cut to 60 bytes, or no data file at all. The reason text for each case is
  // matched exactly.
  const Case cases[] = {
      {"program changed", true, false, false, false, "bad signature"},
      {"data changed", false, true, false, false, "bad signature"},
      {"data cut", false, false, true, false, "truncated"},
      {"data missing", false, false, false, true, "missing file"},
  };
  for (const auto& c : cases) {
    // calls belongs to the fixture and carries over between iterations, so it is cleared per case.
    // download rewrites both files because the previous case deleted them.
    calls.clear();
    auto p = program;
    auto d = data;
    if (c.corruptProgram) p[3] ^= 1;
    if (c.corruptData) d.back() ^= 1;
    // 60 bytes ends inside the signature area, which the verify tests place at bytes 44 to 107. So
    // the case must report truncated rather than bad signature.
    if (c.cut) d.resize(60);
    download(p, d);
    if (c.missingData) ::unlink(dir.file(UPGRADE_DATA_FILE).c_str());
    auto r = launch();
    EXPECT_EQ(r.code, UPGRADE_LAUNCH_NOT_VERIFIED) << c.what;
    EXPECT_EQ(r.reason, c.reason) << c.what;
    // The notice has to quote the reason in parentheses and also say that nothing was started.
    EXPECT_NE(r.notice.find("could not be verified (" + std::string(c.reason) + ")"), std::string::npos) << r.notice;
    EXPECT_NE(r.notice.find("nothing was started"), std::string::npos) << r.notice;
    EXPECT_TRUE(calls.empty()) << c.what;
    EXPECT_FALSE(test::exists(dir.file(UPGRADE_PROGRAM_FILE))) << c.what;
    EXPECT_FALSE(test::exists(dir.file(UPGRADE_DATA_FILE))) << c.what;
  }
}

TEST_F(UpgradeLaunch, ASignatureByAnotherKeyIsTheWrongKey) {
  std::array<uint8_t, 32> seed;
  seed.fill(4);
  UpgradeKey otherPub;
  UpgradeSecret otherSecret;
  ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &otherPub, &otherSecret));
  // A valid signature from a key pair seeded with 4 is still refused, because only the seed-3 key
  // is trusted. The check code and the log both name the wrong key.
  download(program, signUpgrade(otherSecret, program, buildUpgradePayload({{"merewyn", 0, bytesOf("x")}})));
  auto r = launch();
  EXPECT_EQ(r.check, UPGRADE_WRONG_KEY);
  EXPECT_TRUE(calls.empty());
  EXPECT_NE(log.lastErrorText().find("wrong key"), std::string::npos);
}

TEST_F(UpgradeLaunch, ASpawnThatFailsEndsWithItsNotice) {
  // Verification passes here, so the only failure is the spawn. That gives
  // UPGRADE_LAUNCH_SPAWN_FAILED and the fixed not-started notice.
  spawnResult = false;
  download(program, data);
  auto r = launch();
  EXPECT_EQ(r.code, UPGRADE_LAUNCH_SPAWN_FAILED);
  EXPECT_EQ(r.notice, UPGRADE_NOT_STARTED_NOTICE);
}

TEST_F(UpgradeLaunch, NoticesThenLaunchEndToEnd) {
  DirectoryUpgradeFiles files(dir.path());
  UpgradeNotices u(files);
  // Builds a chunk body from four big-endian 32-bit words (selector, whole module size, offset,
  // length) followed by all[from, from+n). For example, chunk(7, data, 0, 100) is 16 header bytes
  // plus the first 100 data bytes.
  auto chunk = [](uint32_t selector, std::span<const uint8_t> all, size_t from, size_t n) {
    std::vector<uint8_t> d;
    auto put32 = [&](uint32_t v) {
      for (int i = 3; i >= 0; --i) d.push_back(uint8_t(v >> (8 * i)));
    };
    put32(selector);
    put32(uint32_t(all.size()));
    put32(uint32_t(from));
    put32(uint32_t(n));
    d.insert(d.end(), all.begin() + from, all.begin() + from + n);
    return d;
  };
  // The start body is the module count 2 and the total byte count, each as four big-endian bytes,
  // so 2 becomes 00 00 00 02.
  std::vector<uint8_t> start;
  for (uint32_t v : {2u, uint32_t(program.size() + data.size())})
    for (int i = 3; i >= 0; --i) start.push_back(uint8_t(v >> (8 * i)));
  ASSERT_EQ(u.notice(UPGRADE_START_NOTICE, start).code, UPGRADE_OK);
  // The program goes in one chunk with selector 0. The data goes in two chunks with selector 7,
  // split at byte 100, and the second offset of 100 continues exactly where the first chunk ended.
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunk(0, program, 0, program.size())).code, UPGRADE_OK);
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunk(7, data, 0, 100)).code, UPGRADE_OK);
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunk(7, data, 100, data.size() - 100)).code, UPGRADE_OK);
  // After UPGRADE_FINISHED the two files left in the folder by DirectoryUpgradeFiles are the ones
  // launch verifies and starts.
  ASSERT_EQ(u.notice(UPGRADE_END_NOTICE, {}).code, UPGRADE_FINISHED);
  EXPECT_TRUE(launch().started());
  EXPECT_EQ(calls.size(), 1u);
}

TEST(UpgradeSpawn, TheRealSpawnStartsAProgramInItsFolder) {
  test::TempDir dir;
  // The child writes a marker in its working folder; no shell parses our arguments.
  auto script = bytesOf("#!/bin/sh\necho \"$1\" > marker\n");
  ASSERT_TRUE(writeFileReplacing(dir.path(), "prog", script, 0700));
  ASSERT_TRUE(spawnUpgradeProgram(dir.file("prog"), {"prog", "a b;c"}, dir.path()));
  std::vector<uint8_t> marker;
  // The child runs on its own, so the test polls every 10 ms up to 500 times, about five seconds,
  // until the marker appears.
  for (int i = 0; i < 500 && marker.empty(); ++i) {
    ::usleep(10000);
    marker = test::readBytes(dir.file("marker"));
  }
  EXPECT_EQ(marker, bytesOf("a b;c\n"));
  // A path with no program behind it must make the real spawn return false.
  EXPECT_FALSE(spawnUpgradeProgram(dir.file("missing"), {"missing"}, dir.path()));
}

}  // namespace
}  // namespace mw
