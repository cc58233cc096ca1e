// The balloon list above the view: draws what the BalloonList plans (boxes, texts, colours from
// the master palette, address underlines), keeps the scroll bar at its right in step with the
// list, and turns pointer events over web addresses into the hand cursor, opening and the
// "Open URL" / "Copy URL" menu. Every decision is the list's; this widget only applies it.
#pragma once

#include <QFont>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "chat/balloons.h"

class QScrollBar;

namespace mw {

class BalloonWidget : public QWidget {
 public:
  explicit BalloonWidget(QWidget* parent = nullptr);

  // Places the strip and its scroll bar, both in the parent's coordinates. The widget covers both;
  // the scroll bar is its child at the strip's right.
  void place(const QRect& strip, const QRect& scrollBar);
  int stripWidth() const { return stripWidth_; }

  // The list's afAddBalloon; repaints.
  bool afAddBalloon(uint16_t noid, const std::string& name, const std::string& text, uint8_t foreground,
                    uint8_t background, int16_t anchorX, int16_t anchorY, uint16_t type);
  int count() const { return int(list_.entryCount()); }
  BalloonList& list() { return list_; }
  const BalloonList& list() const { return list_; }

  // The text font (scaled by the font size); every balloon is laid out again at the next paint.
  void setTextFont(const QFont& font);
  // The master palette as 0x00RRGGBB; repaints when it changed.
  void setMasterPalette(const uint32_t* colours);
  // Where the view stands: its left edge minus the strip's left edge, and its scale.
  void setViewPlacement(int viewOffset, int viewScale);

  // A scroll request, as from the scroll bar or the keyboard.
  void scroll(BalloonScroll request, int thumb = 0);
  const BalloonScrollBar& scrollBarState() const { return bar_; }
  QScrollBar* scrollBar() const { return scrollBar_; }

  // What the strip's geometry and font make of the list now (as the next paint would see it).
  BalloonView balloonView() const;
  TextWidthFn textWidth() const;

  // Opening an address in the browser; user activity (keys in the strip).
  std::function<void(const std::string& url)> openUrl;
  std::function<void()> userActivity;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QColor colour(uint8_t index) const;
  void applyScrollBar();
  void onAddress(BalloonAddressAction action, const std::string& url);

  BalloonList list_;
  BalloonScrollBar bar_;
  QScrollBar* scrollBar_ = nullptr;
  QFont font_;
  std::array<uint32_t, 256> palette_{};
  int stripWidth_ = 0;
  int viewOffset_ = 0;
  int viewScale_ = 1;
  bool applying_ = false;
};

}  // namespace mw
