// The model behind the friends and the turfs windows: two sorted multiple-selection lists side by
// side with a move button between them, a "Manual Add" field, and an action button (send ESP, go
// to a turf).
//
// The left list is the source of names met by chance (strangers, turfs visited), the right one
// the names kept (friends, favourite turfs). The move button moves the selected entries of the
// source list to the destination list; which list is the source follows the list the user last
// selected in (direction 0: left to right, 1: right to left) and is shown by the button's arrow,
// the client font's character 128 or 129.
//
// The Qt window shows ListWindowView after each call and reports what the user does through the
// calls; it decides nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"
#include "platform/fixed_window.h"
#include "social/social_types.h"

namespace mw {

constexpr int LIST_DIRECTION_RIGHT = 0;  // left list is the source
constexpr int LIST_DIRECTION_LEFT = 1;   // right list is the source
constexpr unsigned char LIST_ARROW_RIGHT = 128;
constexpr unsigned char LIST_ARROW_LEFT = 129;
// The "Manual Add" field and the current name are read up to these lengths.
constexpr size_t LIST_EDIT_MAX = 31;
constexpr size_t LIST_CURRENT_MAX = 32;

class ListWindow {
 public:
  // `capacity` bounds each list; adding to a full list does nothing.
  explicit ListWindow(size_t capacity = SIZE_MAX) : capacity_(capacity) {}

  // Opening: the lists are filled (and sorted), the saved flag cleared, the move button set up.
  void open(const std::vector<std::string>& left, const std::vector<std::string>& right);
  // The window is gone: lists emptied, the handle forgotten. The current name stays for the next
  // opening.
  void close();
  bool isOpen() const { return open_; }
  bool saved() const { return saved_; }
  void setSaved() { saved_ = true; }

  ListWindowView view() const;
  const std::vector<ListEntry>& list(ListSide side) const { return lists_[static_cast<int>(side)]; }
  std::vector<std::string> names(ListSide side) const;
  bool contains(ListSide side, std::string_view name) const { return find(side, name) >= 0; }
  int find(ListSide side, std::string_view name) const;
  // Inserts in sorted place unless the name is there already or the list is full; true when the
  // name is in the list afterwards.
  bool add(ListSide side, std::string_view name);
  void remove(ListSide side, std::string_view name);
  // Selects only that entry of the list (the other list is left alone).
  void selectOnly(ListSide side, int index);

  // The user changed the selection of a list: `selected` are the indexes now selected there. The
  // move button is refreshed with that list as the source.
  void selectionChanged(ListSide side, const std::vector<size_t>& selected);
  // The move button: every selected source entry goes to the destination list (one already there
  // is not added twice; one that finds the destination full stays), then leaves the source.
  void move();
  void editChanged(std::string_view text);
  // "Add to ...": the field's text (up to 31 characters); empty when there was none. The field
  // is emptied.
  std::string takeEdit();

  // The name becomes current: it leaves the left list, the right list's selection is cleared,
  // the name is added to the right list if missing and selected there; direction 1.
  void makeCurrent(std::string_view name);
  void setCurrent(std::string_view name) { current_ = cleanName(name, LIST_CURRENT_MAX); }
  const std::string& current() const { return current_; }
  // The current name is selected in the left list if it is there (direction 0), else in the
  // right list, else the right list's first entry is selected (direction 1).
  void refreshSelection();
  // Makes one list the source, deselects every entry of the destination and works out the
  // buttons.
  void refreshMoveButton(int direction);

  int direction() const { return direction_; }
  ListSide source() const { return direction_ == LIST_DIRECTION_RIGHT ? ListSide::Left : ListSide::Right; }
  ListSide destination() const {
    return direction_ == LIST_DIRECTION_RIGHT ? ListSide::Right : ListSide::Left;
  }
  // The selected entries of the source list, in list order.
  std::vector<std::string> selectedSource() const;

 private:
  std::vector<ListEntry>& at(ListSide side) { return lists_[static_cast<int>(side)]; }

  size_t capacity_;
  bool open_ = false;
  bool saved_ = false;
  std::vector<ListEntry> lists_[2];
  int direction_ = LIST_DIRECTION_RIGHT;
  std::string current_;
  std::string edit_;
};

// --- numbered name lists in a settings section: a count key and the keys "1", "2", ... ---

// The names under "1" to the count (the count key's number, 0 when missing), in number order;
// missing keys and empty values are skipped, each value is cut to `limit` characters, and no more
// than `max` names are taken. The file is read once, whatever the count claims.
std::vector<std::string> readNumberedNames(const IniFile& ini, std::string_view section,
                                           std::string_view countKey, size_t limit, size_t max = SIZE_MAX);
// Writes the count and each name under its number from "1", and deletes the numbered keys above
// the new count up to the count the file held before; one rewrite of the file.
IniResult writeNumberedNames(IniFile& ini, std::string_view section, std::string_view countKey,
                             const std::vector<std::string>& names);

}  // namespace mw
