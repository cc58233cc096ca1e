// The balloon list widget under the offscreen platform: what it draws, its scroll bar, and the
// pointer over web addresses.
#include "qt/balloon_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <cstdlib>

using namespace mw;

namespace {

// The fixture creates the QApplication once per suite and a fresh widget for each test.
class BalloonFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "balloon_widget_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // The widget spans both rectangles, the strip and the scroll bar beside it, so it ends up 616 ×
  // 200.
  void SetUp() override {
    w = std::make_unique<BalloonWidget>();
    w->place(QRect(0, 0, 600, 200), QRect(600, 0, 16, 200));
    // Pure colours at two palette entries, so the pixels can be told apart.
    std::array<uint32_t, 256> pal{};
    pal[10] = 0x000000;
    pal[20] = 0xFFFFFF;
    w->setMasterPalette(pal.data());
    w->show();
    QApplication::processEvents();
  }

  // Grabbing the widget paints it, and painting is what makes the list plan its balloons.
  QImage shot() {
    QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QApplication::processEvents();
    return img;
  }

  // Adds a balloon with no speaker (id 0xFFFF) and no anchor, of the given kind.
  void add(const std::string& text, uint16_t type = BALLOON_SYSTEM) {
    w->afAddBalloon(0xFFFF, "", text, 10, 20, 0, 0, type);
  }

  std::unique_ptr<BalloonWidget> w;
};

}  // namespace

TEST_F(BalloonFixture, TheWidgetCoversTheStripAndItsScrollBar) {
  EXPECT_EQ(w->size(), QSize(616, 200));
  EXPECT_EQ(w->scrollBar()->geometry(), QRect(600, 0, 16, 200));
  EXPECT_EQ(w->stripWidth(), 600);
  EXPECT_EQ(w->balloonView().width, 600);
}

// The plan is recomputed with the widget's own view and text width, so its boxes are the ones just
// painted.
TEST_F(BalloonFixture, PaintsTheBoxesThatTheListPlans) {
  add("hello there");
  QImage img = shot();
  const BalloonPaint plan = w->list().plan(w->balloonView(), w->textWidth());
  ASSERT_EQ(plan.boxes.size(), 1u);
  const BalloonRect& box = plan.boxes[0].box;
  // Inside the box, away from the text: the background colour; outside it: dark grey.
  EXPECT_EQ(img.pixel(box.left + 2, box.bottom - 2), qRgb(255, 255, 255));
  // The area around the boxes is filled dark grey.
  EXPECT_EQ(img.pixel(box.right + 10, box.bottom - 2), qRgb(64, 64, 64));
  EXPECT_EQ(img.pixel(5, 5), qRgb(64, 64, 64));
  // The text is drawn in the foreground colour somewhere inside the box.
  bool black = false;
  for (int y = box.top; y < box.bottom; ++y)
    for (int x = box.left; x < box.right; ++x) black = black || img.pixel(x, y) == qRgb(0, 0, 0);
  EXPECT_TRUE(black);
}

// Three short balloons fit, so the scroll bar is disabled. With 43, the maximum is 43 − visible
// and the bar sits there while skip is 0, so value equals maximum − skip.
TEST_F(BalloonFixture, ScrollBarFollowsTheList) {
  for (int i = 0; i < 3; ++i) add("short " + std::to_string(i));
  shot();
  EXPECT_FALSE(w->scrollBar()->isEnabled());
  for (int i = 0; i < 40; ++i) add("more " + std::to_string(i));
  shot();
  const uint16_t visible = w->list().visibleCount();
  ASSERT_GT(visible, 0);
  ASSERT_LT(visible, 43);
  EXPECT_TRUE(w->scrollBar()->isEnabled());
  EXPECT_EQ(w->scrollBar()->maximum(), 43 - visible);
  EXPECT_EQ(w->scrollBar()->value(), 43 - visible);
  EXPECT_EQ(w->list().skip(), 0);
  // A page up from the scroll bar shows the balloons before the visible ones.
  w->scrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_EQ(w->list().skip(), visible);
  EXPECT_EQ(w->scrollBar()->value(), 43 - 2 * visible);
  // Scrolling to the bottom sets skip back to 0.
  w->scroll(BalloonScroll::Bottom);
  EXPECT_EQ(w->list().skip(), 0);
}

TEST_F(BalloonFixture, AddressesShowTheHandAndOpenOnAClick) {
  std::vector<std::string> opened;
  w->openUrl = [&](const std::string& url) { opened.push_back(url); };
  // The comma after the address is not part of it, as the opened text shows.
  add("see https://example.org/x, then");
  shot();
  const BalloonPaint plan = w->list().plan(w->balloonView(), w->textWidth());
  ASSERT_EQ(plan.boxes.size(), 1u);
  ASSERT_EQ(plan.boxes[0].addresses.size(), 1u);
  const BalloonRect hit = plan.boxes[0].addresses[0].hit;
  // A point just inside the address's hit rectangle.
  const QPointF on(hit.left + 2, hit.top + 1);
  QMouseEvent move(QEvent::MouseMove, on, w->mapToGlobal(on), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &move);
  EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor);
  const QPointF off(2, 2);
  QMouseEvent away(QEvent::MouseMove, off, w->mapToGlobal(off), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &away);
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);
  QMouseEvent press(QEvent::MouseButtonPress, on, w->mapToGlobal(on), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &press);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://example.org/x");
  // A click on plain text opens nothing.
  QMouseEvent plain(QEvent::MouseButtonPress, off, w->mapToGlobal(off), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &plain);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(BalloonFixture, SpeechStandsOverTheAnchorInTheView) {
  // Sets the view's left edge to 44 and its scale to 1, so anchor 256 lies at 44 + 256 = 300.
  w->setViewPlacement(44, 1);
  w->afAddBalloon(7, "Guest", "hi", 10, 20, 256, 0, BALLOON_SPEECH);
  shot();
  const BalloonPaint plan = w->list().plan(w->balloonView(), w->textWidth());
  ASSERT_EQ(plan.boxes.size(), 1u);
  const BalloonRect& box = plan.boxes[0].box;
  EXPECT_NEAR((box.left + box.right) / 2, 44 + 256, 1);
}

TEST_F(BalloonFixture, AtTripleSizeSpeechStandsOverTheTripledAnchor) {
  // At scale 3 the anchor is tripled before the offset is added: 12 + 3 × 150 = 462.
  w->setViewPlacement(12, 3);
  w->afAddBalloon(7, "Guest", "hi", 10, 20, 150, 0, BALLOON_SPEECH);
  shot();
  const BalloonPaint plan = w->list().plan(w->balloonView(), w->textWidth());
  ASSERT_EQ(plan.boxes.size(), 1u);
  const BalloonRect& box = plan.boxes[0].box;
  EXPECT_NEAR((box.left + box.right) / 2, 12 + 3 * 150, 1);
}

TEST_F(BalloonFixture, ANewFontLaysEverythingOutAgain) {
  add("hello");
  shot();
  QFont f = w->font();
  f.setPixelSize(30);
  // A new font marks the whole list for relayout, which the next paint carries out.
  w->setTextFont(f);
  EXPECT_TRUE(w->list().relayoutPending());
  shot();
  EXPECT_FALSE(w->list().relayoutPending());
}
