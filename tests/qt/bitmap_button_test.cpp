// The bitmap push buttons under the offscreen platform: a press shows pressed and takes the focus,
// the pressed look follows the pointer while held, a local button reports every release and a
// toolbar button only one inside; a toolbar button that may not be used ignores presses. The face
// drawn is the strip cell of the button's row and state.
#include "qt/bitmap_button.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <cstdlib>
#include <vector>

#include "qt/ui_art.h"

using namespace mw;

namespace {

class ButtonFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bitmap_button_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    parent = std::make_unique<QWidget>();
    parent->resize(200, 100);
    parent->show();
  }

  BitmapButton* make(BitmapButton::Kind kind, uint16_t id) {
    auto* b = new BitmapButton(kind, id, kind == BitmapButton::Kind::Local ? localButtonStrip() : toolButtonStrip(),
                               QStringLiteral("b"), parent.get());
    b->clicked = [this](uint16_t id) { reported.push_back(id); };
    b->show();
    return b;
  }

  static void mouse(QWidget* w, QEvent::Type type, QPoint at) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }

  std::unique_ptr<QWidget> parent;
  std::vector<uint16_t> reported;
};

TEST_F(ButtonFixture, PressFollowsThePointerAndReleaseReportsByKind) {
  struct Case {
    BitmapButton::Kind kind;
    uint16_t id;
    QPoint releaseAt;
    bool reported;
  };
  const Case cases[] = {
      {BitmapButton::Kind::Local, 4866, {10, 10}, true},
      {BitmapButton::Kind::Local, 4866, {60, 10}, true},  // a local button reports every release
      {BitmapButton::Kind::Tool, 5890, {10, 10}, true},
      {BitmapButton::Kind::Tool, 5890, {60, 10}, false},  // a toolbar button only inside
  };
  for (const Case& c : cases) {
    reported.clear();
    BitmapButton* b = make(c.kind, c.id);
    mouse(b, QEvent::MouseButtonPress, {5, 5});
    EXPECT_TRUE(b->stateBits() & 1);
    EXPECT_TRUE(b->hasFocus() || !QApplication::focusWindow());
    mouse(b, QEvent::MouseMove, {40, 5});
    EXPECT_FALSE(b->stateBits() & 1) << "outside, the button pops up";
    mouse(b, QEvent::MouseMove, {28, 27});
    EXPECT_TRUE(b->stateBits() & 1) << "back inside, pressed again";
    mouse(b, QEvent::MouseButtonRelease, c.releaseAt);
    EXPECT_FALSE(b->stateBits() & 1);
    EXPECT_EQ(reported, c.reported ? std::vector<uint16_t>{c.id} : std::vector<uint16_t>{});
    delete b;
  }
}

TEST_F(ButtonFixture, AToolButtonThatMayNotBeUsedShowsCheckedAndIgnoresPresses) {
  BitmapButton* b = make(BitmapButton::Kind::Tool, 5896);
  b->setUsable(false);
  EXPECT_EQ(b->stateBits() & 5, 5);
  EXPECT_EQ(b->faceCell(), QRect(4 * 29, 7 * 28, 29, 28));
  mouse(b, QEvent::MouseButtonPress, {5, 5});
  mouse(b, QEvent::MouseButtonRelease, {5, 5});
  b->click();
  EXPECT_TRUE(reported.empty());
  b->setUsable(true);
  EXPECT_EQ(b->faceCell(), QRect(0, 7 * 28, 29, 28));
  b->click();
  EXPECT_EQ(reported, std::vector<uint16_t>{5896});
}

TEST_F(ButtonFixture, FacesComeFromTheStripByRowAndState) {
  BitmapButton* ghost = make(BitmapButton::Kind::Tool, 5893);
  EXPECT_EQ(ghost->faceCell().top(), 4 * 28);
  ghost->setGhost(true);
  EXPECT_EQ(ghost->faceCell().top(), 5 * 28);
  BitmapButton* esp = make(BitmapButton::Kind::Local, 4867);
  esp->setChecked(true);
  EXPECT_EQ(esp->faceCell(), QRect(4 * 29, 2 * 28, 29, 28));
  // The strips built into the program hold every cell.
  if (!localButtonStrip().isNull()) {
    EXPECT_EQ(localButtonStrip().size(), QSize(8 * 29, 3 * 28));
    EXPECT_EQ(toolButtonStrip().size(), QSize(6 * 29, 21 * 28));
  }
}

}  // namespace
