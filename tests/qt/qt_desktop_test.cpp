// The Qt desktop under the offscreen platform: ticks inside modal loops, mouse input held back
// during engine pumps, and automation answers.
#include "qt/qt_desktop.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace mw;

namespace {

// The QApplication pointer is kept in app_ and never deleted, so the application lasts for the
// whole test program.
class QtFixture : public ::testing::Test {
 protected:
  // Uses the offscreen platform. The automation variables are cleared so that a QtDesktop made in
  // a test reads no log or answers unless the test sets them itself.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    static int argc = 1;
    static char name[] = "qt_desktop_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) app_ = new QApplication(argc, argv);
  }
  static QApplication* app_;
};
QApplication* QtFixture::app_ = nullptr;

// A widget that only counts the mouse presses that reach it, to show when held-back input is
// delivered.
class ClickCounter : public QWidget {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

TEST_F(QtFixture, TicksGoOnInsideAModalDialog) {
  QtDesktop desk;
  int ticks = 0;
  FrameWindowEvents ev;
  ev.onTimerTick = [&] { ++ticks; };
  FrameWindow* frame = desk.createFrameWindow("TickTest", "t", WindowPlacement{}, ev);
  ASSERT_NE(frame, nullptr);
  int ticksInside = -1;
  QMessageBox box;
  box.setText("modal");
  // Fires 650 ms later from inside the box's exec() loop. It records how many ticks arrived
  // meanwhile and then ends the loop.
  QTimer::singleShot(650, &box, [&] {
    ticksInside = ticks;
    box.accept();
  });
  box.exec();
  // The 100 ms timer kept ticking while the box's own loop held the thread.
  EXPECT_GE(ticksInside, 1);
  desk.destroyFrameWindow();
  // After the frame window is destroyed, a pump with true still returns true.
  EXPECT_TRUE(desk.pumpMessages(true));
}

TEST_F(QtFixture, EnginePumpsHoldMouseInputBack) {
  QtDesktop desk;
  ClickCounter w;
  w.resize(50, 50);
  w.show();
  auto press = [&] {
    QPointF p(5, 5);
    // postEvent queues the press instead of delivering it, so only a pump can hand it to the
    // widget.
    QCoreApplication::postEvent(&w, new QMouseEvent(QEvent::MouseButtonPress, p, w.mapToGlobal(p), Qt::LeftButton,
                                                     Qt::LeftButton, Qt::NoModifier));
  };
  press();
  // Pumps with false hold mouse input back, even across several calls in a row.
  desk.pumpMessages(false);
  EXPECT_EQ(w.presses, 0);
  desk.pumpMessages(false);  // still held by the next engine pump
  EXPECT_EQ(w.presses, 0);
  desk.pumpMessages(true);  // the main loop delivers it
  EXPECT_EQ(w.presses, 1);
  press();
  desk.pumpMessages(true);
  EXPECT_EQ(w.presses, 2);
}

TEST_F(QtFixture, AutomationAnswersBoxesAndDialogs) {
  std::string dir = ::testing::TempDir();
  std::string log = dir + "/qt_auto.log", answers = dir + "/qt_auto.answers";
  std::remove(log.c_str());
  FILE* f = std::fopen(answers.c_str(), "w");
  std::fputs("{\"match\":\"^Pick$\",\"answer\":\"select:Bob\"}\n{\"match\":\"Delete\",\"answer\":\"No\"}\n", f);
  std::fclose(f);
  // The variables are read when QtDesktop is built and unset right after, so no later desk in this
  // program picks them up.
  setenv("MEREWYN_TEST_LOG", log.c_str(), 1);
  setenv("MEREWYN_TEST_ANSWERS", answers.c_str(), 1);
  QtDesktop desk;
  unsetenv("MEREWYN_TEST_LOG");
  unsetenv("MEREWYN_TEST_ANSWERS");

  EXPECT_EQ(desk.messageBox({"Confirm", "Delete it?", BoxButtons::YesNo, BoxIcon::Question, false}), BOX_NO);
  // "Other" matches no rule and is answered with OK.
  EXPECT_EQ(desk.messageBox({"Other", "Go on?", BoxButtons::OkCancel, BoxIcon::None, false}), BOX_OK);

  ChoiceDialog d;
  d.title = "Pick";
  d.prompt = "Select your avatar name:";
  d.hasList = true;
  d.entries = {"Ann", "Bob"};
  d.selectable = {true, true};
  d.selected = 0;
  d.buttons = {{"OK", 1, true}, {"Cancel", 3, true}};
  ChoiceOutcome got;
  // The answer "select:Bob" picks entry 1, and action 1 is the value given to the OK button in
  // buttons.
  desk.showChoiceDialog(d, [&](const ChoiceOutcome& o) { got = o; });
  EXPECT_EQ(got.action, 0);  // answered from the event loop, not inside the call
  desk.pumpMessages(true);
  EXPECT_EQ(got.action, 1);
  EXPECT_EQ(got.selected, 1);

  // The log holds one JSON record for each box or dialog, including the answer that was given.
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(all.find("{\"kind\":\"box\",\"title\":\"Confirm\",\"text\":\"Delete it?\",\"buttons\":[\"Yes\",\"No\"],"
                     "\"answer\":\"No\"}"),
            std::string::npos);
  EXPECT_NE(all.find("\"kind\":\"dialog\",\"title\":\"Pick\""), std::string::npos);
  EXPECT_NE(all.find("\"answer\":\"select:Bob\""), std::string::npos);
}
