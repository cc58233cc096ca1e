// The headless twin of the script dialog host: shows nothing, keeps every dialog shown and every
// change handed to it, and lets tests work the open dialog as a person would (press, type,
// select, click, cancel). The person's actions follow what the Qt dialog does: a radio button
// unchecks the others of its group, typing ends with the field losing the focus, and nothing can
// be done to a hidden or disabled control.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/script_dialog.h"

namespace mw {

class HeadlessDialogs : public ScriptDialogHost {
 public:
  void showScriptDialog(const ScriptDialogView& view, ScriptDialogEvents events) override;
  void updateScriptControl(int index, const ScriptDialogControl& control) override;
  void killScriptDialog() override;

  // --- what was shown ---
  std::vector<ScriptDialogView> shown;  // every dialog as it was shown
  std::vector<std::pair<int, ScriptDialogControl>> updates;  // every change, in order
  ScriptDialogView current;  // the open dialog with every change applied
  bool open = false;
  int kills = 0;
  // The open dialog's events as they were handed over (empty once it is killed).
  ScriptDialogEvents events;

  // --- a person at the open dialog; each is false when the dialog is closed or the control is
  // missing, hidden, disabled or of a type that cannot do it ---
  // The control of a name (the first one), or -1.
  int indexOf(const std::string& name) const;
  const ScriptDialogControl* control(const std::string& name) const;
  // Clicks a push button, check box (toggles it) or radio button (checks it).
  bool press(const std::string& name);
  // Replaces the text of a line edit, text edit or edit combo's field, then leaves the field.
  bool type(const std::string& name, const std::string& text);
  // Selects an item of a list or combo (disabled items too, as a person can).
  bool select(const std::string& name, int item);
  bool doubleClick(const std::string& name);
  bool focus(const std::string& name);
  bool clickGraphic(const std::string& name, int x, int y);
  // Escape.
  bool cancel();
  // The pixels the dialog would show for a graphic control, asked of the engine.
  bool picture(const std::string& name, ScriptDialogPicture& out) const;

 private:
  // The control a person can work, or -1.
  int usable(const std::string& name) const;
};

}  // namespace mw
