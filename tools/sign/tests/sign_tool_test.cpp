// The signing tool end to end: keygen, make, verify, and the client's own check of its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "upgrade/temp_dir.h"
#include "upgrade/upgrade_verify.h"

extern char** environ;

namespace mw {
namespace {

using test::bytesOf;

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool with its output in a file; no shell.
ToolRun runSign(const test::TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv{MEREWYN_SIGN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  std::string outPath = dir.file("tool-output.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ToolRun r;
  if (posix_spawn(&pid, MEREWYN_SIGN_BIN, &fa, nullptr, p.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  auto out = test::readBytes(outPath);
  r.out.assign(out.begin(), out.end());
  return r;
}

class SignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(runSign(dir, {"keygen", dir.file("secret.key"), dir.file("public.key")}).status, 0);
    ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.EXE"), bytesOf("upgrader program"), 0700));
    ASSERT_TRUE(test::writeBytes(dir.file("merewyn"), bytesOf("the new client"), 0755));
    ASSERT_TRUE(test::writeBytes(dir.file("notes.txt"), bytesOf("notes"), 0644));
  }
  ToolRun make() {
    return runSign(dir, {"make", dir.file("secret.key"), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT"),
                         dir.file("merewyn"), dir.file("notes.txt")});
  }
  ToolRun verify(const std::string& pub = "public.key") {
    return runSign(dir, {"verify", dir.file(pub), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT")});
  }
  test::TempDir dir;
};

TEST_F(SignTool, MakeThenVerifyRoundTrips) {
  struct stat st;
  ASSERT_EQ(::stat(dir.file("secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(make().status, 0);
  ToolRun v = verify();
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("verified: 2 files"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("merewyn 14 bytes executable"), std::string::npos) << v.out;
  EXPECT_NE(v.out.find("notes.txt 5 bytes\n"), std::string::npos) << v.out;

  // The client's check agrees, with the public key as the key file holds it.
  auto pubText = test::readBytes(dir.file("public.key"));
  UpgradeKey pub;
  ASSERT_TRUE(parseUpgradeKey(std::string(pubText.begin(), pubText.end() - 1), &pub));
  auto program = test::readBytes(dir.file("AUPGRADE.EXE"));
  auto data = test::readBytes(dir.file("AUPGRADE.DAT"));
  auto r = verifyUpgrade(program, data, std::span<const UpgradeKey>(&pub, 1));
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(std::vector<uint8_t>(r.files[0].bytes.begin(), r.files[0].bytes.end()), bytesOf("the new client"));
}

TEST_F(SignTool, VerifyRefusesAnotherKeyAndChangedBytes) {
  ASSERT_EQ(make().status, 0);
  ASSERT_EQ(runSign(dir, {"keygen", dir.file("other.key"), dir.file("other.pub")}).status, 0);
  ToolRun wrong = verify("other.pub");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("wrong key"), std::string::npos) << wrong.out;

  auto data = test::readBytes(dir.file("AUPGRADE.DAT"));
  data[data.size() - 2] ^= 0x20;
  ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.DAT"), data));
  ToolRun bad = verify();
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("bad signature"), std::string::npos) << bad.out;
}

TEST_F(SignTool, KeygenNeverReplacesAKeyAndBadUsageFails) {
  auto before = test::readBytes(dir.file("secret.key"));
  EXPECT_NE(runSign(dir, {"keygen", dir.file("secret.key"), dir.file("p2")}).status, 0);
  EXPECT_EQ(test::readBytes(dir.file("secret.key")), before);
  EXPECT_EQ(runSign(dir, {"make", dir.file("secret.key")}).status, 2);
  EXPECT_EQ(runSign(dir, {}).status, 2);
  // A file whose name is not a plain name cannot go into an upgrade.
  EXPECT_EQ(runSign(dir, {"make", dir.file("secret.key"), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT"),
                          dir.path() + "/.."})
                .status,
            1);
}

}  // namespace
}  // namespace mw
