// Ignoring avatars. The ignore list itself belongs to the scripts: the global array "Ignored",
// whose element names are the ignored avatars, kept by the avatar's class scripts. The client
// offers two dialogs that ask those scripts, with message 99 to the user's avatar, to add a name
// ("ignore" 1) or remove one ("ignore" 0), and four menu commands that ask them, with message
// 1918, to save or load the turf and ignore lists on the server.
//
//   99    {"name" <name> "ignore" "1"|"0"}   to the user's avatar, posted locally
//   1918  {"type" "11"|"12"|"13"|"14"}       save turfs, load turfs, save ignores, load ignores
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "social/social_types.h"

namespace mw {

constexpr uint16_t MSG_IGNORE = 99;
constexpr uint16_t MSG_LIST_REQUEST = 1918;

// Menu commands and the "type" each sends with message 1918.
constexpr uint16_t CMD_SAVE_TURF_LIST = 5405;    // type 11
constexpr uint16_t CMD_LOAD_TURF_LIST = 5406;    // type 12
constexpr uint16_t CMD_SAVE_IGNORE_LIST = 5407;  // type 13
constexpr uint16_t CMD_LOAD_IGNORE_LIST = 5408;  // type 14

// Event codes of the dialogs' buttons.
constexpr uint16_t IGNORE_EVENT_OK = 14;
constexpr uint16_t IGNORE_EVENT_CANCEL = 15;
constexpr uint16_t STOP_IGNORING_EVENT_OK = 16;
constexpr uint16_t STOP_IGNORING_EVENT_CANCEL = 17;

// Control names.
inline constexpr const char* IGNORE_LABEL = "ignoreLabel";
inline constexpr const char* IGNORE_NAME = "ignoreName";
inline constexpr const char* IGNORE_OK = "ignore";
inline constexpr const char* IGNORE_CANCEL = "cancel";
inline constexpr const char* STOP_IGNORING_LIST = "ignoredList";
inline constexpr const char* STOP_IGNORING_OK = "stopIgnoring";
inline constexpr const char* STOP_IGNORING_CANCEL = "cancel";

// "Ignore Avatar", its field holding the last ESP or page sender (empty when there was none).
BuiltInDialog ignoreDialog(std::string_view lastSender);
// "Stop Ignoring an Avatar", its list holding the ignored names with the first one selected.
BuiltInDialog stopIgnoringDialog(const std::vector<std::string>& ignored);

// Message 99 asking the avatar's scripts to ignore a name or stop ignoring it.
SocialRequest ignoreRequest(uint16_t avatar, std::string_view name, bool ignore);
// Message 1918 of the four list commands; nothing for any other command.
std::optional<SocialRequest> listRequest(uint16_t command, uint16_t avatar);

// Result 14: a name in the field is posted as ignored; the dialog closes either way. 1 when a
// request was posted. Nothing is posted while the user's avatar is unknown.
int ignoreOk(const DialogAccess& dialog, uint16_t avatar, const PostRequest& post);
// Result 16: the selected name, if any, is posted as no longer ignored, leaves the list, and the
// entry before it (or the first) is selected; the dialog closes. 1 when a request was posted.
int stopIgnoringOk(const DialogAccess& dialog, uint16_t avatar, const PostRequest& post);

}  // namespace mw
