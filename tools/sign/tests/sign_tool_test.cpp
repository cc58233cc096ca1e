// The signing tool end to end: keygen, make, verify, and the client's own check of its output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sign/sign_upgrade.h"
#include "upgrade/temp_dir.h"
#include "upgrade/upgrade_verify.h"

// Declared so that posix_spawn can hand the test's own environment to the tool.
extern char** environ;

namespace mw {
namespace {

using test::bytesOf;

// One run of the tool. status is its exit code, or -1 when it could not be spawned or did not exit
// normally. out is everything it wrote to standard output.
struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the tool with its output in a file; no shell.
ToolRun runSign(const test::TempDir& dir, const std::vector<std::string>& args) {
  // argv[0] is the tool's own path, followed by the caller's arguments in order.
  std::vector<std::string> argv{MEREWYN_SIGN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  // posix_spawn wants writable char pointers, so these point into the strings held by argv, which
  // outlives the call. The list ends with a null pointer.
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  std::string outPath = dir.file("tool-output.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // In the child, standard output goes to tool-output.txt in the test folder. O_TRUNC empties the
  // file for each run, so one run's text never mixes into the next.
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ToolRun r;
  // If spawning fails, status stays -1 and the child's file actions never run.
  if (posix_spawn(&pid, MEREWYN_SIGN_BIN, &fa, nullptr, p.data(), environ) == 0) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    // A run killed by a signal reports -1, so it can never pass for an expected 0, 1 or 2.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  // The output is read back from the file after the child has been waited for, so it is complete.
  auto out = test::readBytes(outPath);
  r.out.assign(out.begin(), out.end());
  return r;
}

// Each test gets a fresh folder, a key pair made by the tool's own keygen, and three inputs. The
// upgrader and merewyn are created with modes that include execute permission; notes.txt (0644) is
// not.
class SignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every later step needs secret.key and public.key, so a failed keygen stops the test here.
    ASSERT_EQ(runSign(dir, {"keygen", dir.file("secret.key"), dir.file("public.key")}).status, 0);
    ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.EXE"), bytesOf("upgrader program"), 0700));
    ASSERT_TRUE(test::writeBytes(dir.file("merewyn"), bytesOf("the new client"), 0755));
    ASSERT_TRUE(test::writeBytes(dir.file("notes.txt"), bytesOf("notes"), 0644));
  }
  // The make arguments are: secret key, upgrader, data file to write, then the files to install,
  // in the order they will be listed.
  ToolRun make() {
    return runSign(dir, {"make", dir.file("secret.key"), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT"),
                         dir.file("merewyn"), dir.file("notes.txt")});
  }
  // The key file is named relative to the test folder, so other.pub can be swapped in.
  ToolRun verify(const std::string& pub = "public.key") {
    return runSign(dir, {"verify", dir.file(pub), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT")});
  }
  test::TempDir dir;
};

TEST_F(SignTool, MakeThenVerifyRoundTrips) {
  struct stat st;
  ASSERT_EQ(::stat(dir.file("secret.key").c_str(), &st), 0);
  // Only the owner may read or write the secret key, as keygen promises.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(make().status, 0);
  ToolRun v = verify();
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("verified: 2 files"), std::string::npos) << v.out;
  // "the new client" is 14 bytes, and merewyn was written with mode 0755, so it is reported as
  // executable.
  EXPECT_NE(v.out.find("merewyn 14 bytes executable"), std::string::npos) << v.out;
  // The newline right after "5 bytes" shows that notes.txt (mode 0644) gets no "executable" mark.
  EXPECT_NE(v.out.find("notes.txt 5 bytes\n"), std::string::npos) << v.out;

  // The client's check agrees, with the public key as the key file holds it.
  auto pubText = test::readBytes(dir.file("public.key"));
  UpgradeKey pub;
  // end() - 1 drops the file's trailing newline, so only the line of hex digits reaches the
  // client's key parser.
  ASSERT_TRUE(parseUpgradeKey(std::string(pubText.begin(), pubText.end() - 1), &pub));
  auto program = test::readBytes(dir.file("AUPGRADE.EXE"));
  auto data = test::readBytes(dir.file("AUPGRADE.DAT"));
  // A span over one key stands for a key list holding only this key.
  auto r = verifyUpgrade(program, data, std::span<const UpgradeKey>(&pub, 1));
  ASSERT_TRUE(r.ok()) << r.reason;
  // files[0] is merewyn, the first file given to make.
  EXPECT_EQ(std::vector<uint8_t>(r.files[0].bytes.begin(), r.files[0].bytes.end()), bytesOf("the new client"));
}

TEST_F(SignTool, VerifyRefusesAnotherKeyAndChangedBytes) {
  ASSERT_EQ(make().status, 0);
  ASSERT_EQ(runSign(dir, {"keygen", dir.file("other.key"), dir.file("other.pub")}).status, 0);
  ToolRun wrong = verify("other.pub");
  // Another key pair's public key is refused with exit status 1 and the reason "wrong key".
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("wrong key"), std::string::npos) << wrong.out;

  auto data = test::readBytes(dir.file("AUPGRADE.DAT"));
  // One bit of the second-last byte of the data file is changed. The right key then reports "bad
  // signature", not "wrong key".
  data[data.size() - 2] ^= 0x20;
  ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.DAT"), data));
  ToolRun bad = verify();
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("bad signature"), std::string::npos) << bad.out;
}

TEST_F(SignTool, KeygenNeverReplacesAKeyAndBadUsageFails) {
  auto before = test::readBytes(dir.file("secret.key"));
  // keygen refuses to overwrite secret.key, even with a fresh public key path, and the old bytes
  // stay as they were.
  EXPECT_NE(runSign(dir, {"keygen", dir.file("secret.key"), dir.file("p2")}).status, 0);
  EXPECT_EQ(test::readBytes(dir.file("secret.key")), before);
  // Status 2 means wrong usage (too few arguments, or no command at all). Status 1 means the tool
  // ran and refused.
  EXPECT_EQ(runSign(dir, {"make", dir.file("secret.key")}).status, 2);
  EXPECT_EQ(runSign(dir, {}).status, 2);
  // A file whose name is not a plain name cannot go into an upgrade.
  EXPECT_EQ(runSign(dir, {"make", dir.file("secret.key"), dir.file("AUPGRADE.EXE"), dir.file("AUPGRADE.DAT"),
                          dir.path() + "/.."})
                .status,
            1);
}

// "pair" writes what a server sends: the upgrader under its fixed name beside the data file.
TEST_F(SignTool, PairWritesTheServersTwoFiles) {
  // The output folder must exist before the tool runs; pair never creates it.
  const std::string out = dir.file("served");
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  // The upgrader source has a different name and mode 0700, so the test can see pair rename it to
  // AUPGRADE.EXE.
  ASSERT_TRUE(test::writeBytes(dir.file("upgrader-build"), bytesOf("upgrader program"), 0700));
  ToolRun r = runSign(dir, {"pair", dir.file("secret.key"), dir.file("upgrader-build"), out, dir.file("merewyn")});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(test::readBytes(out + "/AUPGRADE.EXE"), bytesOf("upgrader program"));
  struct stat st;
  ASSERT_EQ(::stat((out + "/AUPGRADE.EXE").c_str(), &st), 0);
  // The served upgrader gets mode 0755 whatever the source file's mode was.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ToolRun v = runSign(dir, {"verify", dir.file("public.key"), out + "/AUPGRADE.EXE", out + "/AUPGRADE.DAT"});
  EXPECT_EQ(v.status, 0) << v.out;
  EXPECT_NE(v.out.find("merewyn 14 bytes executable"), std::string::npos) << v.out;
  // A folder that is not there is an error, not a new folder.
  EXPECT_EQ(runSign(dir, {"pair", dir.file("secret.key"), dir.file("upgrader-build"), dir.file("nowhere"),
                          dir.file("merewyn")})
                .status,
            1);
}

// "damage" makes the forgeries the client must refuse, each for its own reason.
TEST_F(SignTool, DamagedFilesFailForTheirReason) {
  struct Case {
    const char* how;
    const char* file;
    const char* reason;
  } cases[] = {
      {"flip", "AUPGRADE.DAT", "bad signature"},
      {"flip", "AUPGRADE.EXE", "bad signature"},
      {"truncate", "AUPGRADE.DAT", "truncated"},
      {"truncate", "AUPGRADE.EXE", "bad signature"},
  };
  // Each case rebuilds the pair first, because the previous case damaged one of its files.
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.how) + " " + tc.file);
    // make rewrites AUPGRADE.DAT but only reads AUPGRADE.EXE, so the upgrader has to be written
    // again here.
    ASSERT_TRUE(test::writeBytes(dir.file("AUPGRADE.EXE"), bytesOf("upgrader program"), 0700));
    ASSERT_EQ(make().status, 0);
    auto before = test::readBytes(dir.file(tc.file));
    ASSERT_EQ(runSign(dir, {"damage", tc.how, dir.file(tc.file)}).status, 0);
    auto after = test::readBytes(dir.file(tc.file));
    EXPECT_NE(after, before);
    // Flip keeps the size. Truncate keeps half, rounded down: the 16-byte "upgrader program"
    // becomes 8 bytes.
    EXPECT_EQ(after.size(), std::string(tc.how) == "flip" ? before.size() : before.size() / 2);
    ToolRun v = verify();
    EXPECT_EQ(v.status, 1);
    // A short data file is reported as "truncated". A short upgrader still gives "bad signature",
    // because its bytes are signed together with the data.
    EXPECT_NE(v.out.find(tc.reason), std::string::npos) << v.out;
  }
  // An unknown damage kind is a usage error (2). A missing file is a refusal (1).
  EXPECT_EQ(runSign(dir, {"damage", "shred", dir.file("AUPGRADE.DAT")}).status, 2);
  EXPECT_EQ(runSign(dir, {"damage", "flip", dir.file("missing")}).status, 1);
}

// The library as a test uses it: fixed keys written as the tool writes them, and a signed pair.
TEST(SignLibrary, KeyFilesAndPairsRoundTrip) {
  test::TempDir dir;
  std::array<uint8_t, 32> seed;
  // A fixed seed gives the same key pair on every run.
  seed.fill(42);
  UpgradeKey pub, readPub;
  UpgradeSecret secret, readSecret;
  ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub, &secret));
  std::string error;
  // The public key is written under the client's key file name, so loadTrustedKeys on this folder
  // picks it up below.
  ASSERT_TRUE(writeKeyFiles(dir.file("s.key"), dir.file("upgrade-keys.txt"), pub, secret, &error)) << error;
  // s.key already exists, so the whole call fails even though p2 is new.
  EXPECT_FALSE(writeKeyFiles(dir.file("s.key"), dir.file("p2"), pub, secret, &error));
  ASSERT_TRUE(readSecretKeyFile(dir.file("s.key"), &readSecret));
  ASSERT_TRUE(readPublicKeyFile(dir.file("upgrade-keys.txt"), &readPub));
  EXPECT_EQ(readSecret, secret);
  EXPECT_EQ(readPub, pub);
  // The public key file is what the client reads as its key file.
  TrustedKeys keys = loadTrustedKeys(dir.path(), {});
  ASSERT_EQ(keys.keys.size(), 1u);
  EXPECT_EQ(keys.keys[0], pub);
  // The public key file holds a 64-digit key, not a 128-digit secret, so reading it as a secret
  // fails.
  EXPECT_FALSE(readSecretKeyFile(dir.file("upgrade-keys.txt"), &readSecret));
  EXPECT_FALSE(readPublicKeyFile(dir.file("missing"), &readPub));

  const auto program = bytesOf("upgrader");
  // The pair is written into the same folder as the key files.
  ASSERT_TRUE(makeSignedUpgrade(dir.path(), secret, program,
                                {{"merewyn", UPGRADE_FLAG_EXECUTABLE, bytesOf("new")}, {"notes.txt", 0, bytesOf("n")}},
                                &error))
      << error;
  auto data = test::readBytes(dir.file("AUPGRADE.DAT"));
  auto v = verifyUpgrade(test::readBytes(dir.file("AUPGRADE.EXE")), data, keys.keys);
  ASSERT_TRUE(v.ok()) << v.reason;
  EXPECT_EQ(v.files.size(), 2u);

  // Two inputs that must be refused: a name containing "/", and one name used twice.
  for (const std::vector<UpgradePayloadFile>& bad :
       {std::vector<UpgradePayloadFile>{{"a/b", 0, bytesOf("x")}},
        std::vector<UpgradePayloadFile>{{"x", 0, bytesOf("1")}, {"x", 0, bytesOf("2")}}}) {
    // error is cleared, so a non-empty error afterwards proves this call set it.
    error.clear();
    EXPECT_FALSE(makeSignedUpgrade(dir.path(), secret, program, bad, &error));
    EXPECT_FALSE(error.empty());
  }
  // A refused pair leaves the earlier one as it was.
  EXPECT_EQ(test::readBytes(dir.file("AUPGRADE.DAT")), data);
}

}  // namespace
}  // namespace mw
