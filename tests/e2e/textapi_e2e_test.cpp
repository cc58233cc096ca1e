// Other programs in the chat, end to end: real clients each on a private session bus of the
// test's own (a user's desktop), programs talking to them through merewyn-api. A program makes the
// user speak; data from a program of one user reaches the same program of the other through the
// server; an ESP arriving with ESP sounds on plays the chime. Skipped when dbus-daemon is not
// installed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/server_fixture.h"
#include "qt/private_bus.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts =
    "account alice\nanypass\navatar Alice\n"
    "account bob\nanypass\navatar Bob\n";

using mw::test::PrivateBus;

class TextApiE2E : public ServerFixture {
 protected:
  void SetUp() override {
    if (!bus_.why.empty()) GTEST_SKIP() << bus_.why;
  }

  // A person's client, offscreen, on the private bus, with its own program directory.
  Proc startPerson(const Sandbox& sb, const std::string& account, const std::string& avatar,
                   const std::string& settings = "", const PrivateBus* bus = nullptr) {
    fs::path connect = sb.home / "login.ivf";
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
                           << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
                           << "\nacctname=" << account << "\nonetimepass=pw\nloginregion=-1\navatarname=" << avatar
                           << "\n";
    if (!settings.empty()) std::ofstream(sb.home / "vmcl.ini") << settings;
    auto env = sb.env();
    env["DBUS_SESSION_BUS_ADDRESS"] = (bus ? *bus : bus_).address;
    return start(std::string(MEREWYN_BIN_DIR) + "/merewyn", {connect.string()}, env);
  }

  // merewyn-api with these arguments; its output goes to `out` when given.
  Proc api(const std::vector<std::string>& args, const fs::path& out = {}, const PrivateBus* bus = nullptr) {
    return start(std::string(MEREWYN_BIN_DIR) + "/merewyn-api", args,
                 {{"DBUS_SESSION_BUS_ADDRESS", (bus ? *bus : bus_).address}, {"QT_QPA_PLATFORM", "offscreen"}},
                 out.empty() ? std::string() : out.string());
  }
  // Runs merewyn-api to its end while the server goes on; its exit code.
  int runApi(const std::vector<std::string>& args) {
    Proc p = api(args);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!p.wait(0) && std::chrono::steady_clock::now() < until) server_->step(20);
    return p.wait(0) ? p.exitCode() : -1;
  }

  // Runs a request and waits for the code it brings the listening program (whose output is
  // `heard`). Right after entering a region the user's input is blocked until the region is first
  // drawn (code 6): a program tries again, as this does, a few times.
  std::string sendUntilTaken(const std::vector<std::string>& args, const fs::path& heard) {
    std::string code;
    for (int attempt = 0; attempt < 20; ++attempt) {
      const size_t before = fileLines(heard).size();
      if (runApi(args) != 0) return "merewyn-api failed";
      if (!stepUntilTrue(5000, [&] { return fileLines(heard).size() > before; })) return "no code";
      code = fileLines(heard)[before];
      if (code != "ack 6") return code;
      stepUntilTrue(250, [] { return false; });
    }
    return code;
  }

  template <class F>
  bool stepUntilTrue(int ms, F pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      server_->step(20);
    }
    return pred();
  }

  static std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }

  std::string relayed() {
    std::string out;
    for (const ServerEvent& e : server_->events())
      if (e.kind == ServerEventKind::Relayed) out += "relayed to " + e.text + "\n";
    return out;
  }

  bool entered(const Sandbox& sb) { return contains(sb.logLines(), "Entering Locale: Demo Plaza"); }

  PrivateBus bus_;
};

TEST_F(TextApiE2E, AProgramSpeaksForTheUser) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startPerson(sb_, "alice", "Alice");
  ASSERT_TRUE(stepUntilTrue(30000, [&] { return entered(sb_); }));

  const fs::path heard = sb_.home / "bot.txt";
  Proc listener = api({"listen", "org.example.Bot"}, heard);
  ASSERT_TRUE(stepUntilTrue(10000, [&] { return contains(fileLines(heard), "ack 0"); })) << "not registered";
  ASSERT_EQ(sendUntilTaken({"send", "org.example.Bot", "speak", "", "Hello from a bot"}, heard), "ack 0");

  EXPECT_TRUE(stepUntilTrue(10000, [&] {
    for (const ServerEvent& e : server_->events())
      if (e.kind == ServerEventKind::Spoke && e.text == "Hello from a bot") return true;
    return false;
  })) << "the server heard nothing; the program heard: " << joinedLines(fileLines(heard));
  EXPECT_TRUE(stepUntilTrue(5000, [&] { return contains(sb_.logLines(), "\"text\":\"Hello from a bot\""); }))
      << "no balloon";
  // The chat text holds the line.
  const fs::path text = sb_.home / "text.txt";
  Proc get = api({"gettext", "org.example.Bot"}, text);
  ASSERT_TRUE(stepUntilTrue(10000, [&] { return get.wait(0); }));
  std::ifstream in(text);
  EXPECT_NE(std::string((std::istreambuf_iterator<char>(in)), {}).find("Hello from a bot"), std::string::npos);

  listener.kill(SIGTERM);
  EXPECT_TRUE(listener.wait(5000));
  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}

TEST_F(TextApiE2E, DataReachesAnotherUsersProgramAndAnEspChimes) {
  // Each user has a desktop of their own: a session bus each, the same program on both.
  PrivateBus bobBus;
  ASSERT_TRUE(bobBus.why.empty()) << bobBus.why;
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Sandbox bobBox("textapi-bob");
  Proc alice = startPerson(sb_, "alice", "Alice");
  // ESP sounds are on for Bob.
  Proc bob = startPerson(bobBox, "bob", "Bob", "[User Preferences]\nESPSoundEnabled=1\n", &bobBus);
  ASSERT_TRUE(stepUntilTrue(30000, [&] { return entered(sb_) && entered(bobBox); }));

  const fs::path aliceHeard = sb_.home / "alice-bot.txt", bobHeard = bobBox.home / "bob-bot.txt";
  Proc aliceBot = api({"listen", "org.example.Chess"}, aliceHeard);
  Proc bobBot = api({"listen", "org.example.Chess"}, bobHeard, &bobBus);
  ASSERT_TRUE(stepUntilTrue(10000, [&] {
    return contains(fileLines(aliceHeard), "ack 0") && contains(fileLines(bobHeard), "ack 0");
  })) << "not registered";

  // Alice's program sends data to Bob; Bob's program receives it with Alice as the sender, and
  // the server's delivery code comes back to Alice's program.
  ASSERT_EQ(sendUntilTaken({"communicate", "org.example.Chess", "Bob", "move=e4"}, aliceHeard), "ack 0");
  EXPECT_TRUE(stepUntilTrue(10000, [&] {
    for (const std::string& l : fileLines(bobHeard))
      if (l.rfind("receive Alice 7 ", 0) == 0 && l.find("move=e4") != std::string::npos) return true;
    return false;
  })) << "Bob's program received nothing:\n" << joinedLines(fileLines(bobHeard)) << "Alice's:\n"
     << joinedLines(fileLines(aliceHeard)) << relayed();

  // Alice's program sends Bob an ESP: his client chimes.
  ASSERT_EQ(sendUntilTaken({"send", "org.example.Chess", "esp", "Bob", "Psst"}, aliceHeard), "ack 0");
  EXPECT_TRUE(stepUntilTrue(10000, [&] {
    return contains(bobBox.logLines(), "\"kind\":\"sound\",\"id\":" + std::to_string(0x8003004A));
  })) << "no ESP sound; Bob saw:\n" << joinedLines(bobBox.logLines());

  aliceBot.kill(SIGTERM);
  bobBot.kill(SIGTERM);
  EXPECT_TRUE(aliceBot.wait(5000));
  EXPECT_TRUE(bobBot.wait(5000));
  alice.kill(SIGTERM);
  bob.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(alice));
  EXPECT_TRUE(stepUntilExit(bob));
}

}  // namespace
