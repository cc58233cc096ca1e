// Turfs: the places the user entered this run, the favourite turfs kept in the settings file, and
// the "Turfs List" window, from which the region's elevator takes the user to a chosen turf.
//
// Favourites live in section "Turfs": "cTurfs" is their number, "1", "2", ... their names (read
// up to 32 characters). Each list holds at most 1000 names; adding to a full list does nothing,
// and names are compared without regard to case.
//
// Unlike the friends window, the turfs window gets copies: the in-memory lists keep their names
// while it is open and are replaced by the window's lists when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"
#include "social/list_window.h"
#include "social/social_types.h"

namespace mw {

inline constexpr const char* TURFS_SECTION = "Turfs";
inline constexpr const char* TURFS_COUNT_KEY = "cTurfs";
constexpr size_t TURF_NAME_MAX = 32;
constexpr size_t TURFS_MAX = 1000;

constexpr int TURFS_DIALOG = 8272;
constexpr int TURFS_VISITED_LIST = 8273;
constexpr int TURFS_MOVE_BUTTON = 8274;
constexpr int TURFS_FAVORITES_LIST = 8275;
constexpr int TURFS_EDIT = 8276;
constexpr int TURFS_ADD_BUTTON = 8277;
constexpr int TURFS_CLOSE_BUTTON = 8278;
constexpr int TURFS_GOTO_BUTTON = 8279;

// The elevator: the first object of this class in the region takes the user to a turf with
// message 4101 {"home" "0" "address" <turf>}.
constexpr int ELEVATOR_CLASS = 39;
constexpr uint16_t MSG_ELEVATOR_GOTO = 4101;

inline constexpr const char* TURFS_GHOST_TITLE = "Ghosts cannot use elevators";
inline constexpr const char* TURFS_GHOST_TEXT = "You must unghost before using an elevator";
inline constexpr const char* TURFS_NO_ELEVATOR_TITLE = "Could not find elevator";
inline constexpr const char* TURFS_NO_ELEVATOR_TEXT = "No elevator in here!";

// The "Turfs List" window, dialog 8272.
WindowLayout turfsWindowLayout();

struct TurfsSeams {
  std::function<uint16_t()> avatarNoid;  // the user's avatar, 0xFFFF while unknown
  // The noid of the first object of the class in the region object list, in its order.
  std::function<std::optional<uint16_t>(int classNumber)> firstObjectOfClass;
  std::function<void(const std::string& title, const std::string& text)> messageBox;
  PostRequest postLocal;
  // The open window's lists changed without the window asking (turfNotify): show the view again.
  std::function<void()> windowChanged;
};

class Turfs {
 public:
  Turfs(IniFile& ini, TurfsSeams seams) : ini_(ini), seams_(std::move(seams)), window_(TURFS_MAX) {}

  // At start-up: reads the favourites.
  void turfs_load();
  // Writes the favourites; the numbered keys above the new count up to the old one are deleted.
  IniResult turfs_save();
  // The window's lists replace the visited and favourite lists, then turfs_save.
  IniResult turfs_take_from_window();
  // The user entered a turf (favourite false) or marked one as favourite (true).
  void turf_note(std::string_view name, bool favourite);

  const std::vector<std::string>& visited() const { return visited_; }
  const std::vector<std::string>& favourites() const { return favourites_; }

  // --- script commands ---
  // `turfNotify name ?isFavorite?`: the flag read as a number, 0 when absent.
  void turfNotify(std::string_view name, std::optional<std::string_view> isFavorite);
  // `getTurfList`: one element per favourite, in order.
  const std::vector<std::string>& getTurfList() const { return favourites_; }
  // `openTurfList ?elevatorNoid?` opens the window as the menu does; the argument changes nothing.

  // --- the window ---
  // The menu's "&Turfs List" (and `openTurfList`): creates the window with copies of both lists
  // when it is not open, then refreshes its selection.
  void showWindow();
  bool windowOpen() const { return window_.isOpen(); }
  ListWindowView view() const { return window_.view(); }
  // The turf the elevator is asked for: the first selected entry of the source list.
  std::string gotoTarget() const;
  void selectionChanged(ListSide side, const std::vector<size_t>& selected) {
    window_.selectionChanged(side, selected);
  }
  void movePressed() { window_.move(); }                                  // 8274
  void editChanged(std::string_view text) { window_.editChanged(text); }  // 8276
  void addPressed();                                                      // 8277 "&Add to Favorites"
  void closePressed();                                                    // 8278 "&Close"
  // 8279 "&Goto Turf"; the window stays open. 1 when the elevator was asked, 0 when not.
  int gotoPressed();
  void windowDestroyed();
  void turf_make_current(std::string_view name);

 private:
  static bool has(const std::vector<std::string>& list, std::string_view name);
  static bool append(std::vector<std::string>& list, std::string_view name);

  IniFile& ini_;
  TurfsSeams seams_;
  std::vector<std::string> visited_;
  std::vector<std::string> favourites_;
  ListWindow window_;
};

}  // namespace mw
