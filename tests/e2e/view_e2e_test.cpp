// The view of the real client: the frames it hands to the window (MEREWYN_TEST_VIEW) show the demo
// plaza as the image tool draws it, change while something moves, and stop while nothing does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "e2e/server_fixture.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts = "account alice\nanypass\navatar Alice\n";
constexpr size_t kFrameBytes = 512 * 288;

// The inode of the view file: every frame replaces the file (written beside it, then renamed).
ino_t frameId(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ViewE2E : public ServerFixture {};

}  // namespace

TEST_F(ViewE2E, ThePlazaIsDrawnAndOnlyMovingThingsMakeNewFrames) {
  // The demo's rules, with the mood message late enough for the idle check before it.
  std::ifstream demoRules(std::string(MEREWYN_DEMO_DIR) + "/server.rules");
  std::string rules((std::istreambuf_iterator<char>(demoRules)), {});
  size_t at = rules.find("{mood 1} after 3000");
  ASSERT_NE(at, std::string::npos);
  rules.replace(at, 19, "{mood 1} after 6000");
  fs::path rulesPath = sb_.home / "server.rules";
  std::ofstream(rulesPath) << rules;
  auto world = demoWorld(rulesPath.string());
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  fs::path view = sb_.home / "view.raw";
  Proc client = startClient("avatarname=Alice\n", "", {{"MEREWYN_TEST_VIEW", view.string()}});
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);
  auto region = std::chrono::steady_clock::now();
  auto stepFor = [&](int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) server_->step(20);
  };
  ASSERT_TRUE(eventually(10000, [&] { return fs::exists(view); }));

  // Settled: nothing in the plaza moves until the server's mood message (6 s after arrival), so
  // no frame is handed over meanwhile.
  stepFor(1500);
  ino_t settled = frameId(view);
  std::vector<uint8_t> frame = readFileBytes(view);
  stepFor(1500);
  if (std::chrono::steady_clock::now() - region < std::chrono::milliseconds(5500)) {
    EXPECT_EQ(frameId(view), settled) << "an idle region handed frames over";
  }

  // The frame shows the plaza: above the objects (the upper 80 lines: sky, roofs and the tower)
  // exactly the backdrop as the image tool draws it, and objects standing in front of it lower down.
  ASSERT_EQ(frame.size(), kFrameBytes);
  std::vector<uint8_t> backdrop = backdropAlone(*world);
  ASSERT_EQ(backdrop.size(), kFrameBytes);
  size_t upper = size_t(288 - 80) * 512;
  EXPECT_TRUE(std::equal(frame.begin() + std::ptrdiff_t(upper), frame.end(), backdrop.begin() + std::ptrdiff_t(upper)));
  size_t different = 0;
  for (size_t i = 0; i < upper; ++i) different += frame[i] != backdrop[i];
  EXPECT_GT(different, 1000u) << "no objects in front of the backdrop";


  // The mood message makes the avatar wave: new frames come, then stop again.
  bool moved = false;
  for (int i = 0; i < 300 && !moved; ++i) {
    stepFor(50);
    moved = frameId(view) != settled;
  }
  EXPECT_TRUE(moved) << "the waving avatar handed no frames over";
  ino_t last = frameId(view);
  bool stopped = false;
  for (int i = 0; i < 20 && !stopped; ++i) {
    stepFor(500);
    ino_t now = frameId(view);
    stopped = now == last;
    last = now;
  }
  EXPECT_TRUE(stopped) << "frames kept coming after the wave";
  std::vector<uint8_t> after = readFileBytes(view);
  EXPECT_NE(after, frame) << "the avatar's face did not change";

  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}
