/*
 * Checks how preTranslateKey turns a key event and the focused control into a decision (whether
 * the key is taken, an action, a command number, a scroll direction and whether focus stays put),
 * and how acceleratorCommand maps bare key events. Most cases are rows of KEY_CASES, each run as
 * its own parameterised test. The same key is often paired with several focuses or modifier sets,
 * because the decision depends on both. Three plain tests then cover the scroll direction, focus
 * keeping on buttons and the key-down rule of the accelerators.
 */
#include "input/keys.h"

#include <gtest/gtest.h>

#include <ostream>

namespace mw {
namespace {

// down builds a press and up a release; modifiers default to none. KeyEvent takes its fields as
// key, modifiers, down flag, repeat flag, so a release is never marked as a repeat.
KeyEvent down(Key k, uint8_t mods = 0, bool repeat = false) { return KeyEvent{k, mods, true, repeat}; }
KeyEvent up(Key k, uint8_t mods = 0) { return KeyEvent{k, mods, false, false}; }

// Focus fixtures for the rows. RECIPIENT_EDIT carries CTL_RECIPIENT_BOX in its second field, and
// Enter there sends just as it does with the box itself in the first field. A third field of true
// appears only in the disabled tool button row, where Space is taken but does nothing.
constexpr KeyFocus INPUT_LINE{CTL_INPUT_LINE, 0, false};
constexpr KeyFocus RECIPIENT_EDIT{1001, CTL_RECIPIENT_BOX, false};
constexpr KeyFocus BALLOONS{1, 0, false};
constexpr KeyFocus THINK_BUTTON{4866, 0, false};

struct KeyCase {
  const char* name;
  KeyEvent key;
  KeyFocus focus;
  bool taken;
  KeyAction action;
  uint16_t command;
};

// Lets gtest print a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class PreTranslate : public ::testing::TestWithParam<KeyCase> {};

// Every row, taken or not, must set userActivity, so any key that reaches preTranslateKey counts
// as user activity.
TEST_P(PreTranslate, GivesTheDecisionOfTheFirstMatchingStep) {
  const KeyCase& c = GetParam();
  KeyDecision d = preTranslateKey(c.key, c.focus);
  EXPECT_EQ(d.taken, c.taken) << c.name;
  EXPECT_EQ(d.action, c.action) << c.name;
  EXPECT_EQ(d.command, c.command) << c.name;
  EXPECT_TRUE(d.userActivity) << c.name;
}

// Several rows pin down the order of the steps: F10 and F4 repeats are dropped before their own
// rules apply, and Alt+F4 is left untouched although plain F4 is taken. Page Down released in the
// input line is taken with no action so the line never sees it, while Page Up with any other focus
// is not taken.
const KeyCase KEY_CASES[] = {
    // Holding F6 sends one Wave: the first down goes through the accelerator, repeats are dropped.
    {"F6 first down", down(Key::F6), INPUT_LINE, false, KeyAction::Command, 4884},
    {"F6 repeat", down(Key::F6, 0, true), INPUT_LINE, true, KeyAction::None, 0},
    {"F10 repeat dropped before the F10 rule", down(Key::F10, 0, true), INPUT_LINE, true, KeyAction::None, 0},
    {"F4 repeat dropped before the F4 rule", down(Key::F4, 0, true), BALLOONS, true, KeyAction::None, 0},
    {"F12 repeat", down(Key::F12, 0, true), BALLOONS, true, KeyAction::None, 0},
    {"F10 is Jump", down(Key::F10), BALLOONS, true, KeyAction::Command, 4888},
    {"Shift+F10 inserts Jump", down(Key::F10, KEYMOD_SHIFT), INPUT_LINE, true, KeyAction::Command, 4904},
    {"Ctrl+F10 inserts Jump", down(Key::F10, KEYMOD_CTRL), INPUT_LINE, true, KeyAction::Command, 4904},
    {"F4 plays Sad", down(Key::F4), INPUT_LINE, true, KeyAction::Command, 4882},
    {"Shift+F4 inserts Sad", down(Key::F4, KEYMOD_SHIFT), INPUT_LINE, true, KeyAction::Command, 4898},
    {"Ctrl+F4 inserts Sad", down(Key::F4, KEYMOD_CTRL), INPUT_LINE, true, KeyAction::Command, 4898},
    {"Alt+F4 left to the system", down(Key::F4, KEYMOD_ALT), INPUT_LINE, false, KeyAction::None, 0},
    {"F4 up not taken", up(Key::F4), INPUT_LINE, false, KeyAction::None, 0},
    {"Page Up in the input line", down(Key::PageUp), INPUT_LINE, true, KeyAction::ScrollBalloons, 0},
    {"Down in the input line", down(Key::Down), INPUT_LINE, true, KeyAction::ScrollBalloons, 0},
    {"Page Down up in the input line taken quietly", up(Key::PageDown), INPUT_LINE, true, KeyAction::None, 0},
    {"Page Up elsewhere not taken", down(Key::PageUp), BALLOONS, false, KeyAction::None, 0},
    {"Left in the input line is the line's", down(Key::Left), INPUT_LINE, false, KeyAction::None, 0},
    {"F1 help", down(Key::F1), BALLOONS, false, KeyAction::Command, 5377},
    {"Alt+F1 help", down(Key::F1, KEYMOD_ALT), BALLOONS, false, KeyAction::Command, 5377},
    {"F2 Normal", down(Key::F2), INPUT_LINE, false, KeyAction::Command, 4880},
    {"F11 React", down(Key::F11), INPUT_LINE, false, KeyAction::Command, 4889},
    {"Shift+F2 inserts Normal", down(Key::F2, KEYMOD_SHIFT), INPUT_LINE, false, KeyAction::Command, 4896},
    {"Ctrl+F11 inserts React", down(Key::F11, KEYMOD_CTRL), INPUT_LINE, false, KeyAction::Command, 4905},
    {"Ctrl+Shift+F6 no accelerator", down(Key::F6, KEYMOD_CTRL | KEYMOD_SHIFT), INPUT_LINE, false, KeyAction::None, 0},
    {"F12 no accelerator", down(Key::F12), INPUT_LINE, false, KeyAction::None, 0},
    {"Enter on a button posts its command", down(Key::Enter), THINK_BUTTON, true, KeyAction::PostCommand, 4866},
    {"Space on a tool button", down(Key::Space), KeyFocus{5900, 0, false}, true, KeyAction::PostCommand, 5900},
    {"Enter up on a button taken", up(Key::Enter), THINK_BUTTON, true, KeyAction::None, 0},
    {"Space on a disabled tool button does nothing", down(Key::Space), KeyFocus{5895, 0, true}, true, KeyAction::None, 0},
    {"Escape on a button not taken", down(Key::Escape), THINK_BUTTON, false, KeyAction::None, 0},
    {"Enter on the balloon list not taken", down(Key::Enter), BALLOONS, false, KeyAction::None, 0},
    {"Enter in the input line sends", down(Key::Enter), INPUT_LINE, true, KeyAction::PostCommand, 4097},
    {"Enter up in the input line taken", up(Key::Enter), INPUT_LINE, true, KeyAction::None, 0},
    {"Enter in the recipient box sends", down(Key::Enter), RECIPIENT_EDIT, true, KeyAction::PostCommand, 4097},
    {"Enter on the recipient box itself sends", down(Key::Enter), KeyFocus{CTL_RECIPIENT_BOX, 0, false}, true,
     KeyAction::PostCommand, 4097},
    {"Space in the input line is typed", down(Key::Space), INPUT_LINE, false, KeyAction::None, 0},
    {"Tab in the input line not taken", down(Key::Tab), INPUT_LINE, false, KeyAction::None, 0},
};

INSTANTIATE_TEST_SUITE_P(Keys, PreTranslate, ::testing::ValuesIn(KEY_CASES));

TEST(PreTranslateKey, ScrollKeysMapToTheirDirection) {
  // Each of the four scroll keys, pressed with the input line focused, must name its own
  // BalloonScroll direction.
  const std::pair<Key, BalloonScroll> cases[] = {{Key::PageUp, BalloonScroll::PageUp},
                                                 {Key::PageDown, BalloonScroll::PageDown},
                                                 {Key::Up, BalloonScroll::LineUp},
                                                 {Key::Down, BalloonScroll::LineDown}};
  for (auto [k, s] : cases) EXPECT_EQ(preTranslateKey(down(k), INPUT_LINE).scroll, s);
}

// keepFocus is set only when a button is activated; Enter in the input line still posts a command
// but lets the focus move.
TEST(PreTranslateKey, ButtonActivationKeepsTheFocusOnTheButton) {
  EXPECT_TRUE(preTranslateKey(down(Key::Enter), THINK_BUTTON).keepFocus);
  EXPECT_FALSE(preTranslateKey(down(Key::Enter), INPUT_LINE).keepFocus);
}

// Only key-downs match: F2 released gives 0 while F2 pressed gives 4880, and Enter, which has no
// accelerator, gives 0 even when pressed.
TEST(AcceleratorCommand, OnlyKeyDownsMatch) {
  EXPECT_EQ(acceleratorCommand(up(Key::F2)), 0);
  EXPECT_EQ(acceleratorCommand(down(Key::F2)), 4880);
  EXPECT_EQ(acceleratorCommand(down(Key::Enter)), 0);
}

}  // namespace
}  // namespace mw
