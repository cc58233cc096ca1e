/*
 * Qt face of the balloon list: the BalloonList member decides layout, scrolling, cursors and
 * address hits, while this widget feeds it the strip's geometry, font metrics and view placement
 * through balloonView and textWidth, then draws or applies what comes back. Each paint asks the
 * list for a plan, draws it, and then brings the child scroll bar in step with the list's scroll
 * state, so the bar follows the list only after a paint. Scroll-bar actions, wheel notches and
 * outside requests all go through scroll, which updates bar_ and moves the bar with applying_ set.
 * Clicks on an address end in onAddress, which opens it through the openUrl hook or copies it to
 * the clipboard.
 */
#include "qt/balloon_widget.h"

#include "qt/balloon_accessible.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "gfx/palette.h"
#include "qt/text_codec.h"

namespace mw {

namespace {

// The stock dark grey behind the balloons.
const QColor STRIP_BACKGROUND(64, 64, 64);

// BalloonRect holds four edges while QRect wants an origin and a size: left 10, right 40 gives a
// width of 30.
QRect toQRect(const BalloonRect& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

BalloonWidget::BalloonWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("CommList"));
  installBalloonAccessibility();
  setAccessibleName(QStringLiteral("Messages"));
  // Without tracking, mouseMoveEvent would fire only while a button is held, and the hand cursor
  // over addresses would never appear.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  // paintEvent fills the whole strip itself, so Qt need not erase the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Until a frame brings the world's palette, the built-in one.
  const DisplayPalette built = afBuildPalette(DisplayMode::Direct, defaultWorldPalette());
  // Each entry is packed as 0x00RRGGBB, the layout setMasterPalette takes and colour() unpacks: r
  // 255, g 128, b 0 gives 0xFF8000.
  for (size_t i = 0; i < palette_.size(); ++i)
    palette_[i] = (uint32_t(built.master[i].r) << 16) | (uint32_t(built.master[i].g) << 8) | built.master[i].b;
  scrollBar_ = new QScrollBar(Qt::Vertical, this);
  scrollBar_->setObjectName(QStringLiteral("BalloonScrollBar"));
  // With tracking off, dragging the thumb emits no value changes; the drag reaches the list only
  // through the sliderReleased handler below.
  scrollBar_->setTracking(false);
  // Empty and disabled until the first paint's applyScrollBar gives it the list's state.
  scrollBar_->setRange(0, 0);
  scrollBar_->setEnabled(false);
  // Filtered so a wheel over the bar takes the widget's one-balloon steps instead of the bar's
  // own.
  scrollBar_->installEventFilter(this);
  // The list decides where a request leads; the bar is only moved there.
  QObject::connect(scrollBar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // Actions arriving while the widget is pushing its own state into the bar are not fed back to
    // the list.
    if (applying_) return;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: scroll(BalloonScroll::LineUp); break;
      case QAbstractSlider::SliderSingleStepAdd: scroll(BalloonScroll::LineDown); break;
      case QAbstractSlider::SliderPageStepSub: scroll(BalloonScroll::PageUp); break;
      case QAbstractSlider::SliderPageStepAdd: scroll(BalloonScroll::PageDown); break;
      case QAbstractSlider::SliderToMinimum: scroll(BalloonScroll::Top); break;
      case QAbstractSlider::SliderToMaximum: scroll(BalloonScroll::Bottom); break;
      default: return;  // the thumb being dragged changes nothing until it is released
    }
    // Qt has already moved the slider by the action's own step; setting it here replaces that with
    // the position the list settled on.
    scrollBar_->setSliderPosition(bar_.position);
  });
  QObject::connect(scrollBar_, &QAbstractSlider::sliderReleased, this,
                   [this] { scroll(BalloonScroll::ThumbPosition, scrollBar_->sliderPosition()); });
  list_.create();
}

void BalloonWidget::place(const QRect& strip, const QRect& scrollBar) {
  // The strip's width is kept apart because the widget also covers the scroll bar; painting and
  // the list see only the strip.
  stripWidth_ = strip.width();
  setGeometry(strip.united(scrollBar));
  // The bar's rect comes in the parent's coordinates: strip at (0,300) and bar at (400,300) put
  // the widget at (0,300) and the bar at (400,0) inside it.
  scrollBar_->setGeometry(scrollBar.translated(-geometry().topLeft()));
  update();
}

bool BalloonWidget::afAddBalloon(uint16_t noid, const std::string& name, const std::string& text, uint8_t foreground,
                                 uint8_t background, int16_t anchorX, int16_t anchorY, uint16_t type) {
  const bool kept = list_.afAddBalloon(noid, name, text, foreground, background, anchorX, anchorY, type);
  // Only a kept balloon repaints and is announced; it is the newest, so its index is the last one.
  if (kept) {
    update();
    announceBalloon(this, int(list_.entryCount()) - 1);
  }
  return kept;
}

void BalloonWidget::setTextFont(const QFont& font) {
  font_ = font;
  setFont(font);
  // Stored layouts depend on the font; they are redone lazily at the next paint, not here.
  list_.markForRelayout();
  update();
}

void BalloonWidget::setMasterPalette(const uint32_t* colours) {
  // A null palette changes nothing, an identical one costs no repaint; exactly palette_.size()
  // (256) entries are read.
  if (!colours || std::equal(palette_.begin(), palette_.end(), colours)) return;
  std::copy(colours, colours + palette_.size(), palette_.begin());
  update();
}

void BalloonWidget::setViewPlacement(int viewOffset, int viewScale) {
  if (viewOffset == viewOffset_ && viewScale == viewScale_) return;
  viewOffset_ = viewOffset;
  viewScale_ = viewScale;
  update();
}

BalloonView BalloonWidget::balloonView() const {
  BalloonView v;
  v.width = stripWidth_;
  // Width is the strip alone, without the scroll bar, while height is the whole widget's.
  v.height = height();
  v.lineHeight = QFontMetrics(font()).height();
  v.viewOffset = viewOffset_;
  v.viewScale = viewScale_;
  return v;
}

TextWidthFn BalloonWidget::textWidth() const {
  // Text is converted from the wire encoding before measuring, as paintEvent does before drawing,
  // so the list lays out with the widths that are drawn.
  return [fm = QFontMetrics(font())](std::string_view text) { return fm.horizontalAdvance(fromWire(text)); };
}

QColor BalloonWidget::colour(uint8_t index) const {
  // The index is a uint8_t, so it always falls inside the 256 entries.
  const uint32_t c = palette_[index];
  return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF));
}

void BalloonWidget::paintEvent(QPaintEvent*) {
  const BalloonPaint plan = list_.paint(balloonView(), textWidth());
  QPainter p(this);
  p.setFont(font());
  const QFontMetrics fm(font());
  p.fillRect(QRect(0, 0, stripWidth_, height()), STRIP_BACKGROUND);
  for (const BalloonBox& b : plan.boxes) {
    p.fillRect(toQRect(b.band), STRIP_BACKGROUND);
    const QColor bg = colour(b.background);
    const QColor fg = colour(b.foreground);
    // A one-pixel outline drawn inside the box, in the fill colour.
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(bg, 1));
    p.setBrush(bg);
    // Insetting by half a pixel puts the one-pixel pen on pixel centres, so the antialiased
    // outline stays within the box; the corner radii are half the corner constants.
    const QRectF box = QRectF(toQRect(b.box)).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(box, BALLOON_CORNER_WIDTH / 2.0, BALLOON_CORNER_HEIGHT / 2.0);
    // Smoothing is turned off again so the text and the one-pixel underlines are drawn without it.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(fg);
    // textY is the top of the line; adding the ascent gives the baseline drawText expects.
    p.drawText(QPoint(b.textX, b.textY + fm.ascent()), fromWire(b.text));
    for (const BalloonAddressSpot& a : b.addresses)
      p.fillRect(QRect(a.underlineX, a.underlineY, a.underlineWidth, 1), fg);
  }
  // Drawn after the boxes, so it covers any part of them reaching into the top rows.
  if (plan.topFill > 0) p.fillRect(QRect(0, 0, stripWidth_, plan.topFill), STRIP_BACKGROUND);
  p.end();
  // The bar is brought in step after painting, once the list has worked out its scroll state for
  // this paint.
  applyScrollBar();
}

void BalloonWidget::applyScrollBar() {
  const BalloonScrollBar next = list_.updateScrollBar(bar_);
  // Skipped only when both the state and the bar's enabled flag already match.
  if (next == bar_ && scrollBar_->isEnabled() == bar_.enabled) return;
  bar_ = next;
  applying_ = true;
  scrollBar_->setEnabled(bar_.enabled);
  scrollBar_->setRange(bar_.min, bar_.max);
  // The page step is the number of visible balloons, never below 1, so an empty list still pages
  // by one.
  scrollBar_->setPageStep(std::max<int>(1, list_.visibleCount()));
  scrollBar_->setValue(bar_.position);
  applying_ = false;
}

void BalloonWidget::scroll(BalloonScroll request, int thumb) {
  // The list updates bar_ in place; the bar is moved back even when nothing changed, which returns
  // a refused thumb to the kept position.
  const bool changed = list_.scroll(bar_, request, thumb);
  applying_ = true;
  scrollBar_->setValue(bar_.position);
  applying_ = false;
  if (changed) update();
}

void BalloonWidget::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  // Hit tests use the same view and widths as paint, so the hand shows over exactly the drawn
  // addresses.
  const BalloonCursor c = list_.cursorAt(balloonView(), textWidth(), at.x(), at.y());
  setCursor(c == BalloonCursor::Hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (userActivity) userActivity();
}

void BalloonWidget::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  const std::optional<std::string> address = list_.addressAt(balloonView(), textWidth(), at.x(), at.y());
  if (event->button() == Qt::LeftButton) {
    // A left click off any address does nothing.
    if (address) onAddress(balloonLeftClick(address), *address);
    return;
  }
  if (event->button() != Qt::RightButton || !address) return;
  QMenu menu(this);
  for (const BalloonMenuItem& item : balloonAddressMenu()) {
    QAction* a = menu.addAction(fromWire(item.text));
    // Each entry carries its command number; a dismissed menu below yields 0.
    a->setData(item.command);
  }
  QAction* chosen = menu.exec(event->globalPosition().toPoint());
  onAddress(balloonMenuChoice(chosen ? chosen->data().toInt() : 0), *address);
}

void BalloonWidget::onAddress(BalloonAddressAction action, const std::string& url) {
  switch (action) {
    case BalloonAddressAction::Open:
      if (openUrl) openUrl(url);
      break;
    case BalloonAddressAction::Copy:
      QApplication::clipboard()->setText(fromWire(url));
      break;
    case BalloonAddressAction::None:
      break;
  }
}

void BalloonWidget::keyPressEvent(QKeyEvent* event) {
  if (userActivity) userActivity();
  // The base handler leaves the event ignored, so it still goes on to the parent.
  QWidget::keyPressEvent(event);
}

void BalloonWidget::keyReleaseEvent(QKeyEvent* event) {
  if (userActivity) userActivity();
  QWidget::keyReleaseEvent(event);
}

void BalloonWidget::wheelEvent(QWheelEvent* event) {
  // A notch of the wheel is a line of the scroll bar: one balloon.
  const int dy = event->angleDelta().y();
  // Only the sign counts: a 120 notch and a small touchpad delta both move one balloon; a zero
  // vertical delta moves nothing.
  if (dy > 0) scroll(BalloonScroll::LineUp);
  else if (dy < 0) scroll(BalloonScroll::LineDown);
  event->accept();
}

bool BalloonWidget::eventFilter(QObject* watched, QEvent* event) {
  // A wheel over the bar is turned into the widget's steps and consumed, so the bar never scrolls
  // by itself.
  if (watched == scrollBar_ && event->type() == QEvent::Wheel) {
    wheelEvent(static_cast<QWheelEvent*>(event));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mw
