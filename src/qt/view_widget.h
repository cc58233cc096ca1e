// The view: the child window that shows the finished 8-bit frames of one drawing target
// (`MAINWINDOW`, control 6, or `CONTENTSWINDOW`, control 7).
//
// This is the one place where a frame of master-palette indices becomes screen colours. The widget
// keeps the frame as an RGB image; each presented frame converts only its changed rectangle and
// repaints only that part, at 1, 2 or 3 times its size (each pixel as a k × k block of logical
// pixels, nearest neighbour, so that it stays sharp at any device pixel ratio). The scale is decided
// by the frame window's layout and applied with setScale.
//
// The main view also takes the keyboard (by Tab only, so that a click in it leaves the keyboard in
// the input line): N and P, or Ctrl+Right and Ctrl+Left, move a focus through the region's objects,
// Enter double-clicks the focused object, Space or the Menu key clicks it, Escape drops the focus.
// The view shows a frame along its edges while it has the keyboard and a rectangle round the
// focused object; input/view_keyboard.h decides, this widget applies.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/desktop.h"

class QFocusEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace mw {

class ViewPointer;
struct ViewEffect;

// The cursor shown over the view for a pointer shape of the block state (Desktop::setPointerShape).
Qt::CursorShape cursorForPointerShape(int shape);

constexpr int VIEW_MAIN = 0;      // MAINWINDOW
constexpr int VIEW_CONTENTS = 1;  // CONTENTSWINDOW
constexpr int VIEW_WIDTH = 512;
constexpr int VIEW_HEIGHT = 288;
// The colours of the keyboard's marks over the frame: the object's rectangle is a light line with a
// dark one inside it, so that it shows on any picture; the view's own focus frame is the light one.
constexpr QRgb VIEW_FOCUS_LIGHT = 0xFFFFFF00u;
constexpr QRgb VIEW_FOCUS_DARK = 0xFF000000u;
// Frames larger than this are refused: the size comes from the renderer, never from outside bytes,
// so a larger one is our own bug and must not turn into a huge allocation.
constexpr int VIEW_MAX_SIDE = 4096;

class ViewWidget : public QWidget {
 public:
  ViewWidget(int target, QWidget* parent);
  ~ViewWidget() override;

  int target() const { return target_; }

  // Takes a finished frame: converts its changed rectangle through its master palette into the
  // image (memory row 0 is the bottom line) and repaints that part. A frame whose size differs from
  // the last one, and the first frame, are converted whole. False for a frame that cannot be shown
  // (no pixels or palette, an impossible size); the image then stays as it was.
  bool present(const ViewFrame& frame);

  // Shows the frame at 1, 2 or 3 times its size; other values count as 1.
  void setScale(int scale);
  int scale() const { return scale_; }

  // True once a frame has been presented; before that the view paints black.
  bool hasFrame() const { return hasFrame_; }
  // The frame as screen colours, the top line first, at its own size.
  const QImage& image() const { return image_; }
  // The part of the image (top-down coordinates) converted by the last accepted frame.
  QRect lastConverted() const { return lastConverted_; }
  // The frame's own size (512 × 288 until a frame says otherwise).
  QSize frameSize() const { return frameSize_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Pointer input on the view, with the widget's own coordinates, after the view's own input
  // handling has seen it. Dividing a position by scale() gives view pixels.
  std::function<void(QMouseEvent*)> onMouse;

  // Where clicks, double clicks and drags on the view go as local messages. A plain click is held
  // back for the system's double-click time, so that a double click is reported as one. An empty
  // input leaves the view deaf to the pointer.
  void setInput(ViewInput input);
  void setPointerShape(int shape);

  // The object the keyboard has focused, as the engine last gave it; nothing without one.
  const std::optional<ViewObjectFocus>& objectFocus() const { return objectFocus_; }
  // The focused object's rectangle in widget coordinates (at the scale), or an empty rectangle.
  QRect objectFocusRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void mouse(QMouseEvent* event);
  // The view input's part of an event; false when the view has no input.
  bool pointerEvent(QMouseEvent* event);
  void apply(const ViewEffect& effect);
  void armClickTimer();
  void clickTimerExpired();
  uint32_t nowMs() const { return uint32_t(clock_.elapsed()); }
  // Takes a new object focus (or none) and repaints what changed.
  void setObjectFocus(std::optional<ViewObjectFocus> focus);
  // Asks the engine again where the focused object is now (after a frame: it may have moved).
  void refreshObjectFocus();
  // Queues the keyboard's click on the focused object, as the pointer would queue it.
  void clickFocusedObject(bool doubleClick);
  void paintKeyboardMarks(QPainter& p);

  int target_;
  int scale_ = 1;
  bool hasFrame_ = false;
  QSize frameSize_{VIEW_WIDTH, VIEW_HEIGHT};
  QImage image_;
  QRect lastConverted_;

  ViewInput input_;
  std::unique_ptr<ViewPointer> pointer_;
  QTimer clickTimer_;
  QElapsedTimer clock_;
  std::optional<ViewObjectFocus> objectFocus_;
  QString baseAccessibleName_;
  QTimer focusRefresh_;
};

}  // namespace mw
