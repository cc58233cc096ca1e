// "Connect to…" and "Open Connect File…" under the offscreen platform: typed fields become a
// connect file the client reads back, a wrong field keeps the dialog open behind a box answered
// from inside the dialog's own loop, and both commands hand their file to the start path.
#include "qt/connect_dialog.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "input/commands.h"
#include "net/connect_file.h"
#include "qt/menus.h"
#include "qt/qt_desktop.h"

namespace fs = std::filesystem;
using namespace mw;

namespace {

// Each test gets its own directory from mkdtemp. TearDown removes it together with every
// environment variable a test may have left set.
class ConnectDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The automation variables are cleared before the application starts, so an inherited setting
    // cannot put the whole suite under automation.
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    static int argc = 1;
    static char name[] = "connect_dialog_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template must be a writable array; dir_ takes it
    // only once creation has succeeded.
    char tmpl[] = "/tmp/mw-connect-dialog-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The variables are cleared again in case an assertion stopped a test between setenv and
    // unsetenv, or a test pointed the home variable at this directory.
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    unsetenv("MEREWYN_HOME");
    fs::remove_all(dir_);
  }

  // A desktop under automation with these answer rules (JSON lines) and a log to read.
  std::unique_ptr<QtDesktop> automatedDesktop(const std::string& rules) {
    // The temporary stream is flushed and closed at the end of this statement, so the rules file
    // is complete before the desktop reads it.
    std::ofstream(dir_ / "answers") << rules;
    setenv("MEREWYN_TEST_LOG", (dir_ / "log").c_str(), 1);
    setenv("MEREWYN_TEST_ANSWERS", (dir_ / "answers").c_str(), 1);
    auto desk = std::make_unique<QtDesktop>();
    // Unsetting right after construction still leaves the desktop automated, since it has already
    // read both paths; later desktops in the same test start clean.
    unsetenv("MEREWYN_TEST_LOG");
    unsetenv("MEREWYN_TEST_ANSWERS");
    return desk;
  }
  std::string automationLog() const {
    std::ifstream in(dir_ / "log");
    // Reads the whole log; a missing file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void type(ConnectDialog& d, const char* name, const QString& text) {
    QLineEdit* edit = d.field(name);
    // An ASSERT in a helper only leaves the helper, so the test itself carries on after a missing
    // field.
    ASSERT_NE(edit, nullptr) << name;
    edit->setText(text);
  }
  // Values that pass every check. Each failure case overwrites exactly one of them.
  void typeGoodFields(ConnectDialog& d) {
    type(d, "server", "world.example.org");
    type(d, "port", "1986");
    type(d, "rpcport", "7001");
    type(d, "account", "alice");
    type(d, "pass", "pw-1");
    type(d, "world", "Plaza");
  }

  fs::path dir_;
};

// Answer steps are separated by semicolons; each set: step fills one field. This is only the start
// of an answer: tests append their own press steps.
const char* GOOD_ANSWER =
    "set:server=127.0.0.1;set:port=1986;set:rpcport=7001;set:account=alice;set:pass=pw-1;set:world=Plaza";

}  // namespace

TEST_F(ConnectDialogTest, TypedFieldsBecomeAConnectFileTheClientReads) {
  std::vector<std::string> boxes;
  ConnectDialog d(nullptr, dir_.string(), [&](const MessageBoxRequest& b) {
    boxes.push_back(b.text);
    // Answering at once keeps a box from blocking the dialog's loop.
    return BOX_OK;
  });
  typeGoodFields(d);
  EXPECT_EQ(d.field("pass")->echoMode(), QLineEdit::Password);
  // A zero-delay timer fires only once exec's loop is running, so the click lands inside that loop
  // and can end it with Accepted.
  QTimer::singleShot(0, &d, [&d] { d.okButton()->click(); });
  ASSERT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_TRUE(boxes.empty());
  // The file name is built from the account field and placed in the directory passed in.
  ASSERT_EQ(d.writtenPath(), (dir_ / "connect-alice.ivf").string());

  Log log;
  const ConnectFileResult r = processConnectFile(log, d.writtenPath(), false);
  ASSERT_EQ(r.code, CONNECT_FILE_OK);
  EXPECT_EQ(r.info.serverHost, "world.example.org");
  EXPECT_EQ(r.info.loginPort, 1986);
  EXPECT_EQ(r.info.rpcPort, 7001);
  EXPECT_EQ(r.info.accountName, "alice");
  EXPECT_EQ(r.info.oneTimePass, "pw-1");
  EXPECT_EQ(r.info.worldName, "Plaza");
}

TEST_F(ConnectDialogTest, AWrongFieldKeepsTheDialogOpenBehindABox) {
  struct Case {
    const char* field;
    QString text;
    const char* says;
  } cases[] = {
      {"port", "0", "port must be a number from 1 to 65535"},
      {"port", "19x6", "port must be a number"},
      {"rpcport", "", "RPC port must be a number"},
      {"server", "no such host!", "server must be a host name"},
      {"account", "", "Please enter the account"},
      {"pass", "", "Please enter the one-time pass"},
      {"world", QString::fromUtf8("Plaza \u2603"), "world name contains a character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> boxes;
    // The dialog pointer is filled in after construction, because the box callback has to exist
    // before the dialog does. The callback records whether the dialog was still on screen while
    // its box was up.
    bool openDuringBox = false;
    ConnectDialog* dialog = nullptr;
    ConnectDialog d(nullptr, dir_.string(), [&](const MessageBoxRequest& b) {
      boxes.push_back(b.text);
      openDuringBox = dialog->isVisible();
      return BOX_OK;
    });
    dialog = &d;
    typeGoodFields(d);
    type(d, c.field, c.text);
    bool openAfterBox = false;
    // Inside the loop, the first click fails its check and shows the box through the callback; the
    // dialog stays open. The fields are then made good and the second click accepts, which is what
    // makes exec return Accepted.
    QTimer::singleShot(0, &d, [&] {
      d.okButton()->click();
      openAfterBox = d.isVisible();
      // The person corrects the field and tries again.
      typeGoodFields(d);
      d.okButton()->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.says), std::string::npos) << boxes[0];
    EXPECT_TRUE(openDuringBox);
    EXPECT_TRUE(openAfterBox);
    EXPECT_TRUE(fs::exists(dir_ / "connect-alice.ivf"));
    // The file is removed so that the next case cannot pass its existence check on an earlier
    // case's file.
    fs::remove(dir_ / "connect-alice.ivf");
  }
}

TEST_F(ConnectDialogTest, AutomationAnswersTheDialogAndItsBoxFromInsideTheLoop) {
  // The box's rule comes first: the dialog's own rule would match the box's title too.
  auto desk = automatedDesktop(std::string("{\"match\":\"must be a number\",\"answer\":\"OK\"}\n") +
                               "{\"match\":\"^Connect to$\",\"answer\":\"" + GOOD_ANSWER +
                               ";set:port=99999;press:OK;set:port=1986;press:OK\"}\n");
  // The dialog's answer puts an out-of-range port and presses OK; the box this raises is answered
  // by the first rule, and then the port is corrected and OK pressed again. The result is the
  // written file's path.
  const std::optional<std::string> path =
      runConnectDialog(nullptr, dir_.string(), desk->automation(),
                       [&](const MessageBoxRequest& b) { return desk->messageBox(b); },
                       [](QDialog& d) { return d.exec(); });
  ASSERT_TRUE(path);
  Log log;
  // Port 1986 in the file shows that the second OK, not the first, wrote it.
  EXPECT_EQ(processConnectFile(log, *path, false).info.loginPort, 1986);
  const std::string text = automationLog();
  // The box is logged under the dialog's title together with its full message.
  const std::string box =
      "\"kind\":\"box\",\"title\":\"Connect to\",\"text\":\"The port must be a number from 1 to 65535.\"";
  EXPECT_NE(text.find(box), std::string::npos) << text;
  EXPECT_NE(text.find("\"kind\":\"connect-file\""), std::string::npos);
  // The answer carries the one-time pass; the log does not.
  EXPECT_EQ(text.find("pw-1"), std::string::npos);
}

TEST_F(ConnectDialogTest, UnderAutomationAnUnfinishedOrUnansweredDialogIsCancelled) {
  // The three answers are a cancel, an OK that fails its check, and good fields that never press a
  // button. Each must end with no path and no file.
  for (const std::string& answer : {std::string("press:Cancel"), std::string(GOOD_ANSWER) + ";set:port=0;press:OK",
                                    std::string(GOOD_ANSWER)}) {
    SCOPED_TRACE(answer);
    auto desk = automatedDesktop("{\"match\":\"^Connect to$\",\"answer\":\"" + answer + "\"}\n");
    EXPECT_FALSE(runConnectDialog(nullptr, dir_.string(), desk->automation(),
                                  [&](const MessageBoxRequest& b) { return desk->messageBox(b); },
                                  [](QDialog& d) { return d.exec(); }));
    EXPECT_FALSE(fs::exists(dir_ / "connect-alice.ivf"));
  }
  // With no rules at all nothing matches the dialog, and no box callback is given either.
  auto desk = automatedDesktop("");
  EXPECT_FALSE(
      runConnectDialog(nullptr, dir_.string(), desk->automation(), nullptr, [](QDialog& d) { return d.exec(); }));
}

TEST_F(ConnectDialogTest, TheFileCommandsAreAlwaysThereAndHandTheirFileToTheStartPath) {
  // The commands must be usable and decided the same way whether or not the world has started.
  for (bool started : {false, true}) {
    FrameState s;
    s.worldStarted = started;
    const MenuState m = menuState(s);
    EXPECT_TRUE(m.usable(CMD_OPEN_CONNECT_FILE));
    EXPECT_TRUE(m.usable(CMD_CONNECT_TO));
    EXPECT_EQ(decideCommand(CMD_OPEN_CONNECT_FILE, s, {}, nullptr).kind, CommandKind::OpenConnectFile);
    EXPECT_EQ(decideCommand(CMD_CONNECT_TO, s, {}, nullptr).kind, CommandKind::ConnectTo);
  }
  EXPECT_EQ(findMenuCommand(CMD_OPEN_CONNECT_FILE)->menu, TopMenu::File);

  // The dialog's file goes to the program's data directory, and from there to the start path,
  // which under automation is logged rather than carried out.
  setenv("MEREWYN_HOME", dir_.c_str(), 1);
  const std::string chosen = (dir_ / "downloaded.ivf").string();
  // A minimal connect file for the open-file command. The second rule answers that dialog with
  // this path.
  std::ofstream(chosen) << "[Message]\nmessagetype=Connect\n";
  auto desk = automatedDesktop(std::string("{\"match\":\"^Connect to$\",\"answer\":\"") + GOOD_ANSWER +
                               ";press:OK\"}\n{\"match\":\"^Open Connect File$\",\"answer\":\"" + chosen + "\"}\n");
  FrameWindow* frame = desk->createFrameWindow("ConnectTest", "t", WindowPlacement{}, FrameWindowEvents{});
  ASSERT_NE(frame, nullptr);
  // The cast relies on this desktop creating QtFrameWindow frames.
  auto* window = static_cast<QtFrameWindow*>(frame);
  ASSERT_NE(window->menus()->action(CMD_CONNECT_TO), nullptr);
  EXPECT_EQ(window->menus()->action(CMD_CONNECT_TO)->text(), QString::fromUtf8("Co&nnect to\u2026"));
  // Both commands run through the frame window. Each should leave a launch line naming its file:
  // the written connect file first, then the chosen file as given.
  window->runCommand(CMD_CONNECT_TO);
  window->runCommand(CMD_OPEN_CONNECT_FILE);
  const std::string text = automationLog();
  EXPECT_NE(text.find("{\"kind\":\"launch\",\"file\":\"" + (dir_ / "connect-alice.ivf").string() + "\"}"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{\"kind\":\"launch\",\"file\":\"" + chosen + "\"}"), std::string::npos) << text;
  // The frame window is destroyed through the desktop that made it, before the desktop itself
  // goes.
  desk->destroyFrameWindow();
}
