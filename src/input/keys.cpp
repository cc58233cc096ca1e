#include "input/keys.h"

namespace mw {

namespace {

bool isFunctionKey(Key k) { return k >= Key::F1 && k <= Key::F12; }

int functionNumber(Key k) { return int(k) - int(Key::F1) + 1; }

constexpr uint16_t CMD_HELP_CONTENTS = 5377;
constexpr uint16_t CMD_FIRST_FUNKEY = 4880;  // F2 .. F11 play moods and gestures 0..9
constexpr uint16_t CMD_FIRST_INSERT = 4896;  // Shift/Ctrl + F2 .. F11 insert their characters
constexpr uint16_t CMD_SEND_INPUT_LINE = 4097;

bool isButton(int id) {
  return (id >= CTL_SPEAK_BUTTON && id <= CTL_ESP_BUTTON) ||
         (id >= CTL_FIRST_TOOL_BUTTON && id <= CTL_LAST_TOOL_BUTTON);
}

}  // namespace

uint16_t acceleratorCommand(const KeyEvent& key) {
  if (!key.down || !isFunctionKey(key.key)) return 0;
  int f = functionNumber(key.key);
  if (f == 1) return CMD_HELP_CONTENTS;  // F1 with or without any of Alt, Shift, Ctrl
  if (f < 2 || f > 11) return 0;
  uint16_t index = uint16_t(f - 2);
  if (key.modifiers == 0) return uint16_t(CMD_FIRST_FUNKEY + index);
  if (key.modifiers == KEYMOD_SHIFT || key.modifiers == KEYMOD_CTRL) return uint16_t(CMD_FIRST_INSERT + index);
  return 0;
}

KeyDecision preTranslateKey(const KeyEvent& key, const KeyFocus& focus) {
  KeyDecision d;
  const bool shiftOrCtrl = (key.modifiers & (KEYMOD_SHIFT | KEYMOD_CTRL)) != 0;

  // 1. Holding a function key sends its mood or gesture once, not a stream of them.
  if (key.down && key.autoRepeat && isFunctionKey(key.key)) {
    d.taken = true;
    return d;
  }

  // 2. F10 would otherwise open the menu bar; here it is the Jump gesture.
  if (key.down && key.key == Key::F10) {
    d.taken = true;
    d.action = KeyAction::Command;
    d.command = shiftOrCtrl ? uint16_t(CMD_FIRST_INSERT + 8) : uint16_t(CMD_FIRST_FUNKEY + 8);
    return d;
  }

  // 3. F4 is Sad; Alt+F4 still closes the window.
  if (key.down && key.key == Key::F4) {
    if (shiftOrCtrl) {
      d.taken = true;
      d.action = KeyAction::Command;
      d.command = uint16_t(CMD_FIRST_INSERT + 2);
      return d;
    }
    if ((key.modifiers & KEYMOD_ALT) == 0) {
      d.taken = true;
      d.action = KeyAction::Command;
      d.command = uint16_t(CMD_FIRST_FUNKEY + 2);
      return d;
    }
    return d;  // Alt+F4: the system's close
  }

  // 4. In the input line the scrolling keys belong to the balloon list.
  if (focus.focusId == CTL_INPUT_LINE) {
    BalloonScroll s = BalloonScroll::None;
    switch (key.key) {
      case Key::PageUp: s = BalloonScroll::PageUp; break;
      case Key::PageDown: s = BalloonScroll::PageDown; break;
      case Key::Up: s = BalloonScroll::LineUp; break;
      case Key::Down: s = BalloonScroll::LineDown; break;
      default: break;
    }
    if (s != BalloonScroll::None) {
      d.taken = true;
      if (key.down) {
        d.action = KeyAction::ScrollBalloons;
        d.scroll = s;
      }
      return d;
    }
  }

  // 5. Accelerators: the command is sent and the key still goes on to the focused control.
  if (uint16_t cmd = acceleratorCommand(key)) {
    d.action = KeyAction::Command;
    d.command = cmd;
    return d;
  }

  const bool inInputLine = focus.focusId == CTL_INPUT_LINE;
  const bool inRecipientBox = focus.focusId == CTL_RECIPIENT_BOX || focus.parentId == CTL_RECIPIENT_BOX;
  const bool activating = key.key == Key::Enter || key.key == Key::Space;

  // 6. A focused button is pressed with Enter or Space.
  if (!inInputLine && !inRecipientBox) {
    if (isButton(focus.focusId) && activating) {
      d.taken = true;
      // A disabled button ignores presses, so it ignores the keyboard as well.
      if (key.down && !focus.focusDisabled) {
        d.action = KeyAction::PostCommand;
        d.command = uint16_t(focus.focusId);
        d.keepFocus = true;
      }
    }
    return d;
  }

  // 7. Enter in the input line or the recipient box sends the input line.
  if (key.key == Key::Enter) {
    d.taken = true;
    if (key.down) {
      d.action = KeyAction::PostCommand;
      d.command = CMD_SEND_INPUT_LINE;
    }
  }
  return d;
}

}  // namespace mw
