/*
 * Implements the Tcl commands that let scripts reach the region's objects, the class table, struct
 * fields, resources, the log and the context's string handles. Each command finds its
 * EngineCommandContext through its client data and works only through that context and its seams,
 * skipping any seam left empty. The register functions first attach the context to the host's
 * master interpreter, then add their commands or link variables. The context records what it
 * added, so its destructor can take it back out, and interpDeleted forgets the interpreter once
 * Tcl deletes it.
 */
#include "world/engine_commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/log.h"
#include "script/noid_text.h"
#include "script/script_host.h"
#include "script/struct_commands.h"
#include "store/resource_manager.h"
#include "store/resource_types.h"
#include "wire/cutesi.h"
#include "wire/struct.h"
#include "wire/struct_text.h"
#include "world/classes.h"

namespace mw {

namespace {

// Result texts for argument and lookup errors, set as they are.
const char* const USAGE_BALLOON = "usage: balloon noid text [type]";
const char* const USAGE_REFRESH = "usage: refresh";
const char* const USAGE_IS_NUMBER = "usage: isNumber <number>";
const char* const USAGE_GET_DEPTH = "usage: getDepth horizon z returns y";
const char* const USAGE_LOAD_METHOD = "usage: load-method method_tag";
const char* const USAGE_METHOD_HANDLE = "usage: method-handle <noid> <method_id>";
const char* const USAGE_UNPACK_CONTENTS = "usage: unpackContents structname fieldname";
const char* const USAGE_DESTROY = "usage: destroy <object noid>";
const char* const USAGE_TALLY_LOG_LEVEL = "usage: tallyloglevel <levelno>";
const char* const USAGE_NOID_FIELDS = "usage: noidFields <noid>";
const char* const NOID_FIELDS_NO_CLASS = "noidFields: no class entry for noid";
// `log` has no usage text of its own; this one names what it takes.
const char* const USAGE_LOG = "usage: log ?on <mask>|off <mask>|reset|size|read ?start? ?count??";
const char* const LOG_EMPTY = "Log Empty.";
const char* const USAGE_RESOURCE = "usage: resource <cmd> <parms ...>";
const char* const USAGE_RESOURCE_LIST = "usage: resource list <noid>";
const char* const USAGE_RESOURCE_GET = "usage: resource get <res_id>";
const char* const RESOURCE_NO_SUCH_NOID = "no such noid";
const char* const RESOURCE_NO_CLASS = "no class table entry for noid";
const char* const RESOURCE_BAD_ID = "Error in resource id";
const char* const RESOURCE_NOT_FOUND = "Error retrieving resource";
const char* const RESOURCE_UNKNOWN = "Unknown option to \"resource\" command";
// `del` appears twice in the usage text of `lstring`; scripts may compare against it as it is.
const char* const USAGE_LSTRING = "usage: lstring [set | del | del | get | compare] ...";
const char* const USAGE_LSTRING_PARM = "usage: lstring <parm> ...";
const char* const USAGE_LSTRING_SET = "usage: lstring set { <value> | <binding> <field> }";
const char* const USAGE_LSTRING_DEL = "usage: lstring del <lstringid>";
const char* const USAGE_LSTRING_COMPARE = "usage: lstring compare <str1> <str2>";
const char* const LSTRING_NO_MEMORY = "failed to allocate large string buffer";
const char* const LSTRING_BAD_DEL = "invalid TAG_STRING id";
// Number of entries `log read` asks for when no count is given.
constexpr long LOG_READ_DEFAULT_COUNT = 100;
// The view's width: `getDepth` scales z by it.
constexpr int64_t DEPTH_SCALE = 512;

// Indexes REDRAW_NAMES, so both must keep the same order.
enum RedrawVariant { V_REDRAW = 0, V_RELOAD = 1, V_REMOVE = 2 };
const char* const REDRAW_NAMES[] = {"redraw", "reload", "remove"};

// Every command is registered with the context as its client data (see the register functions
// below), and this recovers it.
EngineCommandContext& contextOf(ClientData data) {
  return *OwnedCommands::ownerOf<EngineCommandContext>(data);
}

void setResult(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
}
// Passes the length so that bytes past an embedded NUL stay in the result.
void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

// Sets the text and returns TCL_ERROR, so a caller can end with `return usageError(...)`.
int usageError(Tcl_Interp* interp, const char* text) {
  setResult(interp, text);
  return TCL_ERROR;
}

// A noid argument: decimal or "0x" hexadecimal (noid_text.h), with the text of Tcl's integer
// conversion on failure. A value outside 0..0xFFFF is no noid at all: `inRange` tells, so that it
// is reported as not found rather than wrapped onto another object.
bool noidArg(Tcl_Interp* interp, Tcl_Obj* arg, long& value, bool& inRange) {
  // Given the interpreter, a failed conversion leaves Tcl's error text as the result.
  if (noidFromObj(interp, arg, &value) != TCL_OK) return false;
  inRange = value >= 0 && value <= 0xFFFF;
  return true;
}

// An out-of-range noid is not looked up at all: 70000 cast to uint16_t would become 4464 and could
// find an unrelated object.
RegionObject* objectOf(EngineCommandContext& ctx, long noid, bool inRange, bool* inBackground = nullptr) {
  return inRange ? ctx.region.findObject(uint16_t(noid), inBackground) : nullptr;
}

bool hasDisplayState(const EngineCommandContext& ctx, const RegionObject& o) {
  // Without the seam, an object has display state when its OBJ_DISPLAY word is nonzero.
  return ctx.hasDisplayState ? ctx.hasDisplayState(o) : o.u32(OBJ_DISPLAY) != 0;
}

// --- step 5 ---

int balloonCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  // Takes a noid, a text and an optional type.
  if (objc < 3 || objc > 4) return usageError(interp, USAGE_BALLOON);
  long noid = 0;
  bool inRange = false;
  if (!noidArg(interp, objv[1], noid, inRange)) return TCL_ERROR;
  int type = 0;
  if (objc == 4 && Tcl_GetIntFromObj(interp, objv[3], &type) != TCL_OK) return TCL_ERROR;
  Balloon b;
  // A noid outside 0..0xFFFF is passed on as 0xFFFF.
  b.noid = inRange ? uint16_t(noid) : 0xFFFF;
  b.text = Tcl_GetString(objv[2]);
  b.type = type;
  // Only ordinary speech (types 0 and 1) is attributed to the object and stands over it: at the
  // object's place, shifted by the place of the region object that holds it.
  if (const RegionObject* o = objectOf(ctx, noid, inRange); o && (type == 0 || type == 1)) {
    b.name = o->name();
    int x = o->x();
    int y = o->y();
    // Skipped when the container is missing or is the object itself. For example, an object at
    // 10,20 in a container at 100,50 gets the anchor 110,70.
    if (const RegionObject* c = ctx.region.findObject(o->container()); c && c != o) {
      x += c->x();
      y += c->y();
    }
    // Clamped to the 16-bit range, so an x of 40000 becomes 32767.
    b.anchorX = int16_t(std::clamp(x, int(INT16_MIN), int(INT16_MAX)));
    b.anchorY = int16_t(std::clamp(y, int(INT16_MIN), int(INT16_MAX)));
    b.anchored = true;
  }
  // The balloon is sent even when no object was found; it is then not anchored.
  if (ctx.balloon) ctx.balloon(b);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int redrawVariant(EngineCommandContext& ctx, int variant, Tcl_Interp* interp, int objc,
                  Tcl_Obj* const objv[]) {
  const char* name = REDRAW_NAMES[variant];
  if (objc != 2) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("usage: %s <noid>", name));
    return TCL_ERROR;
  }
  long noid = 0;
  // With a null interpreter the conversion leaves no text, and the message below becomes the whole
  // result.
  if (noidFromObj(nullptr, objv[1], &noid) != TCL_OK) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: <noid> must be an integer", name));
    return TCL_ERROR;
  }
  const bool inRange = noid >= 0 && noid <= 0xFFFF;
  RegionObject* o = objectOf(ctx, noid, inRange);
  if (!o) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s: noid %ld not found", name, noid));
    return TCL_ERROR;
  }
  // The seams may run engine work that frees objects: look the object up again after each.
  const uint64_t serial = o->serial;
  auto again = [&]() { return ctx.region.objects().findSerial(serial); };
  ObjectList& list = ctx.region.objects();
  switch (variant) {
    case V_REDRAW:
      // redraw resorts only an object that has display state.
      if (hasDisplayState(ctx, *o)) ctx.region.resortObject(list, o);
      break;
    case V_RELOAD:
      // reload reloads the display first, then resorts the object if it still exists.
      if (ctx.reloadDisplay) ctx.reloadDisplay(*o);
      if ((o = again())) ctx.region.resortObject(list, o);
      break;
    case V_REMOVE:
      // remove resorts, then repaints the object's own area if it has display state, or else its
      // container's.
      ctx.region.resortObject(list, o);
      if ((o = again()) && ctx.repaintArea) {
        if (hasDisplayState(ctx, *o)) {
          ctx.repaintArea(*o);
        } else if (RegionObject* c = ctx.region.findObject(o->container())) {
          ctx.repaintArea(*c);
        }
      }
      break;
  }
  bool background = false;
  // A fresh lookup, since the seams above may have removed the object; the noid is in range
  // because it was found above. An object in the background also gets the background repainted.
  if (ctx.region.findObject(uint16_t(noid), &background) && background && ctx.repaintBackground)
    ctx.repaintBackground();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int redrawCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return redrawVariant(contextOf(data), V_REDRAW, interp, objc, objv);
}
int reloadCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return redrawVariant(contextOf(data), V_RELOAD, interp, objc, objv);
}
int removeCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return redrawVariant(contextOf(data), V_REMOVE, interp, objc, objv);
}

int refreshCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const*) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 1) return usageError(interp, USAGE_REFRESH);
  if (ctx.region.displayChanged) {
    // displayChanged runs for each object the region enumerates, before the whole view is
    // repainted.
    ctx.region.enumerateObjects(
        [&ctx](RegionObject& o) {
          ctx.region.displayChanged(o);
          return false;
        },
        false);
  }
  if (ctx.repaintView) ctx.repaintView();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int isNumberCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) return usageError(interp, USAGE_IS_NUMBER);
  int length = 0;
  const char* text = Tcl_GetStringFromObj(objv[1], &length);
  // Answers "1" or "0" and never an error, whatever the text.
  setResult(interp, isDecimalInt32(std::string_view(text, size_t(length))) ? "1" : "0");
  return TCL_OK;
}

int getDepthCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) return usageError(interp, USAGE_GET_DEPTH);
  int horizon = 0, z = 0;
  if (Tcl_GetIntFromObj(interp, objv[1], &horizon) != TCL_OK) return TCL_ERROR;
  if (Tcl_GetIntFromObj(interp, objv[2], &z) != TCL_OK) return TCL_ERROR;
  // A zero horizon would divide by zero, so it is treated as a usage error.
  if (horizon == 0) return usageError(interp, USAGE_GET_DEPTH);
  // 64-bit: z x 512 cannot overflow, and the quotient of two 32-bit values fits.
  const int64_t y = int64_t(z) * DEPTH_SCALE / horizon;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", long(y)));
  return TCL_OK;
}

// `execute` and `load-method`: the script text of the method an "MTH" handle names.
int loadMethodCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_LOAD_METHOD);
  const char* tag = Tcl_GetString(objv[1]);
  // Resolves the handle text to a method entry; an unknown tag is an error.
  const MethodEntry* m = ctx.classes.methodHandles().resolve(tag);
  if (!m) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("method tag %s not found", tag));
    return TCL_ERROR;
  }
  ctx.log.logMasked(LOG_METH_LOAD, "METH LOAD: 0x%x\n", unsigned(m->methodId));
  // Taken before the variable is written: a trace on it may run scripts that free the class.
  const std::string_view text = m->scriptText();
  // Our own reference keeps the script alive while the variable write below runs traces.
  Tcl_Obj* script = Tcl_NewStringObj(text.data(), int(text.size()));
  Tcl_IncrRefCount(script);
  // Copied now for the same reason as the text.
  const uint16_t methodId = m->methodId;
  char var[32];
  // One variable per script thread: thread 7 writes methodId_7, and with no host the name is
  // methodId_0.
  std::snprintf(var, sizeof var, "methodId_%ld", long(ctx.host() ? ctx.host()->currentThreadId() : 0));
  Tcl_Obj* value = Tcl_ObjPrintf("%d", int(methodId));
  // TCL_LEAVE_ERR_MSG leaves Tcl's message as the result when the write fails.
  if (!Tcl_SetVar2Ex(interp, var, nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
    Tcl_DecrRefCount(script);
    return TCL_ERROR;
  }
  // The result takes its own reference before ours is dropped.
  Tcl_SetObjResult(interp, script);
  Tcl_DecrRefCount(script);
  return TCL_OK;
}

int methodHandleCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 3) return usageError(interp, USAGE_METHOD_HANDLE);
  long noid = 0;
  bool inRange = false;
  if (!noidArg(interp, objv[1], noid, inRange)) return TCL_ERROR;
  long number = 0;
  if (Tcl_GetLongFromObj(interp, objv[2], &number) != TCL_OK) return TCL_ERROR;
  // An unknown object or method answers TCL_OK with an empty result rather than an error.
  Tcl_ResetResult(interp);
  const RegionObject* o = objectOf(ctx, noid, inRange);
  // The method number must fit in 32 bits unsigned.
  if (!o || number < 0 || number > long(UINT32_MAX)) return TCL_OK;
  if (const MethodEntry* m = ctx.classes.findMethod(o->classNumber(), uint32_t(number)))
    setResult(interp, ctx.classes.methodHandles().tagged(m->tagNumber));
  return TCL_OK;
}

// The bytes a field holds: a fixed field in the record, or the block of a dynamic array or a
// string. Whatever lies outside the record or its block is not read.
std::vector<uint8_t> fieldBytes(const StructInstance& inst, const FieldAddress& at, StructHeap& heap) {
  const Cutesi& c = *inst.desc;
  const FieldDescriptor d = c.descriptor(at.desc);
  const uint32_t width = fieldWidth(c, at.desc);
  auto clamp = [](const uint8_t* p, size_t available, size_t wanted) {
    return p ? std::vector<uint8_t>(p, p + std::min(available, wanted)) : std::vector<uint8_t>();
  };
  // A field address outside the record has no bytes.
  if (at.outside) return {};
  if (at.block != 0) {  // one element of a dynamic array
    const size_t size = heap.size(at.block);
    // For example, with a block of 10 bytes, offset 8 and width 4, only the last 2 bytes are
    // copied.
    if (at.blockOffset >= size) return {};
    return clamp(heap.data(at.block) + at.blockOffset, size - at.blockOffset, width);
  }
  if (d.typeCode() == FT_STRING || d.isDynamic()) {
    // Strings and dynamic arrays keep only a heap handle in the record, and the bytes are read
    // from that block.
    const uint32_t h = inst.loadHandle(at.offset);
    const uint8_t* p = heap.data(h);
    if (!p) return {};
    const size_t size = heap.size(h);
    if (d.typeCode() == FT_STRING && !d.isDynamic())
      return clamp(p, size, strnlen(reinterpret_cast<const char*>(p), size));
    return clamp(p, size, size_t(width) * fieldCount(ReportTarget(), inst, at.desc));
  }
  if (at.offset >= inst.size) return {};
  // An indexed address is one element. Otherwise it is the whole field: width times the count
  // fieldCount reports.
  const size_t count = at.index >= 0 ? 1 : fieldCount(ReportTarget(), inst, at.desc);
  return clamp(inst.data + at.offset, inst.size - at.offset, size_t(width) * count);
}

// Enters objects as a region load does, with the region's public operations: display set-up,
// insertion with empty slots, the locale balloon, strangers, then containment over the whole
// list, then balloon colours and initObject.
void enterAsRegionLoad(EngineCommandContext& ctx, std::vector<ObjectPtr>& entering) {
  Region& r = ctx.region;
  std::vector<uint64_t> entered;
  for (ObjectPtr& p : entering) {
    if (r.displaySetUp) r.displaySetUp(*p);
    // Every slot is cleared here; the containment pass below fills the slots again.
    for (int i = 0; i < p->slotCount; ++i) p->setSlot(i, SLOT_EMPTY);
    // The region takes ownership. From here on the object is found again by serial, because the
    // scripts below may free it.
    RegionObject* o = r.insertObject(r.objects(), std::move(p));
    entered.push_back(o->serial);
    // Noid 0 is the locale object, which is announced with a system balloon.
    if (o->noid() == 0 && r.balloon) {
      Balloon b;
      b.text = "Entering Locale: " + o->name();
      b.type = BALLOON_SYSTEM_TYPE;
      b.system = true;
      r.balloon(b);
    }
    // Avatars other than the player's actor are added as strangers.
    if (o->isAvatar() && int(o->noid()) != r.playerActor && r.addStranger) r.addStranger(o->name());
    if (r.drawFrameAndTimers) r.drawFrameAndTimers();
  }
  // Every pointer has been moved from, so the vector holds only empties.
  entering.clear();
  // Runs only after every object is in, so a container entered later in the same batch is still
  // found.
  for (const auto& p : r.objects().items()) {
    const uint16_t container = p->container();
    if (container == 0) continue;
    RegionObject* c = r.findObject(container);
    if (!c) {
      ctx.log.reportError("Cannot find parent noid %d for noid %d\n", int(container), int(p->noid()));
      continue;
    }
    // The slot number comes from the server: a slot the container does not have stays unrecorded.
    if (p->x() < 0 || p->x() >= c->slotCount) {
      ctx.log.reportError("Slot %d of parent noid %d for noid %d does not exist\n", int(p->x()),
                          int(container), int(p->noid()));
      continue;
    }
    // The object's x is its slot number in the container.
    c->setSlot(p->x(), p->noid());
  }
  // The last pass runs scripts, which may remove objects, so each object is looked up by serial
  // before use.
  for (uint64_t serial : entered) {
    RegionObject* o = r.objects().findSerial(serial);
    if (!o) continue;
    const uint16_t noid = o->noid();
    char text[48];
    if (o->isAvatar()) {
      // Avatars get their colour from a script, and every other object gets the fixed object
      // colour.
      std::snprintf(text, sizeof text, "assignAvatarBalloonColor %d", int(noid));
      if (ctx.host()) ctx.host()->runScript(text, false, nullptr);
    } else {
      o->setU16(OBJ_BALLOON_COLOR, BALLOON_COLOR_OBJECT);
    }
    // Looked up again because the colour script may have removed the object. initObject runs only
    // when the class has a MSG_INIT_OBJECT method.
    if ((o = r.objects().findSerial(serial)) && ctx.classes.findMethod(o->classNumber(), MSG_INIT_OBJECT)) {
      std::snprintf(text, sizeof text, "initObject %d", int(noid));
      if (ctx.host()) ctx.host()->runScript(text, false, nullptr);
    }
    if (r.drawFrameAndTimers) r.drawFrameAndTimers();
  }
}

int unpackContentsCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 3) return usageError(interp, USAGE_UNPACK_CONTENTS);
  const char* structName = Tcl_GetString(objv[1]);
  const char* fieldName = Tcl_GetString(objv[2]);
  ResolvedStruct rs;
  // The thread's own binding of the name is tried first.
  if (!ctx.structs.resolve(structName, StructCommands::RESOLVE_THREAD_FIRST, rs) || !rs.get().desc) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown struct %s", structName));
    return TCL_ERROR;
  }
  StructHeap& heap = ctx.structs.heap();
  StructInstance inst = rs.get().instance(heap);
  FieldAddress at;
  // lookupField answers nonzero on failure.
  if (lookupField(ReportTarget(), inst, fieldName, at) != 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown field %s of struct %s", fieldName, structName));
    return TCL_ERROR;
  }
  // A copy: the record may be an object's own, which the removals below free.
  const std::vector<uint8_t> contents = fieldBytes(inst, at, heap);
  std::vector<ObjectPtr> entering;
  // An empty field unpacks nothing, and nothing enters.
  if (!contents.empty()) ctx.region.unpackContents(contents.data(), contents.size(), entering);
  // Any existing object with an entering noid is removed first, so the unpacked copy replaces it.
  for (const ObjectPtr& p : entering) ctx.region.removeObject(p->noid());
  // The seam, when set, does the whole entry; otherwise the objects enter as in a region load.
  if (ctx.enterObjects) {
    ctx.enterObjects(entering);
  } else {
    enterAsRegionLoad(ctx, entering);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// --- step 3 ---

// `resource list <noid>` and `resource get <res_id>`.
int resourceCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc < 2) return usageError(interp, USAGE_RESOURCE);
  const std::string sub = Tcl_GetString(objv[1]);
  if (sub == "list") {
    if (objc != 3) return usageError(interp, USAGE_RESOURCE_LIST);
    long noid = 0;
    bool inRange = false;
    if (!noidArg(interp, objv[2], noid, inRange)) return TCL_ERROR;
    const RegionObject* o = objectOf(ctx, noid, inRange);
    if (!o) return usageError(interp, RESOURCE_NO_SUCH_NOID);
    const ClassEntry* c = ctx.classes.findClass(o->classNumber());
    if (!c) return usageError(interp, RESOURCE_NO_CLASS);
    Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
    // Empty entries in the class's resource table are skipped.
    for (const ResourceHandle* h : c->resources) {
      if (!h) continue;
      Tcl_ListObjAppendElement(nullptr, result,
                               Tcl_ObjPrintf("0x%lx 0x%lx", static_cast<unsigned long>(h->id & 0x00FFFFFFu),
                                             static_cast<unsigned long>(h->version)));
    }
    Tcl_SetObjResult(interp, result);
    return TCL_OK;
  }
  if (sub == "get") {
    if (objc != 3) return usageError(interp, USAGE_RESOURCE_GET);
    Tcl_WideInt id = 0;
    // Ids are 32-bit words; scripts write them as unsigned (0x80060001) or as the signed value.
    if (Tcl_GetWideIntFromObj(nullptr, objv[2], &id) != TCL_OK || id < Tcl_WideInt(INT32_MIN) ||
        id > Tcl_WideInt(UINT32_MAX)) {
      return usageError(interp, RESOURCE_BAD_ID);
    }
    std::string bytes;
    // The cooked bit is always set on the id that is read.
    const uint32_t cooked = uint32_t(id) | RM_COOKED_BIT;
    if (!ctx.readResource || !ctx.readResource(cooked, &bytes)) return usageError(interp, RESOURCE_NOT_FOUND);
    // The data as text: up to its first NUL (a string resource is its text and a NUL).
    const size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    setResult(interp, bytes);
    return TCL_OK;
  }
  return usageError(interp, RESOURCE_UNKNOWN);
}

// --- script strings ---

int newScriptString(EngineCommandContext& ctx, Tcl_Interp* interp, std::string text) {
  std::string handle = ctx.addScriptString(std::move(text));
  // An empty handle means the string was refused: the byte cap was reached or the handle table
  // gave no number.
  if (handle.empty()) return usageError(interp, LSTRING_NO_MEMORY);
  setResult(interp, handle);
  return TCL_OK;
}

// `lstring set <binding> <field>`: the text of a field of the thread's struct variable.
int scriptStringOfField(EngineCommandContext& ctx, Tcl_Interp* interp, const char* structName,
                        const char* fieldName) {
  ResolvedStruct rs;
  if (!ctx.structs.resolve(structName, StructCommands::RESOLVE_THREAD_FIRST, rs) || !rs.get().desc) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown struct %s", structName));
    return TCL_ERROR;
  }
  StructInstance inst = rs.get().instance(ctx.structs.heap());
  FieldAddress at;
  std::string text;
  if (lookupField(ReportTarget(), inst, fieldName, at) != 0 || fieldText(ReportTarget(), inst, at, text) != 0) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("unknown field %s of struct %s", fieldName, structName));
    return TCL_ERROR;
  }
  return newScriptString(ctx, interp, std::move(text));
}

// The text an `lstring compare` argument stands for: a script string's, or the argument itself.
std::string_view compareText(const EngineCommandContext& ctx, Tcl_Obj* arg) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(arg, &length);
  const std::string_view plain(text, size_t(length));
  // An argument that names a live script string stands for that string's text. Any other argument
  // is compared as it is written.
  if (const std::string* s = ctx.scriptString(plain)) return *s;
  return plain;
}

int lstringCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc < 2) return usageError(interp, USAGE_LSTRING);
  const std::string sub = Tcl_GetString(objv[1]);
  if (sub == "set") {
    // `set` with one value stores it; with two words it stores the text of a struct field.
    if (objc == 3) {
      int length = 0;
      const char* text = Tcl_GetStringFromObj(objv[2], &length);
      return newScriptString(ctx, interp, std::string(text, size_t(length)));
    }
    if (objc == 4) return scriptStringOfField(ctx, interp, Tcl_GetString(objv[2]), Tcl_GetString(objv[3]));
    return usageError(interp, USAGE_LSTRING_SET);
  }
  if (sub == "var") {
    if (objc != 3) return usageError(interp, USAGE_LSTRING_PARM);
    const char* name = Tcl_GetString(objv[2]);
    // The variable as the calling script sees it (a procedure's local, or a global).
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name, nullptr, 0);
    if (!value) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid variable \"%s\"", name));
      return TCL_ERROR;
    }
    int length = 0;
    const char* text = Tcl_GetStringFromObj(value, &length);
    return newScriptString(ctx, interp, std::string(text, size_t(length)));
  }
  if (sub == "get") {
    if (objc != 3) return usageError(interp, USAGE_LSTRING_PARM);
    const char* handle = Tcl_GetString(objv[2]);
    const std::string* s = ctx.scriptString(handle);
    if (!s) {
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("invalid lstring \"%s\"", handle));
      return TCL_ERROR;
    }
    setResult(interp, *s);
    return TCL_OK;
  }
  if (sub == "del") {
    // Words after the handle are ignored.
    if (objc < 3) return usageError(interp, USAGE_LSTRING_DEL);
    if (!ctx.deleteScriptString(Tcl_GetString(objv[2]))) return usageError(interp, LSTRING_BAD_DEL);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (sub == "compare") {
    if (objc < 4) return usageError(interp, USAGE_LSTRING_COMPARE);
    // A byte-wise comparison reduced to -1, 0 or 1: "abc" against "abd" gives -1.
    const int order = compareText(ctx, objv[2]).compare(compareText(ctx, objv[3]));
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d", order < 0 ? -1 : order > 0 ? 1 : 0));
    return TCL_OK;
  }
  return usageError(interp, USAGE_LSTRING_PARM);
}

int destroyCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_DESTROY);
  long noid = 0;
  bool inRange = false;
  if (!noidArg(interp, objv[1], noid, inRange)) return TCL_ERROR;
  // The error repeats the argument as it was written, for example "0x10", whether it was out of
  // range or simply not present.
  if (!inRange || !ctx.region.removeObject(uint16_t(noid))) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("object with noid %s not found", Tcl_GetString(objv[1])));
    return TCL_ERROR;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int lastPagerCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  EngineCommandContext& ctx = contextOf(data);
  // Arguments are ignored; with no seam the result is empty.
  setResult(interp, ctx.lastPager ? ctx.lastPager() : std::string());
  return TCL_OK;
}

// --- step 8 ---

// The log mask as the signed 32-bit number it has always been shown as.
Tcl_Obj* maskObj(uint32_t mask) {
  // For example, the mask 0x80000000 is shown as -2147483648.
  return Tcl_ObjPrintf("%ld", long(int32_t(mask)));
}

int logCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  Log& log = ctx.log;
  if (objc == 1) {
    // With no arguments the command answers the current mask.
    Tcl_SetObjResult(interp, maskObj(log.logMask()));
    return TCL_OK;
  }
  const std::string sub = Tcl_GetString(objv[1]);
  if (sub == "on" || sub == "off") {
    if (objc != 3) return usageError(interp, USAGE_LOG);
    Tcl_WideInt bits = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[2], &bits) != TCL_OK) return TCL_ERROR;
    // Only the low 32 bits of the argument are used, and the result is the mask the call returns.
    const uint32_t mask = sub == "on" ? log.logMaskSet(uint32_t(bits)) : log.logMaskClear(uint32_t(bits));
    Tcl_SetObjResult(interp, maskObj(mask));
    return TCL_OK;
  }
  // `reset` and `size` take no further words; with extra words they fall through to the usage
  // error.
  if (sub == "reset" && objc == 2) {
    log.logReset();
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (sub == "size" && objc == 2) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%lu", static_cast<unsigned long>(log.logSize())));
    return TCL_OK;
  }
  if (sub == "read" && objc <= 4) {
    // start defaults to 0 and count to 100.
    long start = 0, count = LOG_READ_DEFAULT_COUNT;
    if (objc > 2 && Tcl_GetLongFromObj(interp, objv[2], &start) != TCL_OK) return TCL_ERROR;
    if (objc > 3 && Tcl_GetLongFromObj(interp, objv[3], &count) != TCL_OK) return TCL_ERROR;
    std::string text;
    // An empty log, a negative start, a count of zero or less, or a read that yields nothing all
    // answer "Log Empty." with TCL_OK.
    if (log.logSize() == 0 || start < 0 || count <= 0 ||
        log.logRead(size_t(start), size_t(count), &text) == 0) {
      setResult(interp, LOG_EMPTY);
      return TCL_OK;
    }
    setResult(interp, text);
    return TCL_OK;
  }
  return usageError(interp, USAGE_LOG);
}

int dumplistCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  EngineCommandContext& ctx = contextOf(data);
  const std::string text = regionListText(ctx.region.objects());
  // Line by line: one masked line holds at most 2047 characters.
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    // Each piece keeps its newline: "a\nb" is logged as "a\n" and then "b".
    end = end == std::string::npos ? text.size() : end + 1;
    ctx.log.logMasked(LOG_DUMP, "%.*s", int(end - from), text.data() + from);
    from = end;
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int timestampCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  EngineCommandContext& ctx = contextOf(data);
  uint32_t now = 0;
  // The clock seam comes first, then the host's timers, and with neither the time is 0.
  if (ctx.clock) {
    now = ctx.clock();
  } else if (ctx.host()) {
    now = timerNow(ctx.host()->timers());
  }
  Tcl_ResetResult(interp);
  // The first call answers empty. Later calls answer the milliseconds since the previous call, and
  // the unsigned difference survives a wrap: last 4294967290 and now 5 give 11.
  if (ctx.lastTimestamp)
    Tcl_SetObjResult(interp,
                     Tcl_ObjPrintf("%lu", static_cast<unsigned long>(uint32_t(now - *ctx.lastTimestamp))));
  ctx.lastTimestamp = now;
  return TCL_OK;
}

int tallyLogLevelCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  // With a level, the call sets it and answers empty; without one, it answers the current level.
  if (objc > 2) return usageError(interp, USAGE_TALLY_LOG_LEVEL);
  if (objc == 2) {
    int level = 0;
    if (Tcl_GetIntFromObj(interp, objv[1], &level) != TCL_OK) return TCL_ERROR;
    ctx.log.setDebugLogLevel(level);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%lu", static_cast<unsigned long>(ctx.log.debugLogLevel())));
  return TCL_OK;
}

int noidsCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  EngineCommandContext& ctx = contextOf(data);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  for (const auto& p : ctx.region.objects().items()) {
    // "{ %s } %ld" for every ordinary name. Built as a list so that a name with braces or
    // blanks (names come from other users) cannot add words or noids of its own.
    const std::string padded = " " + p->name() + " ";
    Tcl_Obj* pair[2] = {Tcl_NewStringObj(padded.data(), int(padded.size())), Tcl_NewLongObj(long(p->noid()))};
    Tcl_ListObjAppendElement(nullptr, result, Tcl_NewListObj(2, pair));
  }
  Tcl_SetObjResult(interp, result);
  return TCL_OK;
}

int noidFieldsCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  EngineCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_NOID_FIELDS);
  long noid = 0;
  bool inRange = false;
  if (!noidArg(interp, objv[1], noid, inRange)) return TCL_ERROR;
  const RegionObject* o = objectOf(ctx, noid, inRange);
  const ClassEntry* c = o ? ctx.classes.findClass(o->classNumber()) : nullptr;
  // A missing object, class entry or instance description all give the same error.
  if (!c || !c->instanceInfo) return usageError(interp, NOID_FIELDS_NO_CLASS);
  setResult(interp, describeStruct(c->instanceInfo));
  return TCL_OK;
}

// One name and procedure pair of a registration table.
struct CommandEntry {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

}  // namespace

bool isDecimalInt32(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  // One leading sign is allowed.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // Empty text or a lone sign is not a number.
  if (i == text.size()) return false;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // Stops as soon as the magnitude passes INT32_MAX + 1, so long input cannot overflow value.
    if (value > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) value = -value;
  // The extreme values are what a 32-bit conversion answers on overflow: they count as overflow.
  return value > INT32_MIN && value < INT32_MAX;
}

std::string regionListText(const ObjectList& list) {
  std::string text = "Foreground objects\n";
  // Headings go in front of the first background and the first invisible object in list order.
  const RegionObject* bg = list.backgroundStart();
  const RegionObject* inv = list.invisibleStart();
  for (const auto& p : list.items()) {
    if (p.get() == bg) text += "Background objects\n";
    if (p.get() == inv) text += "Invisible objects\n";
    char line[96];
    // A line longer than the buffer is cut short by snprintf.
    std::snprintf(line, sizeof line, "%s (%d): %d,%d,%d\n", p->name().c_str(), int(p->noid()), int(p->x()),
                  int(p->y()), int(p->z()));
    text += line;
  }
  return text;
}

EngineCommandContext::EngineCommandContext(ClassTable& classes, Region& region, StructCommands& structs,
                                           Log& log)
    : classes(classes), region(region), structs(structs), log(log) {}

EngineCommandContext::~EngineCommandContext() {
  if (!interp_) return;
  // Unhooked first, so Tcl cannot call back into a context that is being destroyed. Then the
  // commands are dropped and every variable linked to this context's storage is unlinked.
  Tcl_DontCallWhenDeleted(interp_, interpDeleted, this);
  commands_.clear();
  for (const std::string& name : linked_) Tcl_UnlinkVar(interp_, name.c_str());
}

const std::string* EngineCommandContext::scriptString(std::string_view handle) const {
  return stringHandles_.resolve(handle);
}

bool EngineCommandContext::scriptStringText(std::string_view value, std::string& text) const {
  const std::string* s = scriptString(value);
  if (!s) return false;
  text = *s;
  return true;
}

std::string EngineCommandContext::addScriptString(std::string text) {
  // Written so that the check itself cannot overflow. For example, with a cap of 1000 and 900
  // bytes in use, a 150-byte text is refused because 150 > 100.
  if (stringBytes_ > scriptStringBytesMax || text.size() > scriptStringBytesMax - stringBytes_) return std::string();
  auto owned = std::make_unique<std::string>(std::move(text));
  // A number of 0 means the handle table refused the string.
  const long number = stringHandles_.add(owned.get());
  if (!number) return std::string();
  // Bytes are counted only once the string is stored.
  stringBytes_ += owned->size();
  strings_.emplace(number, std::move(owned));
  return stringHandles_.tagged(number);
}

bool EngineCommandContext::deleteScriptString(std::string_view handle) {
  const long number = decodeTaggedHandle(TAG_STRING, handle);
  auto it = strings_.find(number);
  // The handle must decode to a nonzero number that this context owns, and the table must still
  // map that number to the same string.
  if (number == 0 || it == strings_.end() || stringHandles_.find(number) != it->second.get()) return false;
  stringHandles_.remove(number);
  stringBytes_ -= it->second->size();
  strings_.erase(it);
  return true;
}

void EngineCommandContext::interpDeleted(ClientData data, Tcl_Interp*) {
  auto* self = static_cast<EngineCommandContext*>(data);
  // The interpreter is gone: the destructor must not touch it, and its linked variables went with
  // it.
  self->interp_ = nullptr;
  self->linked_.clear();
}

void EngineCommandContext::attach(ScriptHost& host) {
  host_ = &host;
  // The host is updated on every call, but the interpreter is taken and the deletion callback
  // registered only once.
  if (interp_) return;
  interp_ = host.masterInterp();
  Tcl_CallWhenDeleted(interp_, interpDeleted, this);
}

void registerResourceCommand(ScriptHost& host, EngineCommandContext& ctx) {
  ctx.attach(host);
  ctx.commands_.add(ctx.interp_, "resource", resourceCmd, nullptr, &ctx);
}

void registerEngineCommands(ScriptHost& host, EngineCommandContext& ctx) {
  ctx.attach(host);
  const CommandEntry entries[] = {
      {"balloon", balloonCmd},
      {"redraw", redrawCmd},
      {"reload", reloadCmd},
      {"remove", removeCmd},
      {"refresh", refreshCmd},
      {"isNumber", isNumberCmd},
      {"getDepth", getDepthCmd},
      {"execute", loadMethodCmd},
      {"load-method", loadMethodCmd},
      {"method-handle", methodHandleCmd},
      {"unpackContents", unpackContentsCmd},
      {"lstring", lstringCmd},
      {"destroy", destroyCmd},
      {"lastPager", lastPagerCmd},
  };
  // commands_ records every command it adds, so the destructor can remove them.
  for (const CommandEntry& e : entries) ctx.commands_.add(ctx.interp_, e.name, e.proc, nullptr, &ctx);
}

void linkEngineVariables(ScriptHost& host, EngineCommandContext& ctx) {
  ctx.attach(host);
  struct Entry {
    const char* name;
    void* value;
  };
  const Entry entries[] = {
      {"EnableFadeOuts", ctx.enableFadeOuts ? ctx.enableFadeOuts : &ctx.ownFadeOuts_},
      {"EnableFrameSkip", ctx.enableFrameSkip ? ctx.enableFrameSkip : &ctx.ownFrameSkip_},
      {"ClientArch", &ctx.clientArch_},
      {"ClientVer", ctx.clientVersion ? ctx.clientVersion : &ctx.ownClientVersion_},
      {"ClientDebug", ctx.clientDebug ? ctx.clientDebug : &ctx.log.clientDebug},
      {"$TclDebugOn", &ctx.tclDebugOn_},
  };
  // TCL_LINK_INT reads and writes an int at each address.
  static_assert(sizeof(int) == sizeof(int32_t), "linked values are Tcl ints");
  // Set before linking, because Tcl_LinkVar takes the variable's value from the C storage at link
  // time.
  ctx.clientArch_ = ClientArch;
  for (const Entry& e : entries) {
    // A failed link is reported and skipped, and its message is cleared from the result.
    if (Tcl_LinkVar(ctx.interp_, e.name, static_cast<char*>(e.value), TCL_LINK_INT) != TCL_OK) {
      host.log().reportError("could not link variable %s: %s\n", e.name, Tcl_GetStringResult(ctx.interp_));
      Tcl_ResetResult(ctx.interp_);
      continue;
    }
    // Only names that linked are recorded, so the destructor unlinks exactly these.
    ctx.linked_.emplace_back(e.name);
  }
}

void registerEngineLogCommands(ScriptHost& host, EngineCommandContext& ctx) {
  ctx.attach(host);
  const CommandEntry entries[] = {
      {"log", logCmd},
      {"dumplist", dumplistCmd},
      {"timestamp", timestampCmd},
      {"tallyloglevel", tallyLogLevelCmd},
      {"noids", noidsCmd},
      {"noidFields", noidFieldsCmd},
  };
  for (const CommandEntry& e : entries) ctx.commands_.add(ctx.interp_, e.name, e.proc, nullptr, &ctx);
}

}  // namespace mw
