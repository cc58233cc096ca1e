// Friends: the names the user keeps (offered for ESP), the strangers met in regions this run, and
// the "Friends List" window in which names move between the two.
//
// Friends live in section "Friends" of the client settings file: "cFriends" is their number and
// "1", "2", ... their names (read up to 31 characters). Strangers are never stored.
//
// While the window is open its lists hold every name and the in-memory lists are empty; they are
// filled again from the window when it closes (friends_save). A stranger met meanwhile goes
// straight into the window's strangers list, so that nothing met while the window is up is lost.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"
#include "social/list_window.h"
#include "social/social_types.h"

namespace mw {

inline constexpr const char* FRIENDS_SECTION = "Friends";
inline constexpr const char* FRIENDS_COUNT_KEY = "cFriends";
constexpr size_t FRIEND_NAME_MAX = 31;
// Strangers come from the server; a run meets no more than this many that are kept.
constexpr size_t STRANGERS_MAX = 1000;

constexpr int FRIENDS_DIALOG = 8192;
constexpr int FRIENDS_STRANGERS_LIST = 8193;
constexpr int FRIENDS_MOVE_BUTTON = 8194;
constexpr int FRIENDS_LIST = 8195;
constexpr int FRIENDS_EDIT = 8196;
constexpr int FRIENDS_ADD_BUTTON = 8197;
constexpr int FRIENDS_CLOSE_BUTTON = 8198;
constexpr int FRIENDS_ESP_BUTTON = 8199;

// The "Friends List" window, dialog 8192.
WindowLayout friendsWindowLayout();

struct FriendsSeams {
  // The friends changed (loaded or saved): the chat's ESP friends list becomes a copy of them
  // and, after a save, the ESP name box is refilled (esp_names_refresh).
  std::function<void(const std::vector<std::string>& friends, bool refreshNameBox)> espFriendsChanged;
  // The main window's openEsp (message 4105): chat switches to ESP with that name.
  std::function<void(const std::string& name)> openEsp;
  // The open window's lists changed without the window asking (a stranger arrived): show the
  // view again.
  std::function<void()> windowChanged;
};

class Friends {
 public:
  Friends(IniFile& ini, FriendsSeams seams) : ini_(ini), seams_(std::move(seams)) {}

  // At start-up: empties both lists and reads the friends.
  void friends_load();
  // The window's lists become the in-memory lists and the friends are written; the numbered keys
  // above the new count up to the old one are deleted. Does nothing while the window is closed.
  IniResult friends_save();

  // An avatar met in a region; kept unless it is a stranger or a friend already.
  void addStranger(std::string_view name);
  const std::vector<std::string>& strangers() const { return strangers_; }
  const std::vector<std::string>& friends() const { return friends_; }
  // At exit: both lists emptied.
  void clear();

  // --- the window ---
  // The menu's "&Friends List": creates the window when it is not open (both lists move into it),
  // then refreshes its selection.
  void showWindow();
  bool windowOpen() const { return window_.isOpen(); }
  ListWindowView view() const { return window_.view(); }
  // Selection change in list 8193 (Left) or 8195 (Right).
  void selectionChanged(ListSide side, const std::vector<size_t>& selected) {
    window_.selectionChanged(side, selected);
  }
  void movePressed() { window_.move(); }                                  // 8194
  void editChanged(std::string_view text) { window_.editChanged(text); }  // 8196
  void addPressed();                                                      // 8197 "Add to Friends"
  void closePressed();                                                    // 8198 "Close"
  void sendEspPressed();                                                  // 8199 "Send ESP"
  // The window was destroyed some other way (at exit, by the system): the lists are saved unless
  // they were already.
  void windowDestroyed();
  void friend_make_current(std::string_view name);

 private:
  void finish();

  IniFile& ini_;
  FriendsSeams seams_;
  std::vector<std::string> strangers_;
  std::vector<std::string> friends_;
  ListWindow window_;
};

}  // namespace mw
