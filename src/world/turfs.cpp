#include "world/turfs.h"

#include <algorithm>
#include <optional>

#include "core/text.h"

namespace mw {

namespace {

// A numbered key ("1", "2", ...): its number, or 0 for any other name.
size_t keyNumber(std::string_view name) {
  if (name.empty() || name.size() > 9) return 0;
  size_t n = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + size_t(c - '0');
  }
  return n;
}

bool usableName(std::string_view name) {
  if (name.empty()) return false;
  // A line end or NUL could not be written back to the settings file as one value.
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

bool TurfLists::contains(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [name](const std::string& s) { return equalsNoCase(s, name); });
}

void TurfLists::turfs_load() {
  favourites_.clear();
  if (!settings_) return;
  // One read of the file for every key: the count comes from outside and may be anything, so
  // only as many keys as the list can hold are looked at.
  IniDocument doc;
  settings_->load(doc);
  const std::optional<std::string> count = doc.find(TURF_SECTION, TURF_COUNT_KEY);
  const int32_t n = count ? parseLeadingDecimal(*count) : 0;
  const size_t last = n > 0 ? std::min(size_t(n), TURF_LIST_MAX) : 0;
  for (size_t i = 1; i <= last; ++i) {
    std::optional<std::string> name = doc.find(TURF_SECTION, std::to_string(i));
    if (!name || name->empty()) continue;
    if (name->size() > TURF_NAME_MAX) name->resize(TURF_NAME_MAX);
    favourites_.push_back(std::move(*name));
  }
}

IniResult TurfLists::turfs_save() const {
  if (!settings_) return IniResult::Ok;
  IniDocument doc;
  IniResult rc = settings_->load(doc);
  if (rc != IniResult::Ok) return rc;
  const std::optional<std::string> before = doc.find(TURF_SECTION, TURF_COUNT_KEY);
  const int32_t oldCount = before ? parseLeadingDecimal(*before) : 0;
  rc = doc.set(TURF_SECTION, TURF_COUNT_KEY, std::to_string(favourites_.size()));
  for (size_t i = 0; rc == IniResult::Ok && i < favourites_.size(); ++i)
    rc = doc.set(TURF_SECTION, std::to_string(i + 1), favourites_[i]);
  if (rc != IniResult::Ok) return rc;
  // The keys a longer list left: only those the file has, however large its old count claims.
  for (const std::string& key : doc.keyNames(TURF_SECTION)) {
    const size_t number = keyNumber(trimBlanks(key));
    if (number > favourites_.size() && oldCount > 0 && number <= size_t(oldCount))
      doc.set(TURF_SECTION, key, std::nullopt);
  }
  return settings_->save(doc);
}

TurfLists::Noted TurfLists::turf_note(std::string_view text, bool favourite) {
  std::string_view name = text.substr(0, std::min(text.size(), TURF_NAME_MAX));
  if (!usableName(name) || contains(visited_, name) || contains(favourites_, name)) return Noted::NOTHING;
  if (favourite) {
    if (favourites_.size() >= TURF_LIST_MAX) return Noted::NOTHING;
    favourites_.emplace_back(name);
    turfs_save();
    return Noted::FAVOURITE;
  }
  if (visited_.size() >= TURF_LIST_MAX) return Noted::NOTHING;
  visited_.emplace_back(name);
  return Noted::VISITED;
}

}  // namespace mw
