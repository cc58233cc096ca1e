#include "platform/layout.h"

#include <algorithm>

namespace mw {

namespace {

LayoutRect rect(int x, int y, int width, int height) {
  return LayoutRect{x, y, std::max(width, 0), std::max(height, 0)};
}

}  // namespace

int fittingViewScale(int clientWidth, int clientHeight, int viewWidth, int viewHeight, int maxScale) {
  const long long cw = clientWidth, ch = clientHeight, w = viewWidth, h = viewHeight;
  const int top = std::clamp(maxScale, 1, LAYOUT_MAX_VIEW_SCALE);
  for (int k = top; k > 1; --k) {
    if (cw >= k * w && h / 3 < ch - k * h) return k;
  }
  return 1;
}

FrameLayout computeFrameLayout(const FrameLayoutInput& in) {
  FrameLayout out;
  const int cw = in.clientWidth;
  const int ch = in.clientHeight;
  const int w = in.viewWidth;
  const int h = in.viewHeight;
  const int sw = in.scrollBarWidth;

  // The largest scale the area is wide enough for that still leaves the balloon list a third of the
  // view's height; a fixed scale only lowers the ceiling.
  const int ceiling = in.fixedScale >= 1 && in.fixedScale <= LAYOUT_MAX_VIEW_SCALE ? in.fixedScale : LAYOUT_MAX_VIEW_SCALE;
  out.scale = fittingViewScale(cw, ch, w, h, ceiling);
  const int vw = out.scale * w;
  const int vh = out.scale * h;
  out.shownViewWidth = vw;
  out.shownViewHeight = vh;

  const int lh = std::max(LAYOUT_MIN_LINE_HEIGHT, in.recipientHeight);
  const bool toolbar = in.toolbarMode == 1 || in.toolbarMode == 2;
  const int sh = toolbar ? 2 * lh + 8 : lh + 8;
  out.lineHeight = lh;
  out.stripHeight = sh;

  // The view sits on top of the strip; the balloon list takes what is left above it.
  const int vt = ch - vh - sh - 2;
  out.viewTop = vt;
  out.balloonList = rect(0, 0, cw - sw, vt);
  out.scrollBar = rect(cw - sw, 0, sw, vt);

  const int vx = (cw - vw) / 2;
  out.leftPanel = rect(0, vt, vx - 3, vh + 4);
  const int rightX = vw + vx + 3;
  out.rightPanel = rect(rightX, vt, cw - rightX, vh + 4);
  out.view = rect(vx, vt, vw, vh);
  out.viewFrame = rect(vx - 4, vt - 4, vw + 8, vh + 8);

  const int st = ch - sh + 1;
  out.stripTop = st;
  out.stripBackground = rect(-1, st - 1, cw + 2, sh + 1);

  // The input row.
  const int rowY = ch - lh - 5;
  const int aw = cw - 103;
  out.toVisible = in.espMode;
  if (in.espMode) {
    const int tw = in.toTextWidth;
    out.toLabel = rect(4, ch - lh - 2, tw, lh - 4);
    out.recipientBox = rect(tw + 6, rowY, 5 * lh, lh);
    out.recipientDropHeight = 6 * lh;
    out.inputLine = rect(tw + 5 * lh + 14, rowY, aw - tw - 5 * lh - 6, lh);
  } else {
    out.inputLine = rect(8, rowY, aw, lh);
  }
  const int chatX[3] = {cw - 93, cw - 64, cw - 35};
  for (int i = 0; i < 3; ++i) out.chatButtons[size_t(i)] = rect(chatX[i], ch - lh - 6, LAYOUT_BUTTON_WIDTH, LAYOUT_BUTTON_HEIGHT);

  // The toolbar: movement at the left (5889-5893), actions at the right (5905-5909), and between
  // them the status text (mode 1) or the ten mood and gesture buttons (mode 2, 5895-5904).
  if (toolbar) {
    auto place = [&](int id, int x) {
      const size_t i = size_t(id - LAYOUT_FIRST_TOOL_BUTTON);
      out.toolButtons[i] = rect(x, st + 2, LAYOUT_BUTTON_WIDTH, LAYOUT_BUTTON_HEIGHT);
      out.toolButtonVisible[i] = true;
    };
    for (int i = 0; i < 5; ++i) place(5889 + i, 4 + LAYOUT_BUTTON_WIDTH * i);
    for (int i = 0; i < 5; ++i) place(5905 + i, cw + LAYOUT_BUTTON_WIDTH * i - 151);
    if (in.toolbarMode == 1) {
      out.statusVisible = true;
      out.statusText = rect(149, st + 8, cw - 300, 20);
    } else {
      const int m = std::max((cw - 600) / 2, 0);
      for (int i = 0; i < 10; ++i) place(5895 + i, m + 149 + LAYOUT_BUTTON_WIDTH * i + (i > 3 ? 12 : 0));
    }
  }

  out.controlsVisible = in.worldStarted;
  return out;
}

LayoutSize minimumClientSize(int toolbarMode) {
  int width = 512;
  if (toolbarMode == 1) width = 572;
  else if (toolbarMode == 2) width = 622;
  return LayoutSize{width, 432};
}

}  // namespace mw
