/*
 * Tests IniFile, which reads and rewrites a settings file on disk, together with IniDocument, the
 * parsed form of that file, and the preference helpers for the User Preferences section. Each test
 * gets a fresh directory under the temp path holding one settings file; put replaces the file's
 * bytes and contents reads them back, so every read and write goes through the real file. Cases
 * cover lookup rules, numeric parsing with wraparound and clamping, edits that keep all other
 * lines byte for byte, refusal of text that would not read back, the size limit and random input.
 */
#include "core/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/text.h"

namespace mw {
namespace {

namespace fs = std::filesystem;

class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep directories of concurrent runs and of different tests apart;
    // remove_all first clears anything left by a run that never reached TearDown.
    dir_ = fs::temp_directory_path() / ("mw_ini_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "vmcl.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void put(std::string_view text) {
    // Binary mode with trunc writes the exact bytes, CR and NUL included, and replaces any earlier
    // content.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Only the settings file itself: no temporary file may stay behind.
  size_t filesInDir() const {
    size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
  std::string path_;
};

// The same IniFile reads after each put, so every readString has to reflect the file's current
// contents.
TEST_F(IniTest, ReadStringCases) {
  struct Case {
    const char* name;
    std::string file;
    const char* section;
    const char* key;
    const char* want;
  };
  // Cases worth noting: only the first of two same-named sections is searched, so keys in a later
  // one go unseen; a lone opening quote is kept; a header without its closing bracket still names
  // its section; and an embedded NUL, kept by the explicit length 12, ends the value.
  const Case cases[] = {
      {"plain", "[Toolbar]\nmode=2\n", "Toolbar", "mode", "2"},
      {"case of names", "[TOOLBAR]\nMoDe=2\n", "toolbar", "MODE", "2"},
      {"blanks around", "  [ Toolbar ]  \n  mode  =  two words  \n", "Toolbar", " mode ", "two words"},
      {"quotes", "[s]\na=\"quoted text\"\nb='x'\n", "s", "a", "quoted text"},
      {"one quote kept", "[s]\na=\"half\n", "s", "a", "\"half"},
      {"crlf", "[s]\r\na=1\r\nb=2\r\n", "s", "b", "2"},
      {"no last line end", "[s]\na=last", "s", "a", "last"},
      {"equals in value", "[s]\nurl=http://x/?a=b\n", "s", "url", "http://x/?a=b"},
      {"first key wins", "[s]\na=1\na=2\n", "s", "a", "1"},
      {"first section wins", "[s]\na=1\n[s]\na=2\nb=3\n", "s", "a", "1"},
      {"later duplicate section unseen", "[s]\na=1\n[s]\nb=3\n", "s", "b", "default"},
      {"missing key", "[s]\na=1\n", "s", "b", "default"},
      {"missing section", "[s]\na=1\n", "t", "a", "default"},
      {"key of next section", "[s]\n[t]\na=1\n", "s", "a", "default"},
      {"key before any section", "a=1\n[s]\n", "s", "a", "default"},
      {"comment", "[s]\n;a=1\n", "s", "a", "default"},
      {"line without equals", "[s]\na\n", "s", "a", "default"},
      {"empty value", "[s]\na=\n", "s", "a", ""},
      {"NUL ends the line", std::string("[s]\na=12\0zz\n", 12), "s", "a", "12"},
      {"header without bracket", "[s\na=1\n", "s", "a", "1"},
      {"empty file", "", "s", "a", "default"},
  };
  IniFile ini(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.file);
    // A limit of 256 is far above every value here, so no case is cut short.
    EXPECT_EQ(ini.readString(c.section, c.key, "default", 256), c.want);
  }
}

// The limit counts a terminating NUL: 4 allows three characters, turning 'abcdef' into 'abc', and
// 0 gives an empty string. Defaults have trailing blanks trimmed and are cut by the same limit, so
// 'default' with limit 4 gives 'def'.
TEST_F(IniTest, ReadStringLimitAndDefault) {
  put("[s]\na=abcdef\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.readString("s", "a", "", 4), "abc");
  EXPECT_EQ(ini.readString("s", "a", "", 0), "");
  EXPECT_EQ(ini.readString("s", "missing", "dflt   ", 100), "dflt");
  EXPECT_EQ(ini.readString("s", "missing", "default", 4), "def");
}

// Any failure to read, whether a missing file, a directory in place of a file or a missing parent
// directory, falls back to the default.
TEST_F(IniTest, MissingOrUnreadableFileGivesDefaults) {
  EXPECT_EQ(IniFile(path_).readString("s", "a", "d", 10), "d");
  EXPECT_EQ(IniFile(path_).readInt("s", "a", 7), 7);
  EXPECT_EQ(IniFile(dir_.string()).readInt("s", "a", 7), 7);  // a directory
  EXPECT_EQ(IniFile((dir_ / "no" / "such").string()).readInt("s", "a", 7), 7);
}

// readInt takes an optional sign and the leading decimal digits and ignores the rest, so '0x10'
// reads as 0. 4294967295 wraps to -1 and 2147483648 wraps to INT32_MIN, while longer numbers clamp
// to INT32_MAX or INT32_MIN. A nonempty value with no digits gives 0, but an empty value or a
// missing key gives the default.
TEST_F(IniTest, ReadIntCases) {
  struct Case {
    const char* value;  // nullptr: key missing
    int32_t want;
  };
  const Case cases[] = {
      {"42", 42},  {"-7", -7},     {"+5", 5},           {"12abc", 12}, {"abc", 0},
      {"0x10", 0}, {"", 99},       {nullptr, 99},       {"4294967295", -1},
      {"2147483648", INT32_MIN},   {"99999999999999", INT32_MAX},     {"-99999999999999", INT32_MIN},
  };
  IniFile ini(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    put(c.value ? std::string("[LastPosition]\nxOrg=") + c.value + "\n" : "[LastPosition]\n");
    EXPECT_EQ(ini.readInt("LastPosition", "xOrg", 99), c.want);
  }
}

// SoundEnabled is matched without regard to case and rewritten in the file's own spelling without
// the blanks. FrameSkip is added after the section's last key, ahead of the blank line, and
// smallest goes at the end of Toolbar. Comments and blank lines are left in place.
TEST_F(IniTest, WriteKeepsEveryOtherLine) {
  const std::string original =
      "; settings written by hand\n"
      "[User Preferences]\n"
      "FontSize=120\n"
      "  ; keep me\n"
      "SoundEnabled = 1\n"
      "\n"
      "[Toolbar]\n"
      "mode=1\n";
  put(original);
  IniFile ini(path_);
  ASSERT_EQ(ini.writeString("user preferences", "SOUNDENABLED", "0"), IniResult::Ok);
  ASSERT_EQ(ini.writeString("User Preferences", "FrameSkip", "2"), IniResult::Ok);
  ASSERT_EQ(ini.writeString("Toolbar", "smallest", "1"), IniResult::Ok);
  EXPECT_EQ(contents(),
            "; settings written by hand\n"
            "[User Preferences]\n"
            "FontSize=120\n"
            "  ; keep me\n"
            "SoundEnabled=0\n"
            "FrameSkip=2\n"
            "\n"
            "[Toolbar]\n"
            "mode=1\n"
            "smallest=1\n");
  EXPECT_EQ(filesInDir(), 1u);
}

// A missing file is created. A new section added after an existing one is separated from it by a
// blank line, and writeInt writes a signed decimal.
TEST_F(IniTest, WriteCreatesFileAndSection) {
  IniFile ini(path_);
  ASSERT_EQ(ini.writeString("Debug", "logging", "17FF67EE"), IniResult::Ok);
  ASSERT_EQ(ini.writeInt("LastPosition", "xOrg", -5), IniResult::Ok);
  EXPECT_EQ(contents(), "[Debug]\nlogging=17FF67EE\n\n[LastPosition]\nxOrg=-5\n");
  EXPECT_EQ(ini.readInt("lastposition", "XORG", 0), -5);
}

// The replaced line takes the file's CRLF ending, and the unterminated last line 'port=1986' gains
// one as well.
TEST_F(IniTest, WriteKeepsCrlfAndAddsMissingLastLineEnd) {
  put("[Connect Info]\r\nworldname=Corvane\r\nport=1986");
  IniFile ini(path_);
  ASSERT_EQ(ini.writeString("connect info", "worldname", "Corvan00"), IniResult::Ok);
  EXPECT_EQ(contents(), "[Connect Info]\r\nworldname=Corvan00\r\nport=1986\r\n");
}

// Deleting a section removes its header and every line up to the next header. Deleting an absent
// key or section still returns Ok and leaves the file as it was.
TEST_F(IniTest, DeleteKeyAndSection) {
  put("[a]\nx=1\ny=2\n[b]\nz=3\n[c]\nw=4\n");
  IniFile ini(path_);
  ASSERT_EQ(ini.deleteKey("a", "x"), IniResult::Ok);
  ASSERT_EQ(ini.deleteSection("B"), IniResult::Ok);
  ASSERT_EQ(ini.deleteKey("missing", "x"), IniResult::Ok);
  ASSERT_EQ(ini.deleteKey("a", "missing"), IniResult::Ok);
  EXPECT_EQ(contents(), "[a]\ny=2\n[c]\nw=4\n");
}

// Each refused write must leave the file byte for byte as before. A value holding a line break
// would read back as extra lines, such as a section header. Names are refused when they contain
// '=', are blank, begin like a header or comment, or, for sections, contain ']' or a line feed.
TEST_F(IniTest, RefusesTextThatWouldNotReadBack) {
  struct Case {
    const char* name;
    std::string section, key, value;
    IniResult want;
  };
  const Case cases[] = {
      {"value with line feed", "s", "k", "1\n[Debug]\nlogging=FFFFFFFF", IniResult::BadValue},
      {"value with CR", "s", "k", "1\r", IniResult::BadValue},
      {"value with NUL", "s", "k", std::string("a\0b", 3), IniResult::BadValue},
      {"key with equals", "s", "k=v", "1", IniResult::BadName},
      {"empty key", "s", "  ", "1", IniResult::BadName},
      {"key like a header", "s", "[k]", "1", IniResult::BadName},
      {"key like a comment", "s", ";k", "1", IniResult::BadName},
      {"section with bracket", "s]x", "k", "1", IniResult::BadName},
      {"empty section", "", "k", "1", IniResult::BadName},
      {"section with line feed", "s\nt", "k", "1", IniResult::BadName},
  };
  put("[s]\nk=0\n");
  IniFile ini(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini.writeString(c.section, c.key, c.value), c.want);
    EXPECT_EQ(contents(), "[s]\nk=0\n");
  }
}

// After the write, the file's permission bits must still be 0600.
TEST_F(IniTest, KeepsPermissionsOfTheReplacedFile) {
  put("[s]\nk=0\n");
  ::chmod(path_.c_str(), 0600);
  ASSERT_EQ(IniFile(path_).writeString("s", "k", "1"), IniResult::Ok);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The parent directory is not created, so the write reports WriteFailed.
TEST_F(IniTest, WriteIntoMissingDirectoryFails) {
  IniFile ini((dir_ / "no" / "vmcl.ini").string());
  EXPECT_EQ(ini.writeString("s", "k", "1"), IniResult::WriteFailed);
}

// The filler pushes the file past INI_MAX_FILE_BYTES. Reading stops at the limit, so [s] before
// the filler is found but [t] after it is not. A write is refused with TooLarge and the file keeps
// its size.
TEST_F(IniTest, OversizedFileIsReadButNeverRewritten) {
  std::string big = "[s]\nk=1\n" + std::string(INI_MAX_FILE_BYTES, 'x') + "\n[t]\nk=2\n";
  put(big);
  IniFile ini(path_);
  EXPECT_EQ(ini.readInt("s", "k", 0), 1);
  EXPECT_EQ(ini.readInt("t", "k", 0), 0);  // beyond what is read
  EXPECT_EQ(ini.writeString("s", "k", "3"), IniResult::TooLarge);
  EXPECT_EQ(contents().size(), big.size());
}

// The fixed seed 1234 makes all fifty rounds repeatable. load must succeed on any bytes, every
// listed key must be findable in its section, and a write followed by a read must return the
// written value whatever the file held before.
TEST_F(IniTest, ArbitraryBytesDoNotUpsetTheReader) {
  std::mt19937 rng(1234);
  IniFile ini(path_);
  for (int round = 0; round < 50; ++round) {
    std::string bytes(rng() % 4096, '\0');
    for (char& ch : bytes) {
      // Mostly the characters that matter to the format, so structure appears now and then.
      static const char kPick[] = "[]=;\r\n \t\"'aAbB0";
      uint32_t r = rng();
      // The low bit chooses between a format character and an arbitrary byte taken from higher
      // bits; sizeof kPick - 1 leaves the string's terminating NUL out of the choices.
      ch = (r & 1) ? kPick[(r >> 1) % (sizeof kPick - 1)] : static_cast<char>(r >> 8);
    }
    put(bytes);
    IniDocument doc;
    ASSERT_EQ(ini.load(doc), IniResult::Ok);
    for (const std::string& s : doc.sectionNames()) {
      for (const std::string& k : doc.keyNames(s)) {
        EXPECT_TRUE(doc.find(s, k).has_value());
      }
    }
    // A write must leave a file that reads the value back.
    ASSERT_EQ(ini.writeString("Fuzz", "key", "value"), IniResult::Ok);
    EXPECT_EQ(ini.readString("Fuzz", "key", "", 64), "value");
  }
}

// readPreference reads from [User Preferences]. 'X' gives the default while 'x' gives 0, blanks
// around the number are trimmed, and an empty value gives 0, where readInt would give the default.
TEST_F(IniTest, PreferenceReadCases) {
  struct Case {
    const char* value;  // nullptr: key missing
    int32_t want;
  };
  const Case cases[] = {
      {nullptr, 777}, {"X", 777},   {"x", 0},           {"120", 120},
      {"25abc", 25},  {"abc", 0},   {"", 0},            {"4294967295", -1},
      {"-3", -3},     {"  17  ", 17},
  };
  IniFile ini(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(missing)");
    put(c.value ? std::string("[User Preferences]\nFontSize=") + c.value + "\n" : "[User Preferences]\n");
    EXPECT_EQ(readPreference(ini, "FontSize", 777), c.want);
  }
}

// -1 is stored in its unsigned 32-bit form 4294967295, which readPreference turns back into -1.
TEST_F(IniTest, PreferenceWriteIsUnsignedAndRoundTrips) {
  IniFile ini(path_);
  ASSERT_EQ(writePreference(ini, "LengthIdleTimeout", -1), IniResult::Ok);
  EXPECT_EQ(contents(), "[User Preferences]\nLengthIdleTimeout=4294967295\n");
  EXPECT_EQ(readPreference(ini, "LengthIdleTimeout", 12), -1);
}

// The stop hook fires only when SoundEnabled, matched without regard to case, is set to 0;
// ESPSoundEnabled does not count even though it ends the same way.
TEST_F(IniTest, SoundDisabledStopsAllSounds) {
  struct Case {
    const char* key;
    int32_t value;
    int stops;
  };
  const Case cases[] = {{"SoundEnabled", 0, 1}, {"soundenabled", 0, 1}, {"SoundEnabled", 1, 0}, {"ESPSoundEnabled", 0, 0}};
  IniFile ini(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    int stops = 0;
    writePreference(ini, c.key, c.value, [&] { ++stops; });
    EXPECT_EQ(stops, c.stops);
  }
  EXPECT_EQ(writePreference(ini, "SoundEnabled", 0), IniResult::Ok);  // no hook given
}

// parse keeps the text exactly as given, CRLFs and the line without '=' included, while section
// and key names come out trimmed and are looked up without regard to case.
TEST(IniDocumentTest, ParsedTextIsKeptVerbatim) {
  const std::string text = "; c\r\n[a]\r\n  k = v \r\n\r\nodd line\r\n";
  IniDocument doc = IniDocument::parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_EQ(doc.text(), text);
  EXPECT_EQ(doc.sectionNames(), std::vector<std::string>{"a"});
  EXPECT_EQ(doc.keyNames("A"), std::vector<std::string>{"k"});
}

// Leading blanks are skipped, a sign must directly touch its digits, leading zeros are accepted,
// and INT32_MAX parses exactly.
TEST(TextHelpers, ParseLeadingDecimal) {
  EXPECT_EQ(parseLeadingDecimal(" -12x"), -12);
  EXPECT_EQ(parseLeadingDecimal("- 1"), 0);
  EXPECT_EQ(parseLeadingDecimal("007"), 7);
  EXPECT_EQ(parseLeadingDecimal("2147483647"), INT32_MAX);
}

}  // namespace
}  // namespace mw
