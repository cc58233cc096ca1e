#include "qt/view_widget.h"

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>
#include <cstring>
#include <optional>

#include "gfx/palette.h"
#include "input/pointer.h"
#include "input/view_keyboard.h"
#include "qt/text_codec.h"
#include "qt/ui_art.h"

namespace mw {

ViewWidget::ViewWidget(int target, QWidget* parent) : QWidget(parent), target_(target) {
  setObjectName(target == VIEW_CONTENTS ? QStringLiteral("Contents") : QStringLiteral("Main"));
  baseAccessibleName_ = target == VIEW_CONTENTS ? QStringLiteral("Container contents") : QStringLiteral("Region view");
  setAccessibleName(baseAccessibleName_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every pixel is painted by paintEvent: no background to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  image_ = QImage(frameSize_, QImage::Format_RGB888);
  image_.fill(Qt::black);
  clickTimer_.setSingleShot(true);
  QObject::connect(&clickTimer_, &QTimer::timeout, this, [this] { clickTimerExpired(); });
  // The focused object is looked up again from the event loop, never from inside the engine's
  // frame that presented the picture.
  focusRefresh_.setSingleShot(true);
  QObject::connect(&focusRefresh_, &QTimer::timeout, this, [this] { refreshObjectFocus(); });
  clock_.start();
}

ViewWidget::~ViewWidget() = default;

Qt::CursorShape cursorForPointerShape(int shape) {
  // The block cursors tell apart what the client waits for: the server's reply, a region change,
  // a script that holds input back, and any other wait.
  switch (PointerShape(shape)) {
    case PointerShape::Arrow: return Qt::ArrowCursor;
    case PointerShape::Hourglass: return Qt::WaitCursor;
    case PointerShape::ReplyWait: return Qt::BusyCursor;
    case PointerShape::RegionChange: return Qt::WaitCursor;
    case PointerShape::ScriptBlock: return Qt::ForbiddenCursor;
    case PointerShape::TopBit: return Qt::BusyCursor;
  }
  return Qt::ArrowCursor;
}

void ViewWidget::setPointerShape(int shape) {
  // The client's own cursor for the block shapes, else the nearest standard one.
  if (std::optional<QCursor> own = blockCursor(shape)) setCursor(*own);
  else setCursor(cursorForPointerShape(shape));
}

void ViewWidget::setInput(ViewInput input) {
  input_ = std::move(input);
  clickTimer_.stop();
  focusRefresh_.stop();
  setObjectFocus(std::nullopt);
  // Only Tab brings the keyboard here: a click on an object must leave it in the input line.
  setFocusPolicy(input_.post && input_.cycleObject ? Qt::TabFocus : Qt::NoFocus);
  if (!input_.post) {
    pointer_.reset();
    return;
  }
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  pointer_ = std::make_unique<ViewPointer>(uint32_t(std::max(interval, 1)));
}

void ViewWidget::apply(const ViewEffect& effect) {
  if (!effect.queue || !input_.post) return;
  ViewLocalMessage m;
  m.number = effect.message.number;
  m.count = std::min<uint8_t>(effect.message.count, 5);
  for (int i = 0; i < m.count; ++i) m.words[i] = effect.message.args[i];
  m.replaceWaitingMove = effect.dropWaitingDrag;
  input_.post(m);
}

void ViewWidget::armClickTimer() {
  const auto due = pointer_ ? pointer_->nextDeadline() : std::nullopt;
  if (!due) {
    clickTimer_.stop();
    return;
  }
  const int32_t left = int32_t(*due - nowMs());
  clickTimer_.start(std::max(left, 0));
}

void ViewWidget::clickTimerExpired() {
  if (!pointer_) return;
  if (auto effect = pointer_->poll(nowMs())) apply(*effect);
  armClickTimer();
}

bool ViewWidget::pointerEvent(QMouseEvent* event) {
  if (!pointer_) return false;
  const QPoint at = event->position().toPoint();
  const ViewPoint p = widgetToView(at.x(), at.y(), frameSize_.width(), frameSize_.height(), scale_);
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  auto press = [&] {
    ViewPointer::Press pr;
    pr.at = p;
    pr.shift = shift;
    pr.ctrl = ctrl;
    pr.inputBlocked = input_.inputBlocked && input_.inputBlocked();
    pr.nowMs = nowMs();
    return pr;
  };
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (event->button() != Qt::LeftButton) return true;
      for (const ViewEffect& e : pointer_->buttonDown(press())) apply(e);
      armClickTimer();
      return true;
    case QEvent::MouseButtonDblClick:
      if (event->button() != Qt::LeftButton) return true;
      for (const ViewEffect& e : pointer_->doubleClick(press())) apply(e);
      armClickTimer();
      return true;
    case QEvent::MouseButtonRelease:
      if (event->button() != Qt::LeftButton) return true;
      apply(pointer_->buttonUp(shift, ctrl, false));
      return true;
    case QEvent::MouseMove:
      apply(pointer_->pointerMoved(p, input_.dragging && input_.dragging(), false));
      return true;
    default:
      return false;
  }
}

QSize ViewWidget::sizeHint() const { return frameSize_ * scale(); }

void ViewWidget::setScale(int scale) {
  if (scale < 1 || scale > 3) scale = 1;
  if (scale == scale_) return;
  scale_ = scale;
  updateGeometry();
  update();
}

bool ViewWidget::present(const ViewFrame& frame) {
  if (!frame.pixels || !frame.palette) return false;
  const int w = frame.width;
  const int h = frame.height;
  if (w <= 0 || h <= 0 || w > VIEW_MAX_SIDE || h > VIEW_MAX_SIDE) return false;

  const QSize size(w, h);
  const bool whole = !hasFrame_ || size != frameSize_;
  if (size != frameSize_) {
    frameSize_ = size;
    image_ = QImage(size, QImage::Format_RGB888);
    updateGeometry();
  }

  // The changed rectangle, y up with top and right exclusive, kept inside the frame.
  int left = 0, bottom = 0, right = w, top = h;
  if (!whole) {
    left = std::clamp(frame.dirtyLeft, 0, w);
    right = std::clamp(frame.dirtyRight, 0, w);
    bottom = std::clamp(frame.dirtyBottom, 0, h);
    top = std::clamp(frame.dirtyTop, 0, h);
  }
  hasFrame_ = true;
  if (right <= left || top <= bottom) {
    lastConverted_ = QRect();
    return true;
  }
  const int dw = right - left;
  const int dh = top - bottom;

  MasterPalette master;
  for (size_t i = 0; i < master.size(); ++i) {
    const uint32_t c = frame.palette[i];
    master[i] = Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
  }
  // Memory row `bottom` is the lowest changed line; the conversion hands back the rectangle with
  // its top line first, which is image row h − top.
  const uint8_t* origin = frame.pixels + size_t(bottom) * size_t(w) + size_t(left);
  const std::vector<uint8_t> rgb = frameToRgb(origin, dw, dh, w, master);
  const int imageTop = h - top;
  const size_t rowBytes = size_t(dw) * 3;
  for (int t = 0; t < dh; ++t) {
    uint8_t* dst = image_.scanLine(imageTop + t) + size_t(left) * 3;
    std::memcpy(dst, rgb.data() + size_t(t) * rowBytes, rowBytes);
  }
  lastConverted_ = QRect(left, imageTop, dw, dh);
  const int s = scale();
  update(QRect(left * s, imageTop * s, dw * s, dh * s));
  // Each paint draws the keyboard's marks again over what it painted, but the focused object may
  // have moved: while its rectangle shows, ask where it is now.
  if (objectFocus_ && hasFocus() && !focusRefresh_.isActive()) focusRefresh_.start(0);
  return true;
}

QRect ViewWidget::objectFocusRect() const {
  if (!objectFocus_) return QRect();
  const ViewObjectFocus& f = *objectFocus_;
  const int s = scale();
  const int h = frameSize_.height();
  // View rectangles count from the bottom with top and right exclusive.
  return QRect(f.left * s, (h - f.top) * s, (f.right - f.left) * s, (f.top - f.bottom) * s);
}

void ViewWidget::setObjectFocus(std::optional<ViewObjectFocus> focus) {
  const QRect before = objectFocusRect();
  const bool otherObject = focus.has_value() != objectFocus_.has_value() ||
                           (focus && (focus->noid != objectFocus_->noid || focus->name != objectFocus_->name));
  objectFocus_ = focus;
  // A screen reader speaks the focused widget's new name: the view's name carries the object's.
  if (otherObject) {
    QString name = baseAccessibleName_;
    if (focus) name += QStringLiteral(": ") + (focus->name.empty() ? QStringLiteral("object %1").arg(focus->noid)
                                                                     : fromWire(focus->name));
    setAccessibleName(name);
  }
  const QRect after = objectFocusRect();
  if (before != after) {
    update(before);
    update(after);
  }
}

void ViewWidget::refreshObjectFocus() {
  if (!objectFocus_) return;
  if (!input_.cycleObject) {
    setObjectFocus(std::nullopt);
    return;
  }
  // While input is held back the region may be half changed: look again a little later.
  if (input_.inputBlocked && input_.inputBlocked()) {
    focusRefresh_.start(100);
    return;
  }
  setObjectFocus(input_.cycleObject(0));
}

void ViewWidget::clickFocusedObject(bool doubleClick) {
  if (!input_.post || !input_.cycleObject) return;
  // Blocked input takes no clicks, from the pointer or from the keyboard.
  if (input_.inputBlocked && input_.inputBlocked()) return;
  // Where the object is now, and a point at which a click reaches it.
  setObjectFocus(input_.cycleObject(0));
  if (!objectFocus_) return;
  for (const LocalMouseMessage& m : keyboardClick(ViewPoint{objectFocus_->x, objectFocus_->y}, doubleClick)) {
    ViewEffect e;
    e.queue = true;
    e.message = m;
    apply(e);
  }
}

void ViewWidget::keyPressEvent(QKeyEvent* event) {
  ViewKeyPress k;
  switch (event->key()) {
    case Qt::Key_Left: k.key = ViewKey::Left; break;
    case Qt::Key_Right: k.key = ViewKey::Right; break;
    case Qt::Key_N: k.key = ViewKey::N; break;
    case Qt::Key_P: k.key = ViewKey::P; break;
    case Qt::Key_Return:
    case Qt::Key_Enter: k.key = ViewKey::Enter; break;
    case Qt::Key_Space: k.key = ViewKey::Space; break;
    case Qt::Key_Menu: k.key = ViewKey::Menu; break;
    case Qt::Key_Escape: k.key = ViewKey::Escape; break;
    default: k.key = ViewKey::Other; break;
  }
  const Qt::KeyboardModifiers mods = event->modifiers();
  if (mods & Qt::ShiftModifier) k.modifiers |= VIEWKEY_SHIFT;
  if (mods & Qt::ControlModifier) k.modifiers |= VIEWKEY_CTRL;
  if (mods & Qt::AltModifier) k.modifiers |= VIEWKEY_ALT;
  k.autoRepeat = event->isAutoRepeat();
  const ViewKeyAction action = input_.cycleObject ? viewKeyAction(k, objectFocus_.has_value()) : ViewKeyAction::None;
  switch (action) {
    case ViewKeyAction::Next:
      setObjectFocus(input_.cycleObject(1));
      break;
    case ViewKeyAction::Previous:
      setObjectFocus(input_.cycleObject(-1));
      break;
    case ViewKeyAction::Open:
      clickFocusedObject(true);
      break;
    case ViewKeyAction::Point:
      clickFocusedObject(false);
      break;
    case ViewKeyAction::Clear:
      if (input_.clearObjectFocus) input_.clearObjectFocus();
      setObjectFocus(std::nullopt);
      break;
    case ViewKeyAction::None:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void ViewWidget::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The object may have moved or gone while the keyboard was elsewhere.
  if (objectFocus_) refreshObjectFocus();
  update();
}

void ViewWidget::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

void ViewWidget::paintKeyboardMarks(QPainter& p) {
  if (!hasFocus()) return;
  const int s = scale();
  // Lines as thick as a view pixel, so that they are as plain at three times the size as at one.
  auto frame = [&](const QRect& r, QRgb colour, int width) {
    if (r.width() <= 0 || r.height() <= 0) return;
    const QColor c = QColor::fromRgb(colour);
    const int w = std::min({width, (r.width() + 1) / 2, (r.height() + 1) / 2});
    p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
    p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), c);
    p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
    p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), c);
  };
  // The view has the keyboard: a frame along its edges.
  frame(QRect(QPoint(0, 0), frameSize_ * s).intersected(rect()), VIEW_FOCUS_LIGHT, s);
  // The focused object: a light line on its bounds and a dark one inside.
  const QRect object = objectFocusRect();
  if (!object.isEmpty()) {
    frame(object, VIEW_FOCUS_LIGHT, s);
    frame(object.adjusted(s, s, -s, -s), VIEW_FOCUS_DARK, s);
  }
}

void ViewWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  // Nearest neighbour only: a view pixel is a block of whole logical pixels, and on a screen with a
  // fractional device pixel ratio it must still come out as hard-edged blocks, never blurred.
  p.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRect area = event->rect();
  if (!hasFrame_) {
    // A target that has not been shown a frame yet is black.
    p.fillRect(area, Qt::black);
    return;
  }
  const int s = scale();
  // The image pixels under the area to paint, drawn back at the scale. Without smooth
  // transformation the painter scales by nearest neighbour: each pixel becomes an s × s block of
  // logical pixels, which the device pixel ratio maps onto the screen's pixels.
  const QRect source =
      QRect(QPoint(area.left() / s, area.top() / s), QPoint(area.right() / s, area.bottom() / s)).intersected(image_.rect());
  if (!source.isEmpty()) {
    const QRect dest(source.x() * s, source.y() * s, source.width() * s, source.height() * s);
    p.drawImage(dest, image_, source);
  }
  // Whatever of the widget lies beyond the frame stays black.
  const QRegion beyond = QRegion(area) - QRegion(QRect(QPoint(0, 0), frameSize_ * s));
  for (const QRect& r : beyond) p.fillRect(r, Qt::black);
  paintKeyboardMarks(p);
}

void ViewWidget::mouse(QMouseEvent* event) {
  bool taken = pointerEvent(event);
  if (onMouse) {
    onMouse(event);
    taken = true;
  }
  if (taken) event->accept();
  else event->ignore();
}

void ViewWidget::mousePressEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseReleaseEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseMoveEvent(QMouseEvent* event) { mouse(event); }

}  // namespace mw
