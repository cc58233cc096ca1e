// The view's keyboard paths under the offscreen platform: Tab brings the keyboard into the view
// (a click does not), the cycle keys move the object focus, which shows as a rectangle over the
// frame at the view's scale, and Enter, Space, the Menu key and Escape act on it as the pointer
// would.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "input/view_keyboard.h"
#include "qt/view_widget.h"

using namespace mw;

namespace {

class ViewFocusFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "view_focus_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    auto* layout = new QVBoxLayout(&window);
    line = new QLineEdit(&window);
    view = new ViewWidget(VIEW_MAIN, &window);
    layout->addWidget(line);
    layout->addWidget(view);
    // A frame of one flat colour, so that the marks stand out.
    pixels.assign(size_t(VIEW_WIDTH) * VIEW_HEIGHT, 4);
    palette.assign(256, 0);
    palette[4] = 0x204060;
    ViewInput input;
    input.post = [this](const ViewLocalMessage& m) { posted.push_back(m); };
    input.inputBlocked = [this] { return blocked; };
    input.dragging = [] { return false; };
    input.cycleObject = [this](int step) -> std::optional<ViewObjectFocus> {
      steps.push_back(step);
      if (objects.empty()) return std::nullopt;
      const int n = int(objects.size());
      if (step == 0) {
        if (current < 0) return std::nullopt;
      } else if (current < 0) {
        current = step > 0 ? 0 : n - 1;
      } else {
        current = ((current + (step > 0 ? 1 : -1)) % n + n) % n;
      }
      return objects[size_t(current)];
    };
    input.clearObjectFocus = [this] {
      current = -1;
      ++clears;
    };
    view->setInput(std::move(input));
    window.show();
    window.activateWindow();
    QApplication::processEvents();
  }

  void present(int scale) {
    view->setScale(scale);
    view->setFixedSize(view->sizeHint());
    ViewFrame f;
    f.pixels = pixels.data();
    f.palette = palette.data();
    ASSERT_TRUE(view->present(f));
    QApplication::processEvents();
  }

  static void key(QWidget* w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, k, mods);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods);
    QApplication::sendEvent(w, &release);
  }

  QImage shot() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  static std::vector<uint16_t> words(const ViewLocalMessage& m) { return std::vector<uint16_t>(m.words, m.words + m.count); }

  static ViewObjectFocus object(uint16_t noid, int left, int bottom, int right, int top, int x, int y,
                                const char* name = "") {
    ViewObjectFocus f;
    f.name = name;
    f.noid = noid;
    f.left = left;
    f.bottom = bottom;
    f.right = right;
    f.top = top;
    f.x = x;
    f.y = y;
    return f;
  }

  QWidget window;
  QLineEdit* line = nullptr;
  ViewWidget* view = nullptr;
  std::vector<uint8_t> pixels;
  std::vector<uint32_t> palette;
  std::vector<ViewObjectFocus> objects = {object(7, 10, 20, 40, 60, 25, 40, "Fountain"),
                                          object(9, 100, 100, 130, 150, 115, 120)};
  int current = -1;
  int clears = 0;
  std::vector<int> steps;
  std::vector<ViewLocalMessage> posted;
  bool blocked = false;
};

constexpr QRgb FRAME_COLOUR = 0xFF204060u;

TEST_F(ViewFocusFixture, TabReachesTheViewAndAClickDoesNotTakeTheKeyboard) {
  ASSERT_TRUE(window.isActiveWindow());
  present(1);
  line->setFocus();
  QPointF at(50, 50);
  QMouseEvent press(QEvent::MouseButtonPress, at, view->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &press);
  EXPECT_TRUE(line->hasFocus());
  key(line, Qt::Key_Tab);
  EXPECT_TRUE(view->hasFocus());
  // The view shows that it has the keyboard: a light frame along its edges.
  QImage s = shot();
  EXPECT_EQ(s.pixel(0, 0), VIEW_FOCUS_LIGHT);
  EXPECT_EQ(s.pixel(511, 287), VIEW_FOCUS_LIGHT);
  EXPECT_EQ(s.pixel(200, 100), FRAME_COLOUR);
  // Tab leaves it again.
  key(view, Qt::Key_Tab);
  EXPECT_FALSE(view->hasFocus());
  EXPECT_EQ(shot().pixel(0, 0), FRAME_COLOUR);
}

TEST_F(ViewFocusFixture, TheCycleKeysDrawTheFocusRectangleAtTheScale) {
  ASSERT_TRUE(window.isActiveWindow());
  present(3);
  line->setFocus();
  key(line, Qt::Key_Tab);
  ASSERT_TRUE(view->hasFocus());
  EXPECT_FALSE(view->objectFocus());
  key(view, Qt::Key_N);
  ASSERT_TRUE(view->objectFocus());
  EXPECT_EQ(view->objectFocus()->noid, 7);
  // Assistive technology hears which object has the focus.
  EXPECT_EQ(view->accessibleName(), QStringLiteral("Region view: Fountain"));
  // View (10, 20)-(40, 60), y up, in a 288-high view at 3×: widget x 30..119, y 684..803.
  EXPECT_EQ(view->objectFocusRect(), QRect(30, (288 - 60) * 3, 90, 120));
  QImage s = shot();
  EXPECT_EQ(s.pixel(30, 700), VIEW_FOCUS_LIGHT);   // the left edge, a view pixel thick
  EXPECT_EQ(s.pixel(32, 700), VIEW_FOCUS_LIGHT);
  EXPECT_EQ(s.pixel(33, 700), VIEW_FOCUS_DARK);    // the dark line inside it
  EXPECT_EQ(s.pixel(36, 700), FRAME_COLOUR);       // the object itself is left to see
  EXPECT_EQ(s.pixel(29, 700), FRAME_COLOUR);       // nothing outside its bounds
  EXPECT_EQ(s.pixel(119, 803), VIEW_FOCUS_LIGHT);  // the far corner

  // Ctrl+Right goes on, wrapping round; P and Ctrl+Left go back.
  key(view, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(view->objectFocus()->noid, 9);
  EXPECT_EQ(view->accessibleName(), QStringLiteral("Region view: object 9"));
  key(view, Qt::Key_N);
  EXPECT_EQ(view->objectFocus()->noid, 7);
  key(view, Qt::Key_P);
  EXPECT_EQ(view->objectFocus()->noid, 9);
  key(view, Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(view->objectFocus()->noid, 7);
  EXPECT_EQ(steps, (std::vector<int>{1, 1, 1, -1, -1}));
  // The old rectangle is gone from the picture once another object has the focus.
  key(view, Qt::Key_N);
  s = shot();
  EXPECT_EQ(s.pixel(30, 700), FRAME_COLOUR);
  EXPECT_EQ(s.pixel(300, (288 - 120) * 3), VIEW_FOCUS_LIGHT);
  // Focusing queues nothing.
  EXPECT_TRUE(posted.empty());
}

TEST_F(ViewFocusFixture, EnterSpaceMenuAndEscapeActOnTheFocusedObject) {
  present(2);
  view->setFocus();
  // Without an object focus the acting keys do nothing.
  key(view, Qt::Key_Return);
  key(view, Qt::Key_Menu);
  EXPECT_TRUE(posted.empty());

  key(view, Qt::Key_N);
  key(view, Qt::Key_Return);
  ASSERT_EQ(posted.size(), 2u);
  // The double click the pointer queues, at the object's click point.
  EXPECT_EQ(posted[0].number, MOUSE_DOWN);
  EXPECT_EQ(words(posted[0]), (std::vector<uint16_t>{25, 40, 0, 0, 1}));
  EXPECT_EQ(posted[1].number, MOUSE_UP);
  EXPECT_EQ(words(posted[1]), (std::vector<uint16_t>{25, 40, 0, 0, 0}));
  // The engine was asked where the object is now before the click.
  EXPECT_EQ(steps.back(), 0);

  posted.clear();
  key(view, Qt::Key_Menu);
  key(view, Qt::Key_Space);
  ASSERT_EQ(posted.size(), 4u);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(posted[i].number, MOUSE_DOWN);
    EXPECT_EQ(words(posted[i]), (std::vector<uint16_t>{25, 40, 0, 0, 0}));
  }

  // Blocked input takes no keyboard clicks either.
  posted.clear();
  blocked = true;
  key(view, Qt::Key_Return);
  EXPECT_TRUE(posted.empty());
  blocked = false;

  // A held Enter acts once.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(view, &repeat);
  EXPECT_TRUE(posted.empty());

  key(view, Qt::Key_Escape);
  EXPECT_FALSE(view->objectFocus());
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(view->accessibleName(), QStringLiteral("Region view"));
  key(view, Qt::Key_Return);
  EXPECT_TRUE(posted.empty());
}

TEST_F(ViewFocusFixture, AnObjectThatGoesTakesItsRectangleWithIt) {
  present(1);
  view->setFocus();
  key(view, Qt::Key_N);
  ASSERT_TRUE(view->objectFocus());
  // The region changes: the engine no longer knows the object. The next frame finds out.
  current = -1;
  present(1);
  QApplication::processEvents();
  EXPECT_FALSE(view->objectFocus());
  EXPECT_EQ(shot().pixel(10, 288 - 60), FRAME_COLOUR);
}

TEST_F(ViewFocusFixture, WithoutTheEngineTheViewTakesNoKeyboard) {
  view->setInput(ViewInput{});
  EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
}

}  // namespace
