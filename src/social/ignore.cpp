/*
 * Builds the Ignore and Stop Ignoring dialogs and the social requests they post. The OK handlers
 * post a request only when there is a name, a known avatar and a post function. Every OK handler
 * closes its dialog.
 */
#include "social/ignore.h"

namespace mw {

BuiltInDialog ignoreDialog(std::string_view lastSender) {
  BuiltInDialog d = builtInDialog("Ignore Avatar", 200, 45);
  appendControl(d, CTRL_STATIC_TEXT, IGNORE_LABEL, 10, 6, 60, 10, "Avatar to Ignore:");
  appendControl(d, CTRL_LINE_EDIT, IGNORE_NAME, 75, 5, 110, 13, std::string(lastSender));
  appendControl(d, CTRL_BUTTON, IGNORE_OK, 120, 25, 40, 14, "Ignore", IGNORE_EVENT_OK);
  appendControl(d, CTRL_BUTTON, IGNORE_CANCEL, 40, 25, 40, 14, "Cancel", IGNORE_EVENT_CANCEL);
  return d;
}

BuiltInDialog stopIgnoringDialog(const std::vector<std::string>& ignored) {
  BuiltInDialog d = builtInDialog("Stop Ignoring an Avatar", 160, 145);
  ScriptDialogControl& list = appendControl(d, CTRL_LIST_BOX, STOP_IGNORING_LIST, 10, 10, 140, 105, "");
  for (const std::string& name : ignored) list.items.push_back(ScriptDialogItem{name, true});
  // The first name is preselected; an empty list selects -1, which stopIgnoringOk treats as
  // nothing chosen.
  list.selected = ignored.empty() ? -1 : 0;
  appendControl(d, CTRL_BUTTON, STOP_IGNORING_OK, 80, 125, 60, 14, "Stop Ignoring", STOP_IGNORING_EVENT_OK);
  appendControl(d, CTRL_BUTTON, STOP_IGNORING_CANCEL, 20, 125, 40, 14, "Cancel", STOP_IGNORING_EVENT_CANCEL);
  return d;
}

SocialRequest ignoreRequest(uint16_t avatar, std::string_view name, bool ignore) {
  return SocialRequest{avatar, MSG_IGNORE, {{"name", std::string(name)}, {"ignore", ignore ? "1" : "0"}}};
}

std::optional<SocialRequest> listRequest(uint16_t command, uint16_t avatar) {
  if (command < CMD_SAVE_TURF_LIST || command > CMD_LOAD_IGNORE_LIST) return std::nullopt;
  // The commands from CMD_SAVE_TURF_LIST through CMD_LOAD_IGNORE_LIST map in order to types from
  // 11 up. Example: CMD_SAVE_TURF_LIST gives 11 and the next command gives 12.
  int type = 11 + (command - CMD_SAVE_TURF_LIST);
  return SocialRequest{avatar, MSG_LIST_REQUEST, {{"type", std::to_string(type)}}};
}

int ignoreOk(const DialogAccess& dialog, uint16_t avatar, const PostRequest& post) {
  std::string name = dialog.getValue(IGNORE_NAME);
  int posted = 0;
  // The return value is post's result, or 0 when nothing was posted.
  if (!name.empty() && avatar != SOCIAL_NO_NOID && post) posted = post(ignoreRequest(avatar, name, true));
  dialog.close();
  return posted;
}

int stopIgnoringOk(const DialogAccess& dialog, uint16_t avatar, const PostRequest& post) {
  int posted = 0;
  int item = dialog.selectedItem(STOP_IGNORING_LIST);
  if (item >= 0) {
    std::string name = dialog.getValue(STOP_IGNORING_LIST);
    if (!name.empty() && avatar != SOCIAL_NO_NOID && post) posted = post(ignoreRequest(avatar, name, false));
    // The entry is deleted and the one above it is selected (or the first), even when no request
    // was posted.
    dialog.deleteItem(STOP_IGNORING_LIST, item);
    dialog.selectItem(STOP_IGNORING_LIST, item > 0 ? item - 1 : 0);
  }
  dialog.close();
  return posted;
}

}  // namespace mw
