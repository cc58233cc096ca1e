// The frame window's layout arithmetic: the view and the balloon list, the view's scale, the strip,
// the input row and the toolbar.
#include "platform/layout.h"

#include <gtest/gtest.h>

using namespace mw;

namespace {

// Every test uses a 16-pixel scroll bar and a started world, so the controls are laid out.
FrameLayoutInput area(int cw, int ch, int toolbarMode = 0) {
  FrameLayoutInput in;
  in.clientWidth = cw;
  in.clientHeight = ch;
  in.scrollBarWidth = 16;
  in.toolbarMode = toolbarMode;
  in.worldStarted = true;
  return in;
}

// Converts a tool button id into an index of the per-button arrays, which start at
// LAYOUT_FIRST_TOOL_BUTTON.
size_t tool(int id) { return size_t(id - LAYOUT_FIRST_TOOL_BUTTON); }

}  // namespace

// Scale 2 fits because 1100 ≥ 1024 and 900 − 576 = 324 leaves more than 96. Scale 3 would need
// 1536 pixels of width.
TEST(FrameLayout, LargeAreaShowsTheViewDoubledUnderTheBalloonList) {
  FrameLayout l = computeFrameLayout(area(1100, 900));
  EXPECT_EQ(l.scale, 2);
  EXPECT_EQ(l.shownViewWidth, 1024);
  EXPECT_EQ(l.shownViewHeight, 576);
  // The strip is the line height plus 8: 28 + 8 = 36.
  EXPECT_EQ(l.lineHeight, 28);
  EXPECT_EQ(l.stripHeight, 36);
  // That gives 900 − 576 − 36 − 2 = 286.
  EXPECT_EQ(l.viewTop, 900 - 576 - 36 - 2);
  // The list takes the whole width except the scroll bar (1100 − 16) and the whole height above
  // the view.
  EXPECT_EQ(l.balloonList, (LayoutRect{0, 0, 1084, 286}));
  EXPECT_EQ(l.scrollBar, (LayoutRect{1084, 0, 16, 286}));
  // The view is centred: (1100 − 1024) / 2 = 38.
  EXPECT_EQ(l.view, (LayoutRect{38, 286, 1024, 576}));
  // The frame adds 4 pixels on each side of the view.
  EXPECT_EQ(l.viewFrame, (LayoutRect{34, 282, 1032, 584}));
  // The side panels fill the space beside the frame, 38 − 3 = 35 wide. The right one starts at 38
  // + 1024 + 3 = 1065.
  EXPECT_EQ(l.leftPanel, (LayoutRect{0, 286, 35, 580}));
  EXPECT_EQ(l.rightPanel, (LayoutRect{1065, 286, 35, 580}));
  EXPECT_EQ(l.stripTop, 865);
  // The strip's background reaches one pixel past the client area on the left, right and bottom.
  EXPECT_EQ(l.stripBackground, (LayoutRect{-1, 864, 1102, 37}));
  // The view ends where the strip begins, with two lines to spare.
  EXPECT_EQ(l.view.y + l.view.height + 2, l.stripTop - 1);
}

// At 1000 < 1024 only scale 1 fits. The view is centred at (1000 − 512) / 2 = 244, and its top is
// 900 − 288 − 36 − 2 = 574.
TEST(FrameLayout, NarrowerAreaKeepsTheViewAtItsOwnSize) {
  FrameLayout l = computeFrameLayout(area(1000, 900));
  EXPECT_EQ(l.scale, 1);
  EXPECT_EQ(l.view, (LayoutRect{244, 574, 512, 288}));
  EXPECT_EQ(l.balloonList, (LayoutRect{0, 0, 984, 574}));
  EXPECT_EQ(l.scrollBar, (LayoutRect{984, 0, 16, 574}));
}

// Borderline example: with 673, 673 − 576 = 97 > 96, so scale 2 fits. With 672 the difference is
// exactly 96, which is not less, so scale 1 is used.
TEST(FrameLayout, EachScaleNeedsItsWidthAndRoomAboveTheView) {
  struct Case {
    int cw, ch;
    int fixed;  // 0 automatic
    int scale;
  };
  // Scale k needs cw ≥ 512 k and a third of the view's height (96) less than ch − 288 k.
  const Case cases[] = {
      {1024, 673, 0, 2},  {1024, 672, 0, 1},  {1023, 900, 0, 1},  {512, 432, 0, 1},
      {1536, 961, 0, 3},  {1536, 960, 0, 2},  {1535, 2000, 0, 2}, {2000, 2000, 0, 3},
      {1535, 960, 0, 2},  {1100, 961, 0, 2},
      // A fixed scale is taken when it fits ...
      {2000, 2000, 1, 1}, {2000, 2000, 2, 2}, {1536, 961, 3, 3}, {1100, 900, 1, 1},
      // ... else the largest that does.
      {1100, 900, 3, 2},  {1536, 960, 3, 2},  {1000, 900, 3, 1}, {1000, 900, 2, 1},
      // Anything else is automatic.
      {2000, 2000, 4, 3}, {2000, 2000, -1, 3}, {1100, 900, 99, 2},
  };
  // Whatever the scale, the view is the 512 × 288 target multiplied by it.
  for (const Case& c : cases) {
    FrameLayoutInput in = area(c.cw, c.ch);
    in.fixedScale = c.fixed;
    FrameLayout l = computeFrameLayout(in);
    EXPECT_EQ(l.scale, c.scale) << c.cw << " x " << c.ch << " fixed " << c.fixed;
    EXPECT_EQ(l.view.width, 512 * c.scale) << c.cw << " x " << c.ch << " fixed " << c.fixed;
    EXPECT_EQ(l.view.height, 288 * c.scale) << c.cw << " x " << c.ch << " fixed " << c.fixed;
    EXPECT_EQ(l.shownViewWidth, l.view.width);
    EXPECT_EQ(l.viewFrame.width, l.view.width + 8);
  }
}

// 1600 ≥ 1536 and 1000 − 864 = 136 > 96 give scale 3. The view is centred at (1600 − 1536) / 2 =
// 32, and its top at 98 is also the list's height.
TEST(FrameLayout, TripleSizeCentresTheViewAboveTheStrip) {
  FrameLayout l = computeFrameLayout(area(1600, 1000));
  EXPECT_EQ(l.scale, 3);
  EXPECT_EQ(l.view, (LayoutRect{32, 1000 - 864 - 36 - 2, 1536, 864}));
  EXPECT_EQ(l.balloonList.height, 98);
  EXPECT_EQ(l.rightPanel.x, 1536 + 32 + 3);
}

// The arguments are the area, the view size and the largest scale allowed. The result never drops
// below 1.
TEST(FrameLayout, FittingScaleStaysInRangeForOddSizes) {
  EXPECT_EQ(fittingViewScale(0, 0, 512, 288, 3), 1);
  EXPECT_EQ(fittingViewScale(-100, -100, 512, 288, 3), 1);
  // A view as large as the area must not overflow into a scale above 1.
  EXPECT_EQ(fittingViewScale(1 << 30, 1 << 30, 1 << 30, 1 << 30, 3), 1);
  EXPECT_EQ(fittingViewScale(1 << 30, 1 << 30, 4, 4, 3), 3);
  // A maximum of 0 still gives 1, and a maximum of 9 gives no more than 3.
  EXPECT_EQ(fittingViewScale(1 << 30, 1 << 30, 4, 4, 0), 1);
  EXPECT_EQ(fittingViewScale(1 << 30, 1 << 30, 4, 4, 9), 3);
}

TEST(FrameLayout, ViewSizeComesFromTheTarget) {
  FrameLayoutInput in = area(700, 600);
  in.viewWidth = 320;
  in.viewHeight = 200;
  FrameLayout l = computeFrameLayout(in);
  EXPECT_EQ(l.scale, 2);  // 700 ≥ 640 and 66 < 600 − 400; 700 < 960
  // Centred at (700 − 640) / 2 = 30.
  EXPECT_EQ(l.view, (LayoutRect{30, 600 - 400 - 36 - 2, 640, 400}));
}

// The input line starts at 8 and is 28 tall with its top at 480 − 28 − 5 = 447. The three chat
// buttons, each 29 wide, follow at 547 = 8 + 537 + 2, one pixel higher.
TEST(FrameLayout, InputRowWithoutEsp) {
  FrameLayout l = computeFrameLayout(area(640, 480));
  EXPECT_FALSE(l.toVisible);
  EXPECT_EQ(l.inputLine, (LayoutRect{8, 480 - 28 - 5, 640 - 103, 28}));
  EXPECT_EQ(l.chatButtons[0], (LayoutRect{547, 446, 29, 28}));
  EXPECT_EQ(l.chatButtons[1], (LayoutRect{576, 446, 29, 28}));
  EXPECT_EQ(l.chatButtons[2], (LayoutRect{605, 446, 29, 28}));
}

// In ESP mode the label "to" takes toTextWidth at x = 4. The recipient box follows at 4 + 20 + 2 =
// 26. The input line starts after the box plus 8, at 174, and narrows by the label, the box and 6.
TEST(FrameLayout, InputRowInEspModeMakesRoomForTheRecipient) {
  FrameLayoutInput in = area(640, 480);
  in.espMode = true;
  in.toTextWidth = 20;
  in.recipientHeight = 22;  // lower than the least line height: 28 is used
  FrameLayout l = computeFrameLayout(in);
  EXPECT_TRUE(l.toVisible);
  EXPECT_EQ(l.toLabel, (LayoutRect{4, 450, 20, 24}));
  EXPECT_EQ(l.recipientBox, (LayoutRect{26, 447, 140, 28}));
  EXPECT_EQ(l.recipientDropHeight, 168);
  EXPECT_EQ(l.inputLine, (LayoutRect{174, 447, 537 - 20 - 140 - 6, 28}));
}

// A recipient box taller than 28 sets the line height, so the strip becomes 32 + 8 = 40 and the
// view moves up by 4.
TEST(FrameLayout, TallRecipientBoxRaisesTheLineHeight) {
  FrameLayoutInput in = area(640, 480);
  in.recipientHeight = 32;
  FrameLayout l = computeFrameLayout(in);
  EXPECT_EQ(l.lineHeight, 32);
  EXPECT_EQ(l.stripHeight, 40);
  EXPECT_EQ(l.viewTop, 480 - 288 - 40 - 2);
}

TEST(FrameLayout, ToolbarModeZeroHasAOneLineStripAndNoToolButtons) {
  FrameLayout l = computeFrameLayout(area(640, 480, 0));
  EXPECT_EQ(l.stripHeight, 36);
  for (bool v : l.toolButtonVisible) EXPECT_FALSE(v);
  EXPECT_FALSE(l.statusVisible);
}

// The strip grows to 64, with its top at 480 − 64 + 1. The five movement buttons step 29 pixels
// from x = 4, and the five action buttons end at 605 + 29 = 634. The status text fills the gap
// between them, from 149 to 489.
TEST(FrameLayout, ToolbarModeOnePlacesMovementActionsAndStatus) {
  FrameLayout l = computeFrameLayout(area(640, 480, 1));
  EXPECT_EQ(l.stripHeight, 64);
  EXPECT_EQ(l.stripTop, 417);
  EXPECT_EQ(l.toolButtons[tool(5889)], (LayoutRect{4, 419, 29, 28}));
  EXPECT_EQ(l.toolButtons[tool(5893)], (LayoutRect{120, 419, 29, 28}));
  EXPECT_EQ(l.toolButtons[tool(5905)], (LayoutRect{489, 419, 29, 28}));
  EXPECT_EQ(l.toolButtons[tool(5909)], (LayoutRect{605, 419, 29, 28}));
  EXPECT_TRUE(l.statusVisible);
  EXPECT_EQ(l.statusText, (LayoutRect{149, 425, 340, 20}));
  EXPECT_FALSE(l.toolButtonVisible[tool(5894)]);
  for (int id = 5895; id <= 5904; ++id) EXPECT_FALSE(l.toolButtonVisible[tool(id)]) << id;
  for (int id : {5889, 5890, 5891, 5892, 5893, 5905, 5906, 5907, 5908, 5909}) EXPECT_TRUE(l.toolButtonVisible[tool(id)]);
}

// The mood and gesture group is centred inside 600 pixels: (700 − 600) / 2 = 50 is the margin
// added to each x.
TEST(FrameLayout, ToolbarModeTwoCentresTheMoodAndGestureButtons) {
  FrameLayout l = computeFrameLayout(area(700, 480, 2));
  EXPECT_FALSE(l.statusVisible);
  const int m = 50;
  EXPECT_EQ(l.toolButtons[tool(5895)].x, m + 149);
  EXPECT_EQ(l.toolButtons[tool(5898)].x, m + 149 + 3 * 29);
  EXPECT_EQ(l.toolButtons[tool(5899)].x, m + 149 + 4 * 29 + 12);  // gestures set apart from moods
  EXPECT_EQ(l.toolButtons[tool(5904)].x, m + 149 + 9 * 29 + 12);
  for (int id = 5895; id <= 5904; ++id) EXPECT_TRUE(l.toolButtonVisible[tool(id)]) << id;
  // Narrower than 600: no negative margin.
  FrameLayout narrow = computeFrameLayout(area(580, 480, 2));
  EXPECT_EQ(narrow.toolButtons[tool(5895)].x, 149);
}

// Before the world starts, only the balloon list is laid out.
TEST(FrameLayout, OnlyTheBalloonListBeforeTheWorldStarts) {
  FrameLayoutInput in = area(640, 480);
  in.worldStarted = false;
  EXPECT_FALSE(computeFrameLayout(in).controlsVisible);
  in.worldStarted = true;
  EXPECT_TRUE(computeFrameLayout(in).controlsVisible);
}

// At 300 × 200, below the minimum, every size clamps at zero instead of going negative.
TEST(FrameLayout, AreaBelowTheMinimumGivesNoNegativeSizes) {
  FrameLayout l = computeFrameLayout(area(300, 200, 2));
  for (const LayoutRect& r : {l.balloonList, l.scrollBar, l.leftPanel, l.rightPanel, l.view, l.inputLine, l.statusText}) {
    EXPECT_GE(r.width, 0);
    EXPECT_GE(r.height, 0);
  }
  EXPECT_EQ(l.balloonList.height, 0);
  EXPECT_EQ(l.leftPanel.width, 0);
}

// Each mode's minimum size must still give scale 1, a balloon list of some height, and a view
// inside the width.
TEST(FrameLayout, MinimumSizeFitsViewListAndStripInEveryMode) {
  EXPECT_EQ(minimumClientSize(0), (LayoutSize{512, 432}));
  EXPECT_EQ(minimumClientSize(1), (LayoutSize{572, 432}));
  EXPECT_EQ(minimumClientSize(2), (LayoutSize{622, 432}));
  for (int mode = 0; mode <= 2; ++mode) {
    LayoutSize s = minimumClientSize(mode);
    FrameLayout l = computeFrameLayout(area(s.width, s.height, mode));
    EXPECT_EQ(l.scale, 1);
    EXPECT_GT(l.balloonList.height, 0) << mode;
    EXPECT_GE(l.view.x, 0) << mode;
    EXPECT_LE(l.view.x + l.view.width, s.width) << mode;
  }
}
