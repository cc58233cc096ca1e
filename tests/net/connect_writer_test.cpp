// Connect files written by the client must read back through its own readers exactly as meant,
// and nothing that would change their meaning may be written at all.
#include "net/connect_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/ini.h"
#include "core/log.h"
#include "net/connect_file.h"

namespace fs = std::filesystem;
using namespace mw;

namespace {

// Base fields with every optional field set, each inside the limits the BadField table probes.
// Most tests start here and change one field, so a refusal can only come from that change.
ConnectFields fullFields() {
  ConnectFields f;
  f.worldName = "Plaza World";
  f.server = "world.example.org";
  f.port = 1986;
  f.rpcPort = 7001;
  f.account = "alice\xE9";  // an e with acute accent in Windows-1252
  f.pass = "pw-123";
  f.userName = "Alice Smith";
  f.avatarName = "Alice";
  f.loginRegion = 77;
  return f;
}

// Each test gets its own mkdtemp folder holding only path_, so filesInDir can prove that a write
// left exactly one file or none.
class ConnectWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array.
    // ASSERT_NE stops the test when the folder can't be made.
    char tmpl[] = "/tmp/mw-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "connect-alice.ivf").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Counts every entry in dir_, including any temporary file a write might leave beside path_.
  size_t filesInDir() const { return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  // Reads the whole file as raw bytes, so a search for a key sees exactly what was written.
  std::string fileText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  std::string path_;
  Log log_;
};

}  // namespace

TEST_F(ConnectWriterTest, RoundTripThroughTheConnectRequestReader) {
  const ConnectFields f = fullFields();
  // Starts non-empty so the test proves a successful write sets error to "" instead of leaving it
  // untouched.
  std::string error = "stale";
  ASSERT_TRUE(writeConnectFile(path_, f, &error)) << error;
  EXPECT_EQ(error, "");

  // false is the prompt-open flag. With true the reader refuses with code 6, as the
  // promptStillOpen case in the reader tests shows.
  const ConnectFileResult r = processConnectFile(log_, path_, false);
  ASSERT_EQ(r.code, CONNECT_FILE_OK);
  EXPECT_EQ(r.type, ConnectMessageType::Connect);
  EXPECT_EQ(r.info.worldName, f.worldName);
  EXPECT_EQ(r.info.serverHost, f.server);
  EXPECT_EQ(r.info.loginPort, f.port);
  EXPECT_EQ(r.info.rpcPort, f.rpcPort);
  EXPECT_EQ(r.info.accountName, f.account);
  EXPECT_EQ(r.info.oneTimePass, f.pass);
  EXPECT_EQ(r.info.userName, f.userName);
  EXPECT_EQ(r.info.avatarName, f.avatarName);
  EXPECT_EQ(r.info.loginRegion, 77);

  // Start-up reads the same file with the settings reader.
  IniFile ini(path_);
  // 64 is the buffer limit passed to the settings reader, so a world name the writer accepts must
  // fit it.
  EXPECT_EQ(ini.readString("Connect Info", "worldname", "", 64), f.worldName);
  EXPECT_EQ(ini.readString("Message", "messagetype", "", 16), "Connect");
  EXPECT_EQ(ini.readInt("Connect Info", "loginregion", 0), 77);

  // It holds a one-time pass: its owner's only, and no temporary file is left beside it.
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits. 0600 is owner read and write, with nothing
  // for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesInDir(), 1u);
}

// Fields not set keep their ConnectFields defaults. Port 1 and RPC port 65535 are the ends of the
// accepted range, and the port 0, 65536 and 70000 rows show both sides are refused.
TEST_F(ConnectWriterTest, OptionalFieldsLeftOutReadAsTheirDefaults) {
  ConnectFields f;
  f.worldName = "W";
  f.server = "192.0.2.7";
  f.port = 1;
  f.rpcPort = 65535;
  f.pass = "x";
  ASSERT_TRUE(writeConnectFile(path_, f, nullptr));
  const ConnectFileResult r = processConnectFile(log_, path_, false);
  ASSERT_EQ(r.code, CONNECT_FILE_OK);
  // An absent loginregion reads as -1 and absent names as "". Writing no key is therefore the same
  // as writing the default.
  EXPECT_EQ(r.info.loginRegion, -1);
  EXPECT_EQ(r.info.avatarName, "");
  EXPECT_EQ(r.info.userName, "");
  EXPECT_EQ(r.info.loginPort, 1);
  EXPECT_EQ(r.info.rpcPort, 65535);
  // Empty optional names are left out as whole lines, not written as empty values.
  EXPECT_EQ(fileText().find("username"), std::string::npos);
  EXPECT_EQ(fileText().find("avatarname"), std::string::npos);
  // Used once and then deleted, as a downloaded file is.
  std::ifstream in(path_, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  // With keep unset, the image asks for deletion, so finishConnectFile deletes the file and
  // returns true.
  EXPECT_FALSE(connectFileKeep(image));
  EXPECT_TRUE(finishConnectFile(log_, path_));
}

TEST_F(ConnectWriterTest, KeepAsksTheClientToLeaveTheFile) {
  ConnectFields f = fullFields();
  f.keep = true;
  ASSERT_TRUE(writeConnectFile(path_, f, nullptr));
  EXPECT_EQ(processConnectFile(log_, path_, false).code, CONNECT_FILE_OK);
  // keep=true makes finishConnectFile return false and leave the file in place.
  EXPECT_FALSE(finishConnectFile(log_, path_));
  EXPECT_TRUE(fs::exists(path_));
}

TEST_F(ConnectWriterTest, ReplacesAnOlderFileAndMakesItPrivate) {
  // A file already at path_ with wider permissions. The writer must replace its text, narrow it to
  // 0600 and still leave only one entry.
  std::ofstream(path_) << "old text";
  ::chmod(path_.c_str(), 0644);
  ConnectFields f = fullFields();
  f.pass = "second";
  ASSERT_TRUE(writeConnectFile(path_, f, nullptr));
  EXPECT_EQ(processConnectFile(log_, path_, false).info.oneTimePass, "second");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(filesInDir(), 1u);
}

// Trailing root dot, hyphen and digit inside a label, dotted quads up to 255 and xn-- labels must
// all pass with an empty problem.
TEST_F(ConnectWriterTest, AcceptedServerNames) {
  for (const char* server : {"localhost", "world.example.org", "world.example.org.", "a-b.c9", "10.0.0.1",
                             "255.255.255.255", "xn--bcher-kva.example"}) {
    ConnectFields f = fullFields();
    f.server = server;
    EXPECT_EQ(connectFieldsProblem(f), "") << server;
  }
}

// One row per way a field can be wrong; each must be refused with a reason and leave no file.
struct BadField {
  // Row label, shown by PrintTo and in failure messages.
  const char* name;
  // Breaks exactly one field of fullFields().
  void (*change)(ConnectFields&);
};

// Without this, gtest would print the row as raw bytes, since it holds a function pointer.
void PrintTo(const BadField& c, std::ostream* os) { *os << c.name; }

class BadFieldTest : public ConnectWriterTest, public ::testing::WithParamInterface<BadField> {};

// Each row must fail in both connectFieldsProblem and writeConnectFile, with a non-empty reason,
// and the folder must stay empty.
TEST_P(BadFieldTest, IsRefusedAndNothingIsWritten) {
  ConnectFields f = fullFields();
  GetParam().change(f);
  EXPECT_NE(connectFieldsProblem(f), "");
  std::string error;
  EXPECT_FALSE(writeConnectFile(path_, f, &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(filesInDir(), 0u);
}

// Limits seen here match the reader's. A 64-character world is too long and 63 fits, a
// 16-character pass is too long and 15 fits, and a 32-character name is too long. A 23-character
// account is refused because the reader drops seven characters from any 23-character value, so it
// would not read back as written.
const BadField BAD_FIELDS[] = {
    {"world missing", [](ConnectFields& f) { f.worldName.clear(); }},
    {"world too long", [](ConnectFields& f) { f.worldName.assign(64, 'w'); }},
    {"world with slash", [](ConnectFields& f) { f.worldName = "../x"; }},
    {"world with backslash", [](ConnectFields& f) { f.worldName = "a\\b"; }},
    {"world with newline smuggling a key", [](ConnectFields& f) { f.worldName = "W\nserveraddr=evil.example"; }},
    {"world with carriage return", [](ConnectFields& f) { f.worldName = "W\rx"; }},
    {"world with leading blank", [](ConnectFields& f) { f.worldName = " W"; }},
    {"world with trailing tab", [](ConnectFields& f) { f.worldName = "W\t"; }},
    {"world in quotes", [](ConnectFields& f) { f.worldName = "\"W\""; }},
    {"server missing", [](ConnectFields& f) { f.server.clear(); }},
    {"server with blank", [](ConnectFields& f) { f.server = "bad host"; }},
    {"server with shell text", [](ConnectFields& f) { f.server = "a;rm"; }},
    {"server label starting with hyphen", [](ConnectFields& f) { f.server = "-a.example"; }},
    {"server with empty label", [](ConnectFields& f) { f.server = "a..example"; }},
    {"server address out of range", [](ConnectFields& f) { f.server = "256.1.1.1"; }},
    {"server address with three parts", [](ConnectFields& f) { f.server = "10.0.1"; }},
    {"server address with leading zero", [](ConnectFields& f) { f.server = "10.0.0.01"; }},
    {"server IPv6", [](ConnectFields& f) { f.server = "::1"; }},
    {"server too long", [](ConnectFields& f) { f.server = std::string(60, 'a') + ".org"; }},
    {"port 0", [](ConnectFields& f) { f.port = 0; }},
    {"port 65536", [](ConnectFields& f) { f.port = 65536; }},
    {"port negative", [](ConnectFields& f) { f.port = -1; }},
    {"RPC port 0", [](ConnectFields& f) { f.rpcPort = 0; }},
    {"RPC port 70000", [](ConnectFields& f) { f.rpcPort = 70000; }},
    {"account with open bracket", [](ConnectFields& f) { f.account = "a[special]"; }},
    {"account with close bracket", [](ConnectFields& f) { f.account = "a]"; }},
    {"account with equals", [](ConnectFields& f) { f.account = "a=b"; }},
    {"account with NUL", [](ConnectFields& f) { f.account = std::string("a\0b", 3); }},
    {"account with DEL", [](ConnectFields& f) { f.account = "a\x7F"; }},
    {"account with undefined code point", [](ConnectFields& f) { f.account = "a\x81"; }},
    {"account too long", [](ConnectFields& f) { f.account.assign(256, 'a'); }},
    {"account of exactly 23 characters", [](ConnectFields& f) { f.account.assign(23, 'a'); }},
    {"pass missing", [](ConnectFields& f) { f.pass.clear(); }},
    {"pass too long", [](ConnectFields& f) { f.pass.assign(16, 'p'); }},
    {"pass with newline", [](ConnectFields& f) { f.pass = "p\n"; }},
    {"user name too long", [](ConnectFields& f) { f.userName.assign(32, 'u'); }},
    {"avatar name too long", [](ConnectFields& f) { f.avatarName.assign(32, 'v'); }},
    {"avatar name with bracket", [](ConnectFields& f) { f.avatarName = "[Message]"; }},
};

INSTANTIATE_TEST_SUITE_P(Fields, BadFieldTest, ::testing::ValuesIn(BAD_FIELDS));

// A 280-character path is one the reader refuses with code 2. The writer refuses it too, along
// with an empty path and one in a missing folder, and writes nothing.
TEST_F(ConnectWriterTest, APathTheReaderCannotOpenIsRefused) {
  std::string error;
  EXPECT_FALSE(writeConnectFile((dir_ / std::string(280, 'p')).string(), fullFields(), &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(writeConnectFile("", fullFields(), &error));
  EXPECT_FALSE(writeConnectFile((dir_ / "missing" / "c.ivf").string(), fullFields(), &error));
  EXPECT_NE(error, "");
  EXPECT_EQ(filesInDir(), 0u);
}

// Each character outside the kept set becomes '_'. Slashes go that way, so "../../etc/passwd"
// stays one name in the folder. The blank and the non-ASCII byte do too. The account part is cut
// to 64 characters, and an empty account gives plain "connect.ivf".
TEST(ConnectFileName, StaysInItsFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"alice", "connect-alice.ivf"},
      {"", "connect.ivf"},
      {"../../etc/passwd", "connect-.._.._etc_passwd.ivf"},
      {"Bob Smith\xE9", "connect-Bob_Smith_.ivf"},
      {std::string(100, 'a'), "connect-" + std::string(64, 'a') + ".ivf"},
  };
  for (const auto& [account, name] : cases) EXPECT_EQ(connectFileName(account), name) << account;
}
