// The friends window on Qt under the offscreen platform: controls at their converted places, what a
// person's clicks and typing report, views applied without echo, and the close box keeping the
// lists like "Close".
#include "qt/list_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <string>
#include <vector>

#include "qt/script_dialog.h"
#include "social/friends.h"
#include "world/list_window_glue.h"

using namespace mw;

namespace {

// Fixture for the friends window. Each test builds its own window and writes what the window
// reports into said, so a test can check the exact order of reports.
class ListWindowQt : public ::testing::Test {
 protected:
  // Runs once per suite. The offscreen platform lets widgets be made and shown with no display.
  // Clearing the two MEREWYN_TEST_ variables keeps automation set outside the test program out of
  // these tests. The QApplication is made only if none exists yet, and argc and argv are static
  // because the application keeps referring to them for its whole life.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    static int argc = 1;
    static char name[] = "list_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  // Turns each report into one text line so tests compare plain strings: left rows 0 and 1 become
  // "select left 0 1", and a press of id 8194 becomes "press 8194".
  ListWindowEvents recorder() {
    ListWindowEvents ev;
    ev.selectionChanged = [this](ListSide side, const std::vector<size_t>& rows) {
      std::string line = side == ListSide::Left ? "select left" : "select right";
      for (size_t r : rows) line += " " + std::to_string(r);
      said.push_back(line);
    };
    ev.editChanged = [this](const std::string& text) { said.push_back("edit " + text); };
    ev.pressed = [this](int id) { said.push_back("press " + std::to_string(id)); };
    ev.destroyed = [this] { said.push_back("destroyed"); };
    return ev;
  }

  // A view with two people on the left, of whom only Bob is selected, and one person on the right.
  // The move button is enabled and the action button disabled; tests copy this view and change
  // what they need.
  static ListWindowView view() {
    ListWindowView v;
    v.open = true;
    v.left = {{"Alice", false}, {"Bob", true}};
    v.right = {{"Carol", false}};
    v.arrow = std::string(1, char(128));
    v.moveEnabled = true;
    v.actionEnabled = false;
    return v;
  }

  // Sends the press and then the release straight to the widget, synchronously, so any report is
  // already in said when the call returns.
  static void click(QWidget* w, QPoint p) {
    QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
  }
  static void key(QWidget* w, Qt::Key k, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
  }

  // Built with empty log and answer paths.
  TestAutomation automation_{"", ""};
  std::vector<std::string> said;
};

TEST_F(ListWindowQt, BuildsTheLayoutAndShowsTheView) {
  const WindowLayout layout = friendsWindowLayout();
  QtListWindow w(layout, ListWindowGlue::idsOf(ListWindowKind::Friends), automation_, nullptr);
  // The test expects the window's size and each control's place to be the layout's dialog units,
  // converted with the base units of the window's own font.
  w.apply(view(), recorder());
  EXPECT_EQ(w.windowTitle(), "Friends List");
  const DialogBaseUnits base = dialogBaseUnits(w.font());
  EXPECT_EQ(w.size(), dialogUnitsToPixels(base, 0, 0, layout.width, layout.height).size());
  const WindowControl* strangers = layout.control(FRIENDS_STRANGERS_LIST);
  ASSERT_NE(strangers, nullptr);
  EXPECT_EQ(w.list(ListSide::Left)->geometry(),
            dialogUnitsToPixels(base, strangers->x, strangers->y, strangers->width, strangers->height));
  ASSERT_EQ(w.list(ListSide::Left)->count(), 2);
  EXPECT_TRUE(w.list(ListSide::Left)->item(1)->isSelected());
  EXPECT_EQ(w.button(FRIENDS_MOVE_BUTTON)->text(), QString::fromUtf8("\u2192"));
  EXPECT_TRUE(w.button(FRIENDS_MOVE_BUTTON)->isEnabled());
  EXPECT_FALSE(w.button(FRIENDS_ESP_BUTTON)->isEnabled());
  EXPECT_TRUE(w.button(FRIENDS_CLOSE_BUTTON)->isDefault());
  EXPECT_TRUE(w.list(ListSide::Left)->font().bold());
  // Applying reports nothing back.
  EXPECT_TRUE(said.empty());

  // A second apply switches the direction and swaps the selection. It must change the arrow and
  // the list without any of it coming back as a report.
  ListWindowView v = view();
  v.direction = 1;
  v.arrow = std::string(1, char(129));
  v.left[1].selected = false;
  v.right[0].selected = true;
  w.apply(v, recorder());
  EXPECT_EQ(w.button(FRIENDS_MOVE_BUTTON)->text(), QString::fromUtf8("\u2190"));
  EXPECT_FALSE(w.list(ListSide::Left)->item(1)->isSelected());
  EXPECT_TRUE(said.empty());
}

TEST_F(ListWindowQt, ClicksTypingAndTheCloseBoxReportToTheEngine) {
  QtListWindow w(friendsWindowLayout(), ListWindowGlue::idsOf(ListWindowKind::Friends), automation_, nullptr);
  w.apply(view(), recorder());
  w.show();
  QListWidget* left = w.list(ListSide::Left);
  // A plain click on row 0 while row 1 is already selected reports both rows. The left list
  // therefore adds the row to its selection instead of replacing it.
  click(left->viewport(), left->visualItemRect(left->item(0)).center());
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said.back(), "select left 0 1");

  QPushButton* move = w.button(FRIENDS_MOVE_BUTTON);
  click(move, move->rect().center());
  EXPECT_EQ(said.back(), "press 8194");

  w.edit()->setFocus();
  // Each key reports the whole text so far, so after three keys the last line is "edit Zed".
  key(w.edit(), Qt::Key_Z, "Z");
  key(w.edit(), Qt::Key_E, "e");
  key(w.edit(), Qt::Key_D, "d");
  EXPECT_EQ(said.back(), "edit Zed");
  // Return in the edit is reported as a button press, not as text.
  key(w.edit(), Qt::Key_Return);
  EXPECT_EQ(said.back(), "press 8197");

  // The close box and Escape both stand for "Close"; the window stays until the engine closes it.
  QCloseEvent close;
  QApplication::sendEvent(&w, &close);
  EXPECT_EQ(said.back(), "press 8198");
  // The close event is left unaccepted, so Qt does not close the window itself.
  EXPECT_FALSE(close.isAccepted());
  said.clear();
  key(&w, Qt::Key_Escape);
  EXPECT_EQ(said, std::vector<std::string>{"press 8198"});
  EXPECT_TRUE(w.isVisible());
}

}  // namespace
