// Script dialogs in the client: the dialog commands on the script host, the builder over the
// headless desktop's dialog host, and the actions of the controls.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/ini.h"
#include "platform/headless.h"
#include "core/queue.h"
#include "social/list_window.h"
#include "wire/message.h"
#include "world/client.h"

namespace fs = std::filesystem;
using namespace mw;

namespace {

class DialogClient : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("mw-dialog-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    setenv("MEREWYN_HOME", home_.c_str(), 1);
    oldCwd_ = fs::current_path();
    const std::string connect = (home_ / "connect.txt").string();
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Plaza\nloginregion=42\n";
    client_ = std::make_unique<Client>(desk_, "/nonexistent/merewyn");
    ASSERT_EQ(client_->clientInit(connect), 1);
    const std::string desc = "bi2 type;;";
    ASSERT_EQ(client_->resourceFiles().rm_store_chunk(ResourceId(0x00040000u | 1915), 10,
                                                      reinterpret_cast<const uint8_t*>(desc.data()),
                                                      uint32_t(desc.size()), uint32_t(desc.size())),
              RM_OK);
    client_->scripts().start();
    ASSERT_NE(client_->scripts().host(), nullptr);
  }
  void TearDown() override {
    client_->clientShutdown();
    client_.reset();
    fs::current_path(oldCwd_);
    fs::remove_all(home_);
    unsetenv("MEREWYN_HOME");
  }

  int run(const std::string& script, std::string* result = nullptr) {
    std::string ignored;
    return client_->scripts().host()->runScript(script, false, result ? result : &ignored);
  }
  std::string global(const char* name) {
    const char* v = Tcl_GetVar2(client_->scripts().host()->masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }

  // A text, a list of two entries and two buttons: OK sends message 1915 to noid 7 with the
  // chosen type, Cancel kills the dialog from a script.
  static constexpr const char* kChooser =
      "dialogCreate 200 100 Choose standard\n"
      "ctrlStaticText 1 label 5 5 100 10 {Pick one}\n"
      "ctrlListBox 1 choices 5 20 100 40 {}\n"
      "ctrlAddListItem 1 choices 0 Red\n"
      "ctrlAddListItem 1 choices 0 Blue\n"
      "ctrlDefButton 1 ok 5 70 40 14 OK 7 1915 {type 14}\n"
      "ctrlEscButton 1 cancel 50 70 40 14 Cancel {dialogKill 1}\n"
      "dialogMake 1\n"
      "dialogShow 1\n"
      "set ::afterShow woke\n";

  fs::path home_;
  fs::path oldCwd_;
  HeadlessDesktop desk_;
  std::unique_ptr<Client> client_;
};

TEST_F(DialogClient, ScriptDialogSendsItsMessageAndWakesTheThreadWhenKilled) {
  ASSERT_EQ(run(kChooser), TCL_OK);
  // Shown, with the thread that showed it asleep.
  ASSERT_TRUE(desk_.dialogs.open);
  EXPECT_EQ(desk_.dialogs.current.title, "Choose");
  ASSERT_EQ(desk_.dialogs.current.controls.size(), 4u);
  EXPECT_EQ(desk_.dialogs.current.controls[1].items.size(), 2u);
  EXPECT_EQ(global("afterShow"), "<unset>");
  EXPECT_EQ(client_->dialogs().waiting(), 1u);
  EXPECT_TRUE(client_->dispatcher().blockState() & DIALOG_BLOCK_BIT);

  // OK posts a fresh message to the object every time it is pressed.
  ASSERT_TRUE(desk_.dialogs.select("choices", 1));
  ASSERT_TRUE(desk_.dialogs.press("ok"));
  ASSERT_TRUE(desk_.dialogs.press("ok"));
  QueueHead* local = client_->dispatcher().local();
  ASSERT_EQ(local->count, 2u);
  const auto* m = static_cast<Message*>(local->first);
  EXPECT_EQ(rmMessageGetNoid(m), 7);
  EXPECT_EQ(rmMessageGetNumber(m), 1915);
  EXPECT_TRUE(desk_.dialogs.open);

  // Cancel's script kills the dialog: the showing thread wakes.
  ASSERT_TRUE(desk_.dialogs.press("cancel"));
  for (int i = 0; i < 3; ++i) client_->scripts().step();
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_FALSE(client_->dialogs().isOpen());
  EXPECT_FALSE(client_->dispatcher().blockState() & DIALOG_BLOCK_BIT);
  EXPECT_EQ(global("afterShow"), "woke");
}

TEST_F(DialogClient, DialogKillFromAnotherThreadWakesTheShowingOne) {
  ASSERT_EQ(run(kChooser), TCL_OK);
  ASSERT_TRUE(desk_.dialogs.open);
  ASSERT_EQ(run("dialogKill 1"), TCL_OK);
  client_->scripts().step();
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_EQ(desk_.dialogs.kills, 1);
  EXPECT_EQ(global("afterShow"), "woke");
  // A second dialog can be made once the first is gone.
  std::string id;
  ASSERT_EQ(run("dialogCreate 10 10 Again standard", &id), TCL_OK);
  EXPECT_EQ(id, "1");
}

TEST_F(DialogClient, RegionChangeKillsTheModalDialog) {
  ASSERT_EQ(run(kChooser), TCL_OK);
  ASSERT_TRUE(desk_.dialogs.open);
  ASSERT_TRUE(client_->region().killModalDialog);
  client_->region().killModalDialog();
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_FALSE(client_->dialogs().isOpen());
  EXPECT_EQ(client_->dialogs().waiting(), 0u);
  EXPECT_FALSE(client_->dispatcher().blockState() & DIALOG_BLOCK_BIT);
}

TEST_F(DialogClient, BadDialogCommandsFailWithTheirTexts) {
  std::string result;
  EXPECT_EQ(run("dialogCreate 1 2 T fancy", &result), TCL_ERROR);
  EXPECT_EQ(run("catch {dialogCreate 1 2 T fancy} e; set e", &result), TCL_OK);
  EXPECT_EQ(result, "type must be standard");
  EXPECT_EQ(run("catch {dialogShow 1} e; set e", &result), TCL_OK);
  EXPECT_EQ(result, "error in afShowDialog");
  EXPECT_FALSE(desk_.dialogs.open);
}

TEST_F(DialogClient, PreferencesOkWritesTheSettingsAndStopsSounds) {
  ASSERT_TRUE(desk_.chatInput.openDialog);
  desk_.chatInput.openDialog(ClientDialog::Preferences);
  ASSERT_TRUE(desk_.dialogs.open);
  EXPECT_EQ(desk_.dialogs.current.title, "Corvane Preferences");
  EXPECT_TRUE(desk_.chatInput.socialState().preferencesOpen);
  // The one dialog is taken: the ESP preferences wait until it is closed.
  desk_.chatInput.openDialog(ClientDialog::EspPreferences);
  EXPECT_EQ(desk_.dialogs.shown.size(), 1u);

  ASSERT_TRUE(desk_.dialogs.press("soundOff"));
  ASSERT_TRUE(desk_.dialogs.press("ok"));
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_FALSE(desk_.chatInput.socialState().preferencesOpen);
  EXPECT_EQ(readPreference(client_->settings(), "SoundEnabled", 1), 0);
  EXPECT_EQ(desk_.sounds.stops, 1);
  EXPECT_FALSE(client_->social().prefs().soundEnabled);

  // Cancel closes without writing.
  desk_.chatInput.openDialog(ClientDialog::EspPreferences);
  ASSERT_TRUE(desk_.dialogs.open);
  EXPECT_TRUE(desk_.chatInput.socialState().espPreferencesOpen);
  ASSERT_TRUE(desk_.dialogs.press("cancel"));
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_FALSE(desk_.chatInput.socialState().espPreferencesOpen);
}

TEST_F(DialogClient, IdleTimeOutWarnsThenEnds) {
  writePreference(client_->settings(), "LengthIdleTimeout", 1);
  client_->social().load();
  ASSERT_NE(desk_.frame, nullptr);
  auto second = [this] { desk_.frame->events_.onIdleSecond(); };
  for (int i = 0; i < 59; ++i) second();
  EXPECT_FALSE(desk_.idleWarningOpen);
  second();
  ASSERT_TRUE(desk_.idleWarningOpen);
  ASSERT_EQ(desk_.idleWarnings.size(), 1u);
  const IdleWarningView& w = desk_.idleWarnings.back();
  EXPECT_EQ(w.title, "Are You Still There?");
  EXPECT_EQ(w.message.rfind("You have been idle for 1 minute. ", 0), 0u) << w.message;
  EXPECT_EQ(w.before, "Shutting down in");
  EXPECT_EQ(w.after, "seconds.");
  EXPECT_EQ(w.seconds, 60);

  // A key while the count shows 59 closes the warning and starts over.
  second();
  EXPECT_EQ(desk_.idleWarnings.back().seconds, 59);
  desk_.chatInput.userActivity();
  EXPECT_FALSE(desk_.idleWarningOpen);

  for (int i = 0; i < 60; ++i) second();
  ASSERT_TRUE(desk_.idleWarningOpen);
  for (int i = 0; i < 59; ++i) second();
  EXPECT_TRUE(desk_.notices.empty());
  EXPECT_EQ(desk_.idleWarnings.back().seconds, 1);
  second();
  EXPECT_EQ(desk_.notices, std::vector<std::string>{"Corvane has shut down due to user inactivity."});
}

// The friends window through the desktop: strangers met show in it, a name typed and added
// becomes a friend kept in the settings and offered in the recipient box, and "Send ESP" opens ESP
// with the chosen name.
TEST_F(DialogClient, FriendsWindowKeepsAddedNamesAndOpensEsp) {
  client_->region().addStranger("Bob");
  desk_.chatInput.openDialog(ClientDialog::Friends);
  ASSERT_TRUE(desk_.listWindows[ListWindowKind::Friends].open);
  HeadlessDesktop::ShownListWindow& w = desk_.listWindows[ListWindowKind::Friends];
  EXPECT_EQ(w.layout.caption, "Friends List");
  ASSERT_EQ(w.view.left.size(), 1u);
  EXPECT_EQ(w.view.left[0].text, "Bob");

  // A stranger met while the window is up goes straight into it.
  client_->region().addStranger("Alice");
  ASSERT_EQ(w.view.left.size(), 2u);
  EXPECT_EQ(w.view.left[0].text, "Alice");

  w.events.editChanged("Carol");
  w.events.pressed(w.ids.add);
  ASSERT_EQ(w.view.right.size(), 1u);
  EXPECT_EQ(w.view.right[0].text, "Carol");
  EXPECT_TRUE(w.view.right[0].selected);
  EXPECT_TRUE(w.view.actionEnabled);

  // Bob moves across to the friends.
  w.events.selectionChanged(ListSide::Left, {1});
  EXPECT_EQ(w.view.arrow, std::string(1, char(128)));
  EXPECT_TRUE(w.view.moveEnabled);
  w.events.pressed(w.ids.move);
  ASSERT_EQ(w.view.right.size(), 2u);

  w.events.selectionChanged(ListSide::Right, {1});
  w.events.pressed(w.ids.action);
  EXPECT_FALSE(w.open);
  EXPECT_EQ(desk_.openedEsp, std::vector<std::string>{"Carol"});
  EXPECT_EQ(client_->social().friends().friends(), (std::vector<std::string>{"Bob", "Carol"}));
  EXPECT_EQ(readNumberedNames(client_->settings(), FRIENDS_SECTION, FRIENDS_COUNT_KEY, FRIEND_NAME_MAX),
            (std::vector<std::string>{"Bob", "Carol"}));
  std::vector<std::string> offered;
  for (const ChatRecipient& r : desk_.chatInput.recipients()) offered.push_back(r.text);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Carol"), offered.end());
}

// The turfs window's goto needs an elevator in the region, and a close box keeps the lists.
TEST_F(DialogClient, TurfsWindowGotoWithoutElevatorSaysSoAndCloseKeepsTheLists) {
  std::string result;
  ASSERT_EQ(run("turfNotify Plaza; turfNotify Docks 1", &result), TCL_OK) << result;
  desk_.chatInput.openDialog(ClientDialog::Turfs);
  HeadlessDesktop::ShownListWindow& w = desk_.listWindows[ListWindowKind::Turfs];
  ASSERT_TRUE(w.open);
  EXPECT_EQ(w.layout.caption, "Turfs List");
  w.events.selectionChanged(ListSide::Right, {0});
  EXPECT_TRUE(w.view.actionEnabled);
  const size_t boxes = desk_.boxes.size();
  w.events.pressed(w.ids.action);
  ASSERT_EQ(desk_.boxes.size(), boxes + 1);
  EXPECT_EQ(desk_.boxes.back().request.title, "Could not find elevator");
  EXPECT_EQ(desk_.boxes.back().request.text, "No elevator in here!");
  EXPECT_TRUE(w.open);

  // `openTurfList` on an open window leaves it as it is; the user's close keeps both lists.
  ASSERT_EQ(run("openTurfList", &result), TCL_OK) << result;
  w.events.pressed(w.ids.close);
  EXPECT_FALSE(w.open);
  EXPECT_EQ(client_->social().turfs().favourites(), std::vector<std::string>{"Docks"});
  EXPECT_EQ(client_->social().turfs().visited(), std::vector<std::string>{"Plaza"});
  EXPECT_EQ(readNumberedNames(client_->settings(), TURFS_SECTION, TURFS_COUNT_KEY, TURF_NAME_MAX),
            std::vector<std::string>{"Docks"});
}

}  // namespace

namespace {

// The scripts' file dialogs: the user's choice is written or read; cancelling and files the
// command does not take give the empty result.
TEST_F(DialogClient, FileDialogsWriteAndReadTheChosenFile) {
  const std::string path = (home_ / "notes.txt").string();
  std::string result;
  desk_.fileAnswers = {path};
  ASSERT_EQ(run("expr {[saveFileDialog {Dear diary} notes txt /tmp] eq {}}", &result), TCL_OK) << result;
  EXPECT_EQ(result, "1");
  ASSERT_EQ(desk_.fileDialogs.size(), 1u);
  EXPECT_TRUE(desk_.fileDialogs[0].save);
  EXPECT_EQ(desk_.fileDialogs[0].name, "notes");
  EXPECT_EQ(desk_.fileDialogs[0].ext, "txt");
  EXPECT_EQ(desk_.fileDialogs[0].folder, "/tmp");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "Dear diary");

  desk_.fileAnswers = {path};
  ASSERT_EQ(run("lstring get [loadFileDialog]", &result), TCL_OK) << result;
  EXPECT_EQ(result, "Dear diary");
  EXPECT_FALSE(desk_.fileDialogs.back().save);
  EXPECT_EQ(desk_.fileDialogs.back().name, "savefile");

  // Cancelled, empty, too large: nothing, and no error.
  const std::string empty = (home_ / "empty.txt").string(), large = (home_ / "large.txt").string();
  std::ofstream(empty).flush();
  std::ofstream(large) << std::string(32769, 'x');
  for (const std::optional<std::string>& answer : {std::optional<std::string>{}, std::optional(empty), std::optional(large)}) {
    desk_.fileAnswers = {answer};
    ASSERT_EQ(run("expr {[loadFileDialog] eq {}}", &result), TCL_OK) << result;
    EXPECT_EQ(result, "1");
  }
  // A file that cannot be written is the command's error.
  desk_.fileAnswers = {(home_ / "no-such-folder" / "x.txt").string()};
  EXPECT_EQ(run("saveFileDialog text", &result), TCL_ERROR);
  EXPECT_EQ(result, "failed to save file");
}

}  // namespace

namespace {

// The local messages waiting on the dispatcher: "noid number".
std::vector<std::string> localMessages(Client& c) {
  std::vector<std::string> out;
  qWalk(c.dispatcher().local(), [&](QueueHead*, QueueElement* e) -> uintptr_t {
    const Message* m = qEntry<Message>(e);
    out.push_back(std::to_string(rmMessageGetNoid(m)) + " " + std::to_string(rmMessageGetNumber(m)));
    return 0;
  });
  return out;
}

// The ignore dialogs ask the avatar's scripts with message 99; an empty name asks nothing.
TEST_F(DialogClient, IgnoreDialogsPostTheirRequestToTheAvatar) {
  const std::string desc = "bs name; bu2 ignore;;";
  ASSERT_EQ(client_->resourceFiles().rm_store_chunk(ResourceId(0x00040000u | 99), 11,
                                                    reinterpret_cast<const uint8_t*>(desc.data()),
                                                    uint32_t(desc.size()), uint32_t(desc.size())),
            RM_OK);
  client_->region().playerActor = 100;
  const size_t before = localMessages(*client_).size();

  desk_.chatInput.openDialog(ClientDialog::Ignore);
  ASSERT_TRUE(desk_.dialogs.open);
  EXPECT_EQ(desk_.dialogs.current.title, "Ignore Avatar");
  ASSERT_TRUE(desk_.dialogs.press("ignore"));
  EXPECT_FALSE(desk_.dialogs.open);
  EXPECT_EQ(localMessages(*client_).size(), before) << "an empty name asks nothing";

  desk_.chatInput.openDialog(ClientDialog::Ignore);
  ASSERT_TRUE(desk_.dialogs.type("ignoreName", "Mira"));
  ASSERT_TRUE(desk_.dialogs.press("ignore"));
  std::vector<std::string> posted = localMessages(*client_);
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted.back(), "100 99");
}

}  // namespace
