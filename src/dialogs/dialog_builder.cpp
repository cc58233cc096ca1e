/*
 * Builds one script-defined dialog at a time as a ScriptDialogView, with records_ running in
 * parallel to hold each control's action, item actions and changed flag. A script calls
 * afCreateDialog, adds controls and list items, then calls afMakeDialog (which raises the block
 * seam) and afShowDialog. rwgKillDialog or regionChange tears everything down through kill. A
 * control's id is DIALOG_FIRST_CONTROL_ID plus its index, so view_.controls and records_ must stay
 * aligned. After the dialog is shown, each change is pushed to the host, and host events come back
 * through lambdas stamped with serial_, which the first show and every kill increment so that
 * stale events are dropped.
 */
#include "dialogs/dialog_builder.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dialogs/dialog_text.h"

namespace mw {

namespace {

// Window class and style word for one control type; dialogControlStyle and dialogControlClass read
// it only after validType has passed.
struct TypeInfo {
  const char* windowClass;
  uint32_t style;
};

// Indexed by control type; entry 0 is unused.
constexpr TypeInfo TYPES[] = {
    {"", 0},
    {"cloneStatic", 0x50000000},    // static text
    {"cloneButton", 0x50020007},    // group box
    {"cloneEdit", 0x50810080},      // line edit
    {"cloneEdit", 0x50A11044},      // text edit
    {"cloneButton", 0x50010001},    // default button
    {"cloneButton", 0x50010000},    // button
    {"cloneButton", 0x50010003},    // check box
    {"cloneButton", 0x50010009},    // radio button
    {"cloneListBox", 0x50B10051},   // list box
    {"cloneComboBox", 0x50810213},  // combo box
    {"cloneComboBox", 0x50810212},  // edit combo
    {"GraphicControl", 0x50000000}, // graphic
    {"cloneButton", 0x50010000},    // escape button
};

// Every lookup into TYPES goes through this range check first.
bool validType(int type) { return type >= CTRL_TYPE_FIRST && type <= CTRL_TYPE_LAST; }
bool isList(int type) { return type == CTRL_LIST_BOX || type == CTRL_COMBO_BOX || type == CTRL_EDIT_COMBO; }
bool isEdit(int type) { return type == CTRL_LINE_EDIT || type == CTRL_TEXT_EDIT; }
// The edit combo counts here because its text is typed like an edit's. This set decides which
// controls record a change and accept a text limit.
bool hasEditText(int type) { return isEdit(type) || type == CTRL_EDIT_COMBO; }
bool isPushButton(int type) {
  return type == CTRL_DEF_BUTTON || type == CTRL_BUTTON || type == CTRL_ESC_BUTTON;
}
// Template words are 16 bits; larger numbers keep their low word, as the template would.
int16_t word(long v) { return int16_t(uint16_t(uint32_t(v) & 0xFFFF)); }

// Used by widgetSetValue to pick a list item. An empty prefix matches any text, so an empty value
// selects item 0 of a non-empty list.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

}  // namespace

// Unknown types yield style 0 and an empty class name.
uint32_t dialogControlStyle(int type) { return validType(type) ? TYPES[type].style : 0; }
const char* dialogControlClass(int type) { return validType(type) ? TYPES[type].windowClass : ""; }

// The three factories each fill only the fields of their kind: messages and scripts carry a
// thread, while an event carries only its code.
DialogAction DialogAction::sendMessage(DialogMessage message, uint32_t thread) {
  DialogAction a;
  a.kind = DialogActionKind::Message;
  a.message = std::move(message);
  a.thread = thread;
  return a;
}

DialogAction DialogAction::runScript(std::string script, uint32_t thread) {
  DialogAction a;
  a.kind = DialogActionKind::Script;
  a.script = std::move(script);
  a.thread = thread;
  return a;
}

DialogAction DialogAction::event(uint16_t code) {
  DialogAction a;
  a.kind = DialogActionKind::Event;
  a.eventCode = code;
  return a;
}

DialogBuilder::DialogBuilder(ScriptDialogHost* host, DialogSeams seams) : host_(host), seams_(std::move(seams)) {}

DialogBuilder::~DialogBuilder() {
  // The desktop's window must not report to a builder that is gone.
  if (shown_ && host_) host_->killScriptDialog();
}

// ---------------------------------------------------------------------------------------------
// The dialog

long DialogBuilder::afCreateDialog(long width, long height, const std::string& title, int styleFlags) {
  // Only one dialog can be open; a second create before kill is refused. Width and height keep
  // their low 16 bits, so 70000 becomes 4464.
  if (fDialogOpen_) return DIALOG_E_EXISTS;
  view_ = ScriptDialogView{};
  view_.title = title.substr(0, DIALOG_TEXT_MAX);
  view_.width = word(width);
  view_.height = word(height);
  view_.style = DIALOG_TEMPLATE_STYLE;
  if (styleFlags & DIALOG_STYLE_MODAL_FRAME) view_.style |= DIALOG_TEMPLATE_MODAL_FRAME;
  if (styleFlags & DIALOG_STYLE_CAPTION) view_.style |= DIALOG_TEMPLATE_CAPTION;
  // Leftovers of an earlier dialog are cleared here, because a dialog killed elsewhere has already
  // been reset by kill.
  records_.clear();
  names_.clear();
  groups_ = 0;
  made_ = shown_ = false;
  currentModal_ = 0;
  fDialogOpen_ = true;
  // The only dialog id; every other call compares dlog with it.
  return ONLY_DLGID;
}

// The shared admission check for afCreateControl and createNamedControl. The order of the checks
// decides the error: a closed or wrong dialog first, then type, then count, then sizes. A text
// edit "a\rb" counts as 4 characters.
int DialogBuilder::checkControl(long dlog, const DialogControlSpec& spec) const {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return DIALOG_E_EXISTS;
  if (!validType(spec.type)) return DIALOG_E_TYPE;
  if (view_.controls.size() >= DIALOG_CONTROLS_MAX) return DIALOG_E_NOMEM;
  // A text edit's text grows by its line feeds; the bound holds for the grown text.
  size_t textSize = spec.text.size();
  if (spec.type == CTRL_TEXT_EDIT)
    for (char ch : spec.text) textSize += ch == '\r';
  if (textSize > DIALOG_TEXT_MAX || spec.action.script.size() > DIALOG_TEXT_MAX ||
      spec.action.message.pairs.size() > DIALOG_TEXT_MAX)
    return DIALOG_E_NOMEM;
  return 0;
}

long DialogBuilder::afCreateControl(long dlog, const DialogControlSpec& spec) {
  if (int refused = checkControl(dlog, spec)) return refused;
  // Text edits store their text with line feeds added, so it can be longer than spec.text;
  // checkControl has already counted the growth.
  std::string text = spec.type == CTRL_TEXT_EDIT ? withLineFeeds(spec.text) : spec.text;

  ScriptDialogControl c;
  c.type = spec.type;
  // The id is the index plus DIALOG_FIRST_CONTROL_ID, and find reverses this. Controls are dropped
  // only all at once, by kill, which keeps ids stable.
  c.id = uint16_t(DIALOG_FIRST_CONTROL_ID + view_.controls.size());
  c.x = word(spec.x);
  c.y = word(spec.y);
  c.width = word(spec.width);
  c.height = word(spec.height);
  c.style = dialogControlStyle(spec.type);
  c.text = std::move(text);
  // The cel is kept only for graphics; other types store 0.
  c.cel = spec.type == CTRL_GRAPHIC ? spec.cel : 0;
  // A group box starts a new group of radio buttons.
  if (spec.type == CTRL_GROUP_BOX) ++groups_;
  // Each control carries the number of group boxes made so far, so controls before the first group
  // box are in group 0.
  c.group = groups_;
  view_.controls.push_back(std::move(c));
  // records_ grows in step with view_.controls, so one index addresses both.
  ControlRecord record;
  record.action = spec.action;
  records_.push_back(std::move(record));
  // A control added after the dialog was shown appears at once.
  push(view_.controls.size() - 1);
  return view_.controls.back().id;
}

// checkControl runs before the name check so that a too-long name refuses before any control is
// made. afCreateControl repeats the check, and the name is attached only for a positive result.
long DialogBuilder::createNamedControl(long dlog, const std::string& name, const DialogControlSpec& spec) {
  if (int refused = checkControl(dlog, spec)) return refused;
  if (name.size() > DIALOG_NAME_MAX) return DIALOG_E_REFUSED;
  const long id = afCreateControl(dlog, spec);
  if (id > 0) makeControlName(dlog, name, id);
  return id;
}

int DialogBuilder::makeControlName(long dlog, const std::string& name, long controlId) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  // The same error mapping recurs throughout: an unknown control id in the open dialog gives
  // DIALOG_E_REFUSED, while a closed or wrong dialog gives DIALOG_E_EXISTS.
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (name.size() > DIALOG_NAME_MAX) return DIALOG_E_REFUSED;
  // Naming a control again overwrites c->name but leaves the old entry in names_, so controlIdOf
  // still resolves both names.
  c->name = name;
  // The name list is searched from its start, so a name given twice keeps its first control.
  names_.emplace_back(name, c->id);
  push(index);
  return 0;
}

// A linear search of names_; an unknown name or a closed dialog gives 0.
long DialogBuilder::controlIdOf(long dlog, const std::string& name) const {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return 0;
  for (const auto& [n, id] : names_)
    if (n == name) return id;
  return 0;
}

// A dialog can be made only once. The block seam raised here is lowered by kill only when made_
// was set, so raises and lowers always pair.
int DialogBuilder::afMakeDialog(long dlog) {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return DIALOG_E_EXISTS;
  if (made_) return DIALOG_E_REFUSED;
  made_ = true;
  if (seams_.setBlock) seams_.setBlock(true);
  return 0;
}

// Each call stores its waiter, and kill wakes them all. The host is told only on the first show;
// later calls just refresh currentModal_.
int DialogBuilder::afShowDialog(long dlog, DialogWaiter waiter) {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return DIALOG_E_EXISTS;
  if (!made_) return DIALOG_E_REFUSED;
  currentModal_ = dlog;
  if (waiter) waiters_.push_back(std::move(waiter));
  if (!shown_) {
    shown_ = true;
    ++serial_;
    if (host_) host_->showScriptDialog(view_, events());
  }
  return 0;
}

int DialogBuilder::rwgKillDialog(long dlog) {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return DIALOG_E_EXISTS;
  kill();
  return 0;
}

// Only a dialog that afShowDialog set as currentModal_ is killed here; one made but never shown
// survives a region change.
void DialogBuilder::regionChange() {
  if (currentModal_) rwgKillDialog(currentModal_);
}

void DialogBuilder::kill() {
  const bool wasShown = shown_;
  const bool wasMade = made_;
  // Waiters are moved out before anyone is called, so a waiter that opens a new dialog adds to the
  // fresh list, not the one being drained.
  std::vector<DialogWaiter> waiters = std::move(waiters_);
  waiters_.clear();
  // Everything is forgotten before anyone hears of it, so that whatever the host, the block
  // seam or a woken thread does next (a new dialog included) starts from a clean state.
  fDialogOpen_ = made_ = shown_ = false;
  currentModal_ = 0;
  // Bumping serial_ makes every event lambda from the old host window inert through live.
  ++serial_;
  view_ = ScriptDialogView{};
  records_.clear();
  names_.clear();
  groups_ = 0;
  if (wasShown && host_) host_->killScriptDialog();
  if (wasMade && seams_.setBlock) seams_.setBlock(false);
  for (DialogWaiter& w : waiters)
    if (w) w();
}

// ---------------------------------------------------------------------------------------------
// Values
//
//   control              read                                        set
//   text edit            up to 4096 characters, control characters   carriage returns gain line feeds
//                        other than carriage return removed
//   check, radio         "1" checked, "0" not                        the value's integer
//   list, combo          the selected item's text (item 0 when none) the first item beginning with
//                                                                    the value (any letter case)
//   graphic              "x,y" of the last click; empty before one   refused
//   others               the text, up to 512 characters             the text
//
// Every value but a text edit's loses the characters a script could trip over (cleanControlValue).

int DialogBuilder::widgetGetValue(long dlog, long controlId, std::string* value) const {
  // A text edit skips cleanControlValue; only its first DIALOG_TEXT_EDIT_VALUE_MAX characters go
  // through cleanTextEditValue.
  const ScriptDialogControl* c = find(dlog, controlId);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  std::string raw;
  switch (c->type) {
    case CTRL_TEXT_EDIT:
      *value = cleanTextEditValue(std::string_view(c->text).substr(0, DIALOG_TEXT_EDIT_VALUE_MAX));
      return 0;
    case CTRL_CHECK_BOX:
    case CTRL_RADIO_BUTTON:
      raw = c->checked ? "1" : "0";
      break;
    case CTRL_LIST_BOX:
    case CTRL_COMBO_BOX:
      // The edit combo is not listed here, so it falls to default and reports its typed text. With
      // no selection, item 0's text is reported; an empty list reports an empty string.
      if (!c->items.empty()) raw = c->items[c->selected >= 0 ? size_t(c->selected) : 0].text.substr(0, DIALOG_VALUE_MAX);
      break;
    case CTRL_GRAPHIC:
      // A click at 12,30 reads back as "12,30".
      if (c->clicked) raw = std::to_string(c->clickX) + "," + std::to_string(c->clickY);
      break;
    default:
      raw = c->text.substr(0, DIALOG_VALUE_MAX);
  }
  *value = cleanControlValue(raw);
  return 0;
}

int DialogBuilder::widgetSetValue(long dlog, long controlId, const std::string& value) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  // The raw size is checked first. A text edit is checked again after its carriage returns gain
  // line feeds.
  if (value.size() > DIALOG_TEXT_MAX) return DIALOG_E_NOMEM;
  switch (c->type) {
    case CTRL_CHECK_BOX:
    case CTRL_RADIO_BUTTON:
      // strtol decides the state: "2" checks the box, while "abc" or "" clears it.
      c->checked = std::strtol(value.c_str(), nullptr, 10) != 0;
      break;
    case CTRL_LIST_BOX:
    case CTRL_COMBO_BOX: {
      size_t i = 0;
      while (i < c->items.size() && !startsWithNoCase(c->items[i].text, value)) ++i;
      if (i == c->items.size()) return DIALOG_E_REFUSED;
      c->selected = int(i);
      break;
    }
    // A graphic's value comes only from clicks.
    case CTRL_GRAPHIC:
      return DIALOG_E_TYPE;
    default: {
      std::string text = c->type == CTRL_TEXT_EDIT ? withLineFeeds(value) : value;
      if (text.size() > DIALOG_TEXT_MAX) return DIALOG_E_NOMEM;
      c->text = std::move(text);
      // The platform's edit fields report a text set by the program as a change, too.
      if (hasEditText(c->type)) records_[index].changed = true;
    }
  }
  // Every accepted change is pushed, which is a no-op until the dialog is shown.
  push(index);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Lists

long DialogBuilder::afAddListItem(long dlog, long controlId, long itemNumber, const std::string& text,
                                  DialogAction action) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (c->items.size() >= DIALOG_ITEMS_MAX || text.size() > DIALOG_TEXT_MAX ||
      action.script.size() > DIALOG_TEXT_MAX || action.message.pairs.size() > DIALOG_TEXT_MAX)
    return DIALOG_E_NOMEM;
  // itemNumber 0 appends rather than inserting at the front. A positive number inserts before that
  // index, and a number equal to the count also appends: with items [a,b], 1 inserts between them,
  // while 0 or 2 appends. The position actually used is returned.
  size_t at = c->items.size();
  if (itemNumber != 0) {
    if (itemNumber < 0 || size_t(itemNumber) > c->items.size()) return DIALOG_E_REFUSED;
    at = size_t(itemNumber);
  }
  c->items.insert(c->items.begin() + long(at), ScriptDialogItem{text, true});
  // The selection index shifts so that it still names the same item.
  if (c->selected >= 0 && size_t(c->selected) >= at) ++c->selected;
  auto& actions = records_[index].itemActions;
  // itemActions stays parallel to items, so onSelectionChanged can index both with the same
  // number.
  actions.insert(actions.begin() + long(at), std::move(action));
  push(index);
  return long(at);
}

int DialogBuilder::afDelListItem(long dlog, long controlId, long itemNumber) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (itemNumber < 0 || size_t(itemNumber) >= c->items.size()) return DIALOG_E_REFUSED;
  c->items.erase(c->items.begin() + itemNumber);
  auto& actions = records_[index].itemActions;
  actions.erase(actions.begin() + itemNumber);
  // Deleting the selected item clears the selection; a selection after the deleted item moves down
  // by one.
  if (c->selected == int(itemNumber)) c->selected = -1;
  else if (c->selected > int(itemNumber)) --c->selected;
  push(index);
  return 0;
}

long DialogBuilder::afGetListCount(long dlog, long controlId) const {
  const ScriptDialogControl* c = find(dlog, controlId);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  return long(c->items.size());
}

int DialogBuilder::afGetListItemName(long dlog, long controlId, long itemNumber, std::string* text) const {
  const ScriptDialogControl* c = find(dlog, controlId);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (itemNumber < 0 || size_t(itemNumber) >= c->items.size()) return DIALOG_E_REFUSED;
  *text = c->items[size_t(itemNumber)].text;
  return 0;
}

int DialogBuilder::afSetListCols(long dlog, long controlId, const std::vector<long>& stops) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (stops.size() > DIALOG_TAB_STOPS_MAX) return DIALOG_E_NOMEM;
  c->tabStops.clear();
  // Stops are clamped to 16-bit signed values, so 40000 becomes 32767 and -40000 becomes -32768.
  for (long s : stops) c->tabStops.push_back(s < -0x8000 ? -0x8000 : s > 0x7FFF ? 0x7FFF : int(s));
  push(index);
  return 0;
}

int DialogBuilder::widgetSelectItem(long dlog, long controlId, long itemNumber) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  // Selecting item 0 of an empty list box succeeds without any change; for combos it is refused.
  if (c->items.empty() && itemNumber == 0 && c->type == CTRL_LIST_BOX) return 0;
  if (itemNumber < 0 || size_t(itemNumber) >= c->items.size()) return DIALOG_E_REFUSED;
  c->selected = int(itemNumber);
  // An edit combo copies the chosen item's text into its edit field, as a selection by the user
  // does.
  if (c->type == CTRL_EDIT_COMBO) c->text = c->items[size_t(itemNumber)].text;
  push(index);
  return 0;
}

long DialogBuilder::widgetSelectedItem(long dlog, long controlId) const {
  const ScriptDialogControl* c = find(dlog, controlId);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (c->selected >= 0) return c->selected;
  // With no selection, list and combo boxes report 0, while an edit combo is refused.
  return c->type == CTRL_EDIT_COMBO ? DIALOG_E_REFUSED : 0;
}

int DialogBuilder::widgetSetItemEnabled(long dlog, long controlId, long itemNumber, bool enabled) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (itemNumber < 0 || size_t(itemNumber) >= c->items.size()) return DIALOG_E_REFUSED;
  c->items[size_t(itemNumber)].enabled = enabled;
  push(index);
  return 0;
}

int DialogBuilder::widgetItemEnabled(long dlog, long controlId, long itemNumber) const {
  const ScriptDialogControl* c = find(dlog, controlId);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isList(c->type)) return DIALOG_E_TYPE;
  if (itemNumber < 0 || size_t(itemNumber) >= c->items.size()) return DIALOG_E_REFUSED;
  return c->items[size_t(itemNumber)].enabled ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Control state

int DialogBuilder::afCtrlSetState(long dlog, long controlId, int state) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  // Any state outside these four is refused, and nothing is pushed.
  switch (state) {
    case STATE_HIDE: c->visible = false; break;
    case STATE_SHOW: c->visible = true; break;
    case STATE_DISABLE:
    case STATE_ENABLE:
      // An edit field stays readable and selectable when a script "disables" it.
      if (isEdit(c->type)) c->readOnly = state == STATE_DISABLE;
      else c->enabled = state == STATE_ENABLE;
      break;
    default:
      return DIALOG_E_REFUSED;
  }
  push(index);
  return 0;
}

int DialogBuilder::widgetSetTextLimit(long dlog, long controlId, long limit) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!hasEditText(c->type)) return DIALOG_E_TYPE;
  if (limit < 0) return DIALOG_E_REFUSED;
  // A limit of 0 is accepted. Limits above DIALOG_TEXT_MAX are clamped to it.
  c->maxLength = limit > long(DIALOG_TEXT_MAX) ? int(DIALOG_TEXT_MAX) : int(limit);
  push(index);
  return 0;
}

int DialogBuilder::widgetSetPassword(long dlog, long controlId) {
  size_t index = 0;
  ScriptDialogControl* c = find(dlog, controlId, &index);
  if (!c) return fDialogOpen_ && dlog == ONLY_DLGID ? DIALOG_E_REFUSED : DIALOG_E_EXISTS;
  if (!isEdit(c->type)) return DIALOG_E_TYPE;
  // Only the two edit types take a password mode; an edit combo is refused by isEdit.
  c->password = true;
  push(index);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Inspection and helpers

const DialogAction* DialogBuilder::controlAction(long controlId) const {
  // Both lookups go through find, so they return null once the dialog is closed. The returned
  // pointers point into records_ and are invalidated by adding a control or by kill.
  size_t index = 0;
  if (!find(ONLY_DLGID, controlId, &index)) return nullptr;
  return &records_[index].action;
}

const DialogAction* DialogBuilder::itemAction(long controlId, long itemNumber) const {
  size_t index = 0;
  if (!find(ONLY_DLGID, controlId, &index)) return nullptr;
  const auto& actions = records_[index].itemActions;
  if (itemNumber < 0 || size_t(itemNumber) >= actions.size()) return nullptr;
  return &actions[size_t(itemNumber)];
}

// The non-const overload delegates so that the bounds logic exists only once.
ScriptDialogControl* DialogBuilder::find(long dlog, long controlId, size_t* index) {
  return const_cast<ScriptDialogControl*>(static_cast<const DialogBuilder*>(this)->find(dlog, controlId, index));
}

const ScriptDialogControl* DialogBuilder::find(long dlog, long controlId, size_t* index) const {
  if (!fDialogOpen_ || dlog != ONLY_DLGID) return nullptr;
  // An id of DIALOG_FIRST_CONTROL_ID + 2 maps to index 2; ids below the first give a negative
  // index and null.
  const long i = controlId - long(DIALOG_FIRST_CONTROL_ID);
  if (i < 0 || size_t(i) >= view_.controls.size()) return nullptr;
  if (index) *index = size_t(i);
  return &view_.controls[size_t(i)];
}

void DialogBuilder::push(size_t index) {
  // Before the dialog is shown nothing is sent; the host receives the whole view at afShowDialog.
  if (shown_ && host_ && index < view_.controls.size()) host_->updateScriptControl(int(index), view_.controls[index]);
}

// The action is copied first: what it does may kill the dialog (and free the record) while it runs.
void DialogBuilder::run(const DialogAction& action) {
  // Empty actions, and a missing runAction seam, do nothing.
  if (action.empty() || !seams_.runAction) return;
  const DialogAction copy = action;
  seams_.runAction(copy);
}

// ---------------------------------------------------------------------------------------------
// What a person does

bool DialogBuilder::live(uint64_t serial, int index) const {
  // An event counts only while the same showing is live and the index names a control; events
  // after kill or from an earlier window fail the serial check.
  return shown_ && serial == serial_ && index >= 0 && size_t(index) < view_.controls.size();
}

ScriptDialogEvents DialogBuilder::events() {
  ScriptDialogEvents ev;
  const uint64_t serial = serial_;
  // The lambdas capture this; the destructor kills the host dialog so that none of them outlives
  // the builder.
  ev.clicked = [this, serial](int i) {
    if (live(serial, i)) onClicked(i);
  };
  ev.checkChanged = [this, serial](int i, bool checked) {
    if (live(serial, i)) onCheckChanged(i, checked);
  };
  ev.textEdited = [this, serial](int i, const std::string& text) {
    if (live(serial, i)) onTextEdited(i, text);
  };
  ev.selectionChanged = [this, serial](int i, int item) {
    if (live(serial, i)) onSelectionChanged(i, item);
  };
  ev.doubleClicked = [this, serial](int i) {
    if (live(serial, i)) onDoubleClicked(i);
  };
  ev.focusGained = [this, serial](int i) {
    if (live(serial, i)) onFocusGained(i);
  };
  ev.focusLost = [this, serial](int i) {
    if (live(serial, i)) onFocusLost(i);
  };
  ev.graphicClicked = [this, serial](int i, int x, int y) {
    if (live(serial, i)) onGraphicClicked(i, x, y);
  };
  ev.cancelled = [this, serial] {
    // Cancel has no control index, so only the showing is checked.
    if (shown_ && serial == serial_) onCancelled();
  };
  // The picture seam is handed to the host unchanged.
  ev.picture = seams_.picture;
  return ev;
}

void DialogBuilder::onClicked(int index) {
  const int type = view_.controls[size_t(index)].type;
  // Only buttons, check boxes and radio buttons run an action on click. A check box's new state
  // arrives separately through checkChanged.
  if (isPushButton(type) || type == CTRL_CHECK_BOX || type == CTRL_RADIO_BUTTON) run(records_[size_t(index)].action);
}

void DialogBuilder::onCheckChanged(int index, bool checked) {
  ScriptDialogControl& c = view_.controls[size_t(index)];
  // The host's check state is recorded without running any action.
  if (c.type == CTRL_CHECK_BOX || c.type == CTRL_RADIO_BUTTON) c.checked = checked;
}

void DialogBuilder::onTextEdited(int index, const std::string& text) {
  ScriptDialogControl& c = view_.controls[size_t(index)];
  if (!hasEditText(c.type)) return;
  // The text is truncated to DIALOG_TEXT_MAX. The changed flag set here is read by onFocusLost and
  // is cleared only when kill drops the records.
  c.text = text.substr(0, DIALOG_TEXT_MAX);
  records_[size_t(index)].changed = true;
}

void DialogBuilder::onSelectionChanged(int index, int item) {
  ScriptDialogControl& c = view_.controls[size_t(index)];
  if (!isList(c.type)) return;
  // An item outside the list, such as -1 when nothing is chosen, clears the selection and runs
  // nothing.
  if (item < 0 || size_t(item) >= c.items.size()) {
    c.selected = -1;
    return;
  }
  c.selected = item;
  if (c.type == CTRL_EDIT_COMBO) c.text = c.items[size_t(item)].text;
  // A disabled item can be selected, but its action does not run.
  if (c.items[size_t(item)].enabled) run(records_[size_t(index)].itemActions[size_t(item)]);
}

void DialogBuilder::onDoubleClicked(int index) {
  // Only list boxes react. If the dialog has no default button, nothing runs.
  if (view_.controls[size_t(index)].type != CTRL_LIST_BOX) return;
  // A double click works the dialog's default button: the first one made.
  for (size_t i = 0; i < view_.controls.size(); ++i) {
    if (view_.controls[i].type == CTRL_DEF_BUTTON) {
      run(records_[i].action);
      return;
    }
  }
}

void DialogBuilder::onFocusGained(int index) {
  ScriptDialogControl& c = view_.controls[size_t(index)];
  // A list box entered with nothing selected selects its first item (its action does not run).
  if (c.type == CTRL_LIST_BOX && c.selected < 0 && !c.items.empty()) {
    c.selected = 0;
    // The selection is pushed so the host shows the item now chosen.
    push(size_t(index));
  }
}

void DialogBuilder::onFocusLost(int index) {
  const int type = view_.controls[size_t(index)].type;
  // Once an edit's text has changed, every later loss of the focus runs its action.
  if (hasEditText(type) && records_[size_t(index)].changed) run(records_[size_t(index)].action);
}

void DialogBuilder::onGraphicClicked(int index, int x, int y) {
  ScriptDialogControl& c = view_.controls[size_t(index)];
  if (c.type != CTRL_GRAPHIC) return;
  // The click is stored before the action runs, so the action can read "x,y" through
  // widgetGetValue.
  c.clicked = true;
  c.clickX = x;
  c.clickY = y;
  run(records_[size_t(index)].action);
}

void DialogBuilder::onCancelled() {
  // Escape works the first escape button that can be pressed; without one the dialog stays
  // until a script kills it.
  for (size_t i = 0; i < view_.controls.size(); ++i) {
    const ScriptDialogControl& c = view_.controls[i];
    // Hidden or disabled escape buttons are skipped, and the search moves on to a later one.
    if (c.type == CTRL_ESC_BUTTON && c.visible && c.enabled) {
      run(records_[i].action);
      return;
    }
  }
}

}  // namespace mw
