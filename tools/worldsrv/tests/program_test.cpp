// The merewyn-worldsrv program itself: its ports line, a login through it, and how it ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "worldsrv/login_messages.h"
#include "worldsrv/scenario.h"
#include "worldsrv/served_upgrade.h"
#include "worldsrv/world_messages.h"

namespace mw::worldsrv {
namespace {

// A child process running the server, with its standard output and error on pipes. Killed and
// reaped when the test ends, whatever happened.
class ServerProcess {
 public:
  // Starts the server as a child with the given arguments. If either pipe cannot be made, it
  // returns before forking and pid_ stays -1, so pid() > 0 fails in a test.
  explicit ServerProcess(std::vector<std::string> args) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      // argv points into prog and the args strings, which stay alive until execv replaces the
      // child. The server path is argv[0] and a null pointer ends the list, as execv requires. If
      // execv fails, the child leaves with status 127.
      std::vector<char*> argv;
      std::string prog = MEREWYN_WORLDSRV_PATH;
      argv.push_back(prog.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(prog.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has already closed its copies of the write ends, so a read here sees end-of-file
    // once the child and its descendants stop writing.
    out_ = Fd(out[0]);
    err_ = Fd(err[0]);
  }
  // Kills and reaps only a child that waitExit has not already collected, so no zombie is left and
  // a reaped pid is never signalled again.
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Reads standard output until a whole line came; bounded.
  std::string readLine(int timeoutMs) {
    std::string line;
    for (int waited = 0; waited < timeoutMs; waited += 10) {
      if (pollOne(out_.get(), POLLIN, 10) <= 0) continue;
      char ch;
      while (::read(out_.get(), &ch, 1) == 1) {
        if (ch == '\n') return line;
        line += ch;
      }
      break;
    }
    return line;
  }

  // Gathers stderr until 100 ms pass with no new data or the pipe reaches end of file. Callers use
  // it after the server has exited so the whole log is there.
  std::string readAllErr() {
    std::string text;
    char buf[4096];
    ssize_t n;
    while (pollOne(err_.get(), POLLIN, 100) > 0 && (n = ::read(err_.get(), buf, sizeof buf)) > 0) text.append(buf, n);
    return text;
  }

  // The exit status, or -1 when the process did not end in time.
  int waitExit(int timeoutMs) {
    for (int waited = 0; waited <= timeoutMs; waited += 10) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }

  pid_t pid() const { return pid_; }

 private:
  // Stays -1 when no child was started.
  pid_t pid_ = -1;
  // Set once waitExit has collected the status, so the destructor leaves the pid alone.
  bool reaped_ = false;
  Fd out_, err_;
};

// The temporary ofstream is flushed and closed at the end of the statement, so the file is
// complete before the server reads it.
std::string writeAccounts(const std::string& name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Accepts only "ports <login> <rpc>" with both numbers nonzero. The tests ask for port 0, so the
// server must report the ports it actually bound. "ports 0 5" fails.
bool parsePorts(const std::string& line, unsigned& login, unsigned& rpc) {
  return std::sscanf(line.c_str(), "ports %u %u", &login, &rpc) == 2 && login > 0 && rpc > 0;
}

// The password sent, "secret7", differs from the file's second line, and the login still gets its
// reply. With debug logging on, the incoming request must appear in the log while the password
// must not.
TEST(WorldsrvProgram, ServesALoginAndStopsOnSigterm) {
  std::string accounts = writeAccounts("worldsrv_program_accounts.txt", "account demo\nanypass\navatar Demo\n");
  ServerProcess p({"--login-port", "0", "--rpc-port", "0", "--accounts", accounts, "--keepalive", "3",
                   "--log-level", "debug"});
  ASSERT_GT(p.pid(), 0);
  unsigned login = 0, rpc = 0;
  std::string line = p.readLine(10000);
  ASSERT_TRUE(parsePorts(line, login, rpc)) << line;

  FrameSocket c;
  ASSERT_EQ(connectScenarioClient(static_cast<uint16_t>(login), c, 5000), FrameIo::Ok);
  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"demo", "secret7", 0, 2, 325}), 1000),
            FrameIo::Ok);
  Frame f;
  ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_LOGIN_REPLY, &f, 5000), FrameIo::Ok);
  LoginReply reply;
  ASSERT_TRUE(parseLoginReply(f.data, reply));
  EXPECT_EQ(reply.names[0], "Demo");
  ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_KEEPALIVE_SETTING, &f, 5000), FrameIo::Ok);
  // Byte 3 of the keepalive-setting frame carries the --keepalive value, 3 here.
  EXPECT_EQ(f.data[3], 3);

  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.waitExit(10000), 0);
  // After SIGTERM the server must exit with status 0 and also close the client's connection.
  EXPECT_EQ(c.waitClosed(5000), FrameIo::Ok);
  std::string err = p.readAllErr();
  EXPECT_NE(err.find("in: noid 10 msg 11 size 288"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret7"), std::string::npos);
}

TEST(WorldsrvProgram, EndsByItselfAfterTheConfiguredSessions) {
  std::string accounts = writeAccounts("worldsrv_program_accounts2.txt", "account demo\nanypass\n");
  // Uses the --opt=value form, unlike the other tests, so both spellings are exercised.
  ServerProcess p({"--login-port=0", "--rpc-port=0", "--accounts", accounts, "--sessions", "1"});
  unsigned login = 0, rpc = 0;
  std::string line = p.readLine(10000);
  ASSERT_TRUE(parsePorts(line, login, rpc)) << line;
  {
    FrameSocket c;
    ASSERT_EQ(connectScenarioClient(static_cast<uint16_t>(login), c, 5000), FrameIo::Ok);
  }
  EXPECT_EQ(p.waitExit(10000), 0);
}

TEST(WorldsrvProgram, RefusesABadAccountsFileWithItsLine) {
  std::string accounts = writeAccounts("worldsrv_program_bad.txt", "account a\nslots 99\n");
  ServerProcess p({"--login-port", "0", "--rpc-port", "0", "--accounts", accounts});
  EXPECT_EQ(p.waitExit(10000), 1);
  std::string err = p.readAllErr();
  EXPECT_NE(err.find("worldsrv_program_bad.txt:2: slots must be"), std::string::npos) << err;
}

// The demo world as the build compiles it, with the demo's region and rules: a fresh store gets
// the whole pack, then the region and the rules' first message.
TEST(WorldsrvProgram, ServesTheDemoWorld) {
  std::string accounts = writeAccounts("worldsrv_program_world.txt", "account demo\nanypass\navatar Demo\n");
  const std::string demo = MEREWYN_DEMO_WORLD;
  ServerProcess p({"--login-port", "0", "--rpc-port", "0", "--accounts", accounts, "--keepalive", "0", "--world",
                   MEREWYN_DEMO_PACK, "--region", demo + "/region.objects", "--rules", demo + "/server.rules"});
  unsigned login = 0, rpc = 0;
  std::string line = p.readLine(10000);
  // stderr is added to the failure message so a world or rules error shows up when no ports line
  // came.
  ASSERT_TRUE(parsePorts(line, login, rpc)) << line << p.readAllErr();

  FrameSocket c;
  ASSERT_EQ(connectScenarioClient(static_cast<uint16_t>(login), c, 5000), FrameIo::Ok);
  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"demo", "x", 0, 2, 1}), 1000),
            FrameIo::Ok);
  ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_LOGIN_REPLY, nullptr, 5000), FrameIo::Ok);
  AvatarSelection sel;
  sel.name = "Demo";
  ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
  Frame f;
  ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPDATE_START, &f, 5000), FrameIo::Ok);
  uint32_t count = 0, bytes = 0, received = 0, chunks = 0;
  ASSERT_TRUE(parseUpdateStart(f.data, count, bytes));
  EXPECT_GT(count, 30u);
  // Reads frames until MSG_UPDATE_END, failing on anything but a chunk. It sums the chunk sizes to
  // compare with the byte total from the start frame.
  for (;;) {
    ASSERT_EQ(c.receiveFrame(f, 5000), FrameIo::Ok);
    if (f.number == MSG_UPDATE_END) break;
    ASSERT_EQ(f.number, MSG_UPDATE_CHUNK);
    UpdateChunk chunk;
    ASSERT_TRUE(parseUpdateChunk(f.data, chunk));
    received += uint32_t(chunk.data.size());
    ++chunks;
  }
  EXPECT_EQ(received, bytes);
  EXPECT_GT(chunks, count);  // the method records take two chunks each
  ASSERT_EQ(c.expectFrame(NOID_REGION, MSG_REGION_NEW_CONTENTS, nullptr, 5000), FrameIo::Ok);
  ASSERT_EQ(c.expectFrame(NOID_REGION, MSG_REGION_HERE, &f, 5000), FrameIo::Ok);
  RegionHere region;
  ASSERT_TRUE(parseRegionHere(f.data, region));
  // The avatar is expected to get noid 100 in the region it enters.
  EXPECT_EQ(region.avatarNoid, 100);
  ASSERT_EQ(c.expectFrame(5, 300, nullptr, 5000), FrameIo::Ok);
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.waitExit(10000), 0);
}

TEST(WorldsrvProgram, RefusesAWorldItCannotServe) {
  const std::string dir = ::testing::TempDir();
  std::ofstream(dir + "worldsrv_program_bad.mwp", std::ios::binary) << "not a pack";
  std::ofstream(dir + "worldsrv_program_bad.rules") << "helper Hal\nsend 5 9999\n";
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--world", dir + "worldsrv_program_bad.mwp"}, "worldsrv_program_bad.mwp: not a world pack"},
      {{"--world", MEREWYN_DEMO_PACK, "--rules", dir + "worldsrv_program_bad.rules"},
       "worldsrv_program_bad.rules:2: the world has no description of message 9999"},
  };
  for (const Case& tc : cases) {
    std::vector<std::string> args = {"--login-port", "0", "--rpc-port", "0"};
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    ServerProcess p(args);
    EXPECT_EQ(p.waitExit(10000), 1);
    std::string err = p.readAllErr();
    EXPECT_NE(err.find(tc.error), std::string::npos) << err;
  }
}

// --upgrade-dir and --upgrade-below: a client below the version gets the folder's two files as
// they are (the server does not judge them), one at or above it the normal login path.
TEST(WorldsrvProgram, ServesTheProgramUpgradeBelowTheVersion) {
  std::string accounts = writeAccounts("worldsrv_program_upgrade.txt", "account demo\nanypass\navatar Demo\n");
  const std::string dir = ::testing::TempDir() + "worldsrv_program_upgrade";
  ::mkdir(dir.c_str(), 0700);
  std::ofstream(dir + "/AUPGRADE.EXE", std::ios::binary) << "the upgrader";
  std::ofstream(dir + "/AUPGRADE.DAT", std::ios::binary) << "its data";
  ServerProcess p({"--login-port", "0", "--rpc-port", "0", "--accounts", accounts, "--keepalive", "0",
                   "--upgrade-dir", dir, "--upgrade-below", "325"});
  unsigned login = 0, rpc = 0;
  std::string line = p.readLine(10000);
  ASSERT_TRUE(parsePorts(line, login, rpc)) << line << p.readAllErr();

  // 324 is below --upgrade-below 325 and must get the upgrade. 325 is at the threshold and must
  // get the normal update start and end frames instead.
  for (uint16_t version : {uint16_t(324), uint16_t(325)}) {
    SCOPED_TRACE("client version " + std::to_string(version));
    FrameSocket c;
    ASSERT_EQ(connectScenarioClient(static_cast<uint16_t>(login), c, 5000), FrameIo::Ok);
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_LOGIN_REQUEST, buildLoginRequest({"demo", "x", 0, 2, version}), 1000),
              FrameIo::Ok);
    ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_LOGIN_REPLY, nullptr, 5000), FrameIo::Ok);
    AvatarSelection sel;
    sel.name = "Demo";
    ASSERT_EQ(c.sendFrame(NOID_CONNECTION, MSG_AVATAR_SELECTION, buildAvatarSelection(sel), 1000), FrameIo::Ok);
    Frame f;
    if (version >= 325) {
      ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPDATE_START, nullptr, 5000), FrameIo::Ok);
      ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPDATE_END, nullptr, 5000), FrameIo::Ok);
      continue;
    }
    ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPGRADE_START, &f, 5000), FrameIo::Ok);
    uint32_t count = 0, total = 0;
    ASSERT_TRUE(parseUpgradeStart(f.data, count, total));
    EXPECT_EQ(count, 2u);
    // 20 is the 12 bytes of "the upgrader" plus the 8 bytes of "its data".
    EXPECT_EQ(total, 20u);
    const char* want[] = {"the upgrader", "its data"};
    // Selector 0 must carry AUPGRADE.EXE and selector 1 AUPGRADE.DAT, in that order and byte for
    // byte.
    for (uint32_t selector : {0u, 1u}) {
      ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPGRADE_CHUNK, &f, 5000), FrameIo::Ok);
      UpgradeChunk chunk;
      ASSERT_TRUE(parseUpgradeChunk(f.data, chunk));
      EXPECT_EQ(chunk.selector, selector);
      EXPECT_EQ(std::string(chunk.data.begin(), chunk.data.end()), want[selector]);
    }
    ASSERT_EQ(c.expectFrame(NOID_CONNECTION, MSG_UPGRADE_END, nullptr, 5000), FrameIo::Ok);
  }
  ::kill(p.pid(), SIGTERM);
  EXPECT_EQ(p.waitExit(10000), 0);
  std::string err = p.readAllErr();
  // The server logs that the files are not signed data files yet serves them anyway. It also logs
  // why version 324 got the upgrade.
  EXPECT_NE(err.find("not a signed data file"), std::string::npos) << err;
  EXPECT_NE(err.find("client version 324 is below 325"), std::string::npos) << err;
}

TEST(WorldsrvProgram, RefusesAnUpgradeFolderWithoutThePair) {
  const std::string dir = ::testing::TempDir() + "worldsrv_program_no_upgrade";
  ::mkdir(dir.c_str(), 0700);
  // The folder exists but is empty, so startup must fail with status 1 and name the missing .EXE
  // path.
  ServerProcess p({"--login-port", "0", "--rpc-port", "0", "--upgrade-dir", dir, "--upgrade-below", "400"});
  EXPECT_EQ(p.waitExit(10000), 1);
  std::string err = p.readAllErr();
  EXPECT_NE(err.find("cannot serve the program upgrade: " + dir + "/AUPGRADE.EXE cannot be read"), std::string::npos)
      << err;
}

TEST(WorldsrvProgram, RefusesBadOptions) {
  // 70000 is above the largest TCP port, 65535. Bad options exit with status 2 and the usage text,
  // unlike status 1 for unusable files.
  ServerProcess p({"--login-port", "70000"});
  EXPECT_EQ(p.waitExit(10000), 2);
  EXPECT_NE(p.readAllErr().find("usage: merewyn-worldsrv"), std::string::npos);
}

}  // namespace
}  // namespace mw::worldsrv
