// The frame window's bitmap push buttons: the Speak, Think and ESP buttons beside the input line
// ("local" buttons) and the toolbar buttons. Each is 29 × 28 pixels and shows one cell of a button
// strip: the row is the button's, the column its state (pressed, focused, checked).
//
// Pressing any mouse button captures the pointer, takes the focus and shows the button pressed;
// while the button is held, the pressed look follows whether the pointer is inside. Releasing
// reports the button's command: a local button on every release, a toolbar button only when
// released inside. A checked toolbar button (the current mood, or one that may not be used now)
// ignores presses.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace mw {

class BitmapButton : public QWidget {
 public:
  enum class Kind { Local, Tool };

  BitmapButton(Kind kind, uint16_t id, const QPixmap& strip, const QString& name, QWidget* parent);

  uint16_t id() const { return id_; }
  // The command is reported through this hook (with the button's id).
  std::function<void(uint16_t id)> clicked;

  void setChecked(bool checked);
  bool isChecked() const { return bits_ & CHECKED; }
  // A toolbar button that may not be used shows pressed and checked and ignores presses.
  void setUsable(bool usable);
  bool isUsable() const { return usable_; }
  // The ghost button shows the next row of the strip while the user is a ghost.
  void setGhost(bool ghost);
  // Reports the command as a release inside the button would.
  void click();

  // The state bits drawn now: 1 pressed, 2 focused, 4 checked.
  uint8_t stateBits() const;
  // The cell of the strip drawn now.
  QRect faceCell() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  static constexpr uint8_t PRESSED = 1;
  static constexpr uint8_t FOCUSED = 2;
  static constexpr uint8_t CHECKED = 4;

  void setBit(uint8_t bit, bool on);

  Kind kind_;
  uint16_t id_;
  QPixmap strip_;
  QString name_;
  uint8_t bits_ = 0;
  bool usable_ = true;
  bool ghost_ = false;
  bool captured_ = false;
};

}  // namespace mw
