// Two people chatting with the real client under a private X server: alice and bob each run the
// client against the same stand-in server, and everything alice does is done with the keyboard
// and the mouse (xdotool), as a person would. Her speech reaches bob decoded, a mood glyph
// survives the trip, an ESP reaches only bob, her saved messages read as a person expects, and a
// toolbar button takes her out of the plaza.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "e2e/server_fixture.h"
#include "history/history.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts =
    "account alice\nanypass\navatar Alice\n"
    "account bob\nanypass\navatar Bob\n";
// Both windows fit side by side on the private screen.
constexpr int kWindowW = 680;
constexpr int kWindowH = 600;
constexpr int kBobX = 720;

bool onPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A private X server for the test's lifetime, wide enough for two clients side by side.
class XServer {
 public:
  bool start() {
    const int first = 60 + int(getpid() % 200);
    for (int n = first; n < first + 40; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      display_ = ":" + std::to_string(n);
      Proc p = ::mw::e2e::start("/usr/bin/env",
                                {"Xvfb", display_, "-screen", "0", "1440x900x24", "-nolisten", "tcp"}, {});
      // The server is ours from here on (the copy ends it, not the temporary).
      proc_ = p;
      p.pid = -1;
      if (proc_.pid <= 0) return false;
      if (eventually(10000, [&] { return fs::exists(socket) || proc_.wait(0); }) && !proc_.wait(0))
        return true;
    }
    return false;
  }
  ~XServer() {
    // Only the server started here, by its own id.
    if (proc_.pid <= 0) return;
    proc_.kill(SIGTERM);
    proc_.wait(5000);
  }
  const std::string& display() const { return display_; }

 private:
  std::string display_;
  Proc proc_;
};

// A control's place on the screen, as the client's "layout" line gives it.
struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  std::string centre() const { return std::to_string(x + w / 2) + " " + std::to_string(y + h / 2); }
};

// The rectangle of `control` in the newest "layout" line, or nullopt.
std::optional<Rect> layoutRect(const std::vector<std::string>& lines, const std::string& control) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find("\"kind\":\"layout\"") == std::string::npos) continue;
    const std::string key = "\"" + control + "\":\"";
    const size_t at = it->find(key);
    if (at == std::string::npos) return std::nullopt;
    Rect r;
    std::istringstream in(it->substr(at + key.size()));
    if (!(in >> r.x >> r.y >> r.w >> r.h)) return std::nullopt;
    return r;
  }
  return std::nullopt;
}

// The start of the log's line for a balloon with this text (as the log writes it: bytes from 0x80
// up as \u00XX), speaker and type.
std::string balloon(const std::string& jsonText, const std::string& name, int type) {
  return "{\"kind\":\"balloon\",\"text\":\"" + jsonText + "\",\"name\":\"" + name +
         "\",\"type\":" + std::to_string(type) + ",";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ChatE2E : public ServerFixture {
 protected:
  void SetUp() override {
    if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("import"))
      GTEST_SKIP() << "no Xvfb, xdotool or import";
    // Always a private screen: the test types and clicks, which must never reach a person's desktop.
    if (!x_.start()) GTEST_SKIP() << "Xvfb did not start";
  }

  // Runs a command on the test's display; its exit code.
  int onDisplay(const std::string& command) {
    std::string cmd = "DISPLAY='" + x_.display() + "' timeout 20 " + command + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
  }

  // The same, for its standard output.
  std::string outputOnDisplay(const std::string& command) {
    std::string cmd = "DISPLAY='" + x_.display() + "' timeout 20 " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  // Starts a person's client on the private screen, with its own program directory, log and
  // answers; the window opens at `x` (the place its last run saved).
  Proc startPerson(const Sandbox& sb, const std::string& account, const std::string& avatar, int x) {
    fs::path connect = sb.home / "login.ivf";
    std::ofstream(connect)
        << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
        << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
        << "\nacctname=" << account << "\nonetimepass=pw\nloginregion=-1\navatarname=" << avatar << "\n";
    std::ofstream(sb.home / "vmcl.ini") << "[LastPosition]\nxOrg=" << x << "\nyOrg=0\nxExt=" << kWindowW
                                        << "\nyExt=" << kWindowH << "\nfMax=0\n";
    // The "Save Messages" dialog is answered with a file in the person's own directory.
    std::ofstream(sb.answersPath) << "{\"match\":\"Messages\",\"answer\":\""
                                  << (sb.home / "saved.txt").string() << "\"}\n";
    auto env = sb.env();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = x_.display();
    env["MEREWYN_TEST_ANSWERS"] = sb.answersPath.string();
    const std::string shell = "exec \"$0\" \"$1\" 2>\"$2\"";
    return start("/bin/sh",
                 {"-c", shell, std::string(MEREWYN_BIN_DIR) + "/merewyn", connect.string(),
                  (sb.home / "stderr.txt").string()},
                 env);
  }

  // Steps the server until `pred` holds or `ms` pass.
  template <class F>
  bool stepUntilTrue(int ms, F pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      server_->step(20);
    }
    return pred();
  }

  void stepFor(int ms) {
    stepUntilTrue(ms, [] { return false; });
  }

  // The client's top-level window (the one visible window of its process).
  std::string windowOf(const Proc& p) {
    std::istringstream out(
        outputOnDisplay("xdotool search --sync --onlyvisible --pid " + std::to_string(p.pid)));
    std::string id;
    out >> id;
    return id;
  }

  // Clicks the middle of the control in the client's newest layout.
  void click(const Sandbox& sb, const std::string& control) {
    auto r = layoutRect(sb.logLines(), control);
    ASSERT_TRUE(r) << "no " << control << " in the layout";
    ASSERT_EQ(onDisplay("xdotool mousemove --sync " + r->centre() + " click 1"), 0);
  }

  bool serverSaw(ServerEventKind kind, const std::string& text, int64_t value = -1) {
    for (const ServerEvent& e : server_->events())
      if (e.kind == kind && e.text == text && (value < 0 || e.value == value)) return true;
    return false;
  }

  std::string serverEvents() {
    std::string out;
    for (const ServerEvent& e : server_->events())
      out += std::string(mw::worldsrv::serverEventName(e.kind)) + " " + std::to_string(e.noid) + " " +
             std::to_string(e.value) + " " + e.text + "\n";
    return out;
  }

  // Takes a picture of the whole screen and keeps it where MEREWYN_E2E_SHOTS says (for a person
  // to look at).
  void keepShot(const std::string& name) {
    const char* dir = std::getenv("MEREWYN_E2E_SHOTS");
    if (!dir || !*dir) return;
    fs::path ppm = sb_.home / (name + ".ppm");
    ASSERT_EQ(onDisplay("import -window root -depth 8 'ppm:" + ppm.string() + "'"), 0);
    std::string cmd = "convert '" + ppm.string() + "' '" + (fs::path(dir) / (name + ".png")).string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }

  XServer x_;
  Sandbox bob_{"ChatE2EBob"};
};

}  // namespace

TEST_F(ChatE2E, AliceTalksToBobSendsHimAnEspSavesHerMessagesAndLeavesThePlaza) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  const Sandbox& alice = sb_;
  Proc aliceClient = startPerson(alice, "alice", "Alice", 0);
  Proc bobClient = startPerson(bob_, "bob", "Bob", kBobX);

  // Both stand in the plaza with their controls laid out.
  auto arrived = [](const Sandbox& sb) {
    const auto lines = sb.logLines();
    return contains(lines, balloon("Entering Locale: Demo Plaza", "", 4)) &&
           contains(lines, "\"kind\":\"layout\"");
  };
  ASSERT_TRUE(stepUntilTrue(
      60000, [&] { return (arrived(alice) && arrived(bob_)) || aliceClient.wait(0) || bobClient.wait(0); }))
      << "alice:\n"
      << joined(alice.logLines()) << "bob:\n"
      << joined(bob_.logLines());
  ASSERT_FALSE(aliceClient.exited || bobClient.exited);
  // Let the arrivals (and the avatars' waves) settle.
  stepFor(3500);
  const std::string aliceWindow = windowOf(aliceClient);
  const std::string bobWindow = windowOf(bobClient);
  ASSERT_FALSE(aliceWindow.empty());
  ASSERT_FALSE(bobWindow.empty());

  // Alice speaks a line full of characters that scripts would take for their own.
  ASSERT_EQ(onDisplay("xdotool windowfocus --sync " + aliceWindow), 0);
  ASSERT_NO_FATAL_FAILURE(click(alice, "input"));
  ASSERT_EQ(onDisplay("xdotool type --delay 30 'Hello [there] $friend'"), 0);
  ASSERT_EQ(onDisplay("xdotool key Return"), 0);
  EXPECT_TRUE(stepUntilTrue(15000, [&] {
    return contains(bob_.logLines(), balloon("Hello [there] $friend", "Alice", 0));
  })) << joined(bob_.logLines());
  EXPECT_TRUE(contains(alice.logLines(), balloon("Hello [there] $friend", "Alice", 0)))
      << joined(alice.logLines());
  // It travelled escaped.
  EXPECT_TRUE(serverSaw(ServerEventKind::Spoke, "Hello `<there`> `Sfriend")) << serverEvents();

  // Shift+F4 puts the Sad glyph (0xB1) into the line; it reaches bob as that character.
  ASSERT_EQ(onDisplay("xdotool key shift+F4"), 0);
  ASSERT_EQ(onDisplay("xdotool type --delay 30 ' oh no'"), 0);
  ASSERT_EQ(onDisplay("xdotool key Return"), 0);
  EXPECT_TRUE(stepUntilTrue(15000, [&] {
    return contains(bob_.logLines(), balloon("\\u00b1 oh no", "Alice", 0));
  })) << joined(bob_.logLines());
  stepFor(800);
  keepShot("chat-two-clients");

  // An ESP to bob: the ESP button shows the recipient box, where she names him.
  const int layoutsBefore = countOf(alice.logLines(), "\"kind\":\"layout\"");
  ASSERT_NO_FATAL_FAILURE(click(alice, "esp"));
  ASSERT_TRUE(stepUntilTrue(5000, [&] {
    return countOf(alice.logLines(), "\"kind\":\"layout\"") > layoutsBefore;
  })) << "no new layout after the ESP button";
  stepFor(300);
  ASSERT_NO_FATAL_FAILURE(click(alice, "recipient"));
  ASSERT_EQ(onDisplay("xdotool type --delay 30 'Bob'"), 0);
  ASSERT_NO_FATAL_FAILURE(click(alice, "input"));
  ASSERT_EQ(onDisplay("xdotool type --delay 30 'psst'"), 0);
  ASSERT_EQ(onDisplay("xdotool key Return"), 0);
  EXPECT_TRUE(stepUntilTrue(15000, [&] { return contains(bob_.logLines(), balloon("psst", "Alice", 2)); }))
      << joined(bob_.logLines()) << serverEvents();
  EXPECT_TRUE(serverSaw(ServerEventKind::Esp, "Bob", 1)) << serverEvents();
  EXPECT_FALSE(contains(alice.logLines(), "\"text\":\"psst\"")) << joined(alice.logLines());

  // File, Save Messages, from the keyboard. The File menu's "Font Size" shares the S mnemonic, so
  // the item is reached with the arrow keys: the first Up lands on "Exit" (from the top, or from
  // no item), the second on "Save Messages".
  const fs::path saved = alice.home / "saved.txt";
  ASSERT_EQ(onDisplay("xdotool key alt+f"), 0);
  stepFor(500);
  ASSERT_EQ(onDisplay("xdotool key Up Up Return"), 0);
  const bool savedInTime =
      stepUntilTrue(10000, [&] { return fs::exists(saved) && fs::file_size(saved) > 0; });
  EXPECT_TRUE(savedInTime) << joined(alice.logLines());
  // A dialog left open would hold every later step; she gives up on it as a person would.
  if (!savedInTime) onDisplay("xdotool key Escape");
  stepFor(300);
  if (savedInTime) {
    const std::vector<uint8_t> bytes = readFileBytes(saved);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> lines;
    for (size_t from = 0, at; (at = text.find("\r\n", from)) != std::string::npos; from = at + 2)
      lines.push_back(text.substr(from, at - from));
    auto has = [&lines](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has("Alice: Hello [there] $friend")) << text;
    EXPECT_TRUE(has("Alice: <sigh> oh no")) << text;
    const int notice = indexOf(lines, "Entering Locale: Demo Plaza");
    EXPECT_TRUE(notice >= 0 && lines[size_t(notice)].rfind("<system>: Entering Locale: Demo Plaza", 0) == 0)
        << text;
    EXPECT_EQ(text.find(char(0xB1)), std::string::npos) << "the glyph is saved as its word";
    // Every line ends in CR LF, and one more ends the history.
    size_t bare = 0;
    for (size_t i = 0; i < text.size(); ++i) bare += text[i] == '\n' && (i == 0 || text[i - 1] != '\r');
    EXPECT_EQ(bare, 0u) << text;
    EXPECT_TRUE(text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0) << text;
  }

  // The toolbar's exit button for direction 1 (valid in the plaza) takes her to the garden.
  stepFor(500);
  ASSERT_NO_FATAL_FAILURE(click(alice, "tool5892"));
  EXPECT_TRUE(stepUntilTrue(
      15000, [&] { return contains(alice.logLines(), balloon("Entering Locale: Demo Garden", "", 4)); }))
      << joined(alice.logLines()) << serverEvents();
  stepFor(1500);
  keepShot("chat-after-exit");

  // Both leave through File, Exit.
  for (const std::string& window : {aliceWindow, bobWindow}) {
    ASSERT_EQ(onDisplay("xdotool windowfocus --sync " + window), 0);
    ASSERT_EQ(onDisplay("xdotool key alt+f"), 0);
    stepFor(500);
    ASSERT_EQ(onDisplay("xdotool key x"), 0);
    stepFor(300);
  }
  EXPECT_TRUE(stepUntilExit(aliceClient));
  EXPECT_TRUE(stepUntilExit(bobClient));
  EXPECT_EQ(aliceClient.exitCode(), 0);
  EXPECT_EQ(bobClient.exitCode(), 0);

  // What each of them saw is in their chat history, with its kind, world and region.
  auto history = [](const Sandbox& sb, const std::string& user) {
    std::vector<std::string> rows;
    mw::HistoryStore store;
    EXPECT_TRUE(store.openForUser(sb.home.string(), user)) << store.lastProblem();
    std::vector<mw::HistoryRow> found;
    mw::HistoryQuery all;
    all.limit = 1000;
    EXPECT_TRUE(store.search(all, found));
    for (const mw::HistoryRow& r : found)
      rows.push_back(std::string(mw::historyKindName(r.entry.kind)) + "|" + r.entry.world + "|" + r.entry.region +
                     "|" + r.entry.speaker + "|" + r.entry.text);
    return rows;
  };
  const std::vector<std::string> aliceSaw = history(alice, "alice");
  EXPECT_TRUE(contains(aliceSaw, "speech|Demo|Demo Plaza|Alice|Hello [there] $friend")) << joined(aliceSaw);
  EXPECT_TRUE(contains(aliceSaw, "esp-out|Demo|Demo Plaza|Bob|psst")) << joined(aliceSaw);
  EXPECT_TRUE(contains(aliceSaw, "system|Demo|Demo Garden||Entering Locale: Demo Garden")) << joined(aliceSaw);
  const std::vector<std::string> bobSaw = history(bob_, "bob");
  EXPECT_TRUE(contains(bobSaw, "esp-in|Demo|Demo Plaza|Alice|psst")) << joined(bobSaw);
}
