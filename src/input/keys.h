// Keyboard pre-translation of the frame window: every key message is offered here before the
// toolkit translates it. The answer is a small decision value; the widget applies it (sends a
// command, scrolls the balloon list, swallows the key) and never decides on its own.
#pragma once

#include <cstdint>

namespace mw {

// The keys the frame window and the view care about. The toolkit side maps its own key codes to
// these; every other key arrives as KEY_OTHER.
enum class Key : uint8_t {
  Other = 0,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  PageUp, PageDown, Up, Down, Left, Right,
  Enter, Space, Escape, Tab,
};

// Modifier flags held while the key event happened.
constexpr uint8_t KEYMOD_SHIFT = 0x01;
constexpr uint8_t KEYMOD_CTRL = 0x02;
constexpr uint8_t KEYMOD_ALT = 0x04;

struct KeyEvent {
  Key key = Key::Other;
  uint8_t modifiers = 0;
  bool down = true;        // key-down (true) or key-up (false)
  bool autoRepeat = false; // a key-down of a key that was already down
};

// Control ids of the frame window that take part in key handling.
constexpr int CTL_INPUT_LINE = 3;
constexpr int CTL_RECIPIENT_BOX = 5;
constexpr int CTL_SPEAK_BUTTON = 4865;
constexpr int CTL_ESP_BUTTON = 4867;
constexpr int CTL_FIRST_TOOL_BUTTON = 5889;
constexpr int CTL_LAST_TOOL_BUTTON = 5909;

// Where the keyboard focus is: the id of the focused control and the id of its parent (the
// recipient box's own edit field has the box, id 5, as its parent). 0 stands for "none".
struct KeyFocus {
  int focusId = 0;
  int parentId = 0;
  // The focused button is disabled (a toolbar button shown checked because it may not be used).
  bool focusDisabled = false;
};

enum class KeyAction : uint8_t {
  None,           // nothing for the frame window to do
  Command,        // send `command` to the frame window now
  PostCommand,    // post `command` to the frame window (a button's command, Enter's 4097)
  ScrollBalloons, // scroll the balloon list by `scroll`
};

enum class BalloonScroll : int8_t { None = 0, PageUp, PageDown, LineUp, LineDown };

struct KeyDecision {
  // Taken: the message is not translated or dispatched any further.
  bool taken = false;
  KeyAction action = KeyAction::None;
  uint16_t command = 0;
  BalloonScroll scroll = BalloonScroll::None;
  // After a button activated from the keyboard the input line does not take the focus back.
  bool keepFocus = false;
  // Every key-down and key-up that reaches the frame window counts as user activity (4101).
  bool userActivity = true;
};

// The accelerator table (15392): F1 with any modifiers, F2-F11, Shift+ and Ctrl+F2-F11.
// Returns the command id, or 0 when the key is no accelerator. Only key-downs match.
uint16_t acceleratorCommand(const KeyEvent& key);

// The pre-translation steps, in their fixed order: repeated function keys are dropped, F10 and F4
// are turned into their commands (Alt+F4 is left to the system), scrolling keys in the input line
// move the balloon list, accelerators are sent (the key still goes on), Enter and Space activate
// a focused button, and Enter in the input line or the recipient box sends the input line.
KeyDecision preTranslateKey(const KeyEvent& key, const KeyFocus& focus);

}  // namespace mw
