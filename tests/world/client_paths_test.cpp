// Where the client keeps its files: beside the program when it may write there, in the user's
// data and settings folders when it is installed, or wherever MEREWYN_HOME says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/headless.h"
#include "world/client.h"

namespace fs = std::filesystem;
using namespace mw;

namespace {

constexpr const char* VARIABLES[] = {"MEREWYN_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME"};

// A scratch tree: a writable program folder, one the client may not write, and a home folder.
// The environment variables the paths depend on are put back afterwards.
class ClientPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "installed");
    ::chmod((root_ / "installed").c_str(), 0555);
    readOnlyExe_ = (root_ / "installed" / "merewyn").string();
    // A superuser may write anywhere: a folder that does not exist stands in for the read-only one.
    if (::access((root_ / "installed").c_str(), W_OK) == 0) readOnlyExe_ = (root_ / "absent" / "merewyn").string();
    for (const char* v : VARIABLES) {
      const char* value = std::getenv(v);
      saved_.emplace_back(v, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(v);
    }
    setenv("HOME", (root_ / "home").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1);
      else unsetenv(name);
    }
    ::chmod((root_ / "installed").c_str(), 0755);
    fs::remove_all(root_);
  }

  fs::path root_;
  std::string readOnlyExe_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace

TEST_F(ClientPathsTest, ProgramAndSettingsFolders) {
  const std::string r = root_.string();
  struct Case {
    const char* name;
    bool writableProgramDir;
    std::vector<std::pair<const char*, std::string>> env;
    std::string programDir;
    std::string configDir;
    bool notes;  // the debug log hears where the files went
  } cases[] = {
      {"writable program folder", true, {}, r + "/app", r + "/app", false},
      {"writable program folder ignores XDG", true, {{"XDG_CONFIG_HOME", r + "/cfg"}}, r + "/app", r + "/app", false},
      {"installed, XDG folders set", false, {{"XDG_DATA_HOME", r + "/data"}, {"XDG_CONFIG_HOME", r + "/cfg"}},
       r + "/data/merewyn", r + "/cfg/merewyn", true},
      {"installed, no XDG folders", false, {}, r + "/home/.local/share/merewyn", r + "/home/.config/merewyn", true},
      {"installed, empty XDG folders", false, {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       r + "/home/.local/share/merewyn", r + "/home/.config/merewyn", true},
      {"installed, only the settings folder set", false, {{"XDG_CONFIG_HOME", r + "/cfg"}},
       r + "/home/.local/share/merewyn", r + "/cfg/merewyn", true},
      {"MEREWYN_HOME", false, {{"MEREWYN_HOME", r + "/mine/"}, {"XDG_CONFIG_HOME", r + "/cfg"}}, r + "/mine",
       r + "/mine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.env) setenv(name, value.c_str(), 1);
    std::string note;
    const ClientPaths p = resolveClientPaths(c.writableProgramDir ? r + "/app/merewyn" : readOnlyExe_, &note);
    EXPECT_EQ(p.programDir, c.programDir);
    EXPECT_EQ(p.configDir, c.configDir);
    EXPECT_EQ(p.magPath, c.programDir + "/mag");
    EXPECT_EQ(p.resPath, c.programDir + "/mvres");
    EXPECT_TRUE(fs::is_directory(p.programDir));
    EXPECT_TRUE(fs::is_directory(p.configDir));
    EXPECT_EQ(!note.empty(), c.notes) << note;
    if (c.notes) {
      EXPECT_NE(note.find(c.configDir), std::string::npos) << note;
    }
    for (const auto& [name, value] : c.env) unsetenv(name);
    fs::remove_all(root_ / "home");
    fs::create_directories(root_ / "home");
  }
}

TEST_F(ClientPathsTest, AnInstalledClientReadsItsSettingsFromTheSettingsFolder) {
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
  HeadlessDesktop desk;
  Client client(desk, readOnlyExe_);
  EXPECT_EQ(client.paths().programDir, (root_ / "data" / "merewyn").string());
  EXPECT_EQ(client.settings().path(), (root_ / "cfg" / "merewyn" / "vmcl.ini").string());
}
