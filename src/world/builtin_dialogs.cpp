/*
 * Builds the social layer's dialog descriptions on the DialogBuilder and hands the open dialog
 * back as name-keyed callbacks. showBuiltInDialog creates the dialog and adds each control with
 * its event code, initial value, list items and text limit. It then makes and shows the dialog,
 * killing it at the first failing step. builderAccess wraps a builder pointer in lambdas that all
 * address ONLY_DLGID.
 */
#include "world/builtin_dialogs.h"

namespace mw {

namespace {

bool isList(int type) { return type == CTRL_LIST_BOX || type == CTRL_COMBO_BOX || type == CTRL_EDIT_COMBO; }

}  // namespace

bool showBuiltInDialog(DialogBuilder& builder, const BuiltInDialog& dialog, DialogWaiter waiter) {
  const ScriptDialogView& view = dialog.view;
  const long dlog = builder.afCreateDialog(view.width, view.height, view.title, SOCIAL_DIALOG_STYLE);
  if (dlog < 0) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < view.controls.size(); ++i) {
    const ScriptDialogControl& c = view.controls[i];
    DialogControlSpec spec;
    spec.type = c.type;
    spec.x = c.x;
    spec.y = c.y;
    spec.width = c.width;
    spec.height = c.height;
    spec.text = c.text;
    spec.cel = c.cel;
    // Event codes run parallel to the controls. A missing or zero code leaves the control without
    // an action.
    const uint16_t code = i < dialog.events.size() ? dialog.events[i] : 0;
    if (code != 0) spec.action = DialogAction::event(code);
    const long id = builder.createNamedControl(dlog, c.name, spec);
    if (id < 0) {
      ok = false;
      break;
    }
    // Check boxes and radio buttons take "1" or "0" as their value.
    if (c.type == CTRL_CHECK_BOX || c.type == CTRL_RADIO_BUTTON) {
      ok = builder.widgetSetValue(dlog, id, c.checked ? "1" : "0") == 0;
    } else if (isList(c.type)) {
      for (const ScriptDialogItem& item : c.items)
        ok = ok && builder.afAddListItem(dlog, id, 0, item.text, DialogAction{}) >= 0;
      if (ok && c.selected >= 0) ok = builder.widgetSelectItem(dlog, id, c.selected) == 0;
    }
    if (ok && c.maxLength > 0) ok = builder.widgetSetTextLimit(dlog, id, c.maxLength) == 0;
  }
  if (ok) ok = builder.afMakeDialog(dlog) == 0;
  if (ok) ok = builder.afShowDialog(dlog, std::move(waiter)) == 0;
  // Any failure after creation kills the dialog, so nothing stays open.
  if (!ok) builder.rwgKillDialog(dlog);
  return ok;
}

DialogAccess builderAccess(DialogBuilder& builder) {
  DialogBuilder* b = &builder;
  DialogAccess a;
  // Each lambda holds a raw builder pointer, so the builder must outlive the returned
  // DialogAccess. Reading a value returns empty text when the widget read fails.
  a.getValue = [b](const std::string& name) {
    std::string value;
    if (b->widgetGetValue(ONLY_DLGID, b->controlIdOf(ONLY_DLGID, name), &value) < 0) value.clear();
    return value;
  };
  a.setValue = [b](const std::string& name, const std::string& value) {
    b->widgetSetValue(ONLY_DLGID, b->controlIdOf(ONLY_DLGID, name), value);
  };
  // Reads the selection from the builder's view. An unknown name or an empty list gives -1.
  a.selectedItem = [b](const std::string& name) {
    const long id = b->controlIdOf(ONLY_DLGID, name);
    for (const ScriptDialogControl& c : b->view().controls)
      if (c.id == id) return c.items.empty() ? -1 : c.selected;
    return -1;
  };
  a.deleteItem = [b](const std::string& name, int item) {
    b->afDelListItem(ONLY_DLGID, b->controlIdOf(ONLY_DLGID, name), item);
  };
  a.selectItem = [b](const std::string& name, int item) {
    b->widgetSelectItem(ONLY_DLGID, b->controlIdOf(ONLY_DLGID, name), item);
  };
  a.close = [b] {
    if (b->isOpen()) b->rwgKillDialog(ONLY_DLGID);
  };
  return a;
}

}  // namespace mw
