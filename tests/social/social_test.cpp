/*
 * Tests the social dialogs and the Social object that joins preferences, friends, turfs and ignore
 * lists to one settings file. Free functions build the ignore dialogs, handle their OK presses
 * through a post callback, and map list menu commands to requests. SocialTest builds a Social over
 * the fixture's ini, with seams that record posts, frame-skip calls and ESP friend lists. The
 * Social tests call load or dialogFor, then dialogOpened, then dialogEvent, and read menuFlags to
 * see which dialogs count as open.
 */
#include "social/social.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "social_fixture.h"

namespace mw {
namespace {

using Names = std::vector<std::string>;
using test::ControlRow;
using test::FakeDialog;

TEST(IgnoreDialogs, Controls) {
  BuiltInDialog ignore = ignoreDialog("Bob");
  EXPECT_EQ(ignore.view.title, "Ignore Avatar");
  EXPECT_EQ(ignore.view.width, 200);
  EXPECT_EQ(ignore.view.height, 45);
  EXPECT_EQ(test::rows(ignore), (std::vector<ControlRow>{
                                    {CTRL_STATIC_TEXT, IGNORE_LABEL, 10, 6, 60, 10, "Avatar to Ignore:", 0},
                                    {CTRL_LINE_EDIT, IGNORE_NAME, 75, 5, 110, 13, "Bob", 0},
                                    {CTRL_BUTTON, IGNORE_OK, 120, 25, 40, 14, "Ignore", 14},
                                    {CTRL_BUTTON, IGNORE_CANCEL, 40, 25, 40, 14, "Cancel", 15},
                                }));

  BuiltInDialog stop = stopIgnoringDialog({"Cy", "Ann"});
  EXPECT_EQ(stop.view.title, "Stop Ignoring an Avatar");
  EXPECT_EQ(stop.view.width, 160);
  EXPECT_EQ(stop.view.height, 145);
  EXPECT_EQ(test::rows(stop), (std::vector<ControlRow>{
                                  {CTRL_LIST_BOX, STOP_IGNORING_LIST, 10, 10, 140, 105, "", 0},
                                  {CTRL_BUTTON, STOP_IGNORING_OK, 80, 125, 60, 14, "Stop Ignoring", 16},
                                  {CTRL_BUTTON, STOP_IGNORING_CANCEL, 20, 125, 40, 14, "Cancel", 17},
                              }));
  // The list keeps the names in the order given, so "Cy" stays first, and its first entry starts
  // selected; an empty list has no selection (-1).
  const ScriptDialogControl* list = stop.control(STOP_IGNORING_LIST);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[0].text, "Cy");
  EXPECT_EQ(list->selected, 0);
  EXPECT_EQ(stopIgnoringDialog({}).control(STOP_IGNORING_LIST)->selected, -1);
}

// A request goes out only when the typed name is not empty and the avatar is not SOCIAL_NO_NOID.
// It carries number 99 with name and ignore=1. When nothing is posted the result is 0, and the
// dialog closes once in every case.
TEST(IgnoreDialogs, IgnoreOkPostsTheTypedName) {
  struct Case {
    const char* name;
    const char* typed;
    uint16_t avatar;
    std::vector<SocialRequest> want;
  } cases[] = {
      {"a name", "Bob", 1234, {SocialRequest{1234, 99, {{"name", "Bob"}, {"ignore", "1"}}}}},
      {"an empty name posts nothing", "", 1234, {}},
      {"no avatar yet", "Bob", SOCIAL_NO_NOID, {}},
  };
  for (const Case& c : cases) {
    // The name given to ignoreDialog is only the starting text: the test overwrites it, and what
    // is posted is the typed text.
    FakeDialog dlg(ignoreDialog("Someone"));
    dlg.type(IGNORE_NAME, c.typed);
    std::vector<SocialRequest> posted;
    int rc = ignoreOk(dlg.access(), c.avatar, [&](const SocialRequest& r) {
      posted.push_back(r);
      return 1;
    });
    EXPECT_EQ(posted, c.want) << c.name;
    EXPECT_EQ(rc, c.want.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(dlg.closes, 1) << c.name;
  }
}

// Removing index 1 of Ann, Bo, Cy leaves Ann and Cy with index 0 selected. Removing the first
// entry selects the new first one. An empty list with no selection posts nothing and stays at -1.
TEST(IgnoreDialogs, StopIgnoringRemovesTheSelectedName) {
  struct Case {
    const char* name;
    Names ignored;
    int select;
    Names posted;
    Names left;
    int selectedAfter;
  } cases[] = {
      {"middle entry: the one before is selected", {"Ann", "Bo", "Cy"}, 1, {"Bo"}, {"Ann", "Cy"}, 0},
      {"first entry: the first is selected", {"Ann", "Bo"}, 0, {"Ann"}, {"Bo"}, 0},
      {"last entry", {"Ann", "Bo"}, 1, {"Bo"}, {"Ann"}, 0},
      {"empty list", {}, -1, {}, {}, -1},
  };
  for (const Case& c : cases) {
    FakeDialog dlg(stopIgnoringDialog(c.ignored));
    dlg.at(STOP_IGNORING_LIST).selected = c.select;
    std::vector<SocialRequest> posted;
    stopIgnoringOk(dlg.access(), 1234, [&](const SocialRequest& r) {
      posted.push_back(r);
      return 1;
    });
    Names names;
    for (const SocialRequest& r : posted) {
      EXPECT_EQ(r.noid, 1234);
      EXPECT_EQ(r.number, 99);
      ASSERT_EQ(r.fields.size(), 2u);
      // Every stop request puts the name first and then ignore=0, under number 99.
      EXPECT_EQ(r.fields[1], (std::pair<std::string, std::string>{"ignore", "0"}));
      names.push_back(r.fields[0].second);
    }
    EXPECT_EQ(names, c.posted) << c.name;
    Names left;
    for (const ScriptDialogItem& i : dlg.at(STOP_IGNORING_LIST).items) left.push_back(i.text);
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(dlg.at(STOP_IGNORING_LIST).selected, c.selectedAfter) << c.name;
    EXPECT_EQ(dlg.closes, 1) << c.name;
  }
}

TEST(IgnoreDialogs, ListCommands) {
  // Commands 5405 to 5408 map in order to types 11 to 14; for example, 5407 gives type 13. The
  // neighbours 5404 and 5409 give an empty result.
  const std::pair<uint16_t, int> cases[] = {{5405, 11}, {5406, 12}, {5407, 13}, {5408, 14}};
  for (const auto& [command, type] : cases) {
    EXPECT_EQ(listRequest(command, 1234), (SocialRequest{1234, 1918, {{"type", std::to_string(type)}}}))
        << command;
  }
  EXPECT_FALSE(listRequest(5404, 1234));
  EXPECT_FALSE(listRequest(5409, 1234));
}

class SocialTest : public test::SettingsFile {
 protected:
  // Each call replaces social_ with a fresh Social. The seams read avatar_ and ignored_ when they
  // are called, so a test may change these after make, as the ignore test does.
  Social& make() {
    SocialSeams s;
    s.avatarNoid = [this] { return avatar_; };
    s.postLocal = [this](const SocialRequest& r) {
      posted_.push_back(r);
      return 1;
    };
    s.frameSkipAvailable = [] { return true; };
    s.frameSkipOn = [] { return false; };
    s.setFrameSkip = [this](bool skip) { frameSkip_.push_back(skip); };
    s.espFriendsChanged = [this](const Names& f, bool) { espFriends_ = f; };
    s.ignoredNames = [this] { return ignored_; };
    s.lastEspSender = [] { return std::string("Pat"); };
    social_ = std::make_unique<Social>(*ini_, std::move(s));
    return *social_;
  }

  std::unique_ptr<Social> social_;
  uint16_t avatar_ = 1234;
  std::vector<SocialRequest> posted_;
  std::vector<bool> frameSkip_;
  Names espFriends_;
  Names ignored_;
};

// LengthIdleTimeout=3 minutes turns into a countdown of 180, and loading the friends also hands
// them to the espFriendsChanged seam.
TEST_F(SocialTest, LoadReadsEverySection) {
  put("[User Preferences]\nLengthIdleTimeout=3\nEnableIdleTimeout=1\n"
      "[Friends]\ncFriends=1\n1=Ann\n[Turfs]\ncTurfs=1\n1=Home\n");
  Social& s = make();
  s.load();
  EXPECT_EQ(s.prefs().idleMinutes, 3u);
  EXPECT_TRUE(s.idle().enabled());
  EXPECT_EQ(s.idle().countdown(), 180u);
  EXPECT_EQ(s.friends().friends(), Names{"Ann"});
  EXPECT_EQ(espFriends_, Names{"Ann"});
  EXPECT_EQ(s.turfs().getTurfList(), Names{"Home"});
}

TEST_F(SocialTest, PreferencesDialogThroughItsEvents) {
  Social& s = make();
  s.load();
  FakeDialog dlg(s.dialogFor(SocialDialog::Preferences));
  EXPECT_EQ(dlg.dialog().view.height, 110);  // frame skipping is available
  s.dialogOpened(SocialDialog::Preferences);
  EXPECT_TRUE(s.menuFlags().preferencesOpen);

  // An idle time of 0 is not taken. The OK event is still consumed, but the dialog does not close
  // and stays marked open.
  dlg.type(PREFS_IDLE_MINUTES, "0");
  EXPECT_TRUE(s.dialogEvent(PREFS_EVENT_OK, dlg.access()));
  EXPECT_EQ(dlg.closes, 0);
  EXPECT_TRUE(s.menuFlags().preferencesOpen);

  dlg.type(PREFS_IDLE_MINUTES, "5");
  // With 5 minutes, OK closes the dialog, sets the countdown to 300, writes the value back and
  // calls setFrameSkip twice with false.
  EXPECT_TRUE(s.dialogEvent(PREFS_EVENT_OK, dlg.access()));
  EXPECT_EQ(dlg.closes, 1);
  EXPECT_FALSE(s.menuFlags().preferencesOpen);
  EXPECT_EQ(s.idle().countdown(), 300u);
  EXPECT_EQ(value("User Preferences", "LengthIdleTimeout"), "5");
  EXPECT_EQ(frameSkip_, (std::vector<bool>{false, false}));

  // Cancel writes nothing; codes of other dialogs are not ours.
  FakeDialog esp(s.dialogFor(SocialDialog::EspPreferences));
  s.dialogOpened(SocialDialog::EspPreferences);
  EXPECT_TRUE(s.menuFlags().espPreferencesOpen);
  EXPECT_TRUE(s.dialogEvent(ESP_PREFS_EVENT_CANCEL, esp.access()));
  EXPECT_EQ(esp.closes, 1);
  EXPECT_FALSE(s.menuFlags().espPreferencesOpen);
  EXPECT_EQ(value("User Preferences", "ESPSoundNo"), "<missing>");
  // Codes the open dialogs do not use return false, so the caller can pass them on.
  for (uint16_t code : {1, 4, 11, 12, 13, 20}) EXPECT_FALSE(s.dialogEvent(code, esp.access())) << code;
}

// A fresh Social has default menu flags. After setIgnoreScope(1) and one ignored name, both
// ignoreOffered and anyoneIgnored are set.
TEST_F(SocialTest, IgnoreThroughItsEventsAndTheMenuFlags) {
  Social& s = make();
  EXPECT_EQ(s.menuFlags(), SocialMenuFlags{});
  s.setIgnoreScope(1);
  ignored_ = {"Cy"};
  EXPECT_TRUE(s.menuFlags().ignoreOffered);
  EXPECT_TRUE(s.menuFlags().anyoneIgnored);
  EXPECT_EQ(s.ignored_count(), 1u);

  FakeDialog dlg(s.dialogFor(SocialDialog::IgnoreAvatar));
  EXPECT_EQ(dlg.at(IGNORE_NAME).text, "Pat");  // the last ESP or page sender
  s.dialogOpened(SocialDialog::IgnoreAvatar);
  EXPECT_TRUE(s.menuFlags().ignoreDialogOpen);
  EXPECT_TRUE(s.dialogEvent(IGNORE_EVENT_OK, dlg.access()));
  EXPECT_FALSE(s.menuFlags().ignoreDialogOpen);
  EXPECT_EQ(posted_, (std::vector<SocialRequest>{{1234, 99, {{"name", "Pat"}, {"ignore", "1"}}}}));

  FakeDialog stop(s.dialogFor(SocialDialog::StopIgnoring));
  // The stop dialog lists the ignoredNames seam with "Cy" selected first, so OK posts Cy with
  // ignore=0.
  EXPECT_TRUE(s.dialogEvent(STOP_IGNORING_EVENT_OK, stop.access()));
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[1], (SocialRequest{1234, 99, {{"name", "Cy"}, {"ignore", "0"}}}));

  EXPECT_EQ(s.listCommand(5407), (SocialRequest{1234, 1918, {{"type", "13"}}}));
  // Once there is no avatar noid, listCommand gives no request.
  avatar_ = SOCIAL_NO_NOID;
  EXPECT_FALSE(s.listCommand(5407));
}

}  // namespace
}  // namespace mw
