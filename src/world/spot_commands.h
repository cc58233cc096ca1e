// Spots, script colour maps and container queries.
//
// A spot is one of the 16 container slots of an object's picture: the slot markers of its poses say
// where a held object is drawn. Normally the objects drawn at the spots are the object's own
// contents; scripts can give an object a spot table of its own (the display state's slot override)
// that names for each spot the object to draw there, and ask where a spot lies.
//
//   spot-init noid                 make the spot table (if absent) and empty all 16 spots
//   spot-clear noid ?spot|all?     empty one spot or all of them
//   spot-set noid spot value       put a noid into a spot (-1 empties it)
//   spot-get noid spot             the noid in a spot, 65535 when empty
//   spot-fill noid {noids}         spots 0, 1, ... from a list (at most 16 entries)
//   spot-find noid flags word      slot numbers of the current pose's markers that are "full",
//                                  "empty" or "all" and whose slot flags hold every bit of flags
//   spot-tab noid spot             which of the object's own markers meets its container's marker
//   spot-pos noid spot             "x y" of a spot (or, for -1, the object's origin), summed up
//                                  the container chain, relative to the outermost object
//   map-new {values}  map-copy map  map-free map          colour maps as "MAP" handles
//   GetAvatarContainer noid  GetOuterContainer noid      walks out of containers
//
// The display state belongs to the renderer; these commands reach it only through the seams of
// SpotCommandContext, which the renderer wiring fills. An empty `display` seam means no object has
// a display state, and then the spot commands do nothing and succeed, as they do for any object
// without one.
//
// Colour maps are this context's own records, handed to scripts as "MAP" handles from a
// per-client table; the client hands them on unchanged (colorMap() resolves a handle).
#pragma once

#include <tcl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gfx/cel.h"
#include "world/handles.h"
#include "world/owned_commands.h"

namespace mw {

class Log;
class Region;
class ScriptHost;
struct RegionObject;

constexpr int SPOT_COUNT = 16;
// spot-tab and spot-pos take -1 (the object's origin) to 16.
constexpr int SPOT_TAB_MIN = -1;
constexpr int SPOT_TAB_MAX = 16;
constexpr uint16_t SPOT_EMPTY = 0xFFFF;
// A script colour map holds fewer entries than the 239 colours of the world colour map.
constexpr size_t SPOT_MAP_ENTRIES_MAX = 238;
// Maps live until a script frees them; a script that makes them in a loop stops here.
constexpr size_t SPOT_MAPS_MAX = 65536;
// Container chains longer than this are taken as broken (a cycle) and the walk stops.
constexpr int SPOT_CONTAINER_DEPTH_MAX = 256;

using SpotTable = std::array<uint16_t, SPOT_COUNT>;

// The parts of an object's display state that the spot commands change.
struct SpotDisplay {
  SpotTable* slotOverride = nullptr;   // null while the object has no spot table
  int16_t* slotInContainer = nullptr;  // -1 for an object aligned by its pose's origin
};

// One slot marker of a pose: its slot number (0 to 15) and its offsets within the pose.
struct SpotMarker {
  int slot = 0;
  int x = 0;
  int y = 0;
};

// The object's current pose as the spot commands see it: its origin and its slot markers in pose
// order.
struct SpotPose {
  int originX = 0;
  int originY = 0;
  std::vector<SpotMarker> markers;
};

struct SpotCommandContext {
  explicit SpotCommandContext(Region& region, Log* log = nullptr);
  ~SpotCommandContext();
  SpotCommandContext(const SpotCommandContext&) = delete;
  SpotCommandContext& operator=(const SpotCommandContext&) = delete;

  Region& region;
  Log* log;

  // --- seams (each may be empty) ---
  // The display state of an object: false when it has none. With `create`, a missing spot table
  // is made first (the caller then sets all its entries).
  std::function<bool(RegionObject& object, bool create, SpotDisplay* out)> display;
  // The object's current pose; false when it has none (no image, no state, no view).
  std::function<bool(const RegionObject& object, SpotPose* out)> currentPose;
  // The slot flags of the object's image: false when the image has none, else the 16 words.
  std::function<bool(const RegionObject& object, std::array<uint32_t, SPOT_COUNT>* out)> slotFlags;
  // Whether a noid is the region shown by a render environment (the main view's is the region
  // object, noid 0, which the walks handle as "stands in the region" anyway).
  std::function<bool(uint16_t noid)> isShownRegion;

  // --- colour maps ---
  // The map a "MAP" handle names, or null.
  const ColorMap* colorMap(std::string_view handle) const;
  // Keeps the map; its "MAP" handle, or an empty text when no more maps can be had.
  std::string addColorMap(const ColorMap& map);
  bool freeColorMap(std::string_view handle);
  size_t colorMapCount() const { return maps_.size(); }
  size_t colorMapsMax = SPOT_MAPS_MAX;

  // --- the walks, for the commands and their tests ---
  // The answer of GetAvatarContainer (wanted class 21) or GetOuterContainer (20).
  uint16_t walkOut(const RegionObject& start, uint16_t wantedClass) const;
  // The spot-pos sum; false when some level has no pose or no marker for its slot.
  bool spotPosition(const RegionObject& start, int spot, long* x, long* y);

  Tcl_Interp* interp() const { return interp_; }

 private:
  friend void registerSpotCommands(ScriptHost& host, SpotCommandContext& ctx);
  friend SpotCommandContext& registerSpotCommands(ScriptHost& host, Region& region, Log* log);
  static void interpDeleted(ClientData data, Tcl_Interp* interp);

  Tcl_Interp* interp_ = nullptr;
  OwnedCommands commands_;
  HandleTable<ColorMap> mapHandles_{TAG_MAP};
  std::unordered_map<long, std::unique_ptr<ColorMap>> maps_;  // by handle number
};

// The spot, colour-map and container commands (registration step 6, with the dialog and chore
// commands), on a context the caller owns. The context must outlive the commands or go first;
// it then removes them.
void registerSpotCommands(ScriptHost& host, SpotCommandContext& ctx);

// The same on a context owned by the master interpreter, freed with it; the context is returned
// so that the renderer wiring can fill its seams (spotCommandContext finds it again later).
SpotCommandContext& registerSpotCommands(ScriptHost& host, Region& region, Log* log);
SpotCommandContext* spotCommandContext(Tcl_Interp* interp);

}  // namespace mw
