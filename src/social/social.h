// The social layer as the engine holds it: the preferences and their dialogs, the idle time-out,
// friends, turfs, the ignore dialogs, the handler of their dialog events, and what the main
// window's menu needs to know.
//
// Wiring (one Social per client, owned by the engine, GUI thread only):
//  - start-up: load() reads the preferences (and applies the idle time-out), the friends and the
//    favourite turfs;
//  - frame window timer 2: idle().second(pointer); message 4101: idle().activity();
//  - region entry: friends().addStranger(name) for every other avatar;
//  - menu: dialogFor(...) for "&Preferences", "&ESP Preferences", "Ignore &Avatar...",
//    "Stop I&gnoring..." (the engine builds it with the dialog builder, then dialogOpened());
//    friends().showWindow() and turfs().showWindow() for the two list windows; listCommand() for
//    the four save and load commands; menuFlags() when the menu state is worked out;
//  - local message 0xF002: dialogEvent(code, access); dialogClosed() whenever the dialog builder
//    kills the dialog, whoever asked;
//  - script commands `turfNotify`, `getTurfList`, `openTurfList`: turfs();
//  - exit: shutdown().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ini.h"
#include "social/friends.h"
#include "social/idle_timeout.h"
#include "social/ignore.h"
#include "social/preferences.h"
#include "social/turfs.h"

namespace mw {

enum class SocialDialog : uint8_t { None, Preferences, EspPreferences, IgnoreAvatar, StopIgnoring };

// What the main window's menu state takes from here.
struct SocialMenuFlags {
  bool preferencesOpen = false;     // "&Preferences" greyed
  bool espPreferencesOpen = false;  // "&ESP Preferences" greyed
  bool ignoreOffered = false;       // both ignore items removed when false
  bool ignoreDialogOpen = false;    // "Ignore &Avatar..." greyed
  bool anyoneIgnored = false;       // "Stop I&gnoring..." greyed when false
  bool operator==(const SocialMenuFlags&) const = default;
};

struct SocialSeams {
  std::function<uint16_t()> avatarNoid;  // 0xFFFF while unknown
  PostRequest postLocal;                 // messages 99, 1918 and the elevator's 4101

  // Preferences.
  StopAllSounds stopAllSounds;
  std::function<bool()> frameSkipAvailable;  // the "EnableFrameSkip" setting
  std::function<bool()> frameSkipOn;
  std::function<void(bool skip)> setFrameSkip;

  // The idle warning window and the end of the client.
  IdleSeams idle;

  // Friends.
  std::function<void(const std::vector<std::string>& friends, bool refreshNameBox)> espFriendsChanged;
  std::function<void(const std::string& name)> openEsp;
  std::function<void()> friendsWindowChanged;

  // Turfs.
  std::function<std::optional<uint16_t>(int classNumber)> firstObjectOfClass;
  std::function<void(const std::string& title, const std::string& text)> messageBox;
  std::function<void()> turfsWindowChanged;

  // Ignoring: the element names of the scripts' array "Ignored" that are set, and the name of the
  // last ESP or page sender (empty when there was none).
  std::function<std::vector<std::string>()> ignoredNames;
  std::function<std::string()> lastEspSender;
};

class Social {
 public:
  Social(IniFile& ini, SocialSeams seams);
  Social(const Social&) = delete;
  Social& operator=(const Social&) = delete;

  // prefs_load (and idle_apply with what it read), friends_load, turfs_load.
  void load();

  const Preferences& prefs() const { return prefs_; }
  IdleTimeout& idle() { return idle_; }
  Friends& friends() { return friends_; }
  Turfs& turfs() { return turfs_; }

  // --- the built-in dialogs ---
  // The description of a dialog with the current values. Only one script dialog exists at a
  // time; the dialog builder refuses a second one.
  BuiltInDialog dialogFor(SocialDialog which);
  // The engine made and showed it / the dialog builder killed it (by any path).
  void dialogOpened(SocialDialog which) { open_ = which; }
  void dialogClosed() { open_ = SocialDialog::None; }
  SocialDialog openDialog() const { return open_; }
  // A button event (local message 0xF002) of one of these dialogs: 5, 6, 18, 19, 14 to 17.
  // False for any other code (the login and page dialogs have their own).
  bool dialogEvent(uint16_t code, const DialogAccess& dialog);
  // The first failure writing settings from the last OK, or Ok.
  IniResult lastWrite() const { return lastWrite_; }

  // --- ignoring and the menu ---
  // The ignore scope from the login reply: ignoring is offered when it is not 0.
  void setIgnoreScope(uint16_t scope) { ignoreScope_ = scope; }
  size_t ignored_count() const;
  SocialMenuFlags menuFlags() const;
  // Message 1918 for "&Save Turf List", "&Load Turf List", "&Save Ignore List",
  // "&Load Ignore List"; nothing for other commands or while the avatar is unknown.
  std::optional<SocialRequest> listCommand(uint16_t command) const;

  // Posts a request as a local message (1 posted, 0 not), as the dialogs and windows do.
  int postLocal(const SocialRequest& request) const { return seams_.postLocal ? seams_.postLocal(request) : 0; }

  // At exit: the windows still open keep what they hold, then the lists are emptied.
  void shutdown();

 private:
  uint16_t avatar() const;

  IniFile& ini_;
  SocialSeams seams_;
  Preferences prefs_;
  IdleTimeout idle_;
  Friends friends_;
  Turfs turfs_;
  SocialDialog open_ = SocialDialog::None;
  bool prefsWithAnimation_ = false;  // the open preferences dialog has the animation group
  uint16_t ignoreScope_ = 0;
  IniResult lastWrite_ = IniResult::Ok;
};

}  // namespace mw
