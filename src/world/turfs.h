// The user's turfs: the turfs visited in this run and the favourite turfs, which are kept in the
// client settings file:
//
//   [Turfs]
//   cTurfs=<number of favourites>
//   1=<name>
//   2=<name>
//   ...
//
// Both lists hold at most TURF_LIST_MAX names; adding to a full list does nothing. Names are
// compared without regard to ASCII case.
//
// This is the model behind the script commands `turfNotify` and `getTurfList`. The turfs window
// (moving names between the lists, riding the elevator) is not built yet; `turf_note` therefore
// always acts as it does while that window is closed.
//
// One TurfLists belongs to one client context.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/ini.h"

namespace mw {

constexpr size_t TURF_LIST_MAX = 1000;
// A name is kept to this many characters (the settings file is read with this limit).
constexpr size_t TURF_NAME_MAX = 32;
inline constexpr const char* TURF_SECTION = "Turfs";
inline constexpr const char* TURF_COUNT_KEY = "cTurfs";

class TurfLists {
 public:
  // `settings` is where the favourites are kept; null keeps them in memory only.
  explicit TurfLists(IniFile* settings = nullptr) : settings_(settings) {}

  // Start-up: the favourites from the settings file (empty values are skipped).
  void turfs_load();
  // Writes the favourites: the count, each name under its number from "1", and deletes the
  // numbered keys the previous, longer list left behind.
  IniResult turfs_save() const;

  enum class Noted { NOTHING, VISITED, FAVOURITE };
  // The user entered a turf (favourite false) or marked one as a favourite (true). A name that is
  // in neither list is appended to the favourites (which are saved at once) or to the visited
  // turfs; a known name, an empty name or one holding control characters changes nothing.
  Noted turf_note(std::string_view name, bool favourite);

  const std::vector<std::string>& visited() const { return visited_; }
  const std::vector<std::string>& favourites() const { return favourites_; }

 private:
  static bool contains(const std::vector<std::string>& list, std::string_view name);

  IniFile* settings_;
  std::vector<std::string> visited_;
  std::vector<std::string> favourites_;
};

}  // namespace mw
