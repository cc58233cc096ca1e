// The view under the offscreen platform: frames through the master palette, the bottom line first
// in memory, only the changed rectangle converted, the 1×/2×/3× scale (sharp at any device pixel
// ratio), its place in the frame window, and
// the raw frame file of the automation.
#include "qt/view_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPixmap>
#include <QtMath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include "platform/layout.h"
#include "qt/chat_controls.h"
#include "qt/qt_desktop.h"

using namespace mw;

namespace {

class ViewFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    static int argc = 1;
    static char name[] = "view_widget_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override { unsetenv("MEREWYN_TEST_VIEW"); }
  void TearDown() override { unsetenv("MEREWYN_TEST_VIEW"); }
};

// A frame whose every pixel and palette entry is distinguishable.
struct TestFrame {
  int width = VIEW_WIDTH;
  int height = VIEW_HEIGHT;
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette;

  explicit TestFrame(int seed = 0, int w = VIEW_WIDTH, int h = VIEW_HEIGHT) : width(w), height(h) {
    pixels.resize(size_t(w) * size_t(h));
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) pixels[size_t(row) * size_t(w) + size_t(x)] = uint8_t(x + 3 * row + seed);
    palette.resize(256);
    for (uint32_t i = 0; i < 256; ++i) palette[i] = (i << 16) | ((255 - i) << 8) | ((i * 7) & 0xFF);
  }
  uint8_t at(int x, int memoryRow) const { return pixels[size_t(memoryRow) * size_t(width) + size_t(x)]; }
  // The screen colour of a pixel given in top-down screen coordinates.
  QRgb screen(int x, int y) const { return 0xFF000000u | palette[at(x, height - 1 - y)]; }
  ViewFrame frame(int view = VIEW_MAIN) const {
    ViewFrame f;
    f.view = view;
    f.width = width;
    f.height = height;
    f.pixels = pixels.data();
    f.palette = palette.data();
    f.dirtyLeft = 0;
    f.dirtyBottom = 0;
    f.dirtyRight = width;
    f.dirtyTop = height;
    return f;
  }
};

QImage grabbed(ViewWidget& w) { return w.grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string tempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()))).string();
}

}  // namespace

TEST_F(ViewFixture, BlackBeforeTheFirstFrame) {
  ViewWidget view(VIEW_MAIN, nullptr);
  view.resize(view.sizeHint());
  EXPECT_FALSE(view.hasFrame());
  QImage shot = grabbed(view);
  ASSERT_EQ(shot.size(), QSize(512, 288));
  EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(shot.pixel(511, 287), qRgb(0, 0, 0));
}

TEST_F(ViewFixture, FramePixelsShowInTheirMasterPaletteColours) {
  ViewWidget view(VIEW_MAIN, nullptr);
  view.resize(view.sizeHint());
  TestFrame tf;
  ASSERT_TRUE(view.present(tf.frame()));
  EXPECT_TRUE(view.hasFrame());
  // Every pixel of the kept image.
  const QImage& image = view.image();
  ASSERT_EQ(image.size(), QSize(512, 288));
  int wrong = 0;
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 512; ++x)
      if ((image.pixel(x, y) | 0xFF000000u) != tf.screen(x, y)) ++wrong;
  EXPECT_EQ(wrong, 0);
  // And what is painted on screen.
  QImage shot = grabbed(view);
  ASSERT_EQ(shot.size(), QSize(512, 288));
  for (int y = 0; y < 288; y += 7)
    for (int x = 0; x < 512; x += 13) ASSERT_EQ(shot.pixel(x, y), tf.screen(x, y)) << x << "," << y;
}

TEST_F(ViewFixture, MemoryRowZeroIsTheBottomLine) {
  ViewWidget view(VIEW_MAIN, nullptr);
  view.resize(view.sizeHint());
  TestFrame tf;
  std::fill(tf.pixels.begin(), tf.pixels.end(), uint8_t(2));
  std::fill(tf.pixels.begin(), tf.pixels.begin() + 512, uint8_t(1));  // memory row 0
  tf.palette[1] = 0xFF0000;
  tf.palette[2] = 0x0000FF;
  ASSERT_TRUE(view.present(tf.frame()));
  QImage shot = grabbed(view);
  EXPECT_EQ(shot.pixel(100, 287), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(100, 286), qRgb(0, 0, 255));
  EXPECT_EQ(shot.pixel(100, 0), qRgb(0, 0, 255));
}

TEST_F(ViewFixture, OnlyTheChangedRectangleIsConverted) {
  ViewWidget view(VIEW_MAIN, nullptr);
  view.resize(view.sizeHint());
  TestFrame first(0);
  TestFrame second(100);  // differs from the first in every pixel
  ASSERT_TRUE(view.present(first.frame()));
  EXPECT_EQ(view.lastConverted(), QRect(0, 0, 512, 288));

  ViewFrame f = second.frame();
  f.dirtyLeft = 10;
  f.dirtyRight = 30;
  f.dirtyBottom = 20;
  f.dirtyTop = 50;  // y up, top exclusive: memory rows 20 to 49, screen lines 238 to 267
  ASSERT_TRUE(view.present(f));
  EXPECT_EQ(view.lastConverted(), QRect(10, 238, 20, 30));
  const QRect changed(10, 238, 20, 30);
  QImage shot = grabbed(view);
  int wrong = 0;
  for (int y = 0; y < 288; ++y)
    for (int x = 0; x < 512; ++x) {
      const QRgb want = changed.contains(x, y) ? second.screen(x, y) : first.screen(x, y);
      if (shot.pixel(x, y) != want) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// Records the areas a widget is asked to paint.
class PaintRecorder : public QObject {
 public:
  QRegion painted;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

TEST_F(ViewFixture, OnlyTheChangedRectangleIsRepainted) {
  for (int s : {1, 2, 3}) {
    ViewWidget view(VIEW_MAIN, nullptr);
    view.setScale(s);
    view.resize(view.sizeHint());
    view.show();
    TestFrame first(0), second(100);
    ASSERT_TRUE(view.present(first.frame()));
    QApplication::processEvents();
    PaintRecorder recorder;
    view.installEventFilter(&recorder);
    ViewFrame f = second.frame();
    f.dirtyLeft = 10;
    f.dirtyRight = 30;
    f.dirtyBottom = 20;
    f.dirtyTop = 50;
    ASSERT_TRUE(view.present(f));
    QApplication::processEvents();
    EXPECT_EQ(recorder.painted.boundingRect(), QRect(10 * s, 238 * s, 20 * s, 30 * s)) << "scale " << s;
    view.removeEventFilter(&recorder);
  }
}

TEST_F(ViewFixture, ChangedRectangleIsKeptInsideTheFrame) {
  ViewWidget view(VIEW_MAIN, nullptr);
  TestFrame first(0), second(50);
  ASSERT_TRUE(view.present(first.frame()));
  ViewFrame f = second.frame();
  f.dirtyLeft = -40;
  f.dirtyRight = 5;
  f.dirtyBottom = 280;
  f.dirtyTop = 9000;
  ASSERT_TRUE(view.present(f));
  EXPECT_EQ(view.lastConverted(), QRect(0, 0, 5, 8));
  // An empty rectangle converts nothing and changes nothing.
  f.dirtyLeft = 30;
  f.dirtyRight = 30;
  ASSERT_TRUE(view.present(f));
  EXPECT_TRUE(view.lastConverted().isEmpty());
  EXPECT_EQ(view.image().pixel(100, 100) | 0xFF000000u, first.screen(100, 100));
}

TEST_F(ViewFixture, FirstFrameIsConvertedWholeWhateverItsRectangle) {
  ViewWidget view(VIEW_MAIN, nullptr);
  TestFrame tf;
  ViewFrame f = tf.frame();
  f.dirtyLeft = 0;
  f.dirtyRight = 1;
  f.dirtyBottom = 0;
  f.dirtyTop = 1;
  ASSERT_TRUE(view.present(f));
  EXPECT_EQ(view.lastConverted(), QRect(0, 0, 512, 288));
  EXPECT_EQ(view.image().pixel(300, 10) | 0xFF000000u, tf.screen(300, 10));
}

TEST_F(ViewFixture, EachScaleShowsEveryPixelAsAnExactBlock) {
  for (int s : {2, 3}) {
    ViewWidget view(VIEW_MAIN, nullptr);
    EXPECT_EQ(view.sizeHint(), QSize(512, 288));
    view.setScale(s);
    EXPECT_EQ(view.scale(), s);
    EXPECT_EQ(view.sizeHint(), QSize(512 * s, 288 * s));
    view.resize(view.sizeHint());
    TestFrame tf;
    ASSERT_TRUE(view.present(tf.frame()));
    QImage shot = grabbed(view);
    ASSERT_EQ(shot.size(), QSize(512 * s, 288 * s));
    int wrong = 0;
    for (int y = 0; y < 288 * s; ++y)
      for (int x = 0; x < 512 * s; ++x)
        if (shot.pixel(x, y) != tf.screen(x / s, y / s)) ++wrong;
    EXPECT_EQ(wrong, 0) << "scale " << s;
    view.setScale(1);
    EXPECT_EQ(view.sizeHint(), QSize(512, 288));
  }
  // Anything but 1 to 3 is taken as 1.
  ViewWidget view(VIEW_MAIN, nullptr);
  view.setScale(4);
  EXPECT_EQ(view.scale(), 1);
  view.setScale(0);
  EXPECT_EQ(view.scale(), 1);
}

// The view painted onto a surface of a given device pixel ratio, as a screen of that ratio gets it.
static QImage renderedAt(ViewWidget& view, qreal dpr) {
  const QSize logical = view.size();
  QImage out(qCeil(logical.width() * dpr), qCeil(logical.height() * dpr), QImage::Format_RGB32);
  out.setDevicePixelRatio(dpr);
  out.fill(Qt::magenta);
  view.render(&out);
  out.setDevicePixelRatio(1);
  return out;
}

TEST_F(ViewFixture, HighDpiKeepsWholeBlocksAndNeverBlends) {
  TestFrame tf;
  // A whole device pixel ratio, or one that makes each view pixel a whole number of device pixels:
  // exact blocks.
  struct Exact {
    int scale;
    qreal dpr;
  };
  for (Exact c : {Exact{1, 2.0}, Exact{2, 1.5}, Exact{3, 2.0}}) {
    ViewWidget view(VIEW_MAIN, nullptr);
    view.setScale(c.scale);
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.present(tf.frame()));
    const QImage shot = renderedAt(view, c.dpr);
    const int block = int(c.scale * c.dpr);
    ASSERT_EQ(shot.size(), QSize(512 * block, 288 * block));
    int wrong = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x)
        if (shot.pixel(x, y) != tf.screen(x / block, y / block)) ++wrong;
    EXPECT_EQ(wrong, 0) << "scale " << c.scale << " dpr " << c.dpr;
  }
  // A fractional ratio cannot give equal blocks, but every device pixel is still one of the view's
  // pixels near it, never a mixture of two.
  for (int s : {1, 3}) {
    ViewWidget view(VIEW_MAIN, nullptr);
    view.setScale(s);
    view.resize(view.sizeHint());
    ASSERT_TRUE(view.present(tf.frame()));
    const qreal dpr = 1.25;
    const QImage shot = renderedAt(view, dpr);
    int mixed = 0;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 5) {
        const int vx = int(x / (dpr * s)), vy = int(y / (dpr * s));
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
          for (int dx = -1; dx <= 1 && !found; ++dx) {
            const int nx = std::clamp(vx + dx, 0, 511), ny = std::clamp(vy + dy, 0, 287);
            found = shot.pixel(x, y) == tf.screen(nx, ny);
          }
        if (!found) ++mixed;
      }
    EXPECT_EQ(mixed, 0) << "scale " << s;
  }
}

TEST_F(ViewFixture, FramesThatCannotBeShownAreRefused) {
  ViewWidget view(VIEW_MAIN, nullptr);
  TestFrame tf;
  ViewFrame f = tf.frame();
  f.pixels = nullptr;
  EXPECT_FALSE(view.present(f));
  f = tf.frame();
  f.palette = nullptr;
  EXPECT_FALSE(view.present(f));
  f = tf.frame();
  f.width = 0;
  EXPECT_FALSE(view.present(f));
  f = tf.frame();
  f.height = VIEW_MAX_SIDE + 1;
  EXPECT_FALSE(view.present(f));
  EXPECT_FALSE(view.hasFrame());
}

TEST_F(ViewFixture, OtherFrameSizeResizesTheView) {
  ViewWidget view(VIEW_CONTENTS, nullptr);
  TestFrame small(0, 64, 32);
  ASSERT_TRUE(view.present(small.frame(VIEW_CONTENTS)));
  EXPECT_EQ(view.frameSize(), QSize(64, 32));
  EXPECT_EQ(view.sizeHint(), QSize(64, 32));
  EXPECT_EQ(view.image().pixel(5, 31) | 0xFF000000u, small.screen(5, 31));
}

TEST_F(ViewFixture, MouseInputReachesTheHook) {
  ViewWidget view(VIEW_MAIN, nullptr);
  view.resize(view.sizeHint());
  view.show();
  int presses = 0;
  QPoint where;
  view.onMouse = [&](QMouseEvent* e) {
    if (e->type() == QEvent::MouseButtonPress) ++presses;
    where = e->position().toPoint();
  };
  QPointF p(40, 30);
  QMouseEvent press(QEvent::MouseButtonPress, p, view.mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&view, &press);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(where, QPoint(40, 30));
}

TEST_F(ViewFixture, FrameWindowPlacesTheViewUnderTheBalloonList) {
  QtDesktop desk;
  WindowPlacement place{0, 0, 1000, 900, false};
  place.toolbarMode = 0;  // no toolbar: the strip is one line high
  FrameWindow* fw = desk.createFrameWindow("ViewLayout", "view", place, {});
  auto* frame = dynamic_cast<QtFrameWindow*>(fw);
  ASSERT_NE(frame, nullptr);
  frame->show(false);
  QApplication::processEvents();
  ViewWidget* view = frame->view(VIEW_MAIN);
  ASSERT_NE(view, nullptr);
  // Before the first frame only the balloon list shows.
  EXPECT_FALSE(view->isVisible());
  EXPECT_TRUE(frame->balloonList()->isVisible());

  TestFrame tf;
  desk.presentFrame(tf.frame());
  QApplication::processEvents();
  EXPECT_TRUE(view->isVisible());
  const QSize client = frame->centralWidget()->size();
  FrameLayoutInput in;
  in.clientWidth = client.width();
  in.clientHeight = client.height();
  in.scrollBarWidth = frame->frameLayout().scrollBar.width;
  in.toolbarMode = frame->toolbarMode();
  in.worldStarted = true;
  const FrameLayout want = computeFrameLayout(in);
  EXPECT_EQ(view->geometry(), QRect(want.view.x, want.view.y, want.view.width, want.view.height));
  EXPECT_EQ(view->scale(), want.scale);
  const QRect list = frame->balloonList()->geometry();
  EXPECT_EQ(list.top(), 0);
  EXPECT_EQ(list.width(), client.width());
  EXPECT_EQ(list.bottom() + 1, view->geometry().top());
  EXPECT_EQ(view->geometry().bottom() + 1 + 2, want.stripTop - 1);
  EXPECT_EQ(view->size(), QSize(512, 288));  // 1000 wide: too narrow to double
  // What the window shows in the view's place is the frame.
  QImage shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin = frame->centralWidget()->mapTo(frame, view->geometry().topLeft());
  EXPECT_EQ(shot.pixel(origin + QPoint(17, 250)), tf.screen(17, 250));

  // Balloons still go to the list.
  frame->addBalloon("hello");
  EXPECT_EQ(frame->balloonList()->count(), 1);

  // Large enough: the view doubles.
  frame->resize(1100 + (frame->width() - client.width()), 900 + (frame->height() - client.height()));
  QApplication::processEvents();
  ASSERT_EQ(frame->centralWidget()->size(), QSize(1100, 900));
  EXPECT_EQ(view->scale(), 2);
  EXPECT_EQ(view->geometry(), QRect(38, 286, 1024, 576));
  EXPECT_EQ(frame->balloonList()->geometry(), QRect(0, 0, 1100, 286));
  shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin2 = frame->centralWidget()->mapTo(frame, view->geometry().topLeft());
  EXPECT_EQ(shot.pixel(origin2 + QPoint(2 * 17 + 1, 2 * 250 + 1)), tf.screen(17, 250));

  // A fixed scale of 1 keeps the view at its own size in the same area; 3 cannot fit, so 2.
  desk.setFixedViewScale(1);
  EXPECT_EQ(view->scale(), 1);
  EXPECT_EQ(view->size(), QSize(512, 288));
  desk.setFixedViewScale(3);
  EXPECT_EQ(view->scale(), 2);
  desk.setFixedViewScale(0);
  EXPECT_EQ(view->scale(), 2);

  // Wide and high enough: three times the size, each view pixel a 3 × 3 block.
  frame->resize(1600 + (frame->width() - client.width()), 1000 + (frame->height() - client.height()));
  QApplication::processEvents();
  const QSize big = frame->centralWidget()->size();
  ASSERT_GE(big.width(), 1536);
  ASSERT_GE(big.height(), 961);
  EXPECT_EQ(view->scale(), 3);
  EXPECT_EQ(view->geometry(), QRect((big.width() - 1536) / 2, big.height() - 864 - 36 - 2, 1536, 864));
  shot = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QPoint origin3 = frame->centralWidget()->mapTo(frame, view->geometry().topLeft());
  for (int d : {0, 1, 2}) EXPECT_EQ(shot.pixel(origin3 + QPoint(3 * 17 + d, 3 * 250 + 2 - d)), tf.screen(17, 250));

  // Tab from the input line reaches the view once the engine gives it a keyboard path.
  ViewInput input;
  input.post = [](const ViewLocalMessage&) {};
  input.cycleObject = [](int) { return std::optional<ViewObjectFocus>(); };
  desk.setViewInput(input);
  frame->activateWindow();
  QApplication::processEvents();
  if (frame->isActiveWindow()) {
    frame->chatControls()->input()->setFocus();
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(frame->chatControls()->input(), &tab);
    EXPECT_TRUE(view->hasFocus());
  }

  // The window cannot be made smaller than the least client area.
  EXPECT_GE(frame->centralWidget()->minimumSize().width(), 512);
  EXPECT_GE(frame->centralWidget()->minimumSize().height(), 432);
  desk.destroyFrameWindow();
}

TEST_F(ViewFixture, TheLayoutEventTellsTheScale) {
  const std::string path = tempPath("merewyn-layout-log");
  std::remove(path.c_str());
  setenv("MEREWYN_TEST_LOG", path.c_str(), 1);
  {
    QtDesktop desk;
    unsetenv("MEREWYN_TEST_LOG");
    WindowPlacement place{0, 0, 1100, 900, false};
    place.toolbarMode = 0;
    auto* frame = dynamic_cast<QtFrameWindow*>(desk.createFrameWindow("ViewScaleLog", "v", place, {}));
    ASSERT_NE(frame, nullptr);
    frame->show(false);
    TestFrame tf;
    desk.presentFrame(tf.frame());
    QApplication::processEvents();
    desk.setFixedViewScale(1);
    desk.destroyFrameWindow();
  }
  std::ifstream in(path);
  std::vector<std::string> layouts;
  for (std::string line; std::getline(in, line);)
    if (line.find("\"kind\":\"layout\"") != std::string::npos) layouts.push_back(line);
  std::remove(path.c_str());
  ASSERT_GE(layouts.size(), 2u);
  // The client area is whatever the window manager gave; the last two layouts are the automatic
  // scale and then the fixed scale 1.
  const std::string& fixed = layouts.back();
  EXPECT_NE(fixed.find("\"double\":false"), std::string::npos) << fixed;
  EXPECT_NE(fixed.find("\"scale\":1"), std::string::npos) << fixed;
  bool doubled = false;
  for (const std::string& l : layouts)
    doubled = doubled || (l.find("\"double\":true") != std::string::npos && l.find("\"scale\":2") != std::string::npos);
  EXPECT_TRUE(doubled);
}

TEST_F(ViewFixture, ContentsViewShowsOnItsOwnFrame) {
  QtDesktop desk;
  auto* frame = dynamic_cast<QtFrameWindow*>(desk.createFrameWindow("ViewContents", "c", WindowPlacement{0, 0, 800, 600, false}, {}));
  ASSERT_NE(frame, nullptr);
  frame->show(false);
  TestFrame tf(9);
  desk.presentFrame(tf.frame(VIEW_CONTENTS));
  QApplication::processEvents();
  EXPECT_TRUE(frame->view(VIEW_CONTENTS)->isVisible());
  EXPECT_FALSE(frame->view(VIEW_MAIN)->hasFrame());
  EXPECT_EQ(frame->view(VIEW_CONTENTS)->image().pixel(3, 4) | 0xFF000000u, tf.screen(3, 4));
  // A target the window does not have is ignored.
  EXPECT_FALSE(frame->presentFrame(tf.frame(2)));
  desk.destroyFrameWindow();
}

TEST_F(ViewFixture, TestViewFileHoldsTheRawMainFrame) {
  const std::string path = tempPath("merewyn-view");
  const std::string older = path + ".older";
  std::remove(path.c_str());
  std::remove(older.c_str());
  // A file already there, with a second name: replacing it must not rewrite it in place.
  { std::ofstream(path, std::ios::binary) << "old"; }
  ASSERT_EQ(link(path.c_str(), older.c_str()), 0);
  setenv("MEREWYN_TEST_VIEW", path.c_str(), 1);
  QtDesktop desk;
  EXPECT_EQ(desk.automation().viewPath(), path);

  TestFrame tf(5);
  ViewFrame f = tf.frame();
  f.dirtyLeft = 100;  // the whole frame is written even when only a part changed
  f.dirtyRight = 101;
  desk.presentFrame(f);  // no frame window: the file is still written
  std::vector<uint8_t> bytes = readFile(path);
  ASSERT_EQ(bytes.size(), size_t(147456));
  EXPECT_EQ(bytes, tf.pixels);  // memory row 0 first
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  EXPECT_EQ(readFile(older), std::vector<uint8_t>({'o', 'l', 'd'}));

  // Frames of the contents view are not written.
  TestFrame other(77);
  desk.presentFrame(other.frame(VIEW_CONTENTS));
  EXPECT_EQ(readFile(path), tf.pixels);
  // The next main frame replaces the file.
  desk.presentFrame(other.frame(VIEW_MAIN));
  EXPECT_EQ(readFile(path), other.pixels);

  std::remove(path.c_str());
  std::remove(older.c_str());
}

TEST_F(ViewFixture, NoTestViewFileWithoutTheVariable) {
  QtDesktop desk;
  EXPECT_TRUE(desk.automation().viewPath().empty());
  TestFrame tf;
  EXPECT_FALSE(desk.automation().writeViewFrame(tf.frame()));
}
