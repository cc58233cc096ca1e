// The dialog builder: the one dialog that scripts and the client's own small dialogs build at run
// time, control by control, and the rules of its controls' values and actions.
//
// Life of the dialog: no dialog → afCreateDialog (the open mark is set, controls can be added) →
// afMakeDialog (the window exists; block bit 0x0020 is set) → afShowDialog (the desktop shows it,
// it becomes the current modal dialog, and the showing script thread waits) → rwgKillDialog
// (everything is freed, the desktop's window closed, the block bit cleared, and every waiting
// thread woken, each once). A region change kills the current modal dialog the same way.
//
// The builder keeps the whole dialog as a ScriptDialogView and is the only one deciding anything
// about it; the desktop (ScriptDialogHost) shows the view, applies the changes it is handed and
// reports what a person does. Actions go back to the engine as DialogAction values: a message to
// dispatch, a script to run as a new thread, or a built-in dialog's event code.
//
// The operations keep the names and the result convention of the client's C callers: 0 (or an id,
// an index, a count) on success, a negative DIALOG_E_ code on failure. A failing operation leaves
// the dialog as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/script_dialog.h"

namespace mw {

constexpr long ONLY_DLGID = 1;  // the id of the only dialog
constexpr uint16_t DIALOG_FIRST_CONTROL_ID = 4097;
constexpr size_t DIALOG_NAME_MAX = 80;  // characters of a control name

// Failures of the operations.
constexpr int DIALOG_E_EXISTS = -1;   // a dialog already exists, or the dialog id is not 1 (or none is open)
constexpr int DIALOG_E_NOMEM = -2;    // no room (a limit below)
constexpr int DIALOG_E_TYPE = -3;     // wrong control type
constexpr int DIALOG_E_REFUSED = -4;  // the control (or the dialog) refused the operation

// Style flags of afCreateDialog.
constexpr int DIALOG_STYLE_MODAL_FRAME = 1;
constexpr int DIALOG_STYLE_CAPTION = 2;

// Template header style: a pop-up window with a set font, plus the modal frame and the caption.
constexpr uint32_t DIALOG_TEMPLATE_STYLE = 0x80000040;
constexpr uint32_t DIALOG_TEMPLATE_MODAL_FRAME = 0x00000080;
constexpr uint32_t DIALOG_TEMPLATE_CAPTION = 0x00C00000;

// The block-state bit held while the dialog window exists.
constexpr uint16_t DIALOG_BLOCK_BIT = 0x0020;

// The most characters a value read gives: a text edit's, and every other control's.
constexpr size_t DIALOG_TEXT_EDIT_VALUE_MAX = 4096;
constexpr size_t DIALOG_VALUE_MAX = 512;

// Bounds on what a careless script can make the client hold.
constexpr size_t DIALOG_CONTROLS_MAX = 1024;
constexpr size_t DIALOG_ITEMS_MAX = 32767;  // per list
constexpr size_t DIALOG_TEXT_MAX = 65535;   // bytes of one text (a control's, an item's, a script's)
constexpr size_t DIALOG_TAB_STOPS_MAX = 256;

// The style bits of a control type's template item, and its window class.
uint32_t dialogControlStyle(int type);
const char* dialogControlClass(int type);

// A message an action sends: built by the engine from the name/value pairs of the message
// `number`'s description, addressed to `noid`, and dispatched locally (a new copy every time).
struct DialogMessage {
  uint16_t noid = 0;
  uint16_t number = 0;
  std::string pairs;  // the name/value list text, as the script gave it
};

enum class DialogActionKind : uint8_t {
  None,
  Message,  // dispatch `message` locally
  Script,   // run `script` as a new script thread
  Event,    // a built-in dialog's button: message 0xF002 to noid 11 with `eventCode`, at once
};

struct DialogAction {
  DialogActionKind kind = DialogActionKind::None;
  DialogMessage message;
  std::string script;
  uint16_t eventCode = 0;
  uint32_t thread = 0;  // the script thread that created the control or item

  static DialogAction sendMessage(DialogMessage message, uint32_t thread = 0);
  static DialogAction runScript(std::string script, uint32_t thread = 0);
  static DialogAction event(uint16_t code);
  bool empty() const { return kind == DialogActionKind::None; }
};

// What afCreateControl appends.
struct DialogControlSpec {
  int type = CTRL_STATIC_TEXT;
  long x = 0;  // dialog units; kept as the template's 16-bit words
  long y = 0;
  long width = 0;
  long height = 0;
  std::string text;  // a text edit's carriage returns gain their line feeds
  uint32_t cel = 0;  // graphic controls
  DialogAction action;
};

// Called once when the dialog the showing thread waits for is killed.
using DialogWaiter = std::function<void()>;

// What the builder needs from the engine (each may be empty).
struct DialogSeams {
  // Runs an action: dispatches a copy of the message locally, runs the script as a new thread,
  // or dispatches a built-in dialog's event.
  std::function<void(const DialogAction& action)> runAction;
  // Sets (true) or clears block bit 0x0020.
  std::function<void(bool set)> setBlock;
  // The pixels of a graphic control's cel, for the desktop.
  std::function<bool(uint32_t cel, ScriptDialogPicture& picture)> picture;
};

class DialogBuilder {
 public:
  // The host may be null: the dialog then lives only in the model (nothing is shown). A host
  // must outlive the builder.
  DialogBuilder(ScriptDialogHost* host, DialogSeams seams);
  // Closes a dialog still shown. Nothing else is told: at shutdown the engine behind the seams
  // and the waiters may already be gone.
  ~DialogBuilder();
  DialogBuilder(const DialogBuilder&) = delete;
  DialogBuilder& operator=(const DialogBuilder&) = delete;

  // --- the dialog ---
  // Starts the dialog; its id (ONLY_DLGID), or DIALOG_E_EXISTS while one exists.
  long afCreateDialog(long width, long height, const std::string& title, int styleFlags);
  // Appends a control; its id (4097 upward).
  long afCreateControl(long dlog, const DialogControlSpec& spec);
  // Names a control. DIALOG_E_REFUSED for a name over 80 characters. A name already in use keeps
  // naming the control it was given to first.
  int makeControlName(long dlog, const std::string& name, long controlId);
  // afCreateControl and makeControlName in one step, as the commands need it: when the name is
  // refused (DIALOG_E_REFUSED, the only use of that code here) nothing is appended.
  long createNamedControl(long dlog, const std::string& name, const DialogControlSpec& spec);
  // The id of the control a name stands for; 0 when there is none (or no dialog `dlog`).
  long controlIdOf(long dlog, const std::string& name) const;
  int afMakeDialog(long dlog);
  // Shows the dialog (the first time) and makes it the current modal dialog. The waiter, when
  // given, is called once when the dialog is killed.
  int afShowDialog(long dlog, DialogWaiter waiter = {});
  int rwgKillDialog(long dlog);
  // A region change: kills the current modal dialog, if any.
  void regionChange();

  // --- values (see the table in dialog_builder.cpp) ---
  int widgetGetValue(long dlog, long controlId, std::string* value) const;
  int widgetSetValue(long dlog, long controlId, const std::string& value);

  // --- lists (list box, combo box, edit combo) ---
  // itemNumber 0 appends, any other inserts at that index; the new item's index.
  long afAddListItem(long dlog, long controlId, long itemNumber, const std::string& text, DialogAction action);
  int afDelListItem(long dlog, long controlId, long itemNumber);
  long afGetListCount(long dlog, long controlId) const;
  // The item's text as stored (the commands clean it).
  int afGetListItemName(long dlog, long controlId, long itemNumber, std::string* text) const;
  // Tab stops of the item columns, in horizontal dialog units.
  int afSetListCols(long dlog, long controlId, const std::vector<long>& stops);
  int widgetSelectItem(long dlog, long controlId, long itemNumber);
  // The selected index; 0 when nothing is selected in a list or combo box; an edit combo without
  // a selection refuses.
  long widgetSelectedItem(long dlog, long controlId) const;
  int widgetSetItemEnabled(long dlog, long controlId, long itemNumber, bool enabled);
  // 1 or 0, or a failure.
  int widgetItemEnabled(long dlog, long controlId, long itemNumber) const;

  // --- control state ---
  enum ControlState : int { STATE_HIDE = 1, STATE_SHOW = 2, STATE_DISABLE = 3, STATE_ENABLE = 4 };
  // Line and text edits are made read-only instead of disabled.
  int afCtrlSetState(long dlog, long controlId, int state);
  // The most characters a line edit, text edit or edit combo takes from a person; 0 for no limit.
  int widgetSetTextLimit(long dlog, long controlId, long limit);
  int widgetSetPassword(long dlog, long controlId);

  // --- what tests and the engine read ---
  bool isOpen() const { return fDialogOpen_; }
  bool isMade() const { return made_; }
  bool isShown() const { return shown_; }
  // ONLY_DLGID while the dialog is shown, else 0.
  long currentModal() const { return currentModal_; }
  const ScriptDialogView& view() const { return view_; }
  // Threads waiting for the dialog to be killed.
  size_t waiting() const { return waiters_.size(); }
  // The action of a control or list item, for inspection.
  const DialogAction* controlAction(long controlId) const;
  const DialogAction* itemAction(long controlId, long itemNumber) const;

 private:
  struct ControlRecord {
    DialogAction action;
    std::vector<DialogAction> itemActions;  // one per item, in item order
    bool changed = false;  // an edit's text changed since the dialog was made
  };

  // What afCreateControl would refuse these control details for, or 0.
  int checkControl(long dlog, const DialogControlSpec& spec) const;
  // The control of an id in dialog `dlog`, or null.
  ScriptDialogControl* find(long dlog, long controlId, size_t* index = nullptr);
  const ScriptDialogControl* find(long dlog, long controlId, size_t* index = nullptr) const;
  void push(size_t index);
  void kill();
  void run(const DialogAction& action);
  ScriptDialogEvents events();
  // Events of a dialog no longer shown (a late report) are dropped.
  bool live(uint64_t serial, int index) const;

  void onClicked(int index);
  void onCheckChanged(int index, bool checked);
  void onTextEdited(int index, const std::string& text);
  void onSelectionChanged(int index, int item);
  void onDoubleClicked(int index);
  void onFocusGained(int index);
  void onFocusLost(int index);
  void onGraphicClicked(int index, int x, int y);
  void onCancelled();

  ScriptDialogHost* host_;
  DialogSeams seams_;
  bool fDialogOpen_ = false;
  bool made_ = false;
  bool shown_ = false;
  long currentModal_ = 0;
  uint64_t serial_ = 0;  // counts the dialogs shown, so late events of an old one are known
  int groups_ = 0;       // group boxes so far (radio groups)
  ScriptDialogView view_;
  std::vector<ControlRecord> records_;
  std::vector<std::pair<std::string, uint16_t>> names_;
  std::vector<DialogWaiter> waiters_;
};

}  // namespace mw
