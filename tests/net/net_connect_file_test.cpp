/*
 * Tests of the connect-file reader at each layer: readConnectValue finds one key in one section of
 * raw bytes, parseConnectFile builds on it to fill a ConnectFileResult by message type, and
 * processConnectFile reads a path from disk first. connectFileKeep and finishConnectFile then
 * decide whether a used file is deleted. The fixture sends the debug log to a file in a fresh
 * folder and the masked output to masked_. Tests can therefore check that a line was logged, or
 * that a secret reached neither sink. Result codes used throughout are 0 success, 2 unreadable
 * file or key not found, 3 section or message type missing, 4 bad content and 6 prompt still open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "net/connect_file.h"

namespace mw {
namespace {

// Views the string's bytes without copying, using size() so embedded NULs are kept. The span is
// valid only while s lives; a temporary argument lasts to the end of the full call.
std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A scratch folder with a Log whose debug log file takes every level, so tests can read it.
class ConnectFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-connect-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Verbose level plus the full mask sends every line the reader could log to one of the two
    // sinks.
    log_.setDebugLogLevel(DEBUG_VERBOSE);
    log_.debugLogStart(dir_);
    log_.logMaskSetTo(0xFFFFFFFFu);
    log_.setDebugOutput([this](std::string_view line) { masked_ += line; });
  }
  // Removal goes through the shell. The folder name comes from mkdtemp, so it holds no quote that
  // could break the quoting.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string debugLogText() const {
    std::ifstream f(log_.debugLogPath());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Binary mode keeps CRLF pairs and NUL bytes exactly as given.
  std::string writeFile(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

  std::string dir_;
  std::string masked_;
  Log log_;
};

// --- readConnectValue: the reader's rules, one case each ---

struct ValueCase {
  const char* name;
  std::string file;
  const char* section;
  std::string key;
  // Size of the value buffer. A longer value gives code 4 unless the 23-character rule applies
  // first.
  size_t limit;
  int code;
  std::string value;
  const char* logged;  // a line the debug log must hold, or null
};

class ReadConnectValue : public ConnectFileTest, public ::testing::WithParamInterface<ValueCase> {};

// value starts as "stale", and every failing row expects "". Any failure must therefore clear the
// output.
TEST_P(ReadConnectValue, FollowsTheReaderRules) {
  const ValueCase& c = GetParam();
  std::string value = "stale";
  EXPECT_EQ(readConnectValue(log_, bytesOf(c.file), c.section, c.key, &value, c.limit), c.code);
  EXPECT_EQ(value, c.value);
  if (c.logged) {
    EXPECT_NE(debugLogText().find(c.logged), std::string::npos) << debugLogText();
  }
}

// Removing the seven X's leaves "abcdefghijklmnop", 16 characters. At limit 63 that comes back
// whole. At limit 15 it is cut to "abcdefghijklmno" instead of refused.
const std::string k23 = "aXbcXdeXfgXhiXjkXlmXnop";  // fillers at characters 2, 5, ..., 20

// Rows show the rules. Section and key match case-sensitively. A key counts only at a line start
// followed directly by '=', and a later matching line still counts. A '[' ends the section even
// inside a value. A NUL ends the text. Keys over 254 characters are never found.
INSTANTIATE_TEST_SUITE_P(
    Net, ReadConnectValue,
    ::testing::Values(
        ValueCase{"plain", "[Message]\nmessagetype=Connect\n", "[Message]", "messagetype", 15, 0, "Connect", nullptr},
        ValueCase{"crlf", "[Message]\r\nmessagetype=Connect\r\n", "[Message]", "messagetype", 15, 0, "Connect",
                  nullptr},
        ValueCase{"lastLineWithoutEnd", "[Message]\nmessagetype=Teleport", "[Message]", "messagetype", 15, 0,
                  "Teleport", nullptr},
        ValueCase{"emptyValue", "[Message]\nmessagetype=\n", "[Message]", "messagetype", 15, 0, "", nullptr},
        ValueCase{"sectionIsCaseSensitive", "[message]\nmessagetype=Connect\n", "[Message]", "messagetype", 15, 3,
                  "", "LOG: Section Not Found: [Message]"},
        ValueCase{"keyIsCaseSensitive", "[Message]\nMessageType=Connect\n", "[Message]", "messagetype", 15, 2, "",
                  "ERROR: Section Read Error: messagetype"},
        ValueCase{"keyMustStartALine", "[Message]\nxmessagetype=Connect\n", "[Message]", "messagetype", 15, 2, "",
                  "Section Read Error"},
        ValueCase{"laterLineStartWins", "[Message]\nxmessagetype=A\nmessagetype=B\n", "[Message]", "messagetype",
                  15, 0, "B", nullptr},
        ValueCase{"blankBeforeEqualsIsAnotherKey", "[Message]\nmessagetype =Connect\n", "[Message]",
                  "messagetype", 15, 2, "", nullptr},
        ValueCase{"keyOfAnotherSection", "[Message]\n[Connect Info]\nmessagetype=Connect\n", "[Message]",
                  "messagetype", 15, 2, "", nullptr},
        ValueCase{"sectionEndsAtNextBracket", "[Message]\nmessagedata=http://a/b[1]\n", "[Message]",
                  "messagedata", 255, 0, "http://a/b", nullptr},
        ValueCase{"sectionAfterOthers", "[Connect Info]\nworldname=W\n[Message]\nmessagetype=OpenURL\n", "[Message]",
                  "messagetype", 15, 0, "OpenURL", nullptr},
        ValueCase{"nulEndsTheText", std::string("[Message]\n\0messagetype=Connect\n", 31), "[Message]",
                  "messagetype", 15, 2, "", nullptr},
        ValueCase{"valueAtLimit", "[Connect Info]\nonetimepass=123456789012345\n", "[Connect Info]", "onetimepass",
                  15, 0, "123456789012345", nullptr},
        ValueCase{"valueOverLimit", "[Connect Info]\nworldname=1234567890123456\n", "[Connect Info]", "worldname",
                  15, 4, "", "ERROR: Section Buffer Too Small\nERROR: valLen: 16.00\nERROR: inValueBufferSize: 15.00"},
        ValueCase{"twentyThreeLoseSeven", "[Connect Info]\nworldname=" + k23 + "\n", "[Connect Info]", "worldname", 63,
                  0, "abcdefghijklmnop", nullptr},
        // Not refused although longer than the limit: the 23-character rule comes first.
        ValueCase{"twentyThreeCutAtLimit", "[Connect Info]\nonetimepass=" + k23 + "\n", "[Connect Info]",
                  "onetimepass", 15, 0, "abcdefghijklmno", nullptr},
        ValueCase{"twentyTwoUnchanged", "[Connect Info]\nworldname=" + k23.substr(1) + "\n", "[Connect Info]",
                  "worldname", 63, 0, k23.substr(1), nullptr},
        ValueCase{"twentyFourUnchanged", "[Connect Info]\nworldname=" + k23 + "q\n", "[Connect Info]", "worldname",
                  63, 0, k23 + "q", nullptr},
        ValueCase{"keyTooLong", "[Message]\n" + std::string(255, 'k') + "=v\n", "[Message]", std::string(255, 'k'),
                  15, 2, "", nullptr},
        ValueCase{"keyOfMaximumLength", "[Message]\n" + std::string(254, 'k') + "=v\n", "[Message]",
                  std::string(254, 'k'), 15, 0, "v", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- parseConnectFile ---

const std::string kConnect =
    "[Message]\r\nmessagetype=Connect\r\n"
    "[Connect Info]\r\nworldname=Merewyn\r\nserveraddr=127.0.0.1\r\nloginport=08025\r\nrpcport=8026\r\n"
    "username=Ann\r\nacctname=ann@example\r\nonetimepass=s3cretpass\r\n"
    "[special]\r\nsaveivfile=false\r\n";

// Drops the first line for key, from after its leading '\n' through its own '\n', CR included. If
// line is non-empty, it then inserts line plus CRLF right after the 16-character "[Connect
// Info]\r\n" header. A key that is absent is only inserted.
std::string withLine(const std::string& file, const std::string& key, const std::string& line) {
  std::string f = file;
  size_t at = f.find("\n" + key + "=");
  if (at != std::string::npos) f.erase(at + 1, f.find('\n', at + 1) - at);
  if (!line.empty()) f.insert(f.find("[Connect Info]\r\n") + 16, line + "\r\n");
  return f;
}

TEST_F(ConnectFileTest, ConnectFileFillsConnectInfo) {
  ConnectFileResult r = parseConnectFile(log_, bytesOf(kConnect), false);
  ASSERT_EQ(r.code, CONNECT_FILE_OK);
  EXPECT_EQ(r.type, ConnectMessageType::Connect);
  EXPECT_EQ(r.info.worldName, "Merewyn");
  EXPECT_EQ(r.info.serverHost, "127.0.0.1");
  EXPECT_EQ(r.info.loginPort, 8025);  // the leading zero reads as the same number
  EXPECT_EQ(r.info.rpcPort, 8026);
  EXPECT_EQ(r.info.userName, "Ann");
  EXPECT_EQ(r.info.accountName, "ann@example");
  EXPECT_EQ(r.info.oneTimePass, "s3cretpass");
  EXPECT_EQ(r.info.avatarName, "");  // absent: no automatic choice
  EXPECT_EQ(r.info.loginRegion, -1);
}

// k23 as the pass reads back as 15 characters. The "read" marker must be logged, but neither the
// raw value nor the result may appear in the log file or in masked_.
TEST_F(ConnectFileTest, OneTimePassIsNeverLogged) {
  // Debug log at every level and every mask bit on: the pass must appear in neither.
  ConnectFileResult r = parseConnectFile(log_, bytesOf(withLine(kConnect, "onetimepass", "onetimepass=" + k23)), false);
  ASSERT_EQ(r.code, CONNECT_FILE_OK);
  EXPECT_EQ(r.info.oneTimePass, "abcdefghijklmno");
  std::string all = debugLogText() + masked_;
  EXPECT_NE(all.find("onetimepass: read"), std::string::npos) << all;
  EXPECT_EQ(all.find("abcdefghijklmno"), std::string::npos) << all;
  EXPECT_EQ(all.find(k23), std::string::npos) << all;
}

struct FileCase {
  const char* name;
  std::string file;
  bool promptOpen;
  int code;
};

// Rows give only the expected code. On any failure the pass must be left empty, so a refused file
// never hands back its secret.
class ParseConnectFile : public ConnectFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ParseConnectFile, GivesTheCode) {
  const FileCase& c = GetParam();
  ConnectFileResult r = parseConnectFile(log_, bytesOf(c.file), c.promptOpen);
  EXPECT_EQ(r.code, c.code);
  if (r.code != CONNECT_FILE_OK) {
    EXPECT_EQ(r.info.oneTimePass, "");
  }
}

// "ConnectConnectCo" is 16 characters, over the 15 the type may take, so it reads as missing (3).
// A known type spelled in other case counts as unknown (4).
INSTANTIATE_TEST_SUITE_P(
    Net, ParseConnectFile,
    ::testing::Values(
        FileCase{"valid", kConnect, false, 0},
        FileCase{"avatarAndRegion", withLine(withLine(kConnect, "avatarname", "avatarname=Bo"), "loginregion",
                                             "loginregion=42"),
                 false, 0},
        FileCase{"noMessageSection", kConnect.substr(kConnect.find("[Connect Info]")), false, 3},
        FileCase{"noMessageType", "[Message]\nmessagedata=x\n", false, 3},
        FileCase{"messageTypeTooLong", "[Message]\nmessagetype=ConnectConnectCo\n", false, 3},
        FileCase{"typeIsCaseSensitive", "[Message]\nmessagetype=connect\n", false, 4},
        FileCase{"unknownType", "[Message]\nmessagetype=Bogus\n", false, 4},
        FileCase{"passMissing", withLine(kConnect, "onetimepass", ""), false, 4},
        FileCase{"passTooLong", withLine(kConnect, "onetimepass", "onetimepass=1234567890123456"), false, 4},
        FileCase{"worldMissing", withLine(kConnect, "worldname", ""), false, 4},
        FileCase{"worldTooLong", withLine(kConnect, "worldname", "worldname=" + std::string(64, 'w')), false, 4},
        FileCase{"serverMissing", withLine(kConnect, "serveraddr", ""), false, 4},
        FileCase{"loginPortMissing", withLine(kConnect, "loginport", ""), false, 4},
        FileCase{"rpcPortMissing", withLine(kConnect, "rpcport", ""), false, 4},
        FileCase{"portOutOfRange", withLine(kConnect, "loginport", "loginport=70000"), false, 4},
        FileCase{"portZero", withLine(kConnect, "rpcport", "rpcport=0"), false, 4},
        // Optional keys that fail take their defaults.
        FileCase{"userNameTooLong", withLine(kConnect, "username", "username=" + std::string(32, 'u')), false, 0},
        FileCase{"regionTooLong", withLine(kConnect, "loginregion", "loginregion=1234567890123456"), false, 0},
        FileCase{"promptStillOpen", kConnect, true, 6},
        FileCase{"teleportWithoutRegion", "[Message]\nmessagetype=Teleport\n", false, 4},
        FileCase{"openUrlWithoutData", "[Message]\nmessagetype=OpenURL\n", false, 4},
        FileCase{"openUrlLocalFile", "[Message]\nmessagetype=OpenURL\nmessagedata=file:///etc/passwd\n", false, 4},
        FileCase{"openUrlProgram", "[Message]\nmessagetype=OpenURL\nmessagedata=/usr/bin/xterm\n", false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad optional key falls back per key. A 32-character user name gives "", while "12x" keeps its
// leading digits as 12. A 16-digit region instead takes the -1 default, as the regionTooLong row
// expects code 0.
TEST_F(ConnectFileTest, OptionalKeysFallBackToDefaults) {
  ConnectFileResult r = parseConnectFile(
      log_, bytesOf(withLine(withLine(kConnect, "username", "username=" + std::string(32, 'u')), "loginregion",
                             "loginregion=12x")),
      false);
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.info.userName, "");
  EXPECT_EQ(r.info.loginRegion, 12);  // the leading digits
}

TEST_F(ConnectFileTest, TeleportAndOpenUrlCarryTheirData) {
  ConnectFileResult t = parseConnectFile(
      log_, bytesOf("[Message]\nmessagetype=Teleport\n[Connect Info]\nloginregion=-7\n"), false);
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.type, ConnectMessageType::Teleport);
  EXPECT_EQ(t.teleportRegion, -7);

  ConnectFileResult u = parseConnectFile(
      log_, bytesOf("[Message]\nmessagetype=OpenURL\nmessagedata=HTTPS://merewyn.example/help?x=1\n"), false);
  EXPECT_EQ(u.code, 0);
  EXPECT_EQ(u.type, ConnectMessageType::OpenURL);
  EXPECT_EQ(u.url, "HTTPS://merewyn.example/help?x=1");
}

// --- reading the file and deleting it after use ---

TEST_F(ConnectFileTest, ReadsTheFileWithinItsLimits) {
  // A path in quotes, as passed on a command line, reads the same. A missing file and a folder
  // both give 2.
  std::string path = writeFile("a.ivf", kConnect);
  EXPECT_EQ(processConnectFile(log_, path, false).code, 0);
  EXPECT_EQ(processConnectFile(log_, "\"" + path + "\"", false).code, 0);  // quoted on the command line
  EXPECT_EQ(processConnectFile(log_, dir_ + "/missing.ivf", false).code, 2);
  EXPECT_EQ(processConnectFile(log_, dir_, false).code, 2);  // a folder is not a connect file

  // Padded to exactly 4096 bytes, the file is accepted. One more byte is refused with 2.
  std::string padded = kConnect + std::string(4096 - kConnect.size(), '\n');
  EXPECT_EQ(processConnectFile(log_, writeFile("max.ivf", padded), false).code, 0);
  EXPECT_EQ(processConnectFile(log_, writeFile("big.ivf", padded + "\n"), false).code, 2);

  // Sized so dir_, the slash and the name come to exactly 280 characters, a length the reader
  // refuses with 2.
  std::string longName(280 - dir_.size() - 1, 'n');
  std::string longPath = writeFile(longName, kConnect);
  ASSERT_EQ(longPath.size(), 280u);
  EXPECT_EQ(processConnectFile(log_, longPath, false).code, 2);
}

// A leading quote is removed even without a closing one. A lone quote leaves "".
TEST_F(ConnectFileTest, PathQuotes) {
  EXPECT_EQ(stripPathQuotes("\"/a b/c.ivf\""), "/a b/c.ivf");
  EXPECT_EQ(stripPathQuotes("/a/c.ivf"), "/a/c.ivf");
  EXPECT_EQ(stripPathQuotes("\"/a/c.ivf"), "/a/c.ivf");
  EXPECT_EQ(stripPathQuotes("\""), "");
}

struct KeepCase {
  const char* name;
  std::string special;
  bool kept;
};

class FinishConnectFile : public ConnectFileTest, public ::testing::WithParamInterface<KeepCase> {};

// The path is given in quotes, so finishConnectFile strips them itself. It returns true only when
// it deleted the file.
TEST_P(FinishConnectFile, DeletesUnlessAskedToKeep) {
  const KeepCase& c = GetParam();
  std::string text = "[Message]\nmessagetype=Connect\n" + c.special;
  std::string path = writeFile("c.ivf", text);
  EXPECT_EQ(connectFileKeep(bytesOf(text)), c.kept);
  EXPECT_EQ(finishConnectFile(log_, "\"" + path + "\""), !c.kept);
  EXPECT_EQ(exists(path), c.kept);
}

// Unlike readConnectValue, section, key and the word true match in any case here. Any other value,
// "yes" included, or no key at all, means delete.
INSTANTIATE_TEST_SUITE_P(Net, FinishConnectFile,
                         ::testing::Values(KeepCase{"lowerTrue", "[special]\nsaveivfile=true\n", true},
                                           KeepCase{"upperTrue", "[special]\nsaveivfile=TRUE\n", true},
                                           KeepCase{"namesInAnyCase", "[Special]\nSaveIVFile=True\n", true},
                                           KeepCase{"falseDeletes", "[special]\nsaveivfile=false\n", false},
                                           KeepCase{"yesDeletes", "[special]\nsaveivfile=yes\n", false},
                                           KeepCase{"absentDeletes", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder path is never removed, and the call reports false.
TEST_F(ConnectFileTest, FinishNeverDeletesAFolder) {
  std::string sub = dir_ + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  EXPECT_FALSE(finishConnectFile(log_, sub));
  EXPECT_TRUE(exists(sub));
}

}  // namespace
}  // namespace mw
