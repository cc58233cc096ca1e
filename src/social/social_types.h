// Plain data shared by the social layer (preferences, idle time-out, friends, turfs, ignoring) and
// the windows that show it.
//
// The layer decides; it never draws and never sends. Messages leave it as SocialRequest values
// (name/value pairs the engine turns into a message with buildMessageFromWords and posts as a
// local message); dialogs leave it as descriptions the dialog builder or a desktop window shows.
//
// Two kinds of dialog appear here:
//  - BuiltInDialog: a script-style dialog built with the dialog builder (the two preference
//    dialogs, the ignore dialogs). Its controls are named, and its buttons carry the event code
//    that a click dispatches at once as the local message 0xF002 to noid 11. The engine's handler
//    of that message hands the code back here (Social::dialogEvent) together with a DialogAccess.
//  - WindowLayout (platform/fixed_window.h): a fixed dialog of the client's own (the idle
//    warning, the friends and turfs windows), placed in dialog units, with control ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fixed_window.h"
#include "platform/script_dialog.h"

namespace mw {

constexpr uint16_t SOCIAL_NO_NOID = 0xFFFF;
constexpr uint16_t SOCIAL_LOCAL_NOID = 11;
constexpr uint16_t SOCIAL_GHOST_NOID = 15;  // the user's avatar is a ghost while it has this noid
constexpr uint16_t MSG_SOCIAL_DIALOG_EVENT = 0xF002;

// A message built from name/value pairs, addressed to `noid`.
struct SocialRequest {
  uint16_t noid = SOCIAL_NO_NOID;
  uint16_t number = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool operator==(const SocialRequest&) const = default;
};

// Builds the message from the pairs and posts it as a local message; 1 posted, 0 not.
using PostRequest = std::function<int(const SocialRequest& request)>;

// The style flags handed to afCreateDialog: modal frame and caption, the "standard" dialog.
constexpr int SOCIAL_DIALOG_STYLE = 3;

// A script-style dialog of the client's own, ready for the dialog builder: create the dialog with
// the view's size and title, then each control in order under its name, with its text, its value
// (a line edit's text, a check box's or radio button's state, a list's items and selection), and,
// where `events` holds a non-zero code, the built-in event action of that code.
struct BuiltInDialog {
  ScriptDialogView view;
  std::vector<uint16_t> events;  // one per control of view.controls; 0 for none

  // The index of the control of a name, or -1.
  int indexOf(std::string_view name) const;
  const ScriptDialogControl* control(std::string_view name) const;
  // The event code of the button of a name, or 0.
  uint16_t eventOf(std::string_view name) const;
};

// Starts a built-in dialog's description.
BuiltInDialog builtInDialog(std::string title, int16_t width, int16_t height);
// Appends a control as the dialog builder numbers it: id 4097 + its index, and the radio group of
// the group box before it.
ScriptDialogControl& appendControl(BuiltInDialog& dialog, int type, std::string name, int16_t x, int16_t y,
                                   int16_t width, int16_t height, std::string text, uint16_t event = 0);

// The open built-in dialog as its event handlers reach it, control by name: the dialog builder's
// value and list operations, and its kill. Every member must be set.
struct DialogAccess {
  // dialogGetValue: a line edit's text, "1" or "0" for a check box or radio button, a list's
  // selected item text.
  std::function<std::string(const std::string& name)> getValue;
  std::function<void(const std::string& name, const std::string& value)> setValue;
  // The selected item of a list, or -1 when the list is empty or nothing is selected.
  std::function<int(const std::string& name)> selectedItem;
  std::function<void(const std::string& name, int item)> deleteItem;
  std::function<void(const std::string& name, int item)> selectItem;
  // dialogKill.
  std::function<void()> close;
};

// Names in the lists compare without regard to ASCII case, as the list boxes that hold them do.
bool sameName(std::string_view a, std::string_view b);
bool nameLess(std::string_view a, std::string_view b);
// A name as a list keeps it: cut at the first line end or NUL (a settings value cannot hold
// them), then to `limit` characters.
std::string cleanName(std::string_view text, size_t limit);

}  // namespace mw
