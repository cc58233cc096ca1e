/*
 * Plays a script dialog for tests: it keeps the dialog last shown with its events, and lets a test
 * press, type, select, double-click, focus or click a control by name. Each action refuses unless
 * the dialog is open and the named control visible and enabled, changes the control's state, then
 * calls the matching event. Later events are skipped once a handler has closed the dialog.
 */
#include "platform/headless_dialogs.h"

namespace mw {

void HeadlessDialogs::showScriptDialog(const ScriptDialogView& view, ScriptDialogEvents handed) {
  shown.push_back(view);
  current = view;
  events = std::move(handed);
  open = true;
}

void HeadlessDialogs::updateScriptControl(int index, const ScriptDialogControl& control) {
  // Every update is recorded, even when closed or negative; only the open dialog's copy changes.
  // An index one past the end appends, e.g. index 3 on three controls adds a fourth; larger
  // indexes are ignored.
  updates.emplace_back(index, control);
  if (!open || index < 0) return;
  if (size_t(index) < current.controls.size()) current.controls[size_t(index)] = control;
  else if (size_t(index) == current.controls.size()) current.controls.push_back(control);
}

void HeadlessDialogs::killScriptDialog() {
  ++kills;
  open = false;
  // The handlers are dropped, so picture() finds none once the dialog is gone.
  events = {};
}

// The first control with the name wins; a later duplicate can't be reached by name.
int HeadlessDialogs::indexOf(const std::string& name) const {
  for (size_t i = 0; i < current.controls.size(); ++i)
    if (current.controls[i].name == name) return int(i);
  return -1;
}

const ScriptDialogControl* HeadlessDialogs::control(const std::string& name) const {
  int i = indexOf(name);
  return i < 0 ? nullptr : &current.controls[size_t(i)];
}

int HeadlessDialogs::usable(const std::string& name) const {
  if (!open) return -1;
  int i = indexOf(name);
  if (i < 0) return -1;
  const ScriptDialogControl& c = current.controls[size_t(i)];
  // Hidden or disabled controls count as absent, so every action on them returns false.
  return c.visible && c.enabled ? i : -1;
}

// Each action takes a copy of the events first: what a handler does may close the dialog (and
// clear them) while it runs.
bool HeadlessDialogs::press(const std::string& name) {
  int i = usable(name);
  if (i < 0) return false;
  ScriptDialogEvents ev = events;
  ScriptDialogControl& c = current.controls[size_t(i)];
  switch (c.type) {
    case CTRL_DEF_BUTTON:
    case CTRL_BUTTON:
    case CTRL_ESC_BUTTON:
      break;
    case CTRL_CHECK_BOX:
      c.checked = !c.checked;
      if (ev.checkChanged) ev.checkChanged(i, c.checked);
      break;
    case CTRL_RADIO_BUTTON: {
      // The others of its group are unchecked first, then it is checked, as the Qt dialog does.
      const int group = c.group;
      // Taken before the loop: pressing a radio that is already checked unchecks no one else in
      // its group and fires no change for itself.
      const bool wasChecked = c.checked;
      // The loop stops as soon as a checkChanged handler closes the dialog.
      for (size_t j = 0; j < current.controls.size() && open; ++j) {
        ScriptDialogControl& other = current.controls[j];
        if (int(j) == i || other.type != CTRL_RADIO_BUTTON || other.group != group || !other.checked) continue;
        other.checked = false;
        if (ev.checkChanged) ev.checkChanged(int(j), false);
      }
      if (!wasChecked && open) {
        current.controls[size_t(i)].checked = true;
        if (ev.checkChanged) ev.checkChanged(i, true);
      }
      break;
    }
    default:
      // Other control types can't be pressed; no event is called.
      return false;
  }
  // Clicked fires last, after any check changes, for plain buttons too.
  if (ev.clicked && open) ev.clicked(i);
  return true;
}

bool HeadlessDialogs::type(const std::string& name, const std::string& text) {
  int i = usable(name);
  if (i < 0) return false;
  ScriptDialogControl& c = current.controls[size_t(i)];
  if (c.type != CTRL_LINE_EDIT && c.type != CTRL_TEXT_EDIT && c.type != CTRL_EDIT_COMBO) return false;
  if (c.readOnly) return false;
  std::string typed = text;
  // Longer text is cut, e.g. maxLength 4 turns "abcdef" into "abcd"; zero or less means no limit.
  if (c.maxLength > 0 && typed.size() > size_t(c.maxLength)) typed.resize(size_t(c.maxLength));
  ScriptDialogEvents ev = events;
  if (ev.focusGained) ev.focusGained(i);
  // If a focusGained handler closes the dialog, the text is left alone, yet the call still reports
  // success.
  if (!open) return true;
  current.controls[size_t(i)].text = typed;
  if (ev.textEdited) ev.textEdited(i, typed);
  if (ev.focusLost && open) ev.focusLost(i);
  return true;
}

bool HeadlessDialogs::select(const std::string& name, int item) {
  int i = usable(name);
  if (i < 0) return false;
  ScriptDialogControl& c = current.controls[size_t(i)];
  if (c.type != CTRL_LIST_BOX && c.type != CTRL_COMBO_BOX && c.type != CTRL_EDIT_COMBO) return false;
  // Out-of-range items are refused before anything changes.
  if (item < 0 || size_t(item) >= c.items.size()) return false;
  c.selected = item;
  // An editable combo takes the chosen item's text as its own.
  if (c.type == CTRL_EDIT_COMBO) c.text = c.items[size_t(item)].text;
  ScriptDialogEvents ev = events;
  if (ev.selectionChanged) ev.selectionChanged(i, item);
  return true;
}

bool HeadlessDialogs::doubleClick(const std::string& name) {
  int i = usable(name);
  if (i < 0 || current.controls[size_t(i)].type != CTRL_LIST_BOX) return false;
  ScriptDialogEvents ev = events;
  if (ev.doubleClicked) ev.doubleClicked(i);
  return true;
}

bool HeadlessDialogs::focus(const std::string& name) {
  int i = usable(name);
  if (i < 0) return false;
  ScriptDialogEvents ev = events;
  if (ev.focusGained) ev.focusGained(i);
  return true;
}

bool HeadlessDialogs::clickGraphic(const std::string& name, int x, int y) {
  int i = usable(name);
  if (i < 0) return false;
  ScriptDialogControl& c = current.controls[size_t(i)];
  if (c.type != CTRL_GRAPHIC) return false;
  c.clicked = true;
  c.clickX = x;
  c.clickY = y;
  ScriptDialogEvents ev = events;
  if (ev.graphicClicked) ev.graphicClicked(i, x, y);
  return true;
}

bool HeadlessDialogs::cancel() {
  if (!open) return false;
  ScriptDialogEvents ev = events;
  if (ev.cancelled) ev.cancelled();
  return true;
}

bool HeadlessDialogs::picture(const std::string& name, ScriptDialogPicture& out) const {
  const ScriptDialogControl* c = control(name);
  // The picture comes from the handler given the control's cel; a closed dialog, a non-graphic
  // control or no handler gives false.
  if (!open || !c || c->type != CTRL_GRAPHIC || !events.picture) return false;
  return events.picture(c->cel, out);
}

}  // namespace mw
