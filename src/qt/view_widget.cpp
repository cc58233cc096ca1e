#include "qt/view_widget.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleHints>
#include <algorithm>
#include <cstring>
#include <optional>

#include "gfx/palette.h"
#include "input/pointer.h"
#include "qt/ui_art.h"

namespace mw {

ViewWidget::ViewWidget(int target, QWidget* parent) : QWidget(parent), target_(target) {
  setObjectName(target == VIEW_CONTENTS ? QStringLiteral("Contents") : QStringLiteral("Main"));
  setAccessibleName(target == VIEW_CONTENTS ? QStringLiteral("Container contents") : QStringLiteral("Region view"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every pixel is painted by paintEvent: no background to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  image_ = QImage(frameSize_, QImage::Format_RGB888);
  image_.fill(Qt::black);
  clickTimer_.setSingleShot(true);
  QObject::connect(&clickTimer_, &QTimer::timeout, this, [this] { clickTimerExpired(); });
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
  const ViewPoint p = widgetToView(at.x(), at.y(), frameSize_.width(), frameSize_.height(), doubled_);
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

void ViewWidget::setDoubleSize(bool doubled) {
  if (doubled == doubled_) return;
  doubled_ = doubled;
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
  return true;
}

void ViewWidget::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const QRect area = event->rect();
  if (!hasFrame_) {
    // A target that has not been shown a frame yet is black.
    p.fillRect(area, Qt::black);
    return;
  }
  const int s = scale();
  // The image pixels under the area to paint, drawn back at the scale. Without smooth
  // transformation the painter scales by nearest neighbour: each pixel becomes an s × s block.
  const QRect source =
      QRect(QPoint(area.left() / s, area.top() / s), QPoint(area.right() / s, area.bottom() / s)).intersected(image_.rect());
  if (!source.isEmpty()) {
    const QRect dest(source.x() * s, source.y() * s, source.width() * s, source.height() * s);
    p.drawImage(dest, image_, source);
  }
  // Whatever of the widget lies beyond the frame stays black.
  const QRegion beyond = QRegion(area) - QRegion(QRect(QPoint(0, 0), frameSize_ * s));
  for (const QRect& r : beyond) p.fillRect(r, Qt::black);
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
