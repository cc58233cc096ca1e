/*
 * Covers loading the [User Preferences] section and the control tables the two preference dialogs
 * are built from. It also covers the OK handlers, which read the dialog through DialogAccess,
 * validate, write the ini, update the in-memory Preferences and call seams. FakeDialog plays the
 * user by checking buttons and typing text. Effects records what the general handler applies
 * beyond writing.
 */
#include "social/preferences.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "social_fixture.h"

namespace mw {
namespace {

using test::ControlRow;
using test::FakeDialog;

class PreferencesTest : public test::SettingsFile {};

// Defaults are idle on for 12 minutes, sound on, both ESP flags off and ESP sound 74. Lengths of 0
// or above 65535 fall back to 12, and leading digits are read before letters.
TEST_F(PreferencesTest, LoadCases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file at all
    Preferences want;
  };
  const Case cases[] = {
      {"no file gives the defaults", std::nullopt, Preferences{true, 12, true, false, false, 74}},
      {"every key",
       "[User Preferences]\nEnableIdleTimeout=0\nLengthIdleTimeout=30\nSoundEnabled=0\nESPSoundEnabled=1\n"
       "PageDialogEnabled=1\nESPSoundNo=9\n",
       Preferences{false, 30, false, true, true, 9}},
      {"X means missing, digits then letters read as the digits",
       "[User Preferences]\nEnableIdleTimeout=X\nLengthIdleTimeout=5min\n",
       Preferences{true, 5, true, false, false, 74}},
      {"a zero length counts as the default", "[User Preferences]\nLengthIdleTimeout=0\n",
       Preferences{true, 12, true, false, false, 74}},
      {"a length above 65535 counts as the default", "[User Preferences]\nLengthIdleTimeout=70000\n",
       Preferences{true, 12, true, false, false, 74}},
      {"the longest length", "[User Preferences]\nLengthIdleTimeout=65535\n",
       Preferences{true, 65535, true, false, false, 74}},
  };
  for (const Case& c : cases) {
    // Removed first so the no-file case really has none and each case starts from only its own
    // text.
    std::filesystem::remove(ini_->path());
    if (c.file) put(*c.file);
    EXPECT_EQ(prefs_load(*ini_), c.want) << c.name;
  }
}

// Values come from p: idle unchecked with "7" typed, and sound off checked.
TEST(PreferencesDialog, ControlsAndValues) {
  Preferences p;
  p.idleEnabled = false;
  p.idleMinutes = 7;
  p.soundEnabled = false;
  const std::vector<ControlRow> head = {
      {CTRL_GROUP_BOX, PREFS_IDLE_GROUP, 5, 5, 115, 30, "&Idle Timeout", 0},
      {CTRL_CHECK_BOX, PREFS_IDLE_ENABLED, 10, 17, 40, 10, "&Enabled", 0},
      {CTRL_LINE_EDIT, PREFS_IDLE_MINUTES, 58, 16, 25, 13, "7", 0},
      {CTRL_STATIC_TEXT, PREFS_IDLE_LABEL, 88, 17, 30, 10, "&minutes", 0},
      {CTRL_GROUP_BOX, PREFS_SOUND_GROUP, 5, 40, 115, 27, "Sound", 0},
      {CTRL_RADIO_BUTTON, PREFS_SOUND_ON, 10, 52, 39, 10, "&On", 0},
      {CTRL_RADIO_BUTTON, PREFS_SOUND_OFF, 54, 52, 39, 10, "O&ff", 0},
  };
  const std::vector<ControlRow> animation = {
      {CTRL_GROUP_BOX, PREFS_ANIMATION_GROUP, 5, 72, 115, 27, "Animation", 0},
      {CTRL_RADIO_BUTTON, PREFS_ANIMATION_FASTER, 10, 84, 39, 10, "F&aster", 0},
      {CTRL_RADIO_BUTTON, PREFS_ANIMATION_SMOOTHER, 54, 84, 51, 10, "&Smoother", 0},
  };
  const std::vector<ControlRow> buttons = {
      {CTRL_BUTTON, PREFS_OK, 145, 5, 40, 14, "OK", PREFS_EVENT_OK},
      {CTRL_BUTTON, PREFS_CANCEL, 145, 24, 40, 14, "Cancel", PREFS_EVENT_CANCEL},
  };

  // The second flag adds the Animation group, raising the height from 75 to 110; the third, true
  // below, checks Faster.
  BuiltInDialog plain = preferencesDialog(p, false, false);
  EXPECT_EQ(plain.view.title, "Corvane Preferences");
  EXPECT_EQ(plain.view.width, 190);
  EXPECT_EQ(plain.view.height, 75);
  std::vector<ControlRow> want = head;
  want.insert(want.end(), buttons.begin(), buttons.end());
  EXPECT_EQ(test::rows(plain), want);
  EXPECT_FALSE(plain.control(PREFS_IDLE_ENABLED)->checked);
  EXPECT_FALSE(plain.control(PREFS_SOUND_ON)->checked);
  EXPECT_TRUE(plain.control(PREFS_SOUND_OFF)->checked);
  // The OK button sits at index 7 of the eight-row table and its id is checked as 4097 + 7.
  EXPECT_EQ(plain.control(PREFS_OK)->id, 4097 + 7);

  BuiltInDialog skipping = preferencesDialog(p, true, true);
  EXPECT_EQ(skipping.view.height, 110);
  want = head;
  want.insert(want.end(), animation.begin(), animation.end());
  want.insert(want.end(), buttons.begin(), buttons.end());
  EXPECT_EQ(test::rows(skipping), want);
  EXPECT_TRUE(skipping.control(PREFS_ANIMATION_FASTER)->checked);
  EXPECT_FALSE(skipping.control(PREFS_ANIMATION_SMOOTHER)->checked);
  // Each pair of radio buttons is a group of its own, as the group boxes divide them.
  EXPECT_NE(skipping.control(PREFS_SOUND_ON)->group, skipping.control(PREFS_ANIMATION_FASTER)->group);
}

// The ESP dialog lists its buttons first and gives them their own events. Its radio buttons and
// number field follow p's ESP fields.
TEST(EspPreferencesDialog, ControlsAndValues) {
  Preferences p;
  p.espSoundEnabled = true;
  p.espSoundNo = 12;
  p.pageDialogEnabled = true;
  BuiltInDialog d = espPreferencesDialog(p);
  EXPECT_EQ(d.view.title, "ESP Preference2");
  EXPECT_EQ(d.view.width, 190);
  EXPECT_EQ(d.view.height, 75);
  const std::vector<ControlRow> want = {
      {CTRL_BUTTON, PREFS_OK, 145, 31, 40, 14, "OK", ESP_PREFS_EVENT_OK},
      {CTRL_BUTTON, PREFS_CANCEL, 145, 50, 40, 14, "Cancel", ESP_PREFS_EVENT_CANCEL},
      {CTRL_GROUP_BOX, ESP_PREFS_SOUND_GROUP, 5, 5, 128, 27, "ESP Sound", 0},
      {CTRL_RADIO_BUTTON, ESP_PREFS_SOUND_ON, 10, 17, 39, 10, "&On", 0},
      {CTRL_LINE_EDIT, ESP_PREFS_SOUND_NO, 54, 16, 25, 13, "12", 0},
      {CTRL_RADIO_BUTTON, ESP_PREFS_SOUND_OFF, 89, 17, 39, 10, "O&ff", 0},
      {CTRL_GROUP_BOX, ESP_PREFS_PAGE_GROUP, 5, 37, 115, 27, "PAGE Display", 0},
      {CTRL_RADIO_BUTTON, ESP_PREFS_PAGE_BALLOON, 10, 49, 39, 10, "&Balloon", 0},
      {CTRL_RADIO_BUTTON, ESP_PREFS_PAGE_DIALOG, 54, 49, 64, 10, "&Dialog", 0},
  };
  EXPECT_EQ(test::rows(d), want);
  EXPECT_TRUE(d.control(ESP_PREFS_SOUND_ON)->checked);
  EXPECT_FALSE(d.control(ESP_PREFS_SOUND_OFF)->checked);
  EXPECT_FALSE(d.control(ESP_PREFS_PAGE_BALLOON)->checked);
  EXPECT_TRUE(d.control(ESP_PREFS_PAGE_DIALOG)->checked);
}

// What the OK button's handler did besides writing.
struct Effects {
  int stops = 0;
  std::vector<std::pair<bool, uint32_t>> idle;
  std::vector<bool> frameSkip;
  PreferenceSeams seams() {
    return PreferenceSeams{[this] { ++stops; }, [this](bool on, uint32_t m) { idle.emplace_back(on, m); },
                           [this](bool skip) { frameSkip.push_back(skip); }};
  }
};

// The existing FontSize key is kept and the three settings are appended after it. The leading
// space in " 30" is accepted, the dialog is closed once and p takes the new values.
TEST_F(PreferencesTest, OkWritesTheThreeSettingsAndAppliesTheTimeout) {
  put("[User Preferences]\nFontSize=100\n");
  Preferences p = prefs_load(*ini_);
  FakeDialog dlg(preferencesDialog(p, true, false));
  dlg.check(PREFS_IDLE_ENABLED, false);
  dlg.type(PREFS_IDLE_MINUTES, " 30");
  dlg.check(PREFS_SOUND_OFF);
  dlg.check(PREFS_ANIMATION_FASTER);
  Effects fx;

  // The fourth argument true passes the animation choice on; Faster checked gives true.
  PrefsOutcome out = preferencesOk(*ini_, p, dlg.access(), true, fx.seams());

  EXPECT_FALSE(out.keptOpen);
  EXPECT_EQ(out.written, IniResult::Ok);
  EXPECT_EQ(dlg.closes, 1);
  EXPECT_EQ(contents(),
            "[User Preferences]\nFontSize=100\nLengthIdleTimeout=30\nSoundEnabled=0\nEnableIdleTimeout=0\n");
  EXPECT_EQ(fx.stops, 1);  // sound switched off stops what plays
  EXPECT_EQ(fx.idle, (std::vector<std::pair<bool, uint32_t>>{{false, 30}}));
  EXPECT_EQ(fx.frameSkip, std::vector<bool>{true});
  EXPECT_EQ(p, (Preferences{false, 30, false, false, false, 74}));

  // Sound left on stops nothing; without the animation group the choice is not passed on.
  FakeDialog again(preferencesDialog(p, false, false));
  again.check(PREFS_SOUND_ON);
  Effects fx2;
  preferencesOk(*ini_, p, again.access(), false, fx2.seams());
  EXPECT_EQ(fx2.stops, 0);
  EXPECT_TRUE(fx2.frameSkip.empty());
  EXPECT_EQ(value("User Preferences", "SoundEnabled"), "1");
}

// Zero, above 65535, empty, non-numeric, negative and overflowing text are all refused. The dialog
// stays open, the field is reset to p's 12, no timeout is applied and no file is created.
TEST_F(PreferencesTest, OkRefusesMinutesOutOfRange) {
  for (const char* typed : {"0", "70000", "", "abc", "-5", "99999999999"}) {
    Preferences p;
    FakeDialog dlg(preferencesDialog(p, false, false));
    dlg.type(PREFS_IDLE_MINUTES, typed);
    Effects fx;
    PrefsOutcome out = preferencesOk(*ini_, p, dlg.access(), false, fx.seams());
    EXPECT_TRUE(out.keptOpen) << typed;
    EXPECT_EQ(dlg.at(PREFS_IDLE_MINUTES).text, "12") << typed;
    EXPECT_EQ(dlg.closes, 0) << typed;
    EXPECT_TRUE(fx.idle.empty()) << typed;
  }
  EXPECT_FALSE(std::filesystem::exists(ini_->path()));
}

// The three ESP keys are written, and reloading the file gives back the updated p.
TEST_F(PreferencesTest, EspOkWritesTheThreeSettings) {
  Preferences p;
  FakeDialog dlg(espPreferencesDialog(p));
  dlg.check(ESP_PREFS_SOUND_ON);
  dlg.type(ESP_PREFS_SOUND_NO, "81");
  dlg.check(ESP_PREFS_PAGE_DIALOG);

  PrefsOutcome out = espPreferencesOk(*ini_, p, dlg.access());

  EXPECT_EQ(out.written, IniResult::Ok);
  EXPECT_EQ(dlg.closes, 1);
  EXPECT_EQ(contents(), "[User Preferences]\nESPSoundEnabled=1\nPageDialogEnabled=1\nESPSoundNo=81\n");
  EXPECT_EQ(prefs_load(*ini_), p);
  EXPECT_TRUE(p.espSoundEnabled);
  EXPECT_TRUE(p.pageDialogEnabled);
  EXPECT_EQ(p.espSoundNo, 81u);
}

// Leading spaces and a plus sign are skipped, digits are read up to the first non-digit, and no
// leading digit gives 0.
TEST(ReadDialogNumber, Cases) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"12", 12}, {"  7", 7}, {"5x", 5}, {"", 0}, {"x5", 0}, {"+3", 3}, {"-0", 0}, {"65535", 65535},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(readDialogNumber(text), want) << text;
  // Negative or overlong input must come back above 65535, so the OK handler's range check refuses
  // it.
  EXPECT_GT(readDialogNumber("-1"), 65535u);
  EXPECT_GT(readDialogNumber("123456789012345678901234567890"), 65535u);
}

}  // namespace
}  // namespace mw
