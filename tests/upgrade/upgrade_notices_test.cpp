/*
 * Tests UpgradeNotices, which turns start, chunk and end notices into two downloaded files written
 * through an upgrade-files backend. Chunks with selector 0 go to the program file, and chunks with
 * one other selector go to the data file. MemoryUpgradeFiles keeps file contents, open handles and
 * a write count, and it can be made to fail create or append. DirectoryUpgradeFiles writes a real
 * folder. The tests follow progress figures through a good run and format the window texts from
 * them. They also run a table of protocol faults, each of which must end the upgrade, remove
 * partial files and ask for a disconnect. File errors, cancel and a start after finishing are
 * checked separately.
 */
#include "upgrade/upgrade_notices.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "core/bytes.h"
#include "upgrade/temp_dir.h"

namespace mw {
namespace {

// Builds the 8-byte start body: module count, then total bytes, both big-endian.
std::vector<uint8_t> startData(uint32_t count, uint32_t total) {
  ByteWriter w;
  w.u32be(count);
  w.u32be(total);
  return w.take();
}

// Builds a 16-byte chunk header followed by the bytes. sizeDelta moves the declared length away
// from the real one, so "ab" with a delta of 1 declares 3 bytes but carries only 2.
std::vector<uint8_t> chunkData(uint32_t selector, uint32_t size, uint32_t offset, const std::string& bytes,
                               int32_t sizeDelta = 0) {
  ByteWriter w;
  w.u32be(selector);
  w.u32be(size);
  w.u32be(offset);
  w.u32be(uint32_t(int64_t(bytes.size()) + sizeDelta));
  w.bytes(bytes.data(), bytes.size());
  return w.take();
}

struct Notice {
  uint16_t number;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(UpgradeNotices, AGoodUpgradeWritesBothFilesInArrivalOrder) {
  MemoryUpgradeFiles files;
  UpgradeNotices u(files);
  // The third argument, 500, is the current time in milliseconds, and it is stored as startMs.
  EXPECT_EQ(u.notice(UPGRADE_START_NOTICE, startData(2, 16), 500).code, UPGRADE_OK);
  EXPECT_TRUE(u.progress().open);
  EXPECT_EQ(u.progress().itemsLeft, 2);
  EXPECT_EQ(u.progress().startMs, 500u);
  // The program is 6 bytes sent in two chunks. The data is 10 bytes sent in two chunks with
  // selector 5.
  const Notice chunks[] = {
      {UPGRADE_CHUNK_NOTICE, chunkData(0, 6, 0, "ELF")},
      {UPGRADE_CHUNK_NOTICE, chunkData(0, 6, 3, "abc")},
      {UPGRADE_CHUNK_NOTICE, chunkData(5, 10, 0, "DAT12")},
      {UPGRADE_CHUNK_NOTICE, chunkData(5, 10, 5, "34567")},
  };
  const uint16_t itemsLeftAfter[] = {2, 2, 1, 1};
  // bytesLeft counts down from the announced 16 by each chunk's length: 13, 10, 5, 0. itemsLeft
  // only drops to 1 when the first data chunk arrives, not when the program completes.
  const uint32_t bytesLeftAfter[] = {13, 10, 5, 0};
  for (size_t i = 0; i < 4; ++i) {
    auto r = u.notice(chunks[i].number, chunks[i].data);
    ASSERT_EQ(r.code, UPGRADE_OK) << i << " " << r.report;
    EXPECT_EQ(u.progress().itemsLeft, itemsLeftAfter[i]) << i;
    EXPECT_EQ(u.progress().bytesLeft, bytesLeftAfter[i]) << i;
  }
  auto r = u.notice(UPGRADE_END_NOTICE, {});
  EXPECT_EQ(r.code, UPGRADE_FINISHED);
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(u.finished());
  EXPECT_FALSE(u.progress().open);
  EXPECT_EQ(files.files[UPGRADE_PROGRAM_FILE], bytesOf("ELFabc"));
  EXPECT_EQ(files.files[UPGRADE_DATA_FILE], bytesOf("DAT1234567"));
  // Every file handle has been closed once the end notice succeeds.
  EXPECT_TRUE(files.open.empty());
  // An unknown notice number is passed over as not belonging to the upgrade; it is not treated as
  // a fault.
  EXPECT_EQ(u.notice(1234, {}).code, UPGRADE_NOT_MINE);
}

TEST(UpgradeNotices, TheWindowTextsFollowTheFigures) {
  MemoryUpgradeFiles files;
  UpgradeNotices u(files);
  // The count 0x10002 is shown as 2 modules, so only its low 16 bits become the module count.
  u.notice(UPGRADE_START_NOTICE, startData(0x10002, 10000));
  EXPECT_EQ(upgradeSummaryText(u.progress()),
            "There were 2 obsolete or missing modules found which represent 10000 total bytes to download.");
  EXPECT_EQ(upgradeItemsLeftText(u.progress()), "Modules remaining: 2");
  EXPECT_EQ(upgradeBytesLeftText(u.progress()), "10000 bytes");
  // The remaining time comes in already formatted and is only appended to the label.
  EXPECT_EQ(upgradeTimeLeftText("    0:10"), "Estimated time to complete program upgrade:     0:10");
}

// Each sequence ends in the refused notice; the prefix before it is fine.
struct RefusedCase {
  const char* what;
  std::vector<Notice> notices;
  // The code expected from the refused notice.
  int code;
  // The notice text expected for the refusal. Every case uses the protocol notice except the
  // oversized chunk, which gets the no-memory notice.
  const char* notice;
};

std::vector<RefusedCase> refusedCases() {
  // The shared start announces 2 modules and 100 bytes. exe always uses selector 0, and dat takes
  // the selector as an argument.
  auto start = Notice{UPGRADE_START_NOTICE, startData(2, 100)};
  auto exe = [](uint32_t size, uint32_t offset, const std::string& b) {
    return Notice{UPGRADE_CHUNK_NOTICE, chunkData(0, size, offset, b)};
  };
  auto dat = [](uint32_t sel, uint32_t size, uint32_t offset, const std::string& b) {
    return Notice{UPGRADE_CHUNK_NOTICE, chunkData(sel, size, offset, b)};
  };
  const char* P = UPGRADE_PROTOCOL_NOTICE;
  return {
      {"start of 7 bytes", {{UPGRADE_START_NOTICE, {0, 0, 0, 2, 0, 0, 1}}}, UPGRADE_ERR_START_SIZE, P},
      {"start of 9 bytes", {{UPGRADE_START_NOTICE, {0, 0, 0, 2, 0, 0, 0, 1, 0}}}, UPGRADE_ERR_START_SIZE, P},
      {"count 0", {{UPGRADE_START_NOTICE, startData(0, 100)}}, UPGRADE_ERR_COUNT_ZERO, P},
      {"second start", {start, exe(4, 0, "ab"), start}, UPGRADE_ERR_START_IN_PROGRESS, P},
      {"chunk without start", {exe(4, 0, "ab")}, UPGRADE_ERR_CHUNK_WITHOUT_START, P},
      {"chunk header cut", {start, {UPGRADE_CHUNK_NOTICE, {0, 0, 0, 0, 0, 0, 0, 4}}}, UPGRADE_ERR_CHUNK_SHORT, P},
      {"chunk short of its data", {start, {UPGRADE_CHUNK_NOTICE, chunkData(0, 4, 0, "ab", 1)}},
       UPGRADE_ERR_CHUNK_SHORT, P},
      {"chunk over 65535", {start, {UPGRADE_CHUNK_NOTICE, chunkData(0, 70000, 0, "", 65536)}},
       UPGRADE_ERR_CHUNK_TOO_LARGE, UPGRADE_NO_MEMORY_NOTICE},
      {"past the module", {start, exe(4, 0, "ab"), exe(4, 2, "cde")}, UPGRADE_ERR_CHUNK_PAST_MODULE, P},
      {"first chunk past the module", {start, exe(1, 0, "ab")}, UPGRADE_ERR_CHUNK_PAST_MODULE, P},
      {"chunk after its module ended", {start, exe(2, 0, "ab"), exe(2, 2, "c")}, UPGRADE_ERR_CHUNK_PAST_MODULE, P},
      {"offset skips ahead", {start, exe(6, 0, "ab"), exe(6, 3, "cd")}, UPGRADE_ERR_CHUNK_OUT_OF_ORDER, P},
      {"offset repeats", {start, exe(6, 0, "ab"), exe(6, 0, "ab")}, UPGRADE_ERR_CHUNK_OUT_OF_ORDER, P},
      {"first chunk not at 0", {start, exe(6, 2, "ab")}, UPGRADE_ERR_CHUNK_OUT_OF_ORDER, P},
      {"module size changes", {start, exe(6, 0, "ab"), exe(7, 2, "cd")}, UPGRADE_ERR_MODULE_SIZE_CHANGED, P},
      {"switch back to the program", {start, exe(2, 0, "ab"), dat(5, 2, 0, "cd"), exe(2, 0, "ab")},
       UPGRADE_ERR_SWITCH_BACK, P},
      {"a second data selector", {start, dat(5, 2, 0, "cd"), dat(6, 2, 0, "cd")}, UPGRADE_ERR_SWITCH_BACK, P},
      {"switch before the module is complete", {start, exe(4, 0, "ab"), dat(5, 2, 0, "cd")},
       UPGRADE_ERR_MODULE_INCOMPLETE, P},
      {"more modules than announced",
       {{UPGRADE_START_NOTICE, startData(1, 100)}, exe(2, 0, "ab"), dat(5, 2, 0, "cd")},
       UPGRADE_ERR_TOO_MANY_MODULES, P},
      {"more bytes than announced", {{UPGRADE_START_NOTICE, startData(2, 3)}, exe(4, 0, "abcd")},
       UPGRADE_ERR_MORE_THAN_ANNOUNCED, P},
      {"module larger than any upgrade", {start, exe(0x20000000, 0, "ab")}, UPGRADE_ERR_MODULE_TOO_LARGE, P},
      {"end without start", {{UPGRADE_END_NOTICE, {}}}, UPGRADE_ERR_END_WITHOUT_START, P},
      {"end inside a module", {start, exe(4, 0, "ab"), {UPGRADE_END_NOTICE, {}}}, UPGRADE_ERR_END_INCOMPLETE, P},
      {"end with one file", {start, exe(2, 0, "ab"), {UPGRADE_END_NOTICE, {}}}, UPGRADE_ERR_END_INCOMPLETE, P},
  };
}

// For each case, every notice before the last must be accepted. Then the last notice must be
// refused with the listed code and notice.
TEST(UpgradeNotices, ProtocolFaultsEndTheUpgradeAndWriteNothingMore) {
  for (const auto& c : refusedCases()) {
    MemoryUpgradeFiles files;
    UpgradeNotices u(files);
    for (size_t i = 0; i + 1 < c.notices.size(); ++i) {
      auto r = u.notice(c.notices[i].number, c.notices[i].data);
      ASSERT_FALSE(r.failed()) << c.what << " step " << i << ": " << r.report;
    }
    // The write count is taken before the refused notice, to prove that the refused notice itself
    // wrote nothing.
    int writesBefore = files.writes;
    auto r = u.notice(c.notices.back().number, c.notices.back().data);
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.report;
    EXPECT_TRUE(r.failed()) << c.what;
    EXPECT_STREQ(r.notice, c.notice) << c.what;
    EXPECT_TRUE(r.disconnect) << c.what;
    EXPECT_NE(r.report.find("program upgrade: "), std::string::npos) << c.what;
    EXPECT_EQ(files.writes, writesBefore) << c.what << ": the refused notice wrote";
    // Any file written by the accepted prefix must be removed when the upgrade fails.
    EXPECT_TRUE(files.files.empty()) << c.what << ": partial files are left";
    EXPECT_TRUE(u.failedState()) << c.what;
    EXPECT_FALSE(u.progress().open) << c.what;
    // Whatever follows is refused and writes nothing.
    auto later = u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 2, 0, "ab"));
    EXPECT_EQ(later.code, UPGRADE_ERR_ENDED) << c.what;
    EXPECT_EQ(files.writes, writesBefore) << c.what;
  }
}

TEST(UpgradeNotices, AFinishedUpgradeRefusesAnotherStart) {
  MemoryUpgradeFiles files;
  UpgradeNotices u(files);
  u.notice(UPGRADE_START_NOTICE, startData(2, 4));
  u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 2, 0, "ab"));
  u.notice(UPGRADE_CHUNK_NOTICE, chunkData(1, 2, 0, "cd"));
  ASSERT_EQ(u.notice(UPGRADE_END_NOTICE, {}).code, UPGRADE_FINISHED);
  // A finished upgrade also ends the object, so a new start is refused. The two finished files
  // stay for the check that follows.
  EXPECT_EQ(u.notice(UPGRADE_START_NOTICE, startData(2, 4)).code, UPGRADE_ERR_ENDED);
  EXPECT_EQ(files.files.size(), 2u);  // the finished files stay for the check
}

TEST(UpgradeNotices, FileFailuresGiveTheirNoticesWithoutDisconnect) {
  // Runs once with create failing and once with append failing. These are local file errors, so
  // each gives its own notice without a disconnect, and the partial files are still removed.
  for (bool createFails : {true, false}) {
    MemoryUpgradeFiles files;
    files.failCreate = createFails;
    files.failAppend = !createFails;
    UpgradeNotices u(files);
    u.notice(UPGRADE_START_NOTICE, startData(2, 4));
    auto r = u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 2, 0, "ab"));
    EXPECT_EQ(r.code, createFails ? UPGRADE_ERR_FILE_CREATE : UPGRADE_ERR_FILE_WRITE);
    EXPECT_STREQ(r.notice, createFails ? UPGRADE_CANNOT_CREATE_NOTICE : UPGRADE_DISK_FULL_NOTICE);
    EXPECT_FALSE(r.disconnect);
    EXPECT_TRUE(files.files.empty());
  }
}

TEST(UpgradeNotices, CancelRemovesThePartialFiles) {
  MemoryUpgradeFiles files;
  UpgradeNotices u(files);
  u.notice(UPGRADE_START_NOTICE, startData(2, 10));
  u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 4, 0, "ab"));
  // Cancel is given its own notice, does not disconnect, and removes the 2 bytes already written.
  auto r = u.cancel();
  EXPECT_EQ(r.code, UPGRADE_ERR_CANCELLED);
  EXPECT_STREQ(r.notice, UPGRADE_CANCELLED_NOTICE);
  EXPECT_FALSE(r.disconnect);
  EXPECT_TRUE(files.files.empty());
  // The chunk that would have continued at offset 2 is refused, because cancel ended the upgrade.
  EXPECT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 4, 2, "cd")).code, UPGRADE_ERR_ENDED);
}

TEST(UpgradeNotices, TheFolderGetsBothFilesForTheUserOnly) {
  test::TempDir dir;
  // An earlier file and a link planted where a download goes are replaced, not written through.
  ASSERT_TRUE(test::writeBytes(dir.file("target"), bytesOf("keep me")));
  // The data file's name is a link to target. After the download, target must still read "keep me"
  // and the link must be replaced by the downloaded data.
  ASSERT_EQ(::symlink("target", dir.file(UPGRADE_DATA_FILE).c_str()), 0);
  ASSERT_TRUE(test::writeBytes(dir.file(UPGRADE_PROGRAM_FILE), bytesOf("old upgrader")));
  DirectoryUpgradeFiles files(dir.path());
  UpgradeNotices u(files);
  u.notice(UPGRADE_START_NOTICE, startData(2, 7));
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunkData(0, 3, 0, "exe")).code, UPGRADE_OK);
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunkData(5, 4, 0, "da")).code, UPGRADE_OK);
  ASSERT_EQ(u.notice(UPGRADE_CHUNK_NOTICE, chunkData(5, 4, 2, "ta")).code, UPGRADE_OK);
  ASSERT_EQ(u.notice(UPGRADE_END_NOTICE, {}).code, UPGRADE_FINISHED);
  EXPECT_EQ(test::readBytes(dir.file(UPGRADE_PROGRAM_FILE)), bytesOf("exe"));
  EXPECT_EQ(test::readBytes(dir.file(UPGRADE_DATA_FILE)), bytesOf("data"));
  EXPECT_EQ(test::readBytes(dir.file("target")), bytesOf("keep me"));
  struct stat st;
  // lstat does not follow links, so S_ISREG proves the program path now holds a regular file. The
  // 0600 mode shows it is readable and writable by the owner only.
  ASSERT_EQ(::lstat(dir.file(UPGRADE_PROGRAM_FILE).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace mw
