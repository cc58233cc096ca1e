// The chat controls under the offscreen platform: keys go through the pre-translation, Enter sends
// the line, and the layout places and shows the controls.
#include "qt/chat_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <cstdlib>

#include "qt/bitmap_button.h"

using namespace mw;

namespace {

// Each test gets a fresh ChatControls in an 800x600 parent. Its callbacks are replaced so that
// every command, balloon scroll and send is recorded in the vectors below instead of being carried
// out.
class ChatFixture : public ::testing::Test {
 protected:
  // The offscreen platform must be chosen before the QApplication exists. argc and argv are static
  // because QApplication keeps references to them for its whole life. The instance check lets
  // suites in the same binary share one application.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "chat_controls_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }

  void SetUp() override {
    parent = std::make_unique<QWidget>();
    parent->resize(800, 600);
    c = new ChatControls(parent.get());
    c->command = [this](uint16_t id, bool post) { commands.emplace_back(id, post); };
    c->scrollBalloons = [this](ChatListScroll s) { scrolls.push_back(s); };
    // The return value is the fixture's `clear` flag: true lets the controls empty the input line
    // after the send, false makes them keep it.
    c->send = [this](int mode, const std::string& line, const std::string& recipient,
                     const std::vector<ChatRecipient>& box) {
      sent.push_back({mode, line, recipient, box});
      return clear;
    };
    // The parent is shown before apply, because a child of a hidden parent reports isVisible false
    // whatever apply decided.
    parent->show();
    c->apply(layout(false));
    QApplication::processEvents();
  }

  // Builds a layout for the fixed 800x600 client area from the control's own recipient height and
  // "To" text width, so the strip is placed with the sizes it really has; esp picks the layout
  // that includes the recipient box.
  FrameLayout layout(bool esp) {
    FrameLayoutInput in;
    in.clientWidth = 800;
    in.clientHeight = 600;
    in.recipientHeight = c->recipientHeight();
    in.toTextWidth = c->toTextWidth();
    in.espMode = esp;
    in.worldStarted = true;
    return computeFrameLayout(in);
  }

  // sendEvent delivers the press and release synchronously, so every handler and filter on the
  // target has run when this returns. A key code of 0 with text stands for a plain typed
  // character.
  void key(QWidget* target, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent down(QEvent::KeyPress, k, m, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, k, m, text);
    QApplication::sendEvent(target, &up);
  }

  void type(const QString& text) {
    // Each character is its own key event, so typed text passes through the same pre-translation
    // as the special keys.
    for (QChar ch : text) key(c->input(), 0, Qt::NoModifier, QString(ch));
  }

  struct Sent {
    int mode;
    std::string line;
    std::string recipient;
    std::vector<ChatRecipient> box;
  };
  std::unique_ptr<QWidget> parent;
  ChatControls* c = nullptr;
  std::vector<std::pair<uint16_t, bool>> commands;
  std::vector<ChatListScroll> scrolls;
  std::vector<Sent> sent;
  bool clear = true;
};

}  // namespace

TEST_F(ChatFixture, EnterInTheInputLinePostsTheSendCommand) {
  type("hello");
  EXPECT_EQ(c->input()->text(), "hello");
  // Enter does not call send itself: it posts a command through the command callback, with the
  // post flag true, and leaves sending to whoever handles that command.
  key(c->input(), Qt::Key_Return);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], std::make_pair(uint16_t(4097), true));
  // The key itself is taken: the line is not changed by it.
  EXPECT_EQ(c->input()->text(), "hello");
}

TEST_F(ChatFixture, SendingHandsOverTheLineInWindows1252AndClearsIt) {
  c->input()->setText(QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xE2\x86\x92"));
  c->sendLine();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, 0);
  // The expected bytes show the conversion: characters that Windows-1252 has become its single
  // bytes, and the last one, which it lacks, becomes '?'.
  EXPECT_EQ(sent[0].line, "caf\xE9 \x80 ?");
  EXPECT_TRUE(c->input()->text().isEmpty());
  // A line the chat layer keeps (blocked, or ESP without a name) stays.
  clear = false;
  c->input()->setText("stay");
  c->sendLine();
  EXPECT_EQ(c->input()->text(), "stay");
}

TEST_F(ChatFixture, EspSendsTheRecipientAndTheBoxEntries) {
  // The whole list goes out with the send, not just the chosen name, so the middle entry is
  // checked field by field.
  c->setRecipients({{"Bob", 0}, {" \xAB Friends \xBB ", 2}, {"Ann", 0}});
  c->setMode(2);
  c->apply(layout(true));
  c->setRecipientText("Ann");
  c->input()->setText("psst");
  c->sendLine();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].mode, 2);
  EXPECT_EQ(sent[0].recipient, "Ann");
  ASSERT_EQ(sent[0].box.size(), 3u);
  EXPECT_EQ(sent[0].box[1], (ChatRecipient{" \xAB Friends \xBB ", 2}));
}

TEST_F(ChatFixture, RefillingTheRecipientBoxKeepsTheTypedName) {
  c->setMode(2);
  c->apply(layout(true));
  c->setRecipientText("Zed");
  // Replacing the list must not overwrite what the person typed in the box.
  c->setRecipients({{"Bob", 0}});
  EXPECT_EQ(c->recipientBox()->currentText(), "Zed");
  EXPECT_EQ(c->recipientBox()->count(), 1);
}

TEST_F(ChatFixture, ScrollingKeysInTheInputLineMoveTheBalloons) {
  // These keys do not move the cursor in the line; each one gives exactly one scroll callback, in
  // order.
  key(c->input(), Qt::Key_PageUp);
  key(c->input(), Qt::Key_Down);
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_EQ(scrolls[0], ChatListScroll::PageUp);
  EXPECT_EQ(scrolls[1], ChatListScroll::LineDown);
}

TEST_F(ChatFixture, FunctionKeysAreAccelerators) {
  key(c->input(), Qt::Key_F6);
  // Shift changes the command id, and unlike Enter these are not posted (the flag is false).
  key(c->input(), Qt::Key_F6, Qt::ShiftModifier);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], std::make_pair(uint16_t(4884), false));
  EXPECT_EQ(commands[1], std::make_pair(uint16_t(4900), false));
}

TEST_F(ChatFixture, TheLayoutPlacesTheControls) {
  const FrameLayout speak = layout(false);
  c->apply(speak);
  EXPECT_EQ(c->input()->geometry(),
            QRect(speak.inputLine.x, speak.inputLine.y, speak.inputLine.width, speak.inputLine.height));
  EXPECT_TRUE(c->input()->isVisible());
  EXPECT_FALSE(c->recipientBox()->isVisible());
  EXPECT_FALSE(c->toLabel()->isVisible());
  // Only the corner is compared, so the button may size itself.
  EXPECT_EQ(c->button(2)->geometry().topLeft(), QPoint(speak.chatButtons[2].x, speak.chatButtons[2].y));
  const FrameLayout esp = layout(true);
  c->apply(esp);
  EXPECT_TRUE(c->recipientBox()->isVisible());
  EXPECT_TRUE(c->toLabel()->isVisible());
  EXPECT_EQ(c->input()->geometry().left(), esp.inputLine.x);
  // Before the world starts nothing of the strip shows.
  FrameLayout before = esp;
  before.controlsVisible = false;
  // controlsVisible off hides the strip even with the ESP layout otherwise in force.
  c->apply(before);
  EXPECT_FALSE(c->input()->isVisible());
  EXPECT_FALSE(c->recipientBox()->isVisible());
}

TEST_F(ChatFixture, ButtonsReportTheirCommandAndShowTheMode) {
  c->button(1)->click();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].first, 4866);
  // The check mark is the mode's, until the frame window sets the mode.
  EXPECT_TRUE(c->button(0)->isChecked());
  c->setMode(1);
  EXPECT_TRUE(c->button(1)->isChecked());
  EXPECT_FALSE(c->button(0)->isChecked());
  // Ghost mode disables button 0 but leaves button 2 usable.
  c->setGhost(true);
  EXPECT_FALSE(c->button(0)->isEnabled());
  EXPECT_TRUE(c->button(2)->isEnabled());
}

TEST_F(ChatFixture, InsertPutsTheGlyphInPlaceOfTheSelection) {
  c->input()->setText("abc");
  // The selection covers "b", so the inserted glyph replaces it instead of being added.
  c->input()->setSelection(1, 1);
  // The glyph is given as a Windows-1252 code and appears in the line as the matching Unicode
  // character.
  c->insertChar(0xB4);
  EXPECT_EQ(c->input()->text(), QString::fromUtf8("a\xC2\xB4" "c"));
}

TEST_F(ChatFixture, TheInputLineHoldsAtMost255Characters) {
  // The line cuts longer text at 255 characters instead of rejecting it.
  c->input()->setText(QString(300, QChar('x')));
  EXPECT_EQ(c->input()->text().size(), 255);
}
