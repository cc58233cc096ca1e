// What a desktop needs to show a script dialog, and the seam through which it shows one.
//
// Scripts (and the client's own small dialogs) build a dialog at run time: a title, a size and a
// list of controls, each placed in dialog units. The dialog builder (src/dialogs) owns the model
// and every decision about it; a desktop only puts the controls on screen, applies the changes the
// builder hands it, and reports what a person does. HeadlessDialogs (headless_dialogs.h) is the
// twin that keeps everything for tests; QtScriptDialogHost (src/qt/script_dialog.h) the real one.
//
// Dialog units: a horizontal unit is a quarter of the dialog font's average character width, a
// vertical unit an eighth of its height. Texts are Windows-1252 bytes, as everywhere in the engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mw {

// Control types: the variant numbers of the creating commands (ctrlStaticText is 1, ...).
enum ScriptControlType : int {
  CTRL_STATIC_TEXT = 1,
  CTRL_GROUP_BOX = 2,
  CTRL_LINE_EDIT = 3,
  CTRL_TEXT_EDIT = 4,   // multi-line, with a vertical scroll bar and the return key
  CTRL_DEF_BUTTON = 5,  // the default push button (Enter)
  CTRL_BUTTON = 6,
  CTRL_CHECK_BOX = 7,
  CTRL_RADIO_BUTTON = 8,
  CTRL_LIST_BOX = 9,
  CTRL_COMBO_BOX = 10,   // drop-down list
  CTRL_EDIT_COMBO = 11,  // drop-down list with an edit field
  CTRL_GRAPHIC = 12,     // shows a cel
  CTRL_ESC_BUTTON = 13,  // a push button that Escape also presses
};
constexpr int CTRL_TYPE_FIRST = CTRL_STATIC_TEXT;
constexpr int CTRL_TYPE_LAST = CTRL_ESC_BUTTON;

// One entry of a list box, combo box or edit combo. A disabled entry is drawn in grey and its
// action does not run when it is selected, but it can still be selected.
struct ScriptDialogItem {
  std::string text;  // tab characters separate its columns
  bool enabled = true;
};

struct ScriptDialogControl {
  int type = CTRL_STATIC_TEXT;
  uint16_t id = 0;  // 4097 + the control's index
  std::string name;
  // Place and size in dialog units. For the two combo types the height is that of the dropped
  // list; the closed box takes the height its font needs.
  int16_t x = 0;
  int16_t y = 0;
  int16_t width = 0;
  int16_t height = 0;
  uint32_t style = 0;  // the template's style bits (informative; the type decides the widget)

  // The caption, or the current text of a line edit, text edit or an edit combo's field. A text
  // edit's line ends are carriage return plus line feed.
  std::string text;
  // Graphic: the cel to show (the number its "CEL" handle stands for); the pixels come from
  // ScriptDialogEvents::picture.
  uint32_t cel = 0;

  bool visible = true;
  bool enabled = true;
  bool readOnly = false;  // a line or text edit that a script disabled
  bool password = false;  // a line edit shows a mask for each character
  int maxLength = 0;      // text limit of an edit or an edit combo's field; 0 for none
  // Radio buttons with the same group number are exclusive: clicking one unchecks the others.
  // A group runs from one group box to the next.
  int group = 0;

  bool checked = false;  // check box, radio button
  std::vector<ScriptDialogItem> items;  // list box, combo box, edit combo
  int selected = -1;                    // the selected item, -1 for none
  // Tab stops of the item columns in horizontal dialog units; see scriptListColumnStart.
  std::vector<int> tabStops;

  // Graphic: the position of the last click, in pixels from the control's top-left corner.
  bool clicked = false;
  int clickX = 0;
  int clickY = 0;
};

struct ScriptDialogView {
  std::string title;
  int16_t width = 0;  // dialog units
  int16_t height = 0;
  uint32_t style = 0;  // the template's header style bits
  int fontSize = 8;    // the template's font; a desktop may use its own sans font of that size
  std::string fontFace = "MS Sans Serif";
  std::vector<ScriptDialogControl> controls;  // in creation (and tab) order
};

// The pixels of a cel for a graphic control, drawn unscaled at the control's top-left corner.
struct ScriptDialogPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;    // width × height palette indexes, top row first; 0 is transparent
  std::vector<uint32_t> palette;  // 256 colours as 0x00RRGGBB
};

// What a desktop reports while a dialog is shown; `index` is the control's place in
// ScriptDialogView::controls. Every change a person makes is reported as it happens, so the
// builder's model always holds the current values and nothing needs to be read back. A desktop
// reports nothing for changes the builder made itself (updateScriptControl).
struct ScriptDialogEvents {
  // A push button, check box or radio button was clicked (after its checkChanged).
  std::function<void(int index)> clicked;
  // A check box or radio button changed its state (a radio also reports the one it unchecked).
  std::function<void(int index, bool checked)> checkChanged;
  // A person changed the text of a line edit, text edit or edit combo's field (a text edit's with
  // carriage return plus line feed line ends, as the view holds it).
  std::function<void(int index, const std::string& text)> textEdited;
  // A person selected an item of a list or combo (for an edit combo the field then shows it).
  std::function<void(int index, int item)> selectionChanged;
  std::function<void(int index)> doubleClicked;  // on an item of a list box
  std::function<void(int index)> focusGained;
  std::function<void(int index)> focusLost;
  // The pointer was pressed and released inside a graphic control, at (x, y) from its top-left.
  std::function<void(int index, int x, int y)> graphicClicked;
  // Escape, or the window's close asked for: the dialog stays until the builder kills it.
  std::function<void()> cancelled;
  // The pixels of a graphic control's cel; false when the cel cannot be had.
  std::function<bool(uint32_t cel, ScriptDialogPicture& picture)> picture;
};

// The desktop side of script dialogs. At most one dialog is shown at a time.
class ScriptDialogHost {
 public:
  virtual ~ScriptDialogHost() = default;
  // Shows the dialog as a window modal for the client, centred over the main window and kept
  // inside the screen. The event loop goes on: the script that shows it waits, not the client.
  virtual void showScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events) = 0;
  // The builder changed a control (a value, items, state, limits). `index` equal to the number of
  // controls shown adds a control made after the dialog was shown.
  virtual void updateScriptControl(int index, const ScriptDialogControl& control) = 0;
  // Closes the window; no event is reported after this call.
  virtual void killScriptDialog() = 0;
};

// Where column `column` (0 first) of a list item starts, in horizontal dialog units: column n > 0
// starts at the n-th tab stop; past the given stops the last interval repeats (one stop: its
// multiples); without stops columns are 32 units wide.
// The result is kept within 16 bits, as every dialog unit is.
inline int scriptListColumnStart(const std::vector<int>& stops, size_t column) {
  long long start = 0;
  const long long n = column > 0x10000 ? 0x10000 : (long long)column;
  if (n == 0) {
    start = 0;
  } else if (stops.empty()) {
    start = n * 32;
  } else if (size_t(n) <= stops.size()) {
    start = stops[size_t(n) - 1];
  } else {
    const long long last = stops.back();
    const long long interval = stops.size() == 1 ? last : last - stops[stops.size() - 2];
    start = last + (n - (long long)stops.size()) * interval;
  }
  return start < -0x8000 ? -0x8000 : start > 0x7FFF ? 0x7FFF : int(start);
}

}  // namespace mw
