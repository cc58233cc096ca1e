/*
 * Implements the two-list model behind the friends and turfs windows, and the numbered name
 * sections those lists are stored in. ListWindow keeps two sorted entry vectors (index 0 left, 1
 * right) with a selected flag on each entry, and direction_ picks which one is the source. Every
 * change of direction goes through refreshMoveButton, which clears the destination's flags, so
 * selection normally lives only in the source list. view() works out the button states from that
 * selection. readNumberedNames and writeNumberedNames share keyNumber and countOf to map the keys
 * "1" to the count onto names; each reads the file once and writes it at most once.
 */
#include "social/list_window.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace mw {

namespace {

// The number a key name stands for when it is written the way the lists write their keys: plain
// decimal digits without a leading zero. Anything else never matches a numbered key.
std::optional<uint64_t> keyNumber(std::string_view key) {
  // Ten digits at most keeps n below 10^10, far inside uint64_t. "0" and "01" give nothing, so key
  // "01" is never read as 1 and key 0 never counts.
  if (key.empty() || key.size() > 10 || key.front() == '0') return std::nullopt;
  uint64_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The count key's value as readInt gives it: 0 when missing or empty, never below 0.
uint64_t countOf(const IniDocument& doc, std::string_view section, std::string_view countKey) {
  std::optional<std::string> v = doc.find(section, countKey);
  if (!v || v->empty()) return 0;
  // A result of zero or below counts as 0, so such a count reads no names and deletes no keys on
  // write.
  int32_t n = parseLeadingDecimal(*v);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

}  // namespace

// --- ListWindow ---

void ListWindow::open(const std::vector<std::string>& left, const std::vector<std::string>& right) {
  // The lists are rebuilt only from the arguments, through add, so duplicates and entries beyond
  // capacity are dropped. direction_ and current_ keep their old values.
  lists_[0].clear();
  lists_[1].clear();
  for (const std::string& n : left) add(ListSide::Left, n);
  for (const std::string& n : right) add(ListSide::Right, n);
  edit_.clear();
  saved_ = false;
  open_ = true;
}

// saved_, direction_ and current_ survive closing.
void ListWindow::close() {
  lists_[0].clear();
  lists_[1].clear();
  edit_.clear();
  open_ = false;
}

ListWindowView ListWindow::view() const {
  ListWindowView v;
  v.open = open_;
  v.left = lists_[0];
  v.right = lists_[1];
  v.direction = direction_;
  v.arrow = std::string(
      1, static_cast<char>(direction_ == LIST_DIRECTION_RIGHT ? LIST_ARROW_RIGHT : LIST_ARROW_LEFT));
  // With two source entries selected, move is enabled but the action button is not.
  size_t selected = selectedSource().size();
  v.moveEnabled = selected >= 1;
  v.actionEnabled = selected == 1;
  v.editText = edit_;
  v.current = current_;
  return v;
}

std::vector<std::string> ListWindow::names(ListSide side) const {
  std::vector<std::string> out;
  for (const ListEntry& e : list(side)) out.push_back(e.text);
  return out;
}

int ListWindow::find(ListSide side, std::string_view name) const {
  const std::vector<ListEntry>& l = list(side);
  for (size_t i = 0; i < l.size(); ++i) {
    // Uses sameName, the same test add uses to refuse duplicates; the first match's index is
    // returned, -1 when there is none.
    if (sameName(l[i].text, name)) return static_cast<int>(i);
  }
  return -1;
}

bool ListWindow::add(ListSide side, std::string_view name) {
  // The checks run in this order, so a name already present reports true even when the list is
  // full, while an empty name is always refused.
  if (name.empty()) return false;
  if (contains(side, name)) return true;
  std::vector<ListEntry>& l = at(side);
  if (l.size() >= capacity_) return false;
  // A sorted list box puts a new entry after those that sort equal to it.
  auto pos = std::upper_bound(l.begin(), l.end(), name,
                              [](std::string_view n, const ListEntry& e) { return nameLess(n, e.text); });
  // New entries start unselected.
  l.insert(pos, ListEntry{std::string(name), false});
  return true;
}

void ListWindow::remove(ListSide side, std::string_view name) {
  int i = find(side, name);
  // Only the first match is removed; add keeps each name at most once.
  if (i >= 0) at(side).erase(at(side).begin() + i);
}

void ListWindow::selectOnly(ListSide side, int index) {
  std::vector<ListEntry>& l = at(side);
  // An index of -1 or past the end leaves every entry of that list deselected.
  for (size_t i = 0; i < l.size(); ++i) l[i].selected = static_cast<int>(i) == index;
}

void ListWindow::selectionChanged(ListSide side, const std::vector<size_t>& selected) {
  std::vector<ListEntry>& l = at(side);
  for (ListEntry& e : l) e.selected = false;
  for (size_t i : selected) {
    // Indexes past the end are ignored. Selecting in the left list makes it the source, direction
    // 0.
    if (i < l.size()) l[i].selected = true;
  }
  refreshMoveButton(side == ListSide::Left ? LIST_DIRECTION_RIGHT : LIST_DIRECTION_LEFT);
}

void ListWindow::move() {
  std::vector<ListEntry>& src = at(source());
  ListSide dst = destination();
  std::vector<ListEntry> kept;
  for (ListEntry& e : src) {
    // add is called before e is moved, and it returns true when the name was already in the
    // destination, so such an entry still leaves the source. An entry refused for a full
    // destination stays in the source, still selected.
    if (e.selected && add(dst, e.text)) continue;
    kept.push_back(std::move(e));
  }
  src = std::move(kept);
  // The direction stays the same. Refreshing deselects the destination, including names just moved
  // there.
  refreshMoveButton(direction_);
}

void ListWindow::editChanged(std::string_view text) {
  edit_ = std::string(text);
}

std::string ListWindow::takeEdit() {
  // Text that cleans to nothing is left in the field.
  std::string name = cleanName(edit_, LIST_EDIT_MAX);
  if (!name.empty()) edit_.clear();
  return name;
}

void ListWindow::makeCurrent(std::string_view name) {
  // The name is cleaned first, so the remove and the add below use the same 32-character form that
  // current_ holds.
  setCurrent(name);
  remove(ListSide::Left, current_);
  // The right list is deselected first, so the current name ends as its only selection. If the
  // list is full, the add fails and nothing is selected there.
  selectOnly(ListSide::Right, -1);
  if (add(ListSide::Right, current_)) selectOnly(ListSide::Right, find(ListSide::Right, current_));
  refreshMoveButton(LIST_DIRECTION_LEFT);
}

void ListWindow::refreshSelection() {
  int i = current_.empty() ? -1 : find(ListSide::Left, current_);
  if (i >= 0) {
    selectOnly(ListSide::Left, i);
    refreshMoveButton(LIST_DIRECTION_RIGHT);
    return;
  }
  i = current_.empty() ? -1 : find(ListSide::Right, current_);
  // The current name is in neither list and the right list is ["Ann", "Bob"]: index 0 is selected,
  // so "Ann", with direction 1.
  selectOnly(ListSide::Right, i >= 0 ? i : (list(ListSide::Right).empty() ? -1 : 0));
  refreshMoveButton(LIST_DIRECTION_LEFT);
}

void ListWindow::refreshMoveButton(int direction) {
  // Any value other than 1 counts as direction 0.
  direction_ = direction == LIST_DIRECTION_LEFT ? LIST_DIRECTION_LEFT : LIST_DIRECTION_RIGHT;
  for (ListEntry& e : at(destination())) e.selected = false;
}

std::vector<std::string> ListWindow::selectedSource() const {
  std::vector<std::string> out;
  for (const ListEntry& e : list(source())) {
    if (e.selected) out.push_back(e.text);
  }
  return out;
}

// --- numbered name lists ---

std::vector<std::string> readNumberedNames(const IniFile& ini, std::string_view section,
                                           std::string_view countKey, size_t limit, size_t max) {
  // The load result is ignored here.
  IniDocument doc;
  // A file that cannot be read behaves as an empty one, as every settings read does.
  ini.load(doc);
  uint64_t count = countOf(doc, section, countKey);
  // Only keys present in the file can hold a name, so a huge count costs nothing.
  std::vector<uint64_t> numbers;
  for (const std::string& key : doc.keyNames(section)) {
    std::optional<uint64_t> n = keyNumber(key);
    // Keys above the count are skipped even when present. With count 2 and keys 1, 2 and 3, key 3
    // is never read.
    if (n && *n <= count) numbers.push_back(*n);
  }
  std::sort(numbers.begin(), numbers.end());
  // Each number is read once, even if its key appears more than once in keyNames.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> names;
  for (uint64_t n : numbers) {
    // max counts the names kept, not the keys read. Keys holding empty values do not use up the
    // limit.
    if (names.size() >= max) break;
    std::optional<std::string> v = doc.find(section, std::to_string(n));
    // Skipped keys let later names move up, so a name's index in the result need not be its key
    // number minus one.
    std::string name = v ? cleanName(*v, limit) : std::string();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

IniResult writeNumberedNames(IniFile& ini, std::string_view section, std::string_view countKey,
                             const std::vector<std::string>& names) {
  IniDocument doc;
  // Rewriting a file we could not read whole would drop what we did not see.
  IniResult rc = ini.load(doc);
  // On a failed load the file is left untouched and the load's result is returned.
  if (rc != IniResult::Ok) return rc;
  const std::string before = doc.text();
  // The old count is taken before it is overwritten; it bounds the deletion below.
  const uint64_t oldCount = countOf(doc, section, countKey);
  rc = doc.set(section, countKey, std::to_string(names.size()));
  // Writing stops at the first failure, and the partly changed document is never saved.
  for (size_t i = 0; rc == IniResult::Ok && i < names.size(); ++i) {
    rc = doc.set(section, std::to_string(i + 1), names[i]);
  }
  if (rc != IniResult::Ok) return rc;
  for (const std::string& key : doc.keyNames(section)) {
    std::optional<uint64_t> n = keyNumber(key);
    // With an old count of 5 and three names, keys 4 and 5 are deleted, while a key 7 beyond the
    // old count stays. The result of the deletion is ignored.
    if (n && *n > names.size() && *n <= oldCount) doc.set(section, key, std::nullopt);
  }
  // If the text is unchanged, nothing is written, so saving the same list twice does not rewrite
  // the file.
  if (doc.text() == before) return IniResult::Ok;
  return ini.save(doc);
}

}  // namespace mw
