/*
 * Tests ProgramUpgrade in a temporary program folder whose only trusted key is a pair built from a
 * fixed seed. Start, chunk and end notices are fed through connectionNotice, while spawn and
 * exitWithNotice are captured instead of acting. A verified upgrade is expected to write the
 * upgrader with mode 0700, start it with its data file and end with a disconnect. Bad signatures,
 * a cancel and a protocol fault are each expected to leave no files, spawn nothing and end once.
 * build() makes a fresh upgrade for a given folder, so cases can each use their own subdirectory.
 */
#include "session/program_upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "core/bytes.h"
#include "core/log.h"
#include "platform/headless.h"
#include "upgrade/upgrade_verify.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

using namespace mw;

namespace {

struct Ending {
  // The overview's "(none)" convention, kept with whether the ending asked to disconnect.
  std::string text;  // "(none)" for an ending without a notice
  bool disconnect = false;
};

struct Spawned {
  std::string path;
  std::vector<std::string> argv;
  std::string dir;
};

// A program folder in a temporary directory with a client that trusts one key.
class ProgramUpgradeTest : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the array itself becomes the directory path.
    char tmpl[] = "/tmp/mw-progupg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::array<uint8_t, 32> seed{};
    // Seed 7 here and seed 99 in the forged test give two distinct key pairs.
    seed[0] = 7;
    ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &pub_, &secret_));
    timersInit(timers_, [this] { return now_; });
    build(dir_);
  }
  // A fresh upgrade whose files go to `programDir`.
  void build(const std::string& programDir) {
    programDir_ = programDir;
    ProgramUpgrade::Deps d;
    d.log = &log_;
    d.desktop = &desk_;
    d.timers = &timers_;
    d.messages = &layer_;
    d.programDir = programDir;
    // The span covers pub_ alone, so one trusted key exists.
    d.builtInKeys = std::span<const UpgradeKey>(&pub_, 1);
    // Spawning is only recorded and always reports success; nothing runs.
    d.spawn = [this](const std::string& path, const std::vector<std::string>& argv, const std::string& wd) {
      spawned_ = Spawned{path, argv, wd};
      return true;
    };
    d.exitWithNotice = [this](const char* t, bool disconnect) { endings_.push_back({t ? t : "(none)", disconnect}); };
    u_ = std::make_unique<ProgramUpgrade>(d);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void notice(uint16_t number, const std::vector<uint8_t>& data) {
    Message* m = rmMessageNew(uint32_t(data.size()));
    rmMessageSetNoid(m, 10);
    rmMessageSetNumber(m, number);
    if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
    // Each notice, including chunks and the end, must report 1 as handled.
    EXPECT_EQ(u_->connectionNotice(10, number, m), 1);
  }
  // Start carries the module count and the total byte count of all modules.
  void start(uint32_t count, uint32_t total) {
    std::vector<uint8_t> b;
    ByteWriter w(b);
    w.u32be(count);
    w.u32be(total);
    notice(UPGRADE_START_NOTICE, b);
  }
  // Sends one whole module as chunks of at most `step` bytes.
  void module(uint32_t selector, const std::vector<uint8_t>& bytes, size_t step = 700) {
    // Each chunk header is selector, whole module size, offset and chunk length, followed by the
    // bytes; 1500 bytes at step 700 go as 700, 700 and 100.
    for (size_t off = 0; off < bytes.size(); off += step) {
      size_t n = std::min(step, bytes.size() - off);
      std::vector<uint8_t> b;
      ByteWriter w(b);
      for (uint32_t v : {selector, uint32_t(bytes.size()), uint32_t(off), uint32_t(n)}) w.u32be(v);
      b.insert(b.end(), bytes.begin() + off, bytes.begin() + off + n);
      notice(UPGRADE_CHUNK_NOTICE, b);
    }
  }
  // A whole upgrade: the upgrader's bytes and a data file signed with `key`.
  void send(const std::vector<uint8_t>& program, const std::vector<uint8_t>& data) {
    start(2, uint32_t(program.size() + data.size()));
    module(0, program);
    module(1, data);
    notice(UPGRADE_END_NOTICE, {});
  }
  std::vector<uint8_t> signedData(const UpgradeSecret& key, const std::vector<uint8_t>& program) {
    // The signature covers the upgrader bytes together with the payload, so changing either one
    // breaks verification.
    std::vector<uint8_t> payload = buildUpgradePayload({{"merewyn", UPGRADE_FLAG_EXECUTABLE, {'#', '!', '/'}}});
    return signUpgrade(key, program, payload);
  }
  // Checks relative to programDir_, which build updates for each subdirectory.
  bool exists(const char* name) { return access((programDir_ + "/" + name).c_str(), F_OK) == 0; }

  std::string dir_;
  std::string programDir_;
  UpgradeKey pub_{};
  UpgradeSecret secret_{};
  Log log_;
  uint32_t now_ = 1000;
  Timers timers_{&log_};
  StructHeap heap_;
  MessageLayer layer_{log_, heap_};
  HeadlessDesktop desk_;
  std::unique_ptr<ProgramUpgrade> u_;
  std::vector<Ending> endings_;
  std::optional<Spawned> spawned_;
  const std::vector<uint8_t> program_ = std::vector<uint8_t>(1500, 0x7f);
};

TEST_F(ProgramUpgradeTest, ASignedUpgradeShowsItsProgressThenStartsTheUpgraderAndEnds) {
  std::vector<uint8_t> data = signedData(secret_, program_);
  start(2, uint32_t(program_.size() + data.size()));
  // The progress window opens on the start notice, before any chunk arrives.
  ASSERT_TRUE(desk_.progressOpen);
  const ProgressView& first = desk_.progressViews.back();
  EXPECT_EQ(first.title, "Program Upgrade in Progress");
  EXPECT_EQ(first.intro.front(), "Your Merewyn program is out of date.");
  EXPECT_EQ(first.itemsLeft, "Modules remaining: 2");
  module(0, program_);
  module(1, data);
  // refresh redraws the view; with all bytes received it shows "0 bytes".
  u_->refresh();
  EXPECT_EQ(desk_.progressViews.back().bytesLeft, "0 bytes");
  // Nothing ends before the end notice, even with every module complete.
  EXPECT_TRUE(endings_.empty());
  notice(UPGRADE_END_NOTICE, {});

  EXPECT_FALSE(desk_.progressOpen);
  ASSERT_TRUE(spawned_);
  EXPECT_EQ(spawned_->path, dir_ + "/AUPGRADE.EXE");
  EXPECT_EQ(spawned_->argv, (std::vector<std::string>{"AUPGRADE.EXE", "AUPGRADE.DAT"}));
  EXPECT_EQ(spawned_->dir, dir_);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/AUPGRADE.EXE").c_str(), &st), 0);
  // Only the owner may read, write and run the written upgrader.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(endings_.size(), 1u);
  EXPECT_EQ(endings_[0].text, "(none)");
  // A successful hand-off ends with no notice but asks to disconnect.
  EXPECT_TRUE(endings_[0].disconnect);
  EXPECT_TRUE(desk_.boxes.empty());
}

TEST_F(ProgramUpgradeTest, AForgedUpgradeIsRefusedWithABoxAndNothingStarts) {
  UpgradeKey otherPub{};
  UpgradeSecret other{};
  std::array<uint8_t, 32> seed{};
  seed[0] = 99;
  ASSERT_TRUE(upgradeKeyPairFromSeed(seed, &otherPub, &other));
  struct Case {
    const char* what;
    std::vector<uint8_t> program, data;
  };
  std::vector<uint8_t> good = signedData(secret_, program_);
  std::vector<uint8_t> flipped = good;
  // Flips one bit near the end of the signed data.
  flipped[good.size() - 2] ^= 0x01;
  // Drops the last 40 bytes.
  std::vector<uint8_t> cut(good.begin(), good.end() - 40);
  std::vector<uint8_t> otherProgram = program_;
  // Changes one upgrader byte while the data stays signed over the original, the swapped-upgrader
  // case.
  otherProgram[3] ^= 0x80;
  const Case cases[] = {
      {"wrong key", program_, signedData(other, program_)},
      {"flipped byte", program_, flipped},
      {"truncated", program_, cut},
      {"upgrader swapped", otherProgram, good},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own numbered folder, so files left by one cannot count for the next.
    std::string sub = dir_ + "/" + std::to_string(++n);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    build(sub);
    desk_.boxes.clear();
    spawned_.reset();
    endings_.clear();
    send(c.program, c.data);
    EXPECT_FALSE(spawned_);
    EXPECT_FALSE(exists("AUPGRADE.EXE"));
    EXPECT_FALSE(exists("AUPGRADE.DAT"));
    ASSERT_EQ(desk_.boxes.size(), 1u);
    EXPECT_NE(desk_.boxes[0].request.text.find("could not be verified"), std::string::npos);
    EXPECT_NE(desk_.boxes[0].request.text.find("nothing was started"), std::string::npos);
    ASSERT_EQ(endings_.size(), 1u);
    EXPECT_EQ(endings_[0].text, UPGRADE_UNSUPPORTED_NOTICE);
  }
}

TEST_F(ProgramUpgradeTest, CancelAsksAndYesEndsWithItsNoticeWithoutDisconnecting) {
  start(2, 5000);
  // 100 of 5000 announced bytes, so the upgrade is still in progress when cancel is pressed.
  module(0, std::vector<uint8_t>(100, 1), 50);
  ASSERT_TRUE(desk_.progressCancel);

  // The desktop answers the next box from this list, so No keeps the upgrade running.
  desk_.scriptedAnswers = {BOX_NO};
  desk_.progressCancel();
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].request.title, "Cancel Program Upgrade?");
  EXPECT_EQ(desk_.boxes[0].request.defaultAnswer, BOX_NO);
  EXPECT_EQ(desk_.boxes[0].request.icon, BoxIcon::Stop);
  EXPECT_TRUE(endings_.empty());
  EXPECT_TRUE(desk_.progressOpen);

  desk_.scriptedAnswers = {BOX_YES};
  desk_.progressCancel();
  ASSERT_EQ(endings_.size(), 1u);
  EXPECT_EQ(endings_[0].text, "Program upgrade cancelled at your request.");
  // A cancel ends with its own notice but keeps the connection.
  EXPECT_FALSE(endings_[0].disconnect);
  EXPECT_FALSE(desk_.progressOpen);
  EXPECT_FALSE(exists("AUPGRADE.EXE"));
  // Later notices change nothing.
  module(0, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(endings_.size(), 1u);
}

TEST_F(ProgramUpgradeTest, AProtocolFaultEndsTheConnectionAndWritesNothing) {
  // A chunk before any start notice.
  module(0, std::vector<uint8_t>(10, 1));
  ASSERT_EQ(endings_.size(), 1u);
  EXPECT_EQ(endings_[0].text, "Corvane has terminated due to a network error.");
  EXPECT_TRUE(endings_[0].disconnect);
  EXPECT_FALSE(exists("AUPGRADE.EXE"));
  EXPECT_FALSE(desk_.progressOpen);
}

}  // namespace
