// The frame window's layout as arithmetic: where the balloon list, the view, its panels, the bottom
// strip and the buttons go for a given client area, and at which whole-number scale the view is shown.
// The Qt frame window only applies the result.
#pragma once

#include <array>

namespace mw {

struct LayoutRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const LayoutRect&) const = default;
};

constexpr int LAYOUT_MIN_LINE_HEIGHT = 28;     // line height of the input row at the least
constexpr int LAYOUT_BUTTON_WIDTH = 29;        // the bitmap buttons are 29 × 28
constexpr int LAYOUT_BUTTON_HEIGHT = 28;
constexpr int LAYOUT_TOOL_BUTTONS = 21;        // toolbar buttons 5889 to 5909
constexpr int LAYOUT_FIRST_TOOL_BUTTON = 5889;
// The view is shown at 1, 2 or 3 times its own size, each view pixel as a k × k block.
constexpr int LAYOUT_MAX_VIEW_SCALE = 3;

struct FrameLayoutInput {
  int clientWidth = 0;
  int clientHeight = 0;
  // The view's own size (`MAINWINDOW`), before scaling.
  int viewWidth = 512;
  int viewHeight = 288;
  int scrollBarWidth = 16;
  // The recipient box's height; the input row is never lower than LAYOUT_MIN_LINE_HEIGHT.
  int recipientHeight = 0;
  int toolbarMode = 0;  // 0 none, 1 movement and status, 2 movement and gestures
  bool espMode = false;
  int toTextWidth = 0;  // width of the "To:" label's text
  bool worldStarted = false;
  // The user's choice of scale: 0 picks the largest that fits, 1 to 3 asks for that scale (or the
  // largest below it that fits, when the client area is too small for it).
  int fixedScale = 0;
};

struct FrameLayout {
  int scale = 1;            // 1, 2 or 3
  int shownViewWidth = 0;   // the view as shown: its own size times scale
  int shownViewHeight = 0;
  int lineHeight = 0;
  int stripHeight = 0;
  int viewTop = 0;
  int stripTop = 0;

  LayoutRect balloonList;
  LayoutRect scrollBar;
  LayoutRect leftPanel;
  LayoutRect rightPanel;
  LayoutRect view;
  LayoutRect viewFrame;
  LayoutRect stripBackground;

  bool toVisible = false;  // the "To:" label and the recipient box (ESP mode)
  LayoutRect toLabel;
  LayoutRect recipientBox;
  int recipientDropHeight = 0;
  LayoutRect inputLine;
  std::array<LayoutRect, 3> chatButtons{};  // Speak, Think, ESP

  // Toolbar buttons by id − 5889; a button not used by the toolbar mode is hidden.
  std::array<LayoutRect, LAYOUT_TOOL_BUTTONS> toolButtons{};
  std::array<bool, LAYOUT_TOOL_BUTTONS> toolButtonVisible{};
  bool statusVisible = false;
  LayoutRect statusText;

  // Before the world has started only the balloon list and its scroll bar are shown.
  bool controlsVisible = false;
};

// The largest scale k in 1..maxScale at which a view of w × h fits a client area of cw × ch: the
// area is at least k·w wide and, below a view k·h high, leaves the balloon list more than a third of
// the view's own height. Scale 1 always "fits"; below it the layout just gets cramped.
int fittingViewScale(int clientWidth, int clientHeight, int viewWidth, int viewHeight, int maxScale);

// The layout of the frame window's client area. Sizes never come out negative, even for a client
// area below the minimum size.
FrameLayout computeFrameLayout(const FrameLayoutInput& in);

struct LayoutSize {
  int width = 0;
  int height = 0;
  bool operator==(const LayoutSize&) const = default;
};

// The smallest client area for a toolbar mode: the view's width plus the toolbar's needs, and room
// for the balloon list, the view and the strip.
LayoutSize minimumClientSize(int toolbarMode);

}  // namespace mw
