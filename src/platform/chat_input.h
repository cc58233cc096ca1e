// What the frame window's chat controls (the input line, the recipient box, the Speak, Think and
// ESP buttons, and the menu commands that act on them) need from the engine. The engine fills it
// and hands it to the desktop once; any function may be left empty.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mw {

// One entry of the recipient box: a name (data 0), a helper page (1) or the separator (2).
struct ChatRecipient {
  std::string text;
  int data = 0;
  bool operator==(const ChatRecipient&) const = default;
};

// What the menus' greying needs from the preferences and the ignore list.
struct SocialMenuState {
  bool preferencesOpen = false;
  bool espPreferencesOpen = false;
  bool ignoreOffered = false;
  bool ignoreDialogOpen = false;
  bool anyoneIgnored = false;
};

// The client's own dialogs and windows the menus open.
enum class ClientDialog : uint8_t { Preferences, EspPreferences, Ignore, StopIgnoring, Friends, Turfs };

struct ChatInput {
  // Whether the world has started (the controls show and commands are taken from then on).
  std::function<bool()> worldStarted;
  // The block-state word; any bit set holds typed text back.
  std::function<uint16_t()> blockState;
  // The user's avatar noid, 0xFFFF while unknown (15 while a ghost).
  std::function<uint16_t()> avatarNoid;
  // Enter, or the Speak, Think or ESP command, with the input line's text (Windows-1252), the
  // recipient box's text and entries; true when the input line is to be cleared.
  std::function<bool(int mode, const std::string& line, const std::string& recipient,
                     const std::vector<ChatRecipient>& box)>
      sendLine;
  // The recipient box's entries: recent ESP partners, then the friends.
  std::function<std::vector<ChatRecipient>()> recipients;
  // Plays a mood (0 to 3) or gesture (4 to 9); 1 when its message was posted.
  std::function<int(int index)> playFunkey;
  // Sends a message built from name/value pairs to an object (the toolbar's and the Help menu's
  // requests: exits, ghost, movement, guide and helper items); true when it was queued.
  std::function<bool(uint16_t noid, uint16_t number,
                     const std::vector<std::pair<std::string, std::string>>& fields)>
      sendRequest;
  // The same message posted as a local message to the object, for its class scripts.
  std::function<bool(uint16_t noid, uint16_t number,
                     const std::vector<std::pair<std::string, std::string>>& fields)>
      postRequest;
  // Pages the helper (0), the guide (1) or the wizard (2) as the Help menu's items do.
  std::function<void(int which)> page;
  // Opens one of the client's own dialogs or windows.
  std::function<void(ClientDialog which)> openDialog;
  // Keys, clicks and buttons in the window: the user is there (restarts the idle countdown).
  std::function<void()> userActivity;
  // The state of the preferences and ignore dialogs, for the menus.
  std::function<SocialMenuState()> socialState;
  // Evaluates a script in the script host: its result, or nothing on error.
  std::function<std::optional<std::string>(const std::string& script)> evalScript;
};

}  // namespace mw
