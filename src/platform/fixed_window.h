// Fixed dialogs of the client's own (the idle warning, the friends and turfs windows): a layout in
// dialog units with control ids, and what the two list windows show and report.
//
// The social layer decides what the windows hold; a desktop shows a ListWindowView over its
// layout and reports the user's selections, typing and presses back through ListWindowEvents. The
// window decides nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mw {

enum class WindowControlKind : uint8_t {
  Text,  // left-aligned static text
  CentredText,
  RightText,
  Icon,  // `resource` names the icon
  GroupBox,
  List,  // multiple selection, kept sorted
  Edit,
  ReadOnlyEdit,
  Button,
  DefaultButton,
};

struct WindowControl {
  int id = -1;  // -1 for controls nobody addresses
  WindowControlKind kind = WindowControlKind::Text;
  std::string text;
  int16_t x = 0;  // dialog units
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  int resource = 0;   // Icon
  bool bold = false;  // drawn with a bold font (weight 700) of the dialog font's height
  bool operator==(const WindowControl&) const = default;
};

// A control of a fixed dialog; `bold` and `resource` are set afterwards where they apply.
WindowControl windowControl(int id, WindowControlKind kind, std::string text, int16_t x, int16_t y,
                            int16_t width, int16_t height, bool bold = false);

struct WindowLayout {
  int dialogId = 0;  // the resource number the window has always had
  std::string caption;
  int16_t x = 0;  // dialog units, from the main window's top-left corner
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  int fontSize = 8;
  std::string fontFace = "MS Sans Serif";
  bool modeless = true;
  bool centreOverMain = false;  // centred over the main window and kept inside the screen instead
  std::vector<WindowControl> controls;

  const WindowControl* control(int id) const;
};

// --- the friends and turfs windows: two lists side by side with a move button between them ---

enum class ListSide : uint8_t { Left = 0, Right = 1 };

struct ListEntry {
  std::string text;
  bool selected = false;
  bool operator==(const ListEntry&) const = default;
};

// Everything a list window shows besides its fixed layout.
struct ListWindowView {
  bool open = false;
  std::vector<ListEntry> left;  // sorted without regard to case
  std::vector<ListEntry> right;
  int direction = 0;           // 0: the left list is the source, 1: the right one
  std::string arrow;           // the move button's one character, 128 or 129
  bool moveEnabled = false;    // some entry of the source list is selected
  bool actionEnabled = false;  // exactly one entry of the source list is selected
  std::string editText;        // the "Manual Add" field
  std::string current;         // the name made current last
};

// Control ids a list window's layout gives its two lists, edit field and four buttons.
struct ListWindowIds {
  int left = 0;
  int move = 0;
  int right = 0;
  int edit = 0;
  int add = 0;
  int close = 0;
  int action = 0;  // "Send ESP" or "&Goto Turf"
};

enum class ListWindowKind : uint8_t { Friends, Turfs };

// What the user does in a list window. Each call may change the view; the engine shows it again.
struct ListWindowEvents {
  // The selection of a list changed: the indexes now selected there.
  std::function<void(ListSide side, const std::vector<size_t>& selected)> selectionChanged;
  // The "Manual Add" field's text (Windows-1252).
  std::function<void(const std::string& text)> editChanged;
  // A button was pressed: the id of the move, add, close or action button.
  std::function<void(int controlId)> pressed;
  // The window went away some other way (its close box, the end of the client).
  std::function<void()> destroyed;
};

}  // namespace mw
