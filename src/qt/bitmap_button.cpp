/*
 * A fixed-size button drawn from one cell of a pixmap strip, with its state kept as three bits
 * (pressed, focused, checked) in bits_ beside the usable and ghost flags. Mouse, focus and setter
 * calls only change those bits or flags and repaint; painting maps them through stateBits and
 * faceCell to a strip cell, and draws a bevelled face when the strip lacks that cell. A press
 * captures, a release reports the id through the clicked hook, and click reports it with no
 * pointer involved.
 */
#include "qt/bitmap_button.h"

#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>

#include "input/commands.h"
#include "platform/layout.h"

namespace mw {

BitmapButton::BitmapButton(Kind kind, uint16_t id, const QPixmap& strip, const QString& name, QWidget* parent)
    : QWidget(parent), kind_(kind), id_(id), strip_(strip), name_(name) {
  setObjectName(name);
  setAccessibleName(name);
  setToolTip(name);
  setFixedSize(LAYOUT_BUTTON_WIDTH, LAYOUT_BUTTON_HEIGHT);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize BitmapButton::sizeHint() const { return QSize(LAYOUT_BUTTON_WIDTH, LAYOUT_BUTTON_HEIGHT); }

void BitmapButton::setBit(uint8_t bit, bool on) {
  const uint8_t before = bits_;
  // Bits 5 (pressed and checked) with PRESSED cleared give 4; a repaint happens only when the bits
  // change.
  bits_ = on ? uint8_t(bits_ | bit) : uint8_t(bits_ & ~bit);
  if (bits_ != before) update();
}

void BitmapButton::setChecked(bool checked) { setBit(CHECKED, checked); }

void BitmapButton::setUsable(bool usable) {
  if (usable_ == usable) return;
  usable_ = usable;
  update();
}

void BitmapButton::setGhost(bool ghost) {
  if (ghost_ == ghost) return;
  ghost_ = ghost;
  update();
}

void BitmapButton::click() {
  // The same rule a press follows: local buttons always report, toolbar buttons only when usable
  // and not checked.
  if (kind_ == Kind::Tool && (!usable_ || isChecked())) return;
  if (clicked) clicked(id_);
}

uint8_t BitmapButton::stateBits() const {
  if (kind_ == Kind::Tool) {
    // A toolbar button's pressed and focused look comes from toolButtonBits, which also sees
    // usable_; the checked bit is then kept from bits_.
    const uint8_t b = toolButtonBits(usable_, bits_ & FOCUSED, bits_ & PRESSED);
    return (bits_ & CHECKED) ? uint8_t(b | CHECKED) : b;
  }
  return bits_;
}

QRect BitmapButton::faceCell() const {
  const uint8_t bits = stateBits();
  const int column = kind_ == Kind::Tool ? toolButtonFaceColumn(bits) : localButtonFaceColumn(bits);
  const int row = buttonFaceRow(id_, ghost_);
  // Column 2 and row 1 select the cell whose top-left is two button widths across and one height
  // down.
  return QRect(column * LAYOUT_BUTTON_WIDTH, row * LAYOUT_BUTTON_HEIGHT, LAYOUT_BUTTON_WIDTH, LAYOUT_BUTTON_HEIGHT);
}

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect cell = faceCell();
  // The strip is used only when the whole cell lies inside it; otherwise the fallback face below
  // is drawn.
  if (!strip_.isNull() && strip_.rect().contains(cell)) {
    p.drawPixmap(rect(), strip_, cell);
    // A local button that cannot be used (Speak and Think for a ghost) is washed out.
    if (!isEnabled()) p.fillRect(rect(), QColor(192, 192, 192, 150));
    return;
  }
  // Without the strip the button still reads as a button: a bevelled face with its name.
  const uint8_t bits = stateBits();
  // Pressed or checked reverses the bevel: dark top-left edges, white bottom-right ones.
  const bool down = bits & (PRESSED | CHECKED);
  p.fillRect(rect(), (bits & CHECKED) ? QColor(224, 224, 224) : QColor(192, 192, 192));
  p.setPen(down ? QColor(128, 128, 128) : Qt::white);
  p.drawLine(0, 0, width() - 1, 0);
  p.drawLine(0, 0, 0, height() - 1);
  p.setPen(down ? Qt::white : QColor(64, 64, 64));
  p.drawLine(width() - 1, 0, width() - 1, height() - 1);
  p.drawLine(0, height() - 1, width() - 1, height() - 1);
  QFont f = font();
  f.setPixelSize(8);
  p.setFont(f);
  p.setPen(Qt::black);
  // Only the first six characters, at 8 pixels and wrapping anywhere, to fit the small face.
  p.drawText(rect().adjusted(1, 1, -1, -1), Qt::AlignCenter | Qt::TextWrapAnywhere, name_.left(6));
  if (bits & FOCUSED) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(rect().adjusted(3, 3, -4, -4));
  }
}

void BitmapButton::mousePressEvent(QMouseEvent* event) {
  // Accepted even when refused below, so the press never reaches the parent.
  event->accept();
  if (kind_ == Kind::Tool && (!usable_ || isChecked())) return;
  // The widget holds the pointer until the button is released (Qt grabs it on a press).
  captured_ = true;
  setFocus(Qt::MouseFocusReason);
  setBit(PRESSED, true);
}

void BitmapButton::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!captured_) return;
  const QPoint at = event->position().toPoint();
  // The pressed look follows whether the pointer is within the fixed button size.
  setBit(PRESSED, at.x() >= 0 && at.x() < LAYOUT_BUTTON_WIDTH && at.y() >= 0 && at.y() < LAYOUT_BUTTON_HEIGHT);
}

void BitmapButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!captured_) return;
  captured_ = false;
  const QPoint at = event->position().toPoint();
  const bool inside = at.x() >= 0 && at.x() < LAYOUT_BUTTON_WIDTH && at.y() >= 0 && at.y() < LAYOUT_BUTTON_HEIGHT;
  // PRESSED is cleared before the hook runs, so the handler sees the button up.
  setBit(PRESSED, false);
  if ((kind_ == Kind::Local || inside) && clicked) clicked(id_);
}

void BitmapButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // A second press in quick succession is a press like any other.
  mousePressEvent(event);
}

void BitmapButton::focusInEvent(QFocusEvent* event) {
  // The focused bit follows Qt's focus and is drawn as the focused cell or the dotted rectangle.
  QWidget::focusInEvent(event);
  setBit(FOCUSED, true);
}

void BitmapButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  setBit(FOCUSED, false);
}

}  // namespace mw
