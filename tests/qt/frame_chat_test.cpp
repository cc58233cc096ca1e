// The frame window's chat path under the offscreen platform: typing and Enter reach the engine's
// chat, the chat commands switch the mode, and balloons land in the balloon list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QThread>
#include <QKeyEvent>
#include <QLineEdit>
#include <cstdlib>
#include <vector>

#include "input/commands.h"
#include "qt/balloon_widget.h"
#include "qt/bitmap_button.h"
#include "qt/chat_controls.h"
#include "qt/menus.h"
#include "qt/qt_desktop.h"

using namespace mw;

namespace {

// Fixture that builds a QtDesktop whose ChatInput callbacks record what the frame window sends,
// opens and reports into the vectors below, so each test drives the window and then inspects those
// records.
class FrameChatFixture : public ::testing::Test {
 protected:
  // Runs once for the suite: the offscreen platform has to be in the environment before the
  // QApplication is made, and the two test variables are cleared so each run starts without them.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of this function.
    static int argc = 1;
    static char name[] = "frame_chat_test";
    static char* argv[] = {name, nullptr};
    // Only one QApplication may exist in a process, so one made by an earlier suite is reused.
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    // 512 by 288 pixels all of colour index 5; 512 is why the balloon test expects the middle
    // anchor at 256. The palette is a grey ramp, index 3 giving 0x030303.
    pixels.assign(512 * 288, 5);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = uint32_t(i * 0x010101);
    ChatInput in;
    // started and avatar are read through lambdas on every call, so a test can change them later
    // and the window sees the new value, as the ghost test does with avatar.
    in.worldStarted = [this] { return started; };
    in.blockState = [] { return uint16_t(0); };
    in.avatarNoid = [this] { return avatar; };
    // Each line is stored with its mode and recipient and reported as accepted; the recipient list
    // argument is not used.
    in.sendLine = [this](int mode, const std::string& line, const std::string& recipient,
                         const std::vector<ChatRecipient>&) {
      lines.push_back({mode, line, recipient});
      return true;
    };
    // One recipient, so the ESP test expects the recipient box to hold exactly one entry.
    in.recipients = [] { return std::vector<ChatRecipient>{{"Bob", 0}}; };
    // Canned script answers: orientation 0 and validExits "0 1 0 1" put exits at indices 1 and 3,
    // any mood query answers 1, any class-number query answers 20, and anything else gives no
    // answer.
    in.evalScript = [](const std::string& script) -> std::optional<std::string> {
      if (script == "@obj 0 orientation") return "0";
      if (script == "@obj 0 validExits") return "0 1 0 1";
      if (script.find(" mood") != std::string::npos) return "1";
      if (script.find("classNumber") != std::string::npos) return "20";
      return std::nullopt;
    };
    in.openDialog = [this](ClientDialog which) { opened.push_back(which); };
    in.socialState = [this] { return social; };
    in.userActivity = [this] { ++activity; };
    in.sendRequest = [this](uint16_t noid, uint16_t number,
                            const std::vector<std::pair<std::string, std::string>>& fields) {
      requests.push_back({noid, number, fields});
      return true;
    };
    desk.setChatInput(in);
    FrameWindowEvents events;
    events.onFontSize = [this](int percent) { fontSizes.push_back(percent); };
    events.onViewScale = [this](int scale) { viewScales.push_back(scale); };
    // The desktop hands back the abstract FrameWindow; the tests need the Qt class's accessors, so
    // the cast is checked and a failed cast stops SetUp.
    FrameWindow* fw = desk.createFrameWindow("FrameChat", "chat", WindowPlacement{0, 0, 900, 700, false}, events);
    frame = dynamic_cast<QtFrameWindow*>(fw);
    ASSERT_NE(frame, nullptr);
    frame->show(false);
    // Processing events after show lets the later visibility and geometry checks see laid-out
    // widgets.
    QApplication::processEvents();
  }

  // The frame window is destroyed through the desktop that created it.
  void TearDown() override { desk.destroyFrameWindow(); }

  // Marks the world started and presents one frame from the fixture buffers; every test that needs
  // the chat input or toolbar calls this first.
  void startWorld() {
    started = true;
    ViewFrame f;
    f.pixels = pixels.data();
    f.palette = palette.data();
    desk.presentFrame(f);
    QApplication::processEvents();
  }

  // Sends press and release straight to the widget, so no focus is needed; a key code of 0 with
  // text, as the typing test uses, carries just the character.
  void press(QWidget* target, int k, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, k, Qt::NoModifier, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k, Qt::NoModifier, text);
    QApplication::sendEvent(target, &up);
  }

  // The defaulted == lets a whole recorded request, fields included, be checked in one EXPECT_EQ.
  struct Request {
    uint16_t noid;
    uint16_t number;
    std::vector<std::pair<std::string, std::string>> fields;
    bool operator==(const Request&) const = default;
  };
  std::vector<Request> requests;
  std::vector<ClientDialog> opened;
  SocialMenuState social;
  int activity = 0;
  std::vector<int> fontSizes;
  std::vector<int> viewScales;
  struct Line {
    int mode;
    std::string text;
    std::string recipient;
  };
  QtDesktop desk;
  QtFrameWindow* frame = nullptr;
  bool started = false;
  uint16_t avatar = 100;
  std::vector<Line> lines;
  std::vector<uint8_t> pixels;
  std::array<uint32_t, 256> palette{};
};

}  // namespace

TEST_F(FrameChatFixture, TypingAndEnterSendTheLine) {
  startWorld();
  QLineEdit* input = frame->chatControls()->input();
  ASSERT_TRUE(input->isVisible());
  for (QChar c : QString("hi there")) press(input, 0, QString(c));
  press(input, Qt::Key_Return);
  QApplication::processEvents();  // Enter's command is posted
  ASSERT_EQ(lines.size(), 1u);
  // Mode 0 is the one CMD_SPEAK returns to in the ESP test.
  EXPECT_EQ(lines[0].mode, 0);
  EXPECT_EQ(lines[0].text, "hi there");
  EXPECT_TRUE(input->text().isEmpty());
}

// startWorld is not called here, so the worldStarted callback still answers false.
TEST_F(FrameChatFixture, BeforeTheWorldStartsOnlyTheBalloonListShows) {
  EXPECT_TRUE(frame->balloonList()->isVisible());
  EXPECT_FALSE(frame->chatControls()->input()->isVisible());
  // Commands that need the world are ignored.
  frame->runCommand(CMD_ESP);
  EXPECT_EQ(frame->chatMode(), 0);
}

TEST_F(FrameChatFixture, TheEspCommandShowsTheRecipientBox) {
  startWorld();
  frame->runCommand(CMD_ESP);
  // ESP is mode 2, the same value the ghost test waits for.
  EXPECT_EQ(frame->chatMode(), 2);
  QApplication::processEvents();
  EXPECT_TRUE(frame->chatControls()->recipientBox()->isVisible());
  EXPECT_EQ(frame->chatControls()->recipientBox()->count(), 1);
  // The input must start right of the recipient box's layout x, so the box takes room on the
  // strip.
  EXPECT_GT(frame->chatControls()->input()->geometry().left(), frame->frameLayout().recipientBox.x);
  // Setting the box's edit text alone is enough for the recipient to reach sendLine.
  frame->chatControls()->recipientBox()->setEditText("Bob");
  frame->chatControls()->input()->setText("psst");
  // The command is run directly rather than through Enter, so the line is recorded without
  // processing events.
  frame->runCommand(CMD_SEND_LINE);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].mode, 2);
  EXPECT_EQ(lines[0].recipient, "Bob");
  frame->runCommand(CMD_SPEAK);
  EXPECT_EQ(frame->chatMode(), 0);
  EXPECT_FALSE(frame->chatControls()->recipientBox()->isVisible());
}

TEST_F(FrameChatFixture, BecomingAGhostSwitchesToEsp) {
  startWorld();
  // Nothing notifies the window of the change; the loop polls every 5 ms for up to 2000 ms until
  // the window's own timer sees the ghost.
  avatar = NOID_GHOST;
  QApplication::processEvents();
  // The 100 ms timer notices it.
  QElapsedTimer clock;
  clock.start();
  while (frame->chatMode() != 2 && clock.elapsed() < 2000) {
    QApplication::processEvents();
    QThread::msleep(5);
  }
  EXPECT_EQ(frame->chatMode(), 2);
  // Speak is refused while a ghost.
  frame->runCommand(CMD_SPEAK);
  EXPECT_EQ(frame->chatMode(), 2);
}

TEST_F(FrameChatFixture, BalloonsGoToTheBalloonList) {
  // No startWorld: balloons reach the list even before the world starts.
  Balloon b;
  b.noid = 100;
  b.name = "Guest";
  b.text = "hello";
  b.type = 0;
  desk.showBalloon(b);
  BalloonWidget* list = frame->balloonList();
  ASSERT_EQ(list->count(), 1);
  const BalloonEntry& e = list->list().entries().front();
  EXPECT_EQ(e.name, "Guest");
  EXPECT_EQ(e.text, "hello");
  EXPECT_EQ(e.type, 0);
  // Until the engine gives the speaker's place, speech stands over the middle of the view.
  EXPECT_EQ(e.anchorX, 256);
  const auto history = list->list().afGetBalloonText();
  ASSERT_TRUE(history.has_value());
  EXPECT_EQ(*history, "Guest: hello\r\n\r\n");
  // With the speaker's place and colours from the engine, the balloon keeps them.
  b.anchored = true;
  b.anchorX = 40;
  b.foreground = 7;
  b.background = 9;
  desk.showBalloon(b);
  const BalloonEntry& placed = list->list().entries().front();
  EXPECT_EQ(placed.anchorX, 40);
  EXPECT_EQ(placed.foreground, 7);
  EXPECT_EQ(placed.background, 9);
}

TEST_F(FrameChatFixture, ToolbarFollowsTheWorldAndItsButtonsSendRequests) {
  startWorld();
  // Once the world has started, the toolbar mode is 1.
  ASSERT_EQ(frame->toolbarMode(), 1);
  BitmapButton* right = frame->toolButton(5892);
  BitmapButton* left = frame->toolButton(5889);
  ASSERT_TRUE(right && left);
  EXPECT_TRUE(right->isVisible());
  EXPECT_FALSE(right->isUsable()) << "nothing is usable before the first refresh";
  // The plaza: exits in directions 1 and 3, orientation 0; the avatar is happy.
  frame->toolbarNotice(4103);
  EXPECT_TRUE(right->isUsable());
  EXPECT_TRUE(left->isUsable());
  EXPECT_FALSE(frame->toolButton(5890)->isUsable());
  EXPECT_FALSE(frame->toolButton(5896)->isUsable()) << "the current mood is marked";
  EXPECT_TRUE(frame->toolButton(5897)->isUsable());
  right->click();
  ASSERT_EQ(requests.size(), 1u);
  // noid 0 is the same object the canned script answers describe, and the field carries exit
  // direction 1.
  EXPECT_EQ(requests[0], (Request{0, 102, {{"exitDir", "1"}}}));
  // Gestures stop while the world says so, and come back.
  frame->toolbarNotice(2400);
  EXPECT_FALSE(frame->toolButton(5900)->isUsable());
  frame->toolbarNotice(2404);
  EXPECT_TRUE(frame->toolButton(5900)->isUsable());
  frame->markMood(3);
  EXPECT_FALSE(frame->toolButton(5898)->isUsable());
  EXPECT_TRUE(frame->toolButton(5896)->isUsable());
  // Without a toolbar no button shows and the strip is one line high.
  frame->runCommand(5920);
  EXPECT_FALSE(right->isVisible());
  // The strip is the line height plus 8 pixels, so a 20-pixel line gives 28.
  EXPECT_EQ(frame->frameLayout().stripHeight, frame->frameLayout().lineHeight + 8);
}

TEST_F(FrameChatFixture, TheWindowSettingsComeBackWithItsPlacement) {
  startWorld();
  frame->runCommand(5922);
  frame->runCommand(5923);
  // The font command also fires the onFontSize event, which the fixture records as 175.
  frame->runCommand(4365);  // 175 %
  const WindowPlacement p = frame->placement();
  EXPECT_EQ(p.toolbarMode, 2);
  EXPECT_TRUE(p.smallestWidth);
  EXPECT_EQ(p.fontPercent, 175);
  EXPECT_EQ(fontSizes, std::vector<int>{175});
  // The smallest width shrinks the window to what the gestures toolbar needs.
  QApplication::processEvents();
  // The 2 passed to minimumClientSize is the toolbar mode the placement reported above.
  EXPECT_EQ(frame->centralWidget()->width(), minimumClientSize(2).width);
}

TEST_F(FrameChatFixture, TheViewSizeCommandsFixTheScaleAndAreKept) {
  startWorld();
  // The window is made large so the automatic scale can exceed 1 once the fixed 1× is lifted.
  frame->resize(1700, 1150);
  QApplication::processEvents();
  frame->runCommand(4372);  // 1×
  EXPECT_EQ(frame->frameLayout().scale, 1);
  EXPECT_EQ(frame->fixedViewScale(), 1);
  frame->runCommand(4371);  // automatic: the largest the window allows
  EXPECT_EQ(frame->fixedViewScale(), 0);
  EXPECT_GT(frame->frameLayout().scale, 1);
  // onViewScale reports each choice in order, with 0 for automatic.
  EXPECT_EQ(viewScales, (std::vector<int>{1, 0}));
  EXPECT_TRUE(frame->menus()->action(4371)->isChecked());
  EXPECT_FALSE(frame->menus()->action(4372)->isChecked());
}

TEST_F(FrameChatFixture, TheFontSizeCommandScalesTheInputLine) {
  startWorld();
  const int before = frame->chatControls()->input()->font().pixelSize();
  frame->runCommand(4364);  // 150 %
  const int after = frame->chatControls()->input()->font().pixelSize();
  // The expected size comes from the size before the change through scaledFontHeight, so no font
  // size is hard-coded.
  EXPECT_EQ(after, scaledFontHeight(before, 150));
  // The balloon list is only marked for relayout here, not laid out again at once.
  EXPECT_TRUE(frame->balloonList()->list().relayoutPending());
}

TEST_F(FrameChatFixture, TheClientsOwnDialogsOpenFromTheMenuAndGreyWhileOpen) {
  startWorld();
  frame->runCommand(4354);  // Preferences
  frame->runCommand(4356);  // Turfs List
  EXPECT_EQ(opened, (std::vector<ClientDialog>{ClientDialog::Preferences, ClientDialog::Turfs}));
  // The social state is read through the callback on each command, so setting this flag makes the
  // next Preferences command open nothing.
  social.preferencesOpen = true;
  frame->runCommand(4354);
  EXPECT_EQ(opened.size(), 2u) << "an open preferences dialog is not opened twice";
  // A mood from the keys counts as the user being there.
  const int before = activity;
  frame->runCommand(4881);
  EXPECT_GT(activity, before);
}

TEST_F(FrameChatFixture, TheIdleWarningShowsTheSecondsLeftAndCloses) {
  startWorld();
  IdleWarningView v;
  v.title = "Are You Still There?";
  v.message = "You have been idle for 1 minute.";
  v.before = "Shutting down in";
  v.after = "seconds.";
  v.seconds = 60;
  desk.showIdleWarning(v);
  QApplication::processEvents();
  // The warning and its seconds field are found by object name, under the frame and under the
  // warning respectively.
  auto* warning = frame->findChild<QWidget*>("IdleWarning");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->isVisible());
  EXPECT_EQ(warning->windowTitle(), "Are You Still There?");
  v.seconds = 59;
  // Showing the warning again while it is up updates the same widget, which is why the earlier
  // pointer is searched for the seconds field.
  desk.showIdleWarning(v);
  auto* seconds = warning->findChild<QLineEdit*>("IdleSeconds");
  ASSERT_NE(seconds, nullptr);
  EXPECT_EQ(seconds->text(), "59");
  desk.closeIdleWarning();
  // Once closed, no child with that name remains under the frame, so the warning is not merely
  // hidden.
  EXPECT_EQ(frame->findChild<QWidget*>("IdleWarning"), nullptr);
}
