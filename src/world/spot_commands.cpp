/*
 * Implements the Tcl commands for spot tables, script colour maps and container walks on the
 * master interpreter. Each spot command resolves its noid argument to a region object with
 * objectArg, then withDisplay asks the context's `display` seam for that object's display state.
 * An object without display state makes the command succeed doing nothing, and commands that need
 * the spot table fail until spot-init has made it. After changing a table or the container slot, a
 * command calls the region's displayChanged hook. Colour maps are owned by the context in maps_
 * and reach scripts as tagged handles from mapHandles_, and the context belongs either to the
 * caller or to the interpreter's assoc data.
 */
#include "world/spot_commands.h"

#include <cstdio>
#include <string>

#include "core/log.h"
#include "script/noid_text.h"
#include "script/script_host.h"
#include "world/region.h"

namespace mw {

namespace {

const char* const SPOT_MODULE = "Spots";
const char* const BAD_NOID = "first spot arg must be a valid noid";
const char* const USAGE_CONTAINER_NOID = "invalid noid spec";
const char* const CONTAINER_NO_OBJECT = "invalid noid";
const char* const USAGE_MAP_NEW = "usage: map-new { <value list> }";
const char* const USAGE_MAP_COPY = "usage: map-copy <map>";
const char* const USAGE_MAP_FREE = "usage: map-free <map>";
// The assoc-data key under which the interpreter-owned context is stored and later found again by
// spotCommandContext.
const char* const SPOT_ASSOC_KEY = "mw::SpotCommandContext";

// The words of spot-find, by index.
enum SpotWord { W_FULL = 0, W_EMPTY = 1, W_ALL = 2, W_VISIBLE = 3 };
// Kept in SpotWord order: spot-find turns the matched index into a word by comparing it with
// W_FULL to W_VISIBLE.
const char* const SPOT_WORDS[] = {"full", "empty", "all", "visible"};

SpotCommandContext& contextOf(ClientData data) { return *OwnedCommands::ownerOf<SpotCommandContext>(data); }

void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

int fail(Tcl_Interp* interp, const std::string& text) {
  setResult(interp, text);
  return TCL_ERROR;
}

// printf into a std::string; the texts here are short but may carry a script's argument.
template <class... A>
std::string format(const char* fmt, A... args) {
  // The first call only measures the text; a result of zero or below gives an empty string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  if (n <= 0) return std::string();
  // One extra byte holds the terminator snprintf writes, and the resize drops it. For example,
  // "%s: x" with "spot-get" measures 11, so the buffer is 12.
  std::string s(size_t(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), fmt, args...);
  s.resize(size_t(n));
  return s;
}

const char* nameOf(Tcl_Obj* const objv[]) { return Tcl_GetString(objv[0]); }
const char* textOf(Tcl_Obj* arg) { return Tcl_GetString(arg); }

// A number written as scripts write noids (decimal, "0x" hexadecimal, a leading zero decimal).
bool numberOf(Tcl_Obj* arg, long& value) { return parseNoidText(textOf(arg), value); }

// A value that names a noid in a spot: 0 to 65535, or -1 for empty.
bool spotValue(long value, uint16_t& out) {
  // A value of -1 becomes 0xFFFF through the uint16_t conversion, which is SPOT_EMPTY, so
  // `spot-set n 0 -1` stores 65535.
  if (value < -1 || value > 0xFFFF) return false;
  out = uint16_t(value);
  return true;
}

// The object named by the first argument, or null with the error text set.
RegionObject* objectArg(SpotCommandContext& ctx, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  long noid = 0;
  RegionObject* o = nullptr;
  // A missing argument, a non-number and an out-of-range value all give the same BAD_NOID error.
  if (objc >= 2 && numberOf(objv[1], noid) && noid >= 0 && noid <= 0xFFFF) o = ctx.region.findObject(uint16_t(noid));
  if (!o) setResult(interp, BAD_NOID);
  return o;
}

bool displayOf(SpotCommandContext& ctx, RegionObject& o, bool create, SpotDisplay* out) {
  *out = SpotDisplay{};
  return ctx.display && ctx.display(o, create, out);
}

void changed(SpotCommandContext& ctx, RegionObject& o) {
  // The hook may be empty, and then nothing is told of the change.
  if (ctx.region.displayChanged) ctx.region.displayChanged(o);
}

int needTable(Tcl_Interp* interp, Tcl_Obj* const objv[]) {
  return fail(interp, format("spot-init must be invoked before invoking %s", nameOf(objv)));
}

int usage(Tcl_Interp* interp, const char* fmt, Tcl_Obj* const objv[]) { return fail(interp, format(fmt, nameOf(objv))); }

// A command that works on an object's display state. Checks the noid, then finds the display
// state: `run` is called only when the object has one (else the command succeeds doing nothing).
// With `table`, the spot table must exist.
template <class F>
int withDisplay(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], bool table, F run) {
  SpotCommandContext& ctx = contextOf(data);
  RegionObject* o = objectArg(ctx, interp, objc, objv);
  if (!o) return TCL_ERROR;
  SpotDisplay d;
  if (!displayOf(ctx, *o, false, &d)) {
    // An object without display state is not an error, so the result is empty and the command
    // succeeds.
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (table && !d.slotOverride) return needTable(interp, objv);
  // The lambda starts from an empty result, so commands that set none return "".
  Tcl_ResetResult(interp);
  return run(ctx, *o, d);
}

// --- spot commands ---

int spotInitCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SpotCommandContext& ctx = contextOf(data);
  if (objc != 2) return usage(interp, "Usage: %s <noid>", objv);
  RegionObject* o = objectArg(ctx, interp, objc, objv);
  if (!o) return TCL_ERROR;
  Tcl_ResetResult(interp);
  SpotDisplay d;
  // When the seam has no display state or gives no table even with `create`, the command still
  // succeeds.
  if (!displayOf(ctx, *o, true, &d) || !d.slotOverride) return TCL_OK;
  // A new table's entries are left to the caller, so this sets all 16 to empty, as it does for an
  // existing table.
  d.slotOverride->fill(SPOT_EMPTY);
  changed(ctx, *o);
  return TCL_OK;
}

int spotClearCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2 || objc > 3) return usage(interp, "Usage: %s <noid> ?<spot #>?", objv);
  return withDisplay(data, interp, objc, objv, true, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay& d) {
    long spot = -1;
    if (objc == 2 || std::string_view(textOf(objv[2])) == "all") {
      d.slotOverride->fill(SPOT_EMPTY);
    } else if (!numberOf(objv[2], spot)) {
      return fail(interp, format("%s: spot # (%s) invalid", nameOf(objv), textOf(objv[2])));
    } else if (spot >= 0 && spot < SPOT_COUNT) {
      (*d.slotOverride)[size_t(spot)] = SPOT_EMPTY;
    }
    changed(ctx, o);
    return TCL_OK;
  });
}

int spotSetCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) return usage(interp, "Usage: %s <noid> <spot #> <value>", objv);
  return withDisplay(data, interp, objc, objv, true, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay& d) {
    long spot = 0, value = 0;
    uint16_t noid = 0;
    if (!numberOf(objv[2], spot) || !numberOf(objv[3], value) || !spotValue(value, noid))
      return fail(interp, format("%s: value (%s) or index (%s) invalid", nameOf(objv), textOf(objv[3]), textOf(objv[2])));
    // An out-of-range spot is accepted silently, and then no change notice is sent.
    if (spot >= 0 && spot < SPOT_COUNT) {
      (*d.slotOverride)[size_t(spot)] = noid;
      changed(ctx, o);
    }
    return TCL_OK;
  });
}

int spotGetCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usage(interp, "Usage: %s <noid> <spot #>", objv);
  return withDisplay(data, interp, objc, objv, true, [&](SpotCommandContext&, RegionObject&, SpotDisplay& d) {
    long spot = 0;
    if (!numberOf(objv[2], spot) || spot < 0 || spot >= SPOT_COUNT)
      return fail(interp, format("%s: spot # (%s) invalid", nameOf(objv), textOf(objv[2])));
    // An empty spot reads back as 65535.
    setResult(interp, format("%ld", long((*d.slotOverride)[size_t(spot)])));
    return TCL_OK;
  });
}

int spotTabCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usage(interp, "Usage: %s <noid> <spot #>", objv);
  // The `false` argument lets this run without a spot table, since only the container slot is
  // written. Its range is -1 to 16, not 0 to 15.
  return withDisplay(data, interp, objc, objv, false, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay& d) {
    long spot = 0;
    if (!numberOf(objv[2], spot) || spot < SPOT_TAB_MIN || spot > SPOT_TAB_MAX)
      return fail(interp, format("%s: spot # (%s) invalid", nameOf(objv), textOf(objv[2])));
    // Display state without a container slot makes this succeed without effect.
    if (d.slotInContainer) {
      *d.slotInContainer = int16_t(spot);
      changed(ctx, o);
    }
    return TCL_OK;
  });
}

int spotFillCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usage(interp, "Usage: %s <noid> { <noid list> }", objv);
  return withDisplay(data, interp, objc, objv, true, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay& d) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[2], &count, &items) != TCL_OK) return TCL_ERROR;
    // Works on a copy, so list items past the end, beyond 16, or invalid keep the old entry. For
    // example, {3 x -1} sets spot 0 to 3, leaves spot 1 and sets spot 2 to 65535.
    SpotTable next = *d.slotOverride;
    for (int i = 0; i < count && i < SPOT_COUNT; ++i) {
      long value = 0;
      uint16_t noid = 0;
      if (numberOf(items[i], value) && spotValue(value, noid)) next[size_t(i)] = noid;
    }
    *d.slotOverride = next;
    changed(ctx, o);
    Tcl_ResetResult(interp);
    return TCL_OK;
  });
}

int spotFindCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 4) return usage(interp, "Usage: %s <noid> <flags> <empty,full,all>", objv);
  return withDisplay(data, interp, objc, objv, true, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay& d) {
    long flags = 0;
    // Flags must fit in 32 bits, because they are masked against the image's 32-bit slot flags.
    if (!numberOf(objv[2], flags) || flags < 0 || flags > long(UINT32_MAX))
      return fail(interp, format("%s: invalid flags (%s)", nameOf(objv), textOf(objv[2])));
    int word = -1;
    for (int i = 0; i < 4; ++i)
      if (std::string_view(textOf(objv[3])) == SPOT_WORDS[i]) word = i;
    // "visible" passes this check, but the pose loop below skips it, so it always yields an empty
    // list.
    if (word < 0) return usage(interp, "Usage: %s <noid> <flags> <empty,full,all>", objv);
    std::array<uint32_t, SPOT_COUNT> slotFlags{};
    // If the seam is empty or fails, slotFlags stays all zero, so only a flags value of 0 can
    // match any marker.
    const bool haveFlags = ctx.slotFlags && ctx.slotFlags(o, &slotFlags);
    // An image without slot flags is the image's fault, not the script's: it is reported, and its
    // slots count as carrying no flags.
    MW_CHECK(ctx.log, haveFlags, SPOT_MODULE);
    SpotPose pose;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    // Markers come in pose order; a slot that has several markers is listed once per marker.
    if (word != W_VISIBLE && ctx.currentPose && ctx.currentPose(o, &pose)) {
      for (const SpotMarker& m : pose.markers) {
        if (m.slot < 0 || m.slot >= SPOT_COUNT) continue;
        const bool full = (*d.slotOverride)[size_t(m.slot)] != SPOT_EMPTY;
        if ((word == W_FULL && !full) || (word == W_EMPTY && full)) continue;
        // Every bit of flags must be set: with flags 6, a slot flagged 7 passes and one flagged 4
        // does not. Flags 0 passes all slots.
        if ((slotFlags[size_t(m.slot)] & uint32_t(flags)) != uint32_t(flags)) continue;
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(m.slot));
      }
    }
    Tcl_SetObjResult(interp, list);
    return TCL_OK;
  });
}

int spotPosCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usage(interp, "Usage: %s <noid> <spot #>", objv);
  return withDisplay(data, interp, objc, objv, false, [&](SpotCommandContext& ctx, RegionObject& o, SpotDisplay&) {
    long spot = 0;
    // noidFromObj sets its own error result on failure.
    if (noidFromObj(interp, objv[2], &spot) != TCL_OK) return TCL_ERROR;
    if (spot < SPOT_TAB_MIN || spot > SPOT_TAB_MAX)
      return fail(interp, format("%s: invalid spot # (%ld)", nameOf(objv), spot));
    long x = 0, y = 0;
    // Fails when some level of the container chain lacks a pose or a marker; see spotPosition.
    if (!ctx.spotPosition(o, int(spot), &x, &y))
      return fail(interp, format("%s: unavailable spot # (%ld)", nameOf(objv), spot));
    setResult(interp, format("%ld %ld", x, y));
    return TCL_OK;
  });
}

// --- colour maps ---

int mapNewCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SpotCommandContext& ctx = contextOf(data);
  if (objc != 2) return fail(interp, USAGE_MAP_NEW);
  int count = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &count, &items) != TCL_OK) return TCL_ERROR;
  // A list over 238 entries is refused before any map is made.
  if (size_t(count) > SPOT_MAP_ENTRIES_MAX)
    return fail(interp, format("map-new: too many values (%ld), at most %ld", long(count), long(SPOT_MAP_ENTRIES_MAX)));
  ColorMap map;
  map.count = int16_t(count);
  for (int i = 0; i < count; ++i) {
    long value = 0;
    // Entries are palette indices: a value that is not an integer is 0 (transparent), and only
    // the low byte of a larger one is kept, as an 8-bit entry holds it.
    if (numberOf(items[i], value)) map.map[size_t(i)] = uint8_t(value);
  }
  std::string handle = ctx.addColorMap(map);
  // An empty handle means either the colorMapsMax limit or the handle table refused a new number.
  if (handle.empty()) return fail(interp, "map-new: no room for another map");
  setResult(interp, handle);
  return TCL_OK;
}

int mapCopyCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SpotCommandContext& ctx = contextOf(data);
  if (objc != 2) return fail(interp, USAGE_MAP_COPY);
  const ColorMap* map = ctx.colorMap(textOf(objv[1]));
  if (!map) return fail(interp, format("map-copy: invalid map (%s)", textOf(objv[1])));
  // The copy is kept as its own record, so freeing either handle leaves the other valid.
  std::string handle = ctx.addColorMap(*map);
  if (handle.empty()) return fail(interp, "map-copy: no room for another map");
  setResult(interp, handle);
  return TCL_OK;
}

int mapFreeCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SpotCommandContext& ctx = contextOf(data);
  if (objc != 2) return fail(interp, USAGE_MAP_FREE);
  if (!ctx.freeColorMap(textOf(objv[1]))) return fail(interp, format("map-free: invalid map (%s)", textOf(objv[1])));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// --- container queries ---

int containerQuery(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], uint16_t wanted) {
  SpotCommandContext& ctx = contextOf(data);
  long noid = 0;
  // A wrong argument count and a non-numeric noid give the same error.
  if (objc != 2 || !numberOf(objv[1], noid)) return fail(interp, USAGE_CONTAINER_NOID);
  const RegionObject* o = noid >= 0 && noid <= 0xFFFF ? ctx.region.findObject(uint16_t(noid)) : nullptr;
  if (!o) return fail(interp, CONTAINER_NO_OBJECT);
  // The noid where walkOut stopped, in decimal.
  setResult(interp, format("%ld", long(ctx.walkOut(*o, wanted))));
  return TCL_OK;
}

int avatarContainerCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return containerQuery(data, interp, objc, objv, CLASS_AVATAR);
}
int outerContainerCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return containerQuery(data, interp, objc, objv, CLASS_REGION);
}

struct CommandEntry {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

// Called by Tcl when the interpreter deletes the assoc data, which frees the interpreter-owned
// context.
void deleteOwnedContext(ClientData data, Tcl_Interp*) { delete static_cast<SpotCommandContext*>(data); }

}  // namespace

SpotCommandContext::SpotCommandContext(Region& region, Log* log) : region(region), log(log) {}

// If the interpreter went first, interpDeleted has nulled interp_ and there is nothing to undo.
// Otherwise the deletion callback is dropped so it cannot write into this freed object, and the
// registered commands are removed.
SpotCommandContext::~SpotCommandContext() {
  if (!interp_) return;
  Tcl_DontCallWhenDeleted(interp_, interpDeleted, this);
  commands_.clear();
}

// Marks the interpreter as gone, so the destructor does not touch it.
void SpotCommandContext::interpDeleted(ClientData data, Tcl_Interp*) {
  static_cast<SpotCommandContext*>(data)->interp_ = nullptr;
}

const ColorMap* SpotCommandContext::colorMap(std::string_view handle) const { return mapHandles_.resolve(handle); }

std::string SpotCommandContext::addColorMap(const ColorMap& map) {
  // The limit is checked first; colorMapsMax is a public field, so a caller can lower it.
  if (maps_.size() >= colorMapsMax) return std::string();
  auto owned = std::make_unique<ColorMap>(map);
  const long number = mapHandles_.add(owned.get());
  // Handle number 0 means the table refused; `owned` then frees the copy.
  if (!number) return std::string();
  // Stored only once the handle exists, so every entry of maps_ has a live handle and no handle is
  // left without its record.
  maps_.emplace(number, std::move(owned));
  return mapHandles_.tagged(number);
}

bool SpotCommandContext::freeColorMap(std::string_view handle) {
  const long number = decodeTaggedHandle(TAG_MAP, handle);
  auto it = maps_.find(number);
  // Rejects a bad tag or number, an unknown number, and a handle whose table entry is not this
  // record. The handle goes before the record, so the table never points at a freed map.
  if (number == 0 || it == maps_.end() || mapHandles_.find(number) != it->second.get()) return false;
  mapHandles_.remove(number);
  maps_.erase(it);
  return true;
}

// Stops at the first object that has no container or is of the wanted class. It also stops at a
// shown region's container, or where the container is missing or is the object itself. For
// example, hat → bag → avatar returns the avatar when the avatar class is wanted.
uint16_t SpotCommandContext::walkOut(const RegionObject& start, uint16_t wantedClass) const {
  const RegionObject* o = &start;
  // A container chain that loops (a record names its own container's container) would never end:
  // after more levels than any sane nesting the walk stops where it is.
  for (int depth = 0; depth < SPOT_CONTAINER_DEPTH_MAX; ++depth) {
    if (o->container() == 0 || o->classNumber() == wantedClass) return o->noid();
    const RegionObject* c = region.findObject(o->container());
    if (!c || c == o) return o->noid();
    if (isShownRegion && isShownRegion(c->noid())) return c->noid();
    o = c;
  }
  // After SPOT_CONTAINER_DEPTH_MAX levels the walk returns wherever it got to.
  return o->noid();
}

// At each level it adds the marker of spot `s` minus the origin, then steps to the container.
// There it looks up the marker numbered by this object's x(). For example, spot 2 at (10,5) with
// origin (3,1) and no container gives "7 4".
bool SpotCommandContext::spotPosition(const RegionObject& start, int spot, long* x, long* y) {
  long sumX = 0, sumY = 0;
  // Found again through the region because the display seam needs a non-const object.
  RegionObject* o = region.findObject(start.noid());
  int s = spot;
  for (int depth = 0; o && depth < SPOT_CONTAINER_DEPTH_MAX; ++depth) {
    SpotPose pose;
    if (!currentPose || !currentPose(*o, &pose)) return false;
    // The object's origin: the pose's own, or, when spot-tab aligned it by one of its markers,
    // that marker (0, 0 when the pose has none).
    SpotDisplay d;
    displayOf(*this, *o, false, &d);
    // Without a container slot, the object is taken as aligned by its pose origin.
    const int tab = d.slotInContainer ? *d.slotInContainer : -1;
    int originX = pose.originX, originY = pose.originY;
    if (tab >= 0) {
      // A tab slot with no matching marker leaves the origin at 0, 0.
      originX = originY = 0;
      for (const SpotMarker& m : pose.markers)
        if (m.slot == tab) {
          originX = m.x;
          originY = m.y;
          break;
        }
    }
    // For spot -1 the mark is the pose origin, so with no tab this level adds nothing.
    int markX = pose.originX, markY = pose.originY;
    if (s >= 0) {
      bool found = false;
      for (const SpotMarker& m : pose.markers)
        if (m.slot == s) {
          markX = m.x;
          markY = m.y;
          found = true;
          break;
        }
      if (!found) return false;
    }
    sumX += markX - originX;
    sumY += markY - originY;
    if (o->container() == 0) {
      *x = sumX;
      *y = sumY;
      return true;
    }
    s = o->x();
    RegionObject* c = region.findObject(o->container());
    // A record naming itself as its container ends the sum with failure. A missing container ends
    // the loop, which also fails.
    if (c == o) return false;
    o = c;
  }
  // Reached when the chain is broken or deeper than the limit.
  return false;
}

void registerSpotCommands(ScriptHost& host, SpotCommandContext& ctx) {
  // The deletion callback is added only once, so a repeat registration on the same context does
  // not stack callbacks.
  if (!ctx.interp_) {
    ctx.interp_ = host.masterInterp();
    Tcl_CallWhenDeleted(ctx.interp_, SpotCommandContext::interpDeleted, &ctx);
  }
  const CommandEntry entries[] = {
      {"spot-init", spotInitCmd},
      {"spot-set", spotSetCmd},
      {"spot-get", spotGetCmd},
      {"spot-clear", spotClearCmd},
      {"spot-fill", spotFillCmd},
      {"spot-find", spotFindCmd},
      {"spot-tab", spotTabCmd},
      {"spot-pos", spotPosCmd},
      {"map-new", mapNewCmd},
      {"map-copy", mapCopyCmd},
      {"map-free", mapFreeCmd},
      {"GetAvatarContainer", avatarContainerCmd},
      {"GetOuterContainer", outerContainerCmd},
  };
  // Each command carries the context as its ClientData; commands_ records them so the destructor
  // can remove them.
  for (const CommandEntry& e : entries) ctx.commands_.add(ctx.interp_, e.name, e.proc, nullptr, &ctx);
}

SpotCommandContext& registerSpotCommands(ScriptHost& host, Region& region, Log* log) {
  Tcl_Interp* interp = host.masterInterp();
  // A second call reuses the context already stored on the interpreter, so its seams and maps are
  // kept.
  if (SpotCommandContext* existing = spotCommandContext(interp)) {
    registerSpotCommands(host, *existing);
    return *existing;
  }
  auto* ctx = new SpotCommandContext(region, log);
  registerSpotCommands(host, *ctx);
  // The interpreter frees this context itself, from its table of deletion callbacks; a second
  // callback that tells the context of the deletion could run after that, so it goes.
  Tcl_DontCallWhenDeleted(interp, SpotCommandContext::interpDeleted, ctx);
  // Stored under SPOT_ASSOC_KEY, which spotCommandContext reads.
  Tcl_SetAssocData(interp, SPOT_ASSOC_KEY, deleteOwnedContext, ctx);
  return *ctx;
}

SpotCommandContext* spotCommandContext(Tcl_Interp* interp) {
  // A null interpreter has no context.
  if (!interp) return nullptr;
  return static_cast<SpotCommandContext*>(Tcl_GetAssocData(interp, SPOT_ASSOC_KEY, nullptr));
}

}  // namespace mw
