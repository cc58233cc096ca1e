// The view's pointer input under the offscreen platform: presses, double clicks, moves and
// releases on the widget become the local messages the engine is given, in view coordinates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <vector>

#include "qt/view_widget.h"

using namespace mw;

namespace {

// Each test gets a fresh widget whose hooks record every posted message in posted and read blocked
// and dragging, so a test sets those flags to steer the view.
class ViewInputFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "view_input_test";
    static char* argv[] = {name, nullptr};
    // The check lets every suite in the binary share one application; argc and argv are static
    // because QApplication keeps referring to them after construction.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    // At scale 1 this is 512 by 288, which is why widget y maps to view y as 287 minus y.
    view.resize(view.sizeHint());
    view.show();
    ViewInput input;
    input.post = [this](const ViewLocalMessage& m) { posted.push_back(m); };
    input.inputBlocked = [this] { return blocked; };
    input.dragging = [this] { return dragging; };
    view.setInput(std::move(input));
  }

  void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // Every event but a release reports the left button held, even a right press, so the view must
    // judge by the event's button and not by the held set.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, view.mapToGlobal(at), button, held, mods);
    QApplication::sendEvent(&view, &e);
  }

  // Runs the event loop for a while (the single-click timer).
  static void spin(int ms) {
    // The loop wakes at least every 10 ms, so the timer fires within about that margin of ms.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  static std::vector<uint16_t> words(const ViewLocalMessage& m) { return std::vector<uint16_t>(m.words, m.words + m.count); }

  ViewWidget view{VIEW_MAIN, nullptr};
  std::vector<ViewLocalMessage> posted;
  bool blocked = false;
  bool dragging = false;
};

// The waits below are measured against the platform's interval, so they hold whatever it is set
// to.
int doubleClickMs() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }

TEST_F(ViewInputFixture, ASingleClickIsReportedAfterTheDoubleClickTime) {
  // Widget (40, 30) is view (40, 287 - 30): the view counts rows from the bottom.
  send(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton);
  // The release goes out at once as 0xF005, while the press waits in case a second click follows.
  send(QEvent::MouseButtonRelease, {40, 30}, Qt::LeftButton);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].number, 0xF005);
  spin(doubleClickMs() / 3);
  EXPECT_EQ(posted.size(), 1u);
  spin(doubleClickMs() + 200);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].number, 0xF001);
  // The words are x, y, shift, control and double; y is 287 minus 30.
  EXPECT_EQ(words(posted[1]), (std::vector<uint16_t>{40, 257, 0, 0, 0}));
}

TEST_F(ViewInputFixture, ADoubleClickIsOneMessage) {
  send(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {40, 30}, Qt::LeftButton);
  // The second press comes as a double-click event one pixel further right; only one 0xF001 is
  // sent, at the first press's point, with the double word set.
  send(QEvent::MouseButtonDblClick, {41, 30}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {41, 30}, Qt::LeftButton);
  spin(doubleClickMs() + 200);
  std::vector<ViewLocalMessage> downs;
  for (const auto& m : posted)
    if (m.number == 0xF001) downs.push_back(m);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(words(downs[0]), (std::vector<uint16_t>{40, 257, 0, 0, 1}));
}

TEST_F(ViewInputFixture, AShiftDragPostsItsPressAtOnceAndItsMoves) {
  // With Shift held, the press is posted at once and not held back for a double click.
  send(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(words(posted[0]), (std::vector<uint16_t>{40, 257, 1, 0, 0}));
  dragging = true;  // the engine's "canDrag" said yes
  // The move is posted only once the dragging hook says yes, carries just x and y (287 minus 20 is
  // 267), and is flagged to replace a move still waiting.
  send(QEvent::MouseMove, {50, 20}, Qt::NoButton, Qt::ShiftModifier);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[1].number, 0xF004);
  EXPECT_TRUE(posted[1].replaceWaitingMove);
  EXPECT_EQ(words(posted[1]), (std::vector<uint16_t>{50, 267}));
  send(QEvent::MouseButtonRelease, {50, 20}, Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[2].number, 0xF005);
  // The release repeats the press's point and modifiers, not where the button came up.
  EXPECT_EQ(words(posted[2]), (std::vector<uint16_t>{40, 257, 1, 0, 0}));
}

TEST_F(ViewInputFixture, BlockedInputAndOtherButtonsPostNothing) {
  blocked = true;
  send(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, {40, 30}, Qt::LeftButton);
  blocked = false;
  send(QEvent::MouseButtonPress, {40, 30}, Qt::RightButton);
  send(QEvent::MouseButtonRelease, {40, 30}, Qt::RightButton);
  // Neither a blocked left click, nor a right click, nor a move with no drag posts anything, even
  // once the timer has run.
  send(QEvent::MouseMove, {45, 30}, Qt::NoButton);
  spin(doubleClickMs() + 200);
  EXPECT_TRUE(posted.empty());
}

TEST_F(ViewInputFixture, DoubleSizeHalvesThePoint) {
  view.setScale(2);
  // 81 / 2 and 61 / 2 round down to 40 and 30; 287 minus 30 is 257, and the control word is 1.
  send(QEvent::MouseButtonPress, {81, 61}, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(words(posted[0]), (std::vector<uint16_t>{40, 257, 0, 1, 0}));
}

TEST_F(ViewInputFixture, TripleSizeDividesThePointByThree) {
  view.setScale(3);
  send(QEvent::MouseButtonPress, {122, 92}, Qt::LeftButton, Qt::ControlModifier);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(words(posted[0]), (std::vector<uint16_t>{40, 257, 0, 1, 0}));  // 287 − 92 / 3 = 257
}

TEST_F(ViewInputFixture, TheBlockPointerSetsTheCursor) {
  // The block shapes are the client's own cursor pictures, with their hot spots.
  for (int shape : {15395, 15397, 15398, 15399}) {
    view.setPointerShape(shape);
    ASSERT_EQ(view.cursor().shape(), Qt::BitmapCursor) << shape;
    EXPECT_EQ(view.cursor().hotSpot(), QPoint(16, 16)) << shape;
    EXPECT_EQ(view.cursor().pixmap().size(), QSize(32, 32)) << shape;
  }
  // Shape 0 goes back to the arrow, and cursorForPointerShape maps shape 1 to the wait cursor.
  view.setPointerShape(0);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(cursorForPointerShape(1), Qt::WaitCursor);
}

TEST_F(ViewInputFixture, WithoutInputTheViewPostsNothing) {
  // An empty ViewInput has no hooks set, so the view must not call any of them.
  view.setInput(ViewInput{});
  send(QEvent::MouseButtonPress, {40, 30}, Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_TRUE(posted.empty());
}

}  // namespace
