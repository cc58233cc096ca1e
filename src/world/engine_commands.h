// The engine's own script commands: method text for executeMethod (`execute`, `load-method`,
// `method-handle`), the region's objects (`destroy`, `noids`, `noidFields`, `dumplist`,
// `unpackContents`, `redraw`, `reload`, `remove`, `refresh`), word balloons (`balloon`), small
// helpers (`isNumber`, `getDepth`, `lastPager`, `timestamp`) and the diagnostics switches (`log`,
// `tallyloglevel`), and the linked variables "EnableFadeOuts", "EnableFrameSkip", "ClientArch",
// "ClientVer", "ClientDebug" and "$TclDebugOn".
//
// Script strings (`lstring`) are kept here too: a script names one by its "STR" handle, and the
// message builder takes such a handle in a name/value list as the text it holds.
//
// They are registered in four steps of the master interpreter's set-up, because the
// environment scripts run between them and the order decides which definition of a name wins:
//   registerResourceCommand       before the environment scripts, whose top level may use it;
//   registerEngineCommands        after the environment scripts (with block, request, ...);
//   linkEngineVariables           after EngineVars::linkVariables;
//   registerEngineLogCommands     last (log, dumplist, timestamp, tallyloglevel, noids, noidFields).
//
// Drawing is not done here: wherever a command changes what is on screen it calls a seam of the
// context (or of the region), which the graphics module fills; an empty seam does nothing.
//
// One EngineCommandContext belongs to one client context. It must outlive the commands or go
// first: it then removes its commands and unlinks its variables; when the interpreter goes first
// it simply forgets them. The values its variables point at must outlive both.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/desktop.h"
#include "world/handles.h"
#include "world/owned_commands.h"
#include "world/region.h"

namespace mw {

class ClassTable;
class Log;
class ScriptHost;
class StructCommands;

// Default of the frame-skip switch while no renderer owns one.
constexpr int ENGINE_FRAME_SKIP_DEFAULT = 0;
// The most bytes all script strings together may hold. Strings live until a script deletes
// them, so a script that makes them in a loop would otherwise take the client's memory; past
// this, `lstring` answers as it does when out of memory.
constexpr size_t ENGINE_SCRIPT_STRING_BYTES_MAX = size_t(64) << 20;

struct EngineCommandContext {
  EngineCommandContext(ClassTable& classes, Region& region, StructCommands& structs, Log& log);
  ~EngineCommandContext();
  EngineCommandContext(const EngineCommandContext&) = delete;
  EngineCommandContext& operator=(const EngineCommandContext&) = delete;

  ClassTable& classes;
  Region& region;
  StructCommands& structs;
  Log& log;

  // --- linked values; null keeps the context's own value (set before linkEngineVariables) ---
  int* enableFadeOuts = nullptr;   // the "EnableFadeOuts" preference
  int* enableFrameSkip = nullptr;  // the renderer's frame-skip switch
  int* clientVersion = nullptr;    // the client version number sent at login
  int32_t* clientDebug = nullptr;  // null: the log's clientDebug

  // --- seams (each may be empty) ---
  // Shows a word balloon (the chat part picks its colours).
  std::function<void(const Balloon& balloon)> balloon;
  // The name of the last sender of a page, empty for none.
  std::function<std::string()> lastPager;
  // Whether the object has a display state; empty: its display word is non-zero.
  std::function<bool(const RegionObject& object)> hasDisplayState;
  // `reload`: rebuilds the object's display state and image.
  std::function<void(RegionObject& object)> reloadDisplay;
  // `remove`: repaints the area the object covers (for an object without display state, called
  // with its container).
  std::function<void(RegionObject& object)> repaintArea;
  // Marks the background layer for repaint (after redraw, reload or remove of a background object).
  std::function<void()> repaintBackground;
  // `refresh`: marks the view for repaint (every object's display state has been marked changed
  // through the region's displayChanged seam first).
  std::function<void()> repaintView;
  // Enters objects unpacked by `unpackContents` as a region load does. Empty: the context enters
  // them itself with the region's public operations and seams.
  std::function<void(std::vector<ObjectPtr>& entering)> enterObjects;
  // Milliseconds for `timestamp`; empty: the script host's timer clock.
  std::function<uint32_t()> clock;
  // The bytes of a resource for `resource get` (called with the cooked bit set); false when it
  // cannot be had. Empty: no resource can be had.
  std::function<bool(uint32_t resourceId, std::string* bytes)> readResource;

  // --- script strings (`lstring`) ---
  // The text of a live "STR" handle, or null.
  const std::string* scriptString(std::string_view handle) const;
  // For the message builder: the text a value stands for when it is a live "STR" handle.
  bool scriptStringText(std::string_view value, std::string& text) const;
  // The most bytes all script strings together may hold.
  size_t scriptStringBytesMax = ENGINE_SCRIPT_STRING_BYTES_MAX;
  // Keeps a copy of the text; its "STR" handle, or an empty text when the strings' budget or the
  // handle table is exhausted.
  std::string addScriptString(std::string text);
  // Frees the string a handle names; false when it names none.
  bool deleteScriptString(std::string_view handle);
  size_t scriptStringCount() const { return strings_.size(); }

  // --- used by the commands ---
  ScriptHost* host() const { return host_; }
  Tcl_Interp* interp() const { return interp_; }
  // The previous `timestamp` call's clock value, if any.
  std::optional<uint32_t> lastTimestamp;

 private:
  friend void registerResourceCommand(ScriptHost& host, EngineCommandContext& ctx);
  friend void registerEngineCommands(ScriptHost& host, EngineCommandContext& ctx);
  friend void linkEngineVariables(ScriptHost& host, EngineCommandContext& ctx);
  friend void registerEngineLogCommands(ScriptHost& host, EngineCommandContext& ctx);
  static void interpDeleted(ClientData data, Tcl_Interp* interp);
  void attach(ScriptHost& host);

  ScriptHost* host_ = nullptr;
  Tcl_Interp* interp_ = nullptr;
  OwnedCommands commands_;
  std::vector<std::string> linked_;
  int ownFadeOuts_ = 1;
  int ownFrameSkip_ = ENGINE_FRAME_SKIP_DEFAULT;
  int ownClientVersion_ = 325;
  // Scripts may write "ClientArch"; they write this copy, never the store's architecture.
  int clientArch_ = 2;
  // The script debugger's switch: the name includes the dollar sign. No debugger reads it yet;
  // scripts may set and read it.
  int tclDebugOn_ = 0;
  HandleTable<std::string> stringHandles_{TAG_STRING};
  std::unordered_map<long, std::unique_ptr<std::string>> strings_;  // by handle number
  size_t stringBytes_ = 0;
};

// `resource` (registration step 3, with `funkey`, before the environment scripts).
void registerResourceCommand(ScriptHost& host, EngineCommandContext& ctx);

// `balloon`, `redraw`, `reload`, `remove`, `refresh`, `isNumber`, `getDepth`, `execute`,
// `load-method`, `method-handle`, `unpackContents`, `lstring`, `destroy`, `lastPager`
// (registration step 5, after the environment scripts).
void registerEngineCommands(ScriptHost& host, EngineCommandContext& ctx);
// "EnableFadeOuts", "EnableFrameSkip", "ClientArch", "ClientVer", "ClientDebug", "$TclDebugOn"
// (step 7, after the player values of EngineVars).
void linkEngineVariables(ScriptHost& host, EngineCommandContext& ctx);
// `log`, `dumplist`, `timestamp`, `tallyloglevel`, `noids`, `noidFields` (step 8).
void registerEngineLogCommands(ScriptHost& host, EngineCommandContext& ctx);

// `isNumber`: the whole text is a decimal integer (optional sign, digits only) strictly between
// the smallest and the largest 32-bit value.
bool isDecimalInt32(std::string_view text);

// The region list as `dumplist` logs it: a band title at the head and at each band start, then
// "%s (%d): %d,%d,%d\n" (name, noid, x, y, z) per object.
std::string regionListText(const ObjectList& list);

}  // namespace mw
