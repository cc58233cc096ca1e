// The mouse on the real client's view, under a private X server: a click on the welcome sign runs
// the scripts' "pointAt" for it, and a Shift drag moves the sign and ends with "dragTo", whose
// message reaches the server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <fstream>
#include <optional>
#include <sstream>

#include "e2e/server_fixture.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts = "account alice\nanypass\navatar Alice\n";
constexpr int kViewW = 512;
constexpr int kViewH = 288;
// The welcome sign (noid 5) stands at x 120, y 40, z 10: its anchor (the middle of its bottom
// line) is drawn y / 2 + z above the bottom of the view. Its picture is 64 × 64.
constexpr int kSignNoid = 5;
constexpr int kSignX = 120;
constexpr int kSignBottom = 40 / 2 + 10;
// The open chest (noid 21) stands at x 215, y 40, z 0.
constexpr int kChestX = 215;
constexpr int kChestBottom = 40 / 2;

bool onPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A screen shot as 8-bit RGB.
struct Shot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

// Reads a binary PPM (P6, maximum 255) as `import` writes it.
std::optional<Shot> readPpm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  Shot s;
  in >> magic >> s.width >> s.height >> maxValue;
  in.get();
  if (!in || magic != "P6" || maxValue != 255 || s.width <= 0 || s.height <= 0 || s.width > 8192 || s.height > 8192)
    return std::nullopt;
  s.rgb.resize(size_t(s.width) * size_t(s.height) * 3);
  in.read(reinterpret_cast<char*>(s.rgb.data()), std::streamsize(s.rgb.size()));
  if (!in) return std::nullopt;
  return s;
}

// Where the view is on the screen: its top-left corner and scale.
struct ViewPlace {
  int x = 0;
  int y = 0;
  int scale = 1;
  // A view point (y up) as a screen point, at the middle of its pixel.
  int screenX(int vx) const { return x + vx * scale + scale / 2; }
  int screenY(int vy) const { return y + (kViewH - 1 - vy) * scale + scale / 2; }
};

// Finds the view on the screen shot: the place where the frame's palette indices and the screen's
// colours correspond one to one at sample points. A few samples may disagree (the frame may have
// changed a little between the two reads).
std::optional<ViewPlace> findView(const Shot& shot, const std::vector<uint8_t>& frame) {
  if (frame.size() != size_t(kViewW) * kViewH) return std::nullopt;
  std::vector<std::pair<int, int>> samples;
  uint32_t seed = 12345;
  while (samples.size() < 400) {
    seed = seed * 1103515245u + 12345u;
    const int vx = int((seed >> 8) % kViewW);
    seed = seed * 1103515245u + 12345u;
    const int vy = int((seed >> 8) % kViewH);
    samples.emplace_back(vx, vy);
  }
  constexpr int kAllowedMisses = 20;
  for (int scale : {2, 1}) {
    for (int oy = 0; oy + kViewH * scale <= shot.height; ++oy) {
      for (int ox = 0; ox + kViewW * scale <= shot.width; ++ox) {
        ViewPlace p{ox, oy, scale};
        int64_t toColour[256];
        std::fill(std::begin(toColour), std::end(toColour), -1);
        std::map<uint32_t, int> toIndex;
        int misses = 0;
        for (const auto& [vx, vy] : samples) {
          const uint8_t index = frame[size_t(vy) * kViewW + size_t(vx)];
          const uint32_t colour = shot.at(p.screenX(vx), p.screenY(vy));
          bool ok = true;
          if (toColour[index] < 0) toColour[index] = colour;
          else ok = uint32_t(toColour[index]) == colour;
          auto [it, fresh] = toIndex.emplace(colour, index);
          if (!fresh && it->second != index) ok = false;
          if (!ok && ++misses > kAllowedMisses) break;
        }
        if (misses <= kAllowedMisses && toIndex.size() > 4) return p;
      }
    }
  }
  return std::nullopt;
}

// A private X server for the test's lifetime.
class XServer {
 public:
  bool start() {
    const int first = 60 + int(getpid() % 200);
    for (int n = first; n < first + 40; ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(socket) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
      display_ = ":" + std::to_string(n);
      Proc p = ::mw::e2e::start("/usr/bin/env", {"Xvfb", display_, "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}, {});
      // The server is ours from here on (the copy ends it, not the temporary).
      proc_ = p;
      p.pid = -1;
      if (proc_.pid <= 0) return false;
      if (eventually(10000, [&] { return fs::exists(socket) || proc_.wait(0); }) && !proc_.wait(0)) return true;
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

class MouseE2E : public ServerFixture {
 protected:
  void SetUp() override {
    if (const char* d = std::getenv("DISPLAY"); d && *d) {
      display_ = d;
    } else {
      if (!onPath("Xvfb") || !onPath("xdotool") || !onPath("import")) GTEST_SKIP() << "no Xvfb, xdotool or import";
      x_ = std::make_unique<XServer>();
      if (!x_->start()) GTEST_SKIP() << "Xvfb did not start";
      display_ = x_->display();
    }
    if (!onPath("xdotool") || !onPath("import")) GTEST_SKIP() << "no xdotool or import";
  }

  // Runs a command on the test's display; its exit code.
  int onDisplay(const std::string& command) {
    std::string cmd = "DISPLAY='" + display_ + "' " + command + " > /dev/null 2>&1";
    return std::system(cmd.c_str());
  }

  // The client has entered the plaza and drawn it.
  bool plazaShown(Proc& client) {
    if (stepUntil(ServerEventKind::RegionSent, &client) < 0) return false;
    return eventually(10000, [&] {
      server_->step(20);
      return fs::exists(view_) && contains(sb_.logLines(), "Entering Locale: Demo Plaza");
    });
  }

  // Where the view with this frame is on the screen (the screen shot is kept as NAME.ppm).
  std::optional<ViewPlace> viewOnScreen(const std::string& name, const std::vector<uint8_t>& frame) {
    auto shot = screenShot(sb_.home / (name + ".ppm"));
    if (!shot) return std::nullopt;
    return findView(*shot, frame);
  }

  // What a command on the test's display prints.
  std::string outputOnDisplay(const std::string& command) {
    std::string cmd = "DISPLAY='" + display_ + "' timeout 20 " + command + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    return out;
  }

  std::optional<Shot> screenShot(const fs::path& ppm) {
    if (onDisplay("timeout 20 import -window root -depth 8 'ppm:" + ppm.string() + "'") != 0) return std::nullopt;
    return readPpm(ppm);
  }

  // Keeps a picture where MEREWYN_E2E_SHOTS says (for a person to look at).
  void keep(const fs::path& ppm, const std::string& name) {
    if (const char* dir = std::getenv("MEREWYN_E2E_SHOTS"); dir && *dir) {
      std::string cmd = "convert '" + ppm.string() + "' '" + (fs::path(dir) / (name + ".png")).string() + "'";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
  }

  // Starts the client on the X display with the pointer traces going to a file.
  Proc startClientOnDisplay() {
    fs::path connect = sb_.home / "login.ivf";
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
                           << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
                           << "\nacctname=alice\nonetimepass=pw\nloginregion=-1\navatarname=Alice\n";
    // The input traces (log mask 0x40000000).
    std::ofstream(sb_.home / "vmcl.ini") << "[Debug]\nlogging=40000000\n";
    auto env = sb_.env();
    env["QT_QPA_PLATFORM"] = "xcb";
    env["DISPLAY"] = display_;
    env["MEREWYN_DEBUG_OUTPUT"] = "1";
    env["MEREWYN_TEST_VIEW"] = view_.string();
    // The chest's menu is answered from inside its own loop, as a person's choice.
    // The sign's dialog is answered by choosing "Trading" and pressing OK, as a person would.
    std::ofstream(sb_.answersPath) << "{\"match\":\"^Chest$\",\"answer\":\"Close\"}\n"
                                   << "{\"match\":\"^Welcome to Merewyn$\",\"answer\":\"set:choices=Trading;press:OK\"}\n"
                                   << "{\"match\":\"^Corvane Preferences$\",\"answer\":\"set:soundOff=1;press:OK\"}\n";
    env["MEREWYN_TEST_ANSWERS"] = sb_.answersPath.string();
    const std::string shell = "exec \"$0\" \"$1\" 2>\"$2\"";
    return start("/bin/sh", {"-c", shell, std::string(MEREWYN_BIN_DIR) + "/merewyn", connect.string(), traces_.string()},
                 env);
  }


  // A point of the sign's picture: the pixel of its box, nearest its middle, that differs from the
  // backdrop alone.
  std::optional<std::pair<int, int>> signPoint(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& backdrop) {
    std::optional<std::pair<int, int>> best;
    int bestDistance = 1 << 30;
    const int midX = kSignX, midY = kSignBottom + 40;
    for (int vy = kSignBottom + 2; vy < kSignBottom + 62; ++vy)
      for (int vx = kSignX - 28; vx < kSignX + 28; ++vx) {
        const size_t i = size_t(vy) * kViewW + size_t(vx);
        if (frame[i] == backdrop[i]) continue;
        const int d = (vx - midX) * (vx - midX) + (vy - midY) * (vy - midY);
        if (d < bestDistance) {
          bestDistance = d;
          best = std::make_pair(vx, vy);
        }
      }
    return best;
  }

  std::vector<std::string> traces() const { return fileLines(traces_); }

  void stepFor(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) server_->step(20);
  }

  std::string display_;
  std::unique_ptr<XServer> x_;
  fs::path view_ = sb_.home / "view.raw";
  fs::path traces_ = sb_.home / "traces.txt";
};

}  // namespace

TEST_F(MouseE2E, AClickOnTheSignPointsAtItAndAShiftDragMovesIt) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClientOnDisplay();
  ASSERT_TRUE(plazaShown(client));
  // Let the arrival (and the avatar's wave) settle.
  stepFor(4500);

  std::vector<uint8_t> frame = readFileBytes(view_);
  auto place = viewOnScreen("before", frame);
  ASSERT_TRUE(place) << "the view is not on the screen";
  std::vector<uint8_t> backdrop = backdropAlone(*world);
  ASSERT_EQ(backdrop.size(), frame.size());
  auto sign = signPoint(frame, backdrop);
  ASSERT_TRUE(sign) << "the sign is not in the frame";
  const int sx = place->screenX(sign->first), sy = place->screenY(sign->second);

  // A single click: reported once the double-click time has passed.
  ASSERT_EQ(onDisplay("xdotool mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy) + " click 1"), 0);
  const std::string pointAt = "pointAt " + std::to_string(kSignNoid) + " " + std::to_string(sign->first) + " " +
                              std::to_string(sign->second) + " 0";
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    return contains(traces(), pointAt);
  })) << pointAt;
  EXPECT_TRUE(contains(traces(), "pavoProcessMouseDown: noid 11 x " + std::to_string(sign->first) + " y " +
                                     std::to_string(sign->second) + " dclick 0 shift 0 ctrl 0"));
  stepFor(600);

  // A Shift drag 40 pixels right and 12 up: the sign's x follows the horizontal delta and its z the
  // vertical one; the end reports the place to the server (message 311).
  const int dx = 40, dy = 12;
  ASSERT_EQ(onDisplay("xdotool keydown shift mousedown 1"), 0);
  stepFor(400);
  for (int i = 1; i <= 4; ++i) {
    const int mx = sx + place->scale * dx * i / 4, my = sy - place->scale * dy * i / 4;
    ASSERT_EQ(onDisplay("xdotool mousemove --sync " + std::to_string(mx) + " " + std::to_string(my)), 0);
    stepFor(150);
  }
  stepFor(500);
  auto during = screenShot(sb_.home / "drag.ppm");
  ASSERT_TRUE(during);
  keep(sb_.home / "before.ppm", "mouse-before");
  keep(sb_.home / "drag.ppm", "mouse-drag");
  ASSERT_EQ(onDisplay("xdotool mouseup 1 keyup shift"), 0);

  int end = stepUntil(ServerEventKind::ObjectMessage, &client, kSignNoid, 311);
  ASSERT_GE(end, 0) << "no dragTo reached the server";
  const std::string& fields = event(end).text;
  EXPECT_NE(fields.find("x " + std::to_string(kSignX + dx)), std::string::npos) << fields;
  EXPECT_NE(fields.find("y 40"), std::string::npos) << fields;
  EXPECT_NE(fields.find("z " + std::to_string(10 + dy)), std::string::npos) << fields;
  EXPECT_TRUE(contains(traces(), "pavoProcessMouseDown: noid 11 x " + std::to_string(sign->first) + " y " +
                                     std::to_string(sign->second) + " dclick 0 shift 1 ctrl 0"));

  // The sign is drawn where it was dragged: the picture under the old anchor changed on screen.
  std::vector<uint8_t> after = readFileBytes(view_);
  ASSERT_EQ(after.size(), frame.size());
  size_t moved = 0;
  for (int vy = kSignBottom; vy < kSignBottom + 64; ++vy)
    for (int vx = kSignX - 32; vx < kSignX + 32 + dx; ++vx) moved += after[size_t(vy) * kViewW + size_t(vx)] != frame[size_t(vy) * kViewW + size_t(vx)];
  EXPECT_GT(moved, 50u) << "the frame did not show the sign moving";

  // A click on the chest pops its menu up over the view; "Close" shuts the lid, which the view
  // shows.
  stepFor(600);
  std::vector<uint8_t> open = readFileBytes(view_);
  const int cx = place->screenX(kChestX), cy = place->screenY(kChestBottom + 12);
  ASSERT_EQ(onDisplay("xdotool mousemove --sync " + std::to_string(cx) + " " + std::to_string(cy) + " click 1"), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    return contains(sb_.logLines(), "\"kind\":\"menu\",\"title\":\"Chest\",\"entries\":[\"Open\",\"Close\"]");
  })) << "no chest menu";
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    std::vector<uint8_t> now = readFileBytes(view_);
    if (now.size() != open.size()) return false;
    size_t changed = 0;
    for (int vy = kChestBottom; vy < kChestBottom + 50; ++vy)
      for (int vx = kChestX - 30; vx < kChestX + 30; ++vx)
        changed += now[size_t(vy) * kViewW + size_t(vx)] != open[size_t(vy) * kViewW + size_t(vx)];
    return changed > 30;
  })) << "the chest did not close";

  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}

namespace {

// A double click on the sign opens its dialog; the answer picks a list entry and presses OK, and
// the choice reaches the server in the sign's message 303.
TEST_F(MouseE2E, ADoubleClickOnTheSignOpensItsDialogAndTheChoiceReachesTheServer) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClientOnDisplay();
  ASSERT_TRUE(plazaShown(client));
  // The world's own poke of the sign (300 to 303) comes first; wait for its report.
  ASSERT_GE(stepUntil(ServerEventKind::ObjectMessage, &client, kSignNoid, 303), 0);
  stepFor(4500);

  std::vector<uint8_t> frame = readFileBytes(view_);
  auto place = viewOnScreen("sign", frame);
  ASSERT_TRUE(place) << "the view is not on the screen";
  std::vector<uint8_t> backdrop = backdropAlone(*world);
  auto sign = signPoint(frame, backdrop);
  ASSERT_TRUE(sign) << "the sign is not in the frame";
  const int sx = place->screenX(sign->first), sy = place->screenY(sign->second);
  ASSERT_EQ(onDisplay("xdotool mousemove --sync " + std::to_string(sx) + " " + std::to_string(sy) + " click --repeat 2 --delay 80 1"), 0);

  int report = stepUntil(ServerEventKind::ObjectMessage, &client, kSignNoid, 303);
  ASSERT_GE(report, 0) << "the dialog's choice did not reach the server";
  EXPECT_NE(event(report).text.find("Trading"), std::string::npos) << event(report).text;
  EXPECT_TRUE(contains(sb_.logLines(), "\"kind\":\"dialog\",\"title\":\"Welcome to Merewyn\""));

  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}

}  // namespace

namespace {

size_t countOf(const std::vector<std::string>& lines, const std::string& needle) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// The chest's lid creaks when it is shut; once the preferences dialog (opened from the keyboard,
// File, Preferences) turns sound off, shutting it again is silent.
TEST_F(MouseE2E, ThePreferencesDialogTurnsSoundOff) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClientOnDisplay();
  ASSERT_TRUE(plazaShown(client));
  stepFor(4500);
  std::vector<uint8_t> frame = readFileBytes(view_);
  auto place = viewOnScreen("prefs", frame);
  ASSERT_TRUE(place) << "the view is not on the screen";
  const std::string chest =
      std::to_string(place->screenX(kChestX)) + " " + std::to_string(place->screenY(kChestBottom + 12));
  const std::string menu = "\"kind\":\"menu\",\"title\":\"Chest\"";

  ASSERT_EQ(onDisplay("xdotool mousemove --sync " + chest + " click 1"), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    return countOf(sb_.logLines(), "\"kind\":\"sound\"") == 1;
  })) << "the lid made no sound";

  std::istringstream ids(outputOnDisplay("xdotool search --sync --onlyvisible --pid " + std::to_string(client.pid)));
  std::string window;
  ids >> window;
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(onDisplay("xdotool windowfocus --sync " + window), 0);
  ASSERT_EQ(onDisplay("xdotool key alt+f"), 0);
  stepFor(500);
  ASSERT_EQ(onDisplay("xdotool key p"), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    std::ifstream ini(sb_.home / "vmcl.ini");
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    return text.find("SoundEnabled=0") != std::string::npos;
  })) << "the preferences did not turn sound off";
  EXPECT_TRUE(contains(sb_.logLines(), "\"kind\":\"dialog\",\"title\":\"Corvane Preferences\""));

  ASSERT_EQ(onDisplay("xdotool mousemove --sync " + chest + " click 1"), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    return countOf(sb_.logLines(), menu) == 2;
  })) << "no second chest menu";
  stepFor(1500);
  EXPECT_EQ(countOf(sb_.logLines(), "\"kind\":\"sound\""), 1u) << "a sound played with sound off";

  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}

}  // namespace
