/*
 * Keeps the turfs entered this run and the favourite turfs, the only list stored in the settings
 * file. It mirrors both in the two-list "Turfs List" window. While the window is open, notes go to
 * the window's lists. Closing or destroying the window copies its lists back and saves the
 * favourites. From the window, the region's elevator is asked to carry the user to the selected
 * turf.
 */
#include "social/turfs.h"

#include "core/text.h"

namespace mw {

WindowLayout turfsWindowLayout() {
  using K = WindowControlKind;
  WindowLayout w;
  w.dialogId = TURFS_DIALOG;
  w.caption = "Turfs List";
  w.x = 96;
  w.y = 54;
  w.width = 283;
  w.height = 170;
  w.centreOverMain = true;
  w.controls = {
      windowControl(-1, K::Text, "Turfs Visited", 8, 1, 48, 8),
      windowControl(TURFS_VISITED_LIST, K::List, "", 8, 13, 120, 102, true),
      windowControl(TURFS_MOVE_BUTTON, K::Button, std::string(1, char(LIST_ARROW_RIGHT)), 132, 47, 20, 14,
                    true),
      windowControl(-1, K::Text, "Favorite Turfs", 156, 1, 52, 8),
      windowControl(TURFS_FAVORITES_LIST, K::List, "", 156, 13, 120, 102, true),
      windowControl(-1, K::GroupBox, "Manual Add", 5, 117, 143, 49),
      windowControl(TURFS_EDIT, K::Edit, "", 9, 127, 134, 14),
      windowControl(TURFS_ADD_BUTTON, K::Button, "&Add to Favorites", 47, 146, 62, 14),
      windowControl(TURFS_GOTO_BUTTON, K::Button, "&Goto Turf", 162, 134, 48, 14),
      windowControl(TURFS_CLOSE_BUTTON, K::DefaultButton, "&Close", 224, 134, 48, 14),
  };
  return w;
}

bool Turfs::has(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& n : list) {
    if (sameName(n, name)) return true;
  }
  return false;
}

bool Turfs::append(std::vector<std::string>& list, std::string_view name) {
  // A full list drops the name without a message. Callers use the result only to decide whether to
  // save.
  if (list.size() >= TURFS_MAX) return false;
  list.emplace_back(name);
  return true;
}

void Turfs::turfs_load() {
  // The names are cut to 32 characters and at most 1000 are read.
  favourites_ = readNumberedNames(ini_, TURFS_SECTION, TURFS_COUNT_KEY, TURF_NAME_MAX, TURFS_MAX);
}

IniResult Turfs::turfs_save() {
  return writeNumberedNames(ini_, TURFS_SECTION, TURFS_COUNT_KEY, favourites_);
}

IniResult Turfs::turfs_take_from_window() {
  // With no window there is nothing to copy back, so the settings are left as they are.
  if (!window_.isOpen()) return IniResult::Ok;
  visited_ = window_.names(ListSide::Left);
  favourites_ = window_.names(ListSide::Right);
  return turfs_save();
}

void Turfs::turf_note(std::string_view turf, bool favourite) {
  std::string name = cleanName(turf, TURF_NAME_MAX);
  if (name.empty()) return;
  if (!window_.isOpen()) {
    // A name already on either list is ignored, so each name sits on one list only.
    if (has(visited_, name) || has(favourites_, name)) return;
    // Visited turfs stay in memory only. A new favourite is written to the settings at once.
    if (!favourite) {
      append(visited_, name);
    } else if (append(favourites_, name)) {
      turfs_save();
    }
    return;
  }
  // With the window open the note works on the window's lists; they become the in-memory lists
  // when the window closes.
  window_.setCurrent(name);
  // A visited turf marked as favourite moves to the favourites. It leaves the visited list only
  // when the favourites could take it.
  int visited = window_.find(ListSide::Left, name);
  if (visited >= 0) {
    // The entry moves as the list holds it, whatever the case of the note.
    std::string entry = window_.list(ListSide::Left)[static_cast<size_t>(visited)].text;
    if (favourite && window_.add(ListSide::Right, entry)) window_.remove(ListSide::Left, entry);
  } else if (!window_.contains(ListSide::Right, name)) {
    window_.add(favourite ? ListSide::Right : ListSide::Left, name);
  }
  window_.refreshSelection();
  if (seams_.windowChanged) seams_.windowChanged();
}

void Turfs::turfNotify(std::string_view name, std::optional<std::string_view> isFavorite) {
  // An absent flag counts as not favourite.
  turf_note(name, isFavorite && parseLeadingDecimal(*isFavorite) != 0);
}

void Turfs::showWindow() {
  // An open window keeps its lists, so the in-memory lists are not copied into it again.
  if (!window_.isOpen()) window_.open(visited_, favourites_);
  window_.refreshSelection();
}

std::string Turfs::gotoTarget() const {
  std::vector<std::string> chosen = window_.selectedSource();
  return chosen.empty() ? std::string() : chosen.front();
}

void Turfs::addPressed() {
  if (!window_.isOpen()) return;
  std::string name = window_.takeEdit();
  if (!name.empty()) turf_make_current(name);
}

void Turfs::turf_make_current(std::string_view name) {
  if (window_.isOpen()) window_.makeCurrent(name);
}

void Turfs::closePressed() {
  if (!window_.isOpen()) return;
  turfs_take_from_window();
  // The window is marked saved first, so a later windowDestroyed does not copy and save a second
  // time.
  window_.setSaved();
  window_.close();
}

int Turfs::gotoPressed() {
  // The button is enabled only while exactly one turf is selected.
  if (!window_.isOpen() || !window_.view().actionEnabled) return 0;
  // Ghosts get a message box instead of a ride, and the result is 0.
  if (seams_.avatarNoid && seams_.avatarNoid() == SOCIAL_GHOST_NOID) {
    if (seams_.messageBox) seams_.messageBox(TURFS_GHOST_TITLE, TURFS_GHOST_TEXT);
    return 0;
  }
  std::optional<uint16_t> elevator =
      seams_.firstObjectOfClass ? seams_.firstObjectOfClass(ELEVATOR_CLASS) : std::nullopt;
  if (!elevator) {
    if (seams_.messageBox) seams_.messageBox(TURFS_NO_ELEVATOR_TITLE, TURFS_NO_ELEVATOR_TEXT);
    return 0;
  }
  // Home is "0", and the address is the first selected turf of the source list.
  SocialRequest ride{*elevator, MSG_ELEVATOR_GOTO, {{"home", "0"}, {"address", gotoTarget()}}};
  return seams_.postLocal ? seams_.postLocal(ride) : 0;
}

void Turfs::windowDestroyed() {
  if (!window_.isOpen()) return;
  // A window destroyed without Close still gives its lists back and saves them.
  if (!window_.saved()) turfs_take_from_window();
  window_.close();
}

}  // namespace mw
