/*
 * Drives IdleTimeout one simulated second at a time through second() with a pointer sample, plus
 * activity() for key presses. idle_apply sets whether the timer runs and its length in minutes.
 * After that many idle minutes a warning window opens with a 60-second countdown; the seams record
 * its layout, each count shown, its closing and the request to end the client.
 */
#include "social/idle_timeout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mw {
namespace {

// The warning window and the end of the client as the seams see them; time passes only through
// tick().
class IdleTest : public ::testing::Test {
 protected:
  // Seams in order: warning opened with its layout, a countdown value shown, warning closed,
  // client asked to exit with text and a disconnect flag.
  IdleTest()
      : idle_(IdleSeams{[this](const WindowLayout& w) {
                          ++opened_;
                          warning_ = w;
                        },
                        [this](uint32_t s) { shown_.push_back(s); }, [this] { ++closed_; },
                        [this](const std::string& text, bool disconnect) {
                          exits_.push_back(text);
                          disconnect_ = disconnect;
                        }}) {}

  // Seconds with the pointer resting over the client.
  void tick(int seconds = 1) {
    for (int i = 0; i < seconds; ++i) idle_.second(pointer_);
  }
  // Moves the pointer sideways and then spends one second, so movement is seen in that second.
  void movePointer(int dx) {
    pointer_.x += dx;
    tick();
  }

  IdleTimeout idle_;
  // Starts over the client's own window, so movement there is looked at.
  PointerSample pointer_{400, 300, true};
  int opened_ = 0;
  int closed_ = 0;
  WindowLayout warning_;
  std::vector<uint32_t> shown_;
  std::vector<std::string> exits_;
  // Starts true so the test sees the exit seam set it false.
  bool disconnect_ = true;
};

// One minute is 60 s: the warning opens in the 60th second showing "60". The next 59 seconds show
// 59 down to 1, and the 60th second after opening ends the client without disconnecting.
TEST_F(IdleTest, OneMinuteWarnsAfterSixtySecondsAndEndsSixtyLater) {
  idle_.idle_apply(true, 1);
  tick(59);
  EXPECT_EQ(opened_, 0);
  tick();
  ASSERT_EQ(opened_, 1);
  EXPECT_TRUE(idle_.warningShown());
  EXPECT_EQ(warning_.control(IDLE_WARNING_SECONDS_ID)->text, "60");
  tick(59);
  EXPECT_TRUE(exits_.empty());
  ASSERT_EQ(shown_.size(), 59u);
  EXPECT_EQ(shown_.front(), 59u);
  EXPECT_EQ(shown_.back(), 1u);
  tick();
  EXPECT_EQ(exits_, std::vector<std::string>{"Corvane has shut down due to user inactivity."});
  EXPECT_FALSE(disconnect_);
  // Once the client is told to end nothing more happens.
  tick(200);
  idle_.activity();
  EXPECT_EQ(exits_.size(), 1u);
  EXPECT_EQ(opened_, 1);
  EXPECT_EQ(closed_, 0);
}

TEST_F(IdleTest, KeyPressWhileTheWarningShows59ClosesIt) {
  idle_.idle_apply(true, 1);
  // The warning opens at second 60 and one more second brings its countdown to 59.
  tick(61);
  ASSERT_TRUE(idle_.warningShown());
  EXPECT_EQ(idle_.countdown(), 59u);
  idle_.activity();
  EXPECT_FALSE(idle_.warningShown());
  EXPECT_EQ(closed_, 1);
  // Activity closes the warning and resets the idle count to the full minute.
  EXPECT_EQ(idle_.countdown(), 60u);
  // Counting starts over: the next warning comes a full minute later.
  tick(59);
  EXPECT_EQ(opened_, 1);
  tick();
  EXPECT_EQ(opened_, 2);
}

// Activity in the very second the warning opened leaves it up; one second later the same activity
// closes it.
TEST_F(IdleTest, ActivityInTheSecondTheWarningOpensLeavesItUp) {
  idle_.idle_apply(true, 1);
  tick(60);
  ASSERT_TRUE(idle_.warningShown());
  idle_.activity();
  EXPECT_TRUE(idle_.warningShown());
  EXPECT_EQ(closed_, 0);
  EXPECT_EQ(idle_.countdown(), 60u);
  tick();
  idle_.activity();
  EXPECT_FALSE(idle_.warningShown());
  EXPECT_EQ(closed_, 1);
}

// Two minutes is 120 s. Activity at 119 resets to 120, so the warning needs another full 120 idle
// seconds.
TEST_F(IdleTest, ActivityRestartsTheCountdown) {
  idle_.idle_apply(true, 2);
  tick(119);
  idle_.activity();
  EXPECT_EQ(idle_.countdown(), 120u);
  tick(119);
  EXPECT_EQ(opened_, 0);
  tick();
  EXPECT_EQ(opened_, 1);
}

// Worked count: 10 still seconds leave 50. A lone movement second counts as idle, leaving 49. A
// second movement in a row resets to 60 and that second counts, leaving 59. A still tick leaves
// 58, and a lone movement leaves 57.
TEST_F(IdleTest, PointerMovementCountsInTwoConsecutiveSeconds) {
  idle_.idle_apply(true, 1);
  tick(10);
  movePointer(5);  // one movement after a still period: not a person yet
  EXPECT_EQ(idle_.countdown(), 49u);
  movePointer(5);                     // moved again in the next second
  EXPECT_EQ(idle_.countdown(), 59u);  // restarted at 60, then this second counted
  tick();
  movePointer(-3);  // a still second in between: single movements again
  EXPECT_EQ(idle_.countdown(), 57u);

  // Over another program's window the pointer is not looked at.
  pointer_.overOwnWindow = false;
  movePointer(7);
  movePointer(7);
  EXPECT_EQ(idle_.countdown(), 55u);
}

TEST_F(IdleTest, PointerMovementClosesTheWarning) {
  idle_.idle_apply(true, 1);
  // The warning opened at 60 and has counted two seconds by 62.
  tick(62);
  ASSERT_TRUE(idle_.warningShown());
  movePointer(1);
  EXPECT_TRUE(idle_.warningShown());
  movePointer(1);
  EXPECT_FALSE(idle_.warningShown());
  EXPECT_EQ(closed_, 1);
}

// Disabled, ticks and activity change nothing and the count stays at the full minute. Disabling
// while the warning shows stops its countdown too, so no exit follows.
TEST_F(IdleTest, DisabledStopsBothCountdowns) {
  idle_.idle_apply(false, 1);
  tick(500);
  idle_.activity();
  EXPECT_EQ(opened_, 0);
  EXPECT_EQ(idle_.countdown(), 60u);

  idle_.idle_apply(true, 1);
  tick(65);
  ASSERT_TRUE(idle_.warningShown());
  idle_.idle_apply(false, 1);
  tick(120);
  EXPECT_TRUE(exits_.empty());
}

// The text says "minute" for 1 and "minutes" otherwise. The layout's first argument fills the
// message and the second fills the read-only seconds field.
TEST(IdleWarning, TextAndLayout) {
  EXPECT_EQ(
      idleWarningText(1),
      "You have been idle for 1 minute. If you do not indicate your presence by pressing the enter key or "
      "moving the mouse within one minute, the Merewyn client will disconnect.");
  EXPECT_EQ(idleWarningText(12).substr(0, 35), "You have been idle for 12 minutes. ");

  WindowLayout w = idleWarningLayout(3, 60);
  EXPECT_EQ(w.dialogId, 15388);
  EXPECT_EQ(w.caption, "Are You Still There?");
  EXPECT_EQ((std::vector<int>{w.x, w.y, w.width, w.height}), (std::vector<int>{34, 22, 217, 123}));
  EXPECT_TRUE(w.modeless);
  using K = WindowControlKind;
  const std::vector<WindowControl> want = {
      windowControl(-1, K::Icon, "", 11, 17, 18, 20),
      windowControl(12297, K::Text, idleWarningText(3), 35, 10, 170, 40),
      windowControl(-1, K::CentredText,
                    "This option can be extended or disabled in the preferences dialog under the File menu.",
                    10, 60, 195, 20),
      windowControl(-1, K::RightText, "Shutting down in", 40, 97, 55, 8),
      windowControl(12296, K::ReadOnlyEdit, "60", 100, 97, 15, 13),
      windowControl(-1, K::Text, "seconds.", 120, 97, 30, 8),
  };
  ASSERT_EQ(w.controls.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    WindowControl got = w.controls[i];
    // The icon's resource is checked on its own and then zeroed, since the expected rows are built
    // without one.
    if (i == 0) {
      EXPECT_EQ(got.resource, 15385);
      got.resource = 0;
    }
    EXPECT_EQ(got, want[i]) << i;
  }
}

}  // namespace
}  // namespace mw
