// The upgrader program run for real on a scratch program folder, and the file replacement under it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/bytes.h"
#include "upgrade/temp_dir.h"
#include "upgrade/upgrade_install.h"
#include "upgrade/upgrade_verify.h"

// Declared so that posix_spawn can pass the test's own environment to the child.
extern char** environ;

namespace mw {
namespace {

using test::bytesOf;

// Runs the built upgrader with the given arguments, sends its standard error to /dev/null, and
// waits for it. It returns the exit status, or -1 if the spawn failed or the child did not exit
// normally.
int runUpgrader(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MEREWYN_UPGRADER_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  // The char pointers point into argv's strings, so argv must stay alive until posix_spawn
  // returns.
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawn(&pid, MEREWYN_UPGRADER_BIN, &fa, nullptr, p.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

// Builds the payload by hand, bypassing the builder's name checks. Each entry has flags 0 and the
// 4-byte body "evil", so an accepted bad name would leave a file named evil.
std::vector<uint8_t> payloadWithNames(const std::vector<std::string>& names) {
  ByteWriter w;
  w.u32be(uint32_t(names.size()));
  for (const auto& n : names) {
    w.u16be(uint16_t(n.size()));
    w.bytes(n.data(), n.size());
    w.u32be(0);
    w.u32be(4);
    w.bytes("evil", 4);
  }
  return w.take();
}

// Returns the permission bits, or 0 if the path cannot be stat'ed.
mode_t modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

class Upgrader : public ::testing::Test {
 protected:
  // The upgrader's own binary is signed as the program half of the pair, because a different
  // program fails verification. The key file is written 0600 with the matching public key, next to
  // old client files with modes 0755 and 0644.
  void SetUp() override {
    std::array<uint8_t, 32> seed;
    seed.fill(7);
    ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub, &secret));
    ASSERT_TRUE(readUpgradeFile(MEREWYN_UPGRADER_BIN, &upgrader));
    ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_KEY_FILE), bytesOf(formatUpgradeKey(pub) + "\n"), 0600));
    ASSERT_TRUE(test::writeBytes(dir.file("merewyn"), bytesOf("old client"), 0755));
    ASSERT_TRUE(test::writeBytes(dir.file("MEREWYN.FON"), bytesOf("old font"), 0644));
  }
  void writeData(std::span<const uint8_t> program, std::span<const uint8_t> payload) {
    ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.DAT"), signUpgrade(secret, program, payload)));
  }
  // By default --no-start is passed, so the new client is not launched. Then come the folder and
  // the path of the data file.
  int run(bool start = false) {
    std::vector<std::string> args;
    if (!start) args.push_back("--no-start");
    args.insert(args.end(), {"--dir", dir.path(), dir.file("AUPGRADE.DAT")});
    return runUpgrader(args);
  }
  void expectOldFiles() {
    EXPECT_EQ(test::readBytes(dir.file("merewyn")), bytesOf("old client"));
    EXPECT_EQ(test::readBytes(dir.file("MEREWYN.FON")), bytesOf("old font"));
    EXPECT_FALSE(test::exists(dir.file("evil")));
    EXPECT_FALSE(test::exists(dir.file("merewyn.upgrade-new")));
  }
  test::TempDir dir;
  UpgradeKey pub{};
  UpgradeSecret secret{};
  std::vector<uint8_t> upgrader;
};

TEST_F(Upgrader, ReplacesTheClientsFiles) {
  writeData(upgrader, buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("new client")},
                                          {"MEREWYN.FON", 0, bytesOf("new font")},
                                          {"help.txt", 0, bytesOf("new file")}}));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(test::readBytes(dir.file("merewyn")), bytesOf("new client"));
  EXPECT_EQ(test::readBytes(dir.file("MEREWYN.FON")), bytesOf("new font"));
  EXPECT_EQ(test::readBytes(dir.file("help.txt")), bytesOf("new file"));
  // Replaced files keep their earlier modes: 0755 for the client and 0644 for the font.
  EXPECT_EQ(modeOf(dir.file("merewyn")), 0755u);
  EXPECT_EQ(modeOf(dir.file("MEREWYN.FON")), 0644u);
  // No temporary or backup copies may be left after a successful install.
  for (const char* left : {"merewyn.upgrade-new", "merewyn.upgrade-old", "MEREWYN.FON.upgrade-old"})
    EXPECT_FALSE(test::exists(dir.file(left))) << left;
}

TEST_F(Upgrader, StartsTheNewClientWhenDone) {
  writeData(upgrader,
            buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("#!/bin/sh\necho started > started\n")}}));
  ASSERT_EQ(run(true), 0);
  std::vector<uint8_t> marker;
  // Polls every 10 ms up to 500 times, because the new client is started without being waited for.
  for (int i = 0; i < 500 && marker.empty(); ++i) {
    ::usleep(10000);
    marker = test::readBytes(dir.file("started"));
  }
  EXPECT_EQ(marker, bytesOf("started\n"));
}

TEST_F(Upgrader, RefusesWhatItCannotVerifyAndTouchesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    bool otherProgram;
  };
  const Case cases[] = {
      {"parent folder", {"../evil"}, false},
      {"sub folder", {"bin/evil"}, false},
      {"dot dot", {".."}, false},
      {"good name, other upgrader", {"merewyn"}, true},
  };
  for (const auto& c : cases) {
    // Every case must exit with 1 and leave the old files as they were. That includes a correct
    // name when the pair was made for a different upgrader.
    writeData(c.otherProgram ? bytesOf("another upgrader") : upgrader, payloadWithNames(c.names));
    EXPECT_EQ(run(), 1) << c.what;
    expectOldFiles();
  }
}

TEST_F(Upgrader, AKeyFileOthersMayWriteIsNotTrusted) {
  writeData(upgrader, buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("new client")}}));
  // Making the key file writable by group and others means the key is not trusted, so the valid
  // upgrade is refused and nothing changes.
  ASSERT_EQ(::chmod(dir.file(UPGRADE_KEY_FILE).c_str(), 0666), 0);
  EXPECT_EQ(run(), 1);
  expectOldFiles();
}

TEST(InstallUpgradeFiles, AFailedRenamePutsTheOldFilesBack) {
  test::TempDir dir;
  ASSERT_TRUE(test::writeBytes(dir.file("a"), bytesOf("old a")));
  // "b" is a folder with something in it: nothing can be renamed over it.
  ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0700), 0);
  ASSERT_TRUE(test::writeBytes(dir.file("b/inside"), bytesOf("x")));
  auto newA = bytesOf("new a"), newB = bytesOf("new b");
  std::vector<UpgradeFileEntry> files{{"a", 0, newA}, {"b", 0, newB}};
  std::string error;
  // Renaming the new b over the non-empty folder fails. The error must say so, a must be restored
  // to its old bytes, and no .upgrade-new or .upgrade-old copies may remain.
  EXPECT_FALSE(installUpgradeFiles(dir.path(), files, &error));
  EXPECT_NE(error.find("cannot be replaced"), std::string::npos) << error;
  EXPECT_EQ(test::readBytes(dir.file("a")), bytesOf("old a"));
  for (const char* left : {"a.upgrade-new", "a.upgrade-old", "b.upgrade-new"})
    EXPECT_FALSE(test::exists(dir.file(left))) << left;
}

TEST(InstallUpgradeFiles, NamesThatAreNotPlainRefuseEverything) {
  test::TempDir dir;
  auto bytes = bytesOf("x");
  // Besides path-like names, the two temporary suffixes are refused too. Because "good" is listed
  // first and still must not appear, the names are checked before anything is written.
  for (const char* bad : {"../x", "a/b", "..", ".", "", "x.upgrade-new", "x.upgrade-old"}) {
    std::vector<UpgradeFileEntry> files{{"good", 0, bytes}, {bad, 0, bytes}};
    EXPECT_FALSE(installUpgradeFiles(dir.path(), files)) << bad;
    EXPECT_FALSE(test::exists(dir.file("good"))) << bad;
  }
}

}  // namespace
}  // namespace mw
