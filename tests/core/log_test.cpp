/*
 * Tests Log: a per-instance bit mask that gates formatted messages and hex dumps, a debug log file
 * with a level threshold, error and assertion reports, and the replaceToken helper. Debug output
 * is captured through a setDebugOutput callback, so tests compare formatted lines directly; a Log
 * writes to stderr only when the environment asks for it at construction. File tests run in a
 * fresh temporary directory and compare whole file contents, starting with the opening banner.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mw {
namespace {

namespace fs = std::filesystem;

// A Log whose debug output is captured, line by line.
struct CapturedLog {
  Log log;
  std::vector<std::string> lines;
  // The lambda captures this, so the callback keeps pointing at the object it was built in; a
  // CapturedLog should stay where it was made.
  CapturedLog() {
    log.setDebugOutput([this](std::string_view l) { lines.emplace_back(l); });
  }
};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh directory per test, removed afterwards.
class DebugLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test name keep directories of different tests and runs apart.
    dir_ = fs::temp_directory_path() /
           ("mw_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / "TallyLog.txt"; }

  fs::path dir_;
};

constexpr const char* kStart = "TALLY'S AWESOME DEBUG LOG\n\n---initializing session---\n";

// The mask starts at zero, so the first message is dropped. Once LOG_ENGINE_INIT_BITS is set,
// LOG_MSG_IN passes and the line is formatted printf style, with %#x giving 0x5 and 0xa.
TEST(MaskedLog, FormatsOnlyWhenBitsMeetTheMask) {
  CapturedLog c;
  c.log.logMasked(LOG_MSG_IN, "MSG IN: msg: %d (%#x), noid: %d (%#x)\n", 5, 5, 10, 10);
  EXPECT_TRUE(c.lines.empty());
  c.log.logMaskSetTo(LOG_ENGINE_INIT_BITS);
  c.log.logMasked(LOG_MSG_IN, "MSG IN: msg: %d (%#x), noid: %d (%#x)\n", 5, 5, 10, 10);
  c.log.logMasked(LOG_FRAME_LATE, "late\n");  // 0x08000000 is not among the start-up bits
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0], "MSG IN: msg: 5 (0x5), noid: 10 (0xa)\n");
}

// Each operation returns the resulting mask: setting 0x11, then clearing 0x01 leaves 0x10, and
// toggling 0x30 turns 0x10 off and 0x20 on, giving 0x20.
TEST(MaskedLog, MaskOperationsReturnTheNewMask) {
  Log log;
  EXPECT_EQ(log.logMask(), 0u);
  EXPECT_EQ(log.logMaskSet(0x11), 0x11u);
  EXPECT_EQ(log.logMaskClear(0x01), 0x10u);
  EXPECT_EQ(log.logMaskToggle(0x30), 0x20u);
  EXPECT_EQ(log.logMaskSetTo(0x7FFFFFFF), 0x7FFFFFFFu);
  // Bits that only carry 0x80000000 stay silent under a dump mask.
  EXPECT_FALSE(log.enabled(0x80000000));
  EXPECT_TRUE(log.enabled(LOG_BAD_IMAGE));
}

// Output is cut to 2047 characters whatever the formatted length.
TEST(MaskedLog, LongTextIsCutAt2047Characters) {
  CapturedLog c;
  c.log.logMaskSetTo(LOG_WARN);
  std::string big(5000, 'a');
  c.log.logMasked(LOG_WARN, "%s", big.c_str());
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0], std::string(2047, 'a'));
}

// Each Log holds its own mask, so enabling LOG_TCL on one leaves the other silent.
TEST(MaskedLog, TwoLogsKeepTheirOwnMasks) {
  CapturedLog a, b;
  a.log.logMaskSetTo(LOG_TCL);
  a.log.logMasked(LOG_TCL, "a");
  b.log.logMasked(LOG_TCL, "b");
  EXPECT_EQ(a.lines.size(), 1u);
  EXPECT_TRUE(b.lines.empty());
}

// Each line shows a four-digit hex offset, up to 16 bytes in groups of four, then the same bytes
// as text in matching groups. 0x00, 0x20, 0x7F and 0x80 all show as '.'. A short last line pads
// its hex part so the text column lines up. A bit outside the mask, or a length of zero, prints
// nothing.
TEST(MaskedLog, HexDumpLines) {
  CapturedLog c;
  c.log.logMaskSetTo(LOG_REGION);
  std::vector<uint8_t> bytes;
  for (uint8_t b = 0x41; b <= 0x50; ++b) bytes.push_back(b);
  for (uint8_t b : {0x00, 0x20, 0x7F, 0x80, 0x7A}) bytes.push_back(b);
  c.log.logMaskedHex(LOG_REGION, 0x100, bytes.data(), bytes.size());
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[0], "0100: 41424344 45464748 494A4B4C 4D4E4F50 ABCD EFGH IJKL MNOP ");
  EXPECT_EQ(c.lines[1], "0110: 00207F80 7A                         .... z");

  c.lines.clear();
  c.log.logMaskedHex(LOG_HANDLE, 0, bytes.data(), bytes.size());
  c.log.logMaskedHex(LOG_REGION, 0, bytes.data(), 0);
  EXPECT_TRUE(c.lines.empty());
}

// The variable is read only when a Log is built: quiet is built without it and loud with it, and
// unsetting it afterwards does not silence loud. Only loud's line and dump reach stderr, and the
// dump line ends with a newline.
TEST(MaskedLog, DebugOutputGoesToStderrOnlyWhenAskedForAtConstruction) {
  ::unsetenv("MEREWYN_DEBUG_OUTPUT");
  Log quiet;
  ::setenv("MEREWYN_DEBUG_OUTPUT", "1", 1);
  Log loud;
  ::unsetenv("MEREWYN_DEBUG_OUTPUT");
  quiet.logMaskSetTo(LOG_LIFE);
  loud.logMaskSetTo(LOG_LIFE);
  testing::internal::CaptureStderr();
  quiet.logMasked(LOG_LIFE, "quiet\n");
  loud.logMasked(LOG_LIFE, "Log Initialized\n");
  loud.logMaskedHex(LOG_LIFE, 0, "AB", 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Log Initialized\n0000: 4142" + std::string(32, ' ') + "AB\n");
}

// The file path is the given directory plus a fixed file name, and starting the log writes the
// banner and the session line.
TEST_F(DebugLogFile, StartWritesBannerAndStartLine) {
  Log log;
  log.debugLogStart(dir_.string());
  EXPECT_EQ(log.debugLogPath(), file().string());
  EXPECT_EQ(readFile(file()), kStart);
}

// An existing file is truncated rather than appended to.
TEST_F(DebugLogFile, StartRecreatesTheFile) {
  std::ofstream(file()) << "old run\n";
  Log log;
  log.debugLogStart(dir_.string());
  EXPECT_EQ(readFile(file()), kStart);
}

// A line is written when its level reaches the threshold, with its level's name as prefix. From
// the cases, ERROR ranks above LOG and VERBOSE ranks below WARNING. Level 7 has no name and is
// written bare.
TEST_F(DebugLogFile, LevelsBelowTheThresholdAreNotWritten) {
  struct Case {
    int threshold;
    int level;
    const char* line;  // nullptr: not written
  };
  const Case cases[] = {
      {3, DEBUG_LOG, nullptr},
      {3, DEBUG_ERROR, "ERROR: text\n"},
      {0, DEBUG_VERBOSE, "VERBOSE: text\n"},
      {1, DEBUG_LOG, "LOG: text\n"},
      {2, DEBUG_WARNING, "WARNING: text\n"},
      {2, DEBUG_VERBOSE, nullptr},
      {0, 7, "text\n"},  // levels without a prefix
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << " level " << c.level);
    Log log;
    log.setDebugLogLevel(c.threshold);
    // Each case starts a new Log on the same path, which recreates the file, so only this case's
    // line follows the banner.
    log.debugLogStart(dir_.string());
    log.debugLog(c.level, "text");
    EXPECT_EQ(readFile(file()), std::string(kStart) + (c.line ? c.line : ""));
  }
}

// A threshold of 99 turns the file off: none is created and the path stays empty.
TEST_F(DebugLogFile, ThresholdAbove98SuppressesTheFile) {
  Log log;
  log.setDebugLogLevel(99);
  log.debugLogStart(dir_.string());
  log.debugLog(DEBUG_ERROR, "text");
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(log.debugLogPath().empty());
}

TEST_F(DebugLogFile, NothingIsWrittenBeforeStart) {
  Log log;
  log.debugLog(DEBUG_ERROR, "early");
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Labelled forms write 'label: value'. A double is printed with two decimals, as the expected
// 12.35 shows. A long string is cut so the whole entry is 511 characters: 7 for 'label: ' and 504
// x's.
TEST_F(DebugLogFile, LabelledForms) {
  Log log;
  log.debugLogStart(dir_.string());
  log.debugLog(DEBUG_ERROR, "Section Read Error", "worldname");
  log.debugLog(DEBUG_ERROR, "valLen", 12.345);
  log.debugLog(DEBUG_ERROR, "label", std::string(600, 'x'));
  std::string cut = "label: " + std::string(511 - 7, 'x');
  EXPECT_EQ(readFile(file()), std::string(kStart) + "ERROR: Section Read Error: worldname\n" + "ERROR: valLen: 12.35\n" +
                                  "ERROR: " + cut + "\n");
}

// If the directory cannot be used, lines are dropped without error and no directories are created.
TEST_F(DebugLogFile, UnwritableDirectoryLosesLinesQuietly) {
  Log log;
  log.debugLogStart((dir_ / "missing" / "deeper").string());
  log.debugLog(DEBUG_ERROR, "lost");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// reportError formats printf style, keeps the result as lastErrorText and sends it to both the
// debug output and the error console. An empty result is ignored and leaves the previous text in
// place, and long text is cut to 2047 characters.
TEST(ErrorReport, KeepsLastTextAndFeedsOutputs) {
  CapturedLog c;
  std::vector<std::string> console;
  c.log.setErrorConsole([&](std::string_view l) { console.emplace_back(l); });
  c.log.reportError("Cannot open %s", "mag");
  c.log.reportError("%s", "");  // ignored
  EXPECT_EQ(c.log.lastErrorText(), "Cannot open mag");
  EXPECT_EQ(c.lines, std::vector<std::string>{"Cannot open mag"});
  EXPECT_EQ(console, std::vector<std::string>{"Cannot open mag"});

  c.log.reportError("%s", std::string(10000, 'e').c_str());
  EXPECT_EQ(c.log.lastErrorText().size(), 2047u);
}

// A failed check returns false, adds one to assertCount and records 'Assertion failed:
// <expression>, file <name>, line <n>' as both the assertion text and the last error text; a
// passing check records nothing.
TEST(Assertions, FailedCheckIsReportedAndCounted) {
  CapturedLog c;
  Log* log = &c.log;
  int x = 3;
  EXPECT_TRUE(MW_CHECK(log, x == 3, "Queues"));
  EXPECT_EQ(log->assertCount(), 0u);
  // MW_CHECK reports the line it is used on, which is the line after this one.
  int line = __LINE__ + 1;
  EXPECT_FALSE(MW_CHECK(log, x == 4, "Queues"));
  EXPECT_EQ(log->assertCount(), 1u);
  std::string want = "Assertion failed: x == 4, file Queues, line " + std::to_string(line);
  EXPECT_EQ(log->lastAssertText(), want);
  EXPECT_EQ(log->lastErrorText(), want);
  EXPECT_EQ(c.lines, std::vector<std::string>{want});
}

// With a null Log the failure text goes to stderr, and the check still yields false.
TEST(Assertions, WithoutALogTheCheckStillFails) {
  Log* none = nullptr;
  testing::internal::CaptureStderr();
  bool ok = MW_CHECK(none, 1 + 1 == 3, "Queues");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("Assertion failed: 1 + 1 == 3, file Queues, line "), std::string::npos);
}

// Only the first token is replaced, and a template without the token gives an empty result. The
// limit bounds the whole result: 'Hello ' plus 'Annabelle' exceeds 10, so the value is dropped;
// 'Hello Ann' fits in 12 but ', welcome' does not, so the tail is dropped. A result of exactly the
// limit, 9 characters, is kept.
TEST(ReplaceToken, Cases) {
  struct Case {
    const char* tmpl;
    const char* value;
    size_t limit;
    const char* want;
  };
  const Case cases[] = {
      {"Hello %name%!", "Ann", 100, "Hello Ann!"},
      {"Hello there", "Ann", 100, ""},           // no token: empty
      {"%name% and %name%", "A", 100, "A and %name%"},  // first occurrence only
      {"Hello %name%!", "Annabelle", 10, "Hello !"},    // the value does not fit
      {"Hello %name%, welcome", "Ann", 12, "Hello Ann"},  // the rest does not fit
      {"Hello %name%", "Ann", 9, "Hello Ann"},            // exactly the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Log log;
    EXPECT_EQ(replaceToken(c.tmpl, "%name%", c.value, c.limit, &log), c.want);
    EXPECT_EQ(log.assertCount(), 0u);
  }
}

// The text before the token, 14 characters, already exceeds the limit of 5, so the result is empty
// and the failure is raised as an assertion on the given Log.
TEST(ReplaceToken, PrefixLongerThanLimitIsAnAssertion) {
  Log log;
  EXPECT_EQ(replaceToken("A long prefix %name%", "%name%", "x", 5, &log), "");
  EXPECT_EQ(log.assertCount(), 1u);
  EXPECT_NE(log.lastAssertText().find("newStrLen <= inMaxDestLength"), std::string::npos);
  EXPECT_NE(log.lastAssertText().find("file loctext"), std::string::npos);
}

// logSize reports zero, and logRead returns zero and clears the string it is given.
TEST(InMemoryLog, IsAlwaysEmpty) {
  Log log;
  std::string out = "junk";
  EXPECT_EQ(log.logSize(), 0u);
  EXPECT_EQ(log.logRead(0, 100, &out), 0u);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace mw
