#include "qt/view_widget.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cstring>

#include "gfx/palette.h"

namespace mw {

ViewWidget::ViewWidget(int target, QWidget* parent) : QWidget(parent), target_(target) {
  setObjectName(target == VIEW_CONTENTS ? QStringLiteral("Contents") : QStringLiteral("Main"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Every pixel is painted by paintEvent: no background to erase first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  image_ = QImage(frameSize_, QImage::Format_RGB888);
  image_.fill(Qt::black);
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
  if (onMouse) {
    onMouse(event);
    event->accept();
  } else {
    event->ignore();
  }
}

void ViewWidget::mousePressEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseReleaseEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* event) { mouse(event); }
void ViewWidget::mouseMoveEvent(QMouseEvent* event) { mouse(event); }

}  // namespace mw
