// The client's system commands for scripts (the last registration step): the diagnostic dumps
// (`probe`, `celstats`), the user state (`setuserstate`), the page names of the Help menu
// (`setGuideHelperText`), the turfs (`turfNotify`, `getTurfList`, `openTurfList`) and addresses
// for the browser (`openURL`, `openFile`).
//
// Scripts come from the server, so nothing here lets a script name a file to open or a program to
// run: `openURL` and `openFile` hand only plain http and https addresses to the browser seam and
// refuse everything else (local paths included).
//
// What the commands change outside the scripts goes through the seams of the context, which the
// client fills; an empty seam does nothing. One SystemCommandContext belongs to one client context
// and must outlive its commands or go first (it then removes them).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "world/owned_commands.h"

namespace mw {

class ClassTable;
class Log;
class MessageLayer;
class Region;
class ResourceManager;
class ScriptHost;
class StructCommands;
class Turfs;
struct RegionObject;

// What `probe` dumps to the log.
enum ProbeId : int {
  PROBE_STRUCT_DICTIONARY = 1,
  PROBE_STRUCT_SUMMARY = 2,
  PROBE_CLASS_TABLE = 3,
  PROBE_RESOURCE_HANDLES = 4,
  PROBE_MESSAGE_BLOCKS = 5,
};

// The cels of one object's image, for `celstats`.
struct CelStats {
  long loaded = 0;  // cels built so far
  long total = 0;   // cels the image holds
  long bytes = 0;   // pixel bytes of the loaded cels
};

class SystemCommandContext {
 public:
  SystemCommandContext(ClassTable& classes, Region& region, StructCommands& structs, Log& log)
      : classes(classes), region(region), structs(structs), log(log) {}
  SystemCommandContext(const SystemCommandContext&) = delete;
  SystemCommandContext& operator=(const SystemCommandContext&) = delete;

  ClassTable& classes;
  Region& region;
  StructCommands& structs;
  Log& log;
  MessageLayer* messages = nullptr;  // `probe 5`; null: nothing to dump
  ResourceManager* store = nullptr;  // `probe 4`; null: nothing to dump
  Turfs* turfs = nullptr;           // null: no turfs are kept

  // --- seams (each may be empty) ---
  // The cels of the object's image; false when it has none.
  std::function<bool(const RegionObject& object, CelStats& stats)> celStats;
  // The user state: waiting (true) or idle.
  std::function<void(bool waiting)> setUserState;
  // The Help menu's page names (afUpdateGuideHelperText).
  std::function<void(const std::string& wizard, const std::string& guide, const std::string& helper)>
      updateGuideHelperText;
  // Opens the turfs window, optionally for an elevator object.
  std::function<void(std::optional<uint16_t> elevator)> openTurfList;
  // Opens a web address in the browser; called only with plain http and https addresses.
  std::function<void(const std::string& url)> openUrl;

 private:
  friend void registerSystemCommands(ScriptHost& host, SystemCommandContext& ctx);
  OwnedCommands commands_;
};

// `probe`, `celstats`, `setuserstate`, `setGuideHelperText`, `turfNotify`, `getTurfList`,
// `openTurfList`, `openURL`, `openFile` on the host's master interpreter (registration step 8).
void registerSystemCommands(ScriptHost& host, SystemCommandContext& ctx);

// A plain web address: "http://" or "https://" (lower case, as the browser seam takes them)
// followed by at least one character, with no blanks or control characters anywhere.
bool isWebAddress(std::string_view text);

}  // namespace mw
