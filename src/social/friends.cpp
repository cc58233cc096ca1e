/*
 * Builds the Friends List window layout and moves names between the in-memory lists and that
 * window. While the window is open, its two lists are the only copy of the names. friends_save
 * copies them back and writes the friends to the settings file. Close, Send ESP and an outside
 * destruction each save, unless a save already happened, and then close the window.
 */
#include "social/friends.h"

namespace mw {

WindowLayout friendsWindowLayout() {
  using K = WindowControlKind;
  WindowLayout w;
  w.dialogId = FRIENDS_DIALOG;
  w.caption = "Friends List";
  w.x = 96;
  w.y = 54;
  w.width = 283;
  w.height = 170;
  w.centreOverMain = true;
  // Id -1 marks static labels and the group box, which send no commands. The move button's caption
  // is the single character LIST_ARROW_RIGHT.
  w.controls = {
      windowControl(-1, K::Text, "Strangers", 8, 1, 48, 8),
      windowControl(FRIENDS_STRANGERS_LIST, K::List, "", 8, 13, 120, 102, true),
      windowControl(FRIENDS_MOVE_BUTTON, K::Button, std::string(1, char(LIST_ARROW_RIGHT)), 132, 47, 20, 14,
                    true),
      windowControl(-1, K::Text, "Friends", 156, 1, 52, 8),
      windowControl(FRIENDS_LIST, K::List, "", 156, 13, 120, 102, true),
      windowControl(-1, K::GroupBox, "Manual Add", 5, 117, 143, 49),
      windowControl(FRIENDS_EDIT, K::Edit, "", 9, 127, 134, 14),
      windowControl(FRIENDS_ADD_BUTTON, K::Button, "Add to Friends", 47, 146, 62, 14),
      windowControl(FRIENDS_ESP_BUTTON, K::Button, "Send ESP", 164, 135, 48, 14),
      windowControl(FRIENDS_CLOSE_BUTTON, K::DefaultButton, "Close", 228, 135, 48, 14),
  };
  return w;
}

void Friends::friends_load() {
  strangers_.clear();
  friends_ = readNumberedNames(ini_, FRIENDS_SECTION, FRIENDS_COUNT_KEY, FRIEND_NAME_MAX);
  // The ESP list is updated after loading, but the name box is not refilled.
  if (seams_.espFriendsChanged) seams_.espFriendsChanged(friends_, false);
}

IniResult Friends::friends_save() {
  if (!window_.isOpen()) return IniResult::Ok;
  strangers_ = window_.names(ListSide::Left);
  friends_ = window_.names(ListSide::Right);
  // ESP is told of the new friends even when the write fails; the write's result is returned
  // afterwards.
  IniResult rc = writeNumberedNames(ini_, FRIENDS_SECTION, FRIENDS_COUNT_KEY, friends_);
  if (seams_.espFriendsChanged) seams_.espFriendsChanged(friends_, true);
  return rc;
}

void Friends::addStranger(std::string_view met) {
  // The name is cleaned and cut to 31 characters, and a name that cleans to empty is dropped.
  std::string name = cleanName(met, FRIEND_NAME_MAX);
  if (name.empty()) return;
  if (window_.isOpen()) {
    if (window_.contains(ListSide::Left, name) || window_.contains(ListSide::Right, name)) return;
    // Once STRANGERS_MAX strangers are held, further ones are dropped without notice.
    if (window_.list(ListSide::Left).size() >= STRANGERS_MAX) return;
    window_.add(ListSide::Left, name);
    if (seams_.windowChanged) seams_.windowChanged();
    return;
  }
  // The name is checked with sameName against both lists, so a name already known on either side
  // is not added twice.
  for (const std::string& n : strangers_) {
    if (sameName(n, name)) return;
  }
  for (const std::string& n : friends_) {
    if (sameName(n, name)) return;
  }
  if (strangers_.size() < STRANGERS_MAX) strangers_.push_back(std::move(name));
}

void Friends::clear() {
  strangers_.clear();
  friends_.clear();
}

void Friends::showWindow() {
  if (!window_.isOpen()) {
    // The names move into the window; friends_save brings them back.
    window_.open(strangers_, friends_);
    strangers_.clear();
    friends_.clear();
  }
  window_.refreshSelection();
}

void Friends::addPressed() {
  if (!window_.isOpen()) return;
  std::string name = window_.takeEdit();
  // takeEdit supplies the name, and an empty field selects nothing.
  if (!name.empty()) friend_make_current(name);
}

void Friends::friend_make_current(std::string_view name) {
  if (window_.isOpen()) window_.makeCurrent(name);
}

void Friends::closePressed() {
  if (!window_.isOpen()) return;
  friends_save();
  // setSaved marks the save as done, so a later windowDestroyed does not save again.
  window_.setSaved();
  finish();
}

void Friends::sendEspPressed() {
  if (!window_.isOpen()) return;
  std::vector<std::string> chosen = window_.selectedSource();
  friends_save();
  window_.setSaved();
  // Only the first chosen name opens ESP. The window closes whether or not ESP opened.
  if (!chosen.empty() && seams_.openEsp) seams_.openEsp(chosen.front());
  finish();
}

void Friends::windowDestroyed() {
  if (!window_.isOpen()) return;
  if (!window_.saved()) friends_save();
  finish();
}

void Friends::finish() {
  window_.close();
}

}  // namespace mw
