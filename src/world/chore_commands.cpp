/*
 * Provides the Tcl chore commands. Script chores are kept in a ChoreCommandContext under tagged
 * handles, which counts both chores and total steps. Region objects are addressed by noid,
 * together with the image and player binding the context supplies for them. The context is
 * attached to the master interpreter as assoc data, which deletes it with the interpreter.
 * registerChoreCommands adds the command table with the context as each command's data. Object
 * commands read chore fields into a ChoreObject with loadChoreObject, work on it, and write it
 * back with storeChoreObject.
 */
#include "world/chore_commands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "core/log.h"
#include "script/noid_text.h"
#include "script/script_host.h"
#include "world/region.h"

namespace mw {

// storeChoreObject copies this bit from the chore flags into the object flags, so the two names
// must denote the same bit.
static_assert(CHORE_USER_WAIT_BIT == USER_WAIT_BIT, "chores and the object record share USER_WAIT_BIT");

namespace {

// The key under which the interpreter keeps its single context; choreCommandContext looks it up
// under the same key.
const char* const CHORE_ASSOC_KEY = "mw::ChoreCommandContext";

// Usage texts become the whole result, with no command prefix.
const char* const USAGE_CHORE_SET =
    "<chore id> <index> { [NOOP|PLAY|LOOP|RESTART] <arg> [<opt1> <opt2> <opt3> <opt4>] }";
const char* const USAGE_CHORE_QUEUE = "usage: chore-queue <chore spec|chore id> <noid> [<state>]";
const char* const USAGE_CHORE_STATE = "chore-state <noid> [<state>]";
const char* const USAGE_CHORE_LOOKUP = "chore-lookup <noid>";
const char* const USAGE_CHORE_INFO = "chore-info <chore spec> <noid> [<state>]";
const char* const USAGE_CHORE_INDEX = "chore-index <chore spec> <noid> [<state>]";
const char* const USAGE_CHORE_STATE_INDEX = "chore-state-index <state> <noid>";

const char* const E_CHORE_SPEC = "invalid chore spec";
const char* const E_STEPS = "invalid number of steps";
const char* const E_INDEX = "invalid index";
const char* const E_LIST = "bad command list";
const char* const E_NOID_SPEC = "invalid noid spec";
const char* const E_NOID = "invalid noid";
const char* const E_STATE_SPEC = "invalid state spec";
const char* const E_CAT = "unable to catentate chores";
const char* const E_OBJECT_INFO = "invalid object info";
const char* const E_LOCK = "failed to lock handle";
// Not among the classic texts: the script chores' budget is this client's own.
const char* const E_NO_ROOM = "no room for more chores";
const char* const E_FLAGS = "invalid flags";

// Indexed by step type. stepName maps any type beyond CHORE_RESTART to "NOOP".
const char* const STEP_NAMES[] = {"NOOP", "PLAY", "LOOP", "RESTART"};

// Object names, chore names and end states are written as they are, and nothing more than this
// ever goes to the error output in one piece.
constexpr size_t DUMP_TEXT_MAX = size_t(1) << 20;

// Turns a command's ClientData back into the context that was passed at registration.
ChoreCommandContext& contextOf(ClientData data) { return *OwnedCommands::ownerOf<ChoreCommandContext>(data); }

void setResult(Tcl_Interp* interp, const std::string& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), int(text.size())));
}

int usageError(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_ERROR;
}

// "%s %s: %s": the command, its first argument and the message.
int fail(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* message) {
  // For example, "chore-len bogus: invalid chore spec". With no arguments, the second part is left
  // empty.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %s: %s", Tcl_GetString(objv[0]), objc > 1 ? Tcl_GetString(objv[1]) : "",
                                         message));
  return TCL_ERROR;
}

// "%s %s: %s (%s)": also the argument at fault.
int failArg(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* message, Tcl_Obj* arg) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %s: %s (%s)", Tcl_GetString(objv[0]),
                                         objc > 1 ? Tcl_GetString(objv[1]) : "", message, Tcl_GetString(arg)));
  return TCL_ERROR;
}

// Numbers, indexes and flags are all parsed with the same noid-text parser.
bool intArg(Tcl_Obj* arg, long& value) { return parseNoidText(Tcl_GetString(arg), value); }

// Uses the object's stored length, so embedded NULs are kept.
std::string_view textOf(Tcl_Obj* arg) {
  int length = 0;
  const char* s = Tcl_GetStringFromObj(arg, &length);
  return std::string_view(s, size_t(length));
}

const char* stepName(uint16_t type) { return type <= CHORE_RESTART ? STEP_NAMES[type] : STEP_NAMES[0]; }

// The object a noid argument names, with its display state. `status` says what was wrong: 0 found,
// 1 the text is no noid, 2 no such object.
struct Target {
  RegionObject* object = nullptr;
  ChoreBinding binding;
};

// A number outside 0..65535 is reported as status 2 (no such object), not as a bad noid text. The
// binding is filled only when the context has a binding function; otherwise it stays
// default-constructed.
int findTarget(ChoreCommandContext& ctx, Tcl_Obj* arg, Target& out) {
  long noid = 0;
  if (!intArg(arg, noid)) return 1;
  if (noid < 0 || noid > 0xFFFF) return 2;
  out.object = ctx.region.findObject(uint16_t(noid));
  if (!out.object) return 2;
  if (ctx.binding) out.binding = ctx.binding(*out.object);
  return 0;
}

// A chore state argument: an index (-1 for none), or a name of the image. Result: the state index,
// or CHORE_INDEX_NONE with `known` false when the name names no state.
uint16_t stateArg(const ImageSet* image, Tcl_Obj* arg, bool& known) {
  // Numeric text is taken as a state index; -1 becomes 0xFFFF. Numbers out of range, such as
  // 70000, fall through to the name lookup.
  long index = 0;
  if (intArg(arg, index) && index >= -1 && index <= 0xFFFF) {
    known = true;
    return uint16_t(index);
  }
  const uint16_t named = choreStateIndex(image, textOf(arg));
  known = named != CHORE_INDEX_NONE;
  return named;
}

// Resolves a chore spec against an object's image. A handle gives the script chore itself (in
// `script`); a number or a name gives the image's chore (in `out`) and its number.
struct ResolvedChore {
  // A non-null `script` means a handle matched. `image` holds a copy taken from the image, and
  // `number` stays -1 for script chores.
  const Chore* script = nullptr;
  Chore image;
  long number = -1;
  const Chore* chore() const { return script ? script : &image; }
};

// Tries a script handle first, then a chore number in the image, then a chore name among the links
// of the given state. For example, "walk" in state 2 searches state 2's links for a chore named
// "walk", compared over CHORE_NAME_SIZE, and takes that link's chore number. Without an image,
// only handles resolve.
bool resolveSpec(ChoreCommandContext& ctx, Tcl_Obj* spec, const ImageSet* image, uint16_t state, ResolvedChore& out) {
  if (Chore* c = ctx.scriptChore(textOf(spec))) {
    out.script = c;
    return true;
  }
  if (!image) return false;
  long number = 0;
  if (intArg(spec, number)) {
    if (number < 0 || !imageChore(*image, uint32_t(number), &out.image)) return false;
    out.number = number;
    return true;
  }
  const std::string_view name = textOf(spec);
  ChoreState cs;
  if (state >= image->choreStateCount || !imageChoreState(*image, state, &cs)) return false;
  for (const ChoreStateLink& link : cs.links) {
    if (!choreNamesEqual(link.choreName, name, CHORE_NAME_SIZE)) continue;
    if (!imageChore(*image, link.chore, &out.image)) return false;
    out.number = link.chore;
    return true;
  }
  return false;
}

// Prefers the error output callback, then the log; with neither, the text is dropped.
void writeError(ChoreCommandContext& ctx, const std::string& text) {
  if (ctx.errorOutput) {
    ctx.errorOutput(text);
  } else if (ctx.log) {
    ctx.log->reportError("%s", text.c_str());
  }
}

void appendf(std::string& out, const char* fmt, ...) MW_PRINTF(2, 3);
// Each piece is cut to 511 characters. Appending stops once the text reaches DUMP_TEXT_MAX, so the
// total can exceed that cap by less than one piece. vsnprintf returns the untruncated length,
// which is why it is clamped to the buffer.
void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0 && out.size() < DUMP_TEXT_MAX) out.append(buf, std::min(size_t(n), sizeof buf - 1));
}

// --- chores as values ---

int choreNewCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Creates a script chore of n steps, with n from 1 to CHORE_STEPS_MAX. An empty handle means the
  // chore or step budget is full.
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "n");
    return TCL_ERROR;
  }
  long n = 0;
  Chore chore;
  if (!intArg(objv[1], n) || n <= 0 || n > long(CHORE_STEPS_MAX) || !choreNew(uint32_t(n), &chore)) {
    return fail(interp, objc, objv, E_STEPS);
  }
  const std::string handle = ctx.addScriptChore(std::move(chore));
  if (handle.empty()) return fail(interp, objc, objv, E_NO_ROOM);
  setResult(interp, handle);
  return TCL_OK;
}

int choreCopyCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 2 || objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore ?extra?");
    return TCL_ERROR;
  }
  // Only script chores can be copied. `extra` is a step count from 0 to CHORE_STEPS_MAX, handed to
  // choreCopy.
  const Chore* from = ctx.scriptChore(textOf(objv[1]));
  if (!from) return fail(interp, objc, objv, E_CHORE_SPEC);
  long extra = 0;
  if (objc == 3 && (!intArg(objv[2], extra) || extra < 0 || extra > long(CHORE_STEPS_MAX))) {
    return failArg(interp, objc, objv, E_STEPS, objv[2]);
  }
  Chore copy;
  if (!choreCopy(*from, uint32_t(extra), &copy)) {
    return objc == 3 ? failArg(interp, objc, objv, E_STEPS, objv[2]) : fail(interp, objc, objv, E_STEPS);
  }
  const std::string handle = ctx.addScriptChore(std::move(copy));
  if (handle.empty()) return fail(interp, objc, objv, E_NO_ROOM);
  setResult(interp, handle);
  return TCL_OK;
}

int choreFreeCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  // Every valid handle is freed; the first one that names nothing is reported afterwards.
  Tcl_Obj* bad = nullptr;
  for (int i = 1; i < objc; ++i) {
    if (!ctx.freeScriptChore(textOf(objv[i])) && !bad) bad = objv[i];
  }
  if (bad) return failArg(interp, objc, objv, E_CHORE_SPEC, bad);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Replaces step `index` of a script chore with a step built from a list such as "{PLAY 3 0 0 0
// 0}".
int choreSetCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 4) return usageError(interp, USAGE_CHORE_SET);
  Chore* chore = ctx.scriptChore(textOf(objv[1]));
  if (!chore) return fail(interp, objc, objv, E_CHORE_SPEC);
  long index = 0;
  if (!intArg(objv[2], index) || index < 0 || size_t(index) >= chore->steps.size()) {
    return failArg(interp, objc, objv, E_INDEX, objv[2]);
  }
  int count = 0;
  Tcl_Obj** words = nullptr;
  // The list is parsed with no interpreter, so a malformed list reports only "bad command list".
  // An empty list is refused too.
  if (Tcl_ListObjGetElements(nullptr, objv[3], &count, &words) != TCL_OK || count == 0) {
    return failArg(interp, objc, objv, E_LIST, objv[3]);
  }
  ChoreStep step;
  // Only the first letter counts: "play" and "pause" both give PLAY, and any unknown word gives
  // NOOP.
  switch (Tcl_GetString(words[0])[0]) {
    case 'L': case 'l': step.type = CHORE_LOOP; break;
    case 'P': case 'p': step.type = CHORE_PLAY; break;
    case 'R': case 'r': step.type = CHORE_RESTART; break;
    default: step.type = CHORE_NOOP; break;
  }
  // The argument and the options: 0 when missing or not integers; words after them are ignored.
  long values[5] = {};
  for (int i = 1; i < count && i <= 5; ++i) {
    if (!intArg(words[i], values[i - 1])) values[i - 1] = 0;
  }
  step.arg = uint16_t(values[0]);
  // Options go through 16 bits, so 65535 becomes -1 and 40000 becomes -25536.
  for (int k = 0; k < 4; ++k) step.options[k] = int16_t(uint16_t(values[k + 1]));
  chore->steps[size_t(index)] = step;
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int choreStepCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore index");
    return TCL_ERROR;
  }
  const Chore* chore = ctx.scriptChore(textOf(objv[1]));
  if (!chore) return fail(interp, objc, objv, E_CHORE_SPEC);
  long index = 0;
  if (!intArg(objv[2], index) || index < 0 || size_t(index) >= chore->steps.size()) {
    return failArg(interp, objc, objv, E_INDEX, objv[2]);
  }
  // The result is the list of the step name, its argument and four options, for example "PLAY 3 0
  // 0 0 0".
  const ChoreStep& s = chore->steps[size_t(index)];
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(stepName(s.type), -1));
  Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(s.arg));
  for (int16_t o : s.options) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(o));
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int choreFlagsCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 2 || objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore ?flags?");
    return TCL_ERROR;
  }
  Chore* chore = ctx.scriptChore(textOf(objv[1]));
  if (!chore) return fail(interp, objc, objv, E_CHORE_SPEC);
  if (objc == 2) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d", int(chore->flags)));
    return TCL_OK;
  }
  long flags = 0;
  if (!intArg(objv[2], flags)) return failArg(interp, objc, objv, E_FLAGS, objv[2]);
  // Flags are truncated to 16 bits, so 65536 stores 0.
  chore->flags = uint16_t(flags);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// chore-name, chore-endchore, chore-endstate: get or set one of the header's names.
enum NameField { F_NAME = 0, F_END_CHORE = 1, F_END_STATE = 2 };

// One handler serves all three commands; the reference chooses which header string is read or
// replaced. After a change, the chore is normalized again, as addScriptChore does.
int nameField(ChoreCommandContext& ctx, NameField field, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 2 || objc > 3) {
    Tcl_WrongNumArgs(interp, 1, objv, field == F_END_STATE ? "chore ?state?" : "chore ?name?");
    return TCL_ERROR;
  }
  Chore* chore = ctx.scriptChore(textOf(objv[1]));
  if (!chore) return fail(interp, objc, objv, E_CHORE_SPEC);
  std::string& text = field == F_NAME ? chore->name : field == F_END_CHORE ? chore->endChoreName : chore->endState;
  if (objc == 2) {
    setResult(interp, text);
    return TCL_OK;
  }
  text = std::string(textOf(objv[2]));
  // A new end state makes the chore flags meaningless for it.
  if (field == F_END_STATE) chore->flags = 0;
  choreNormalize(*chore);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int choreNameCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return nameField(contextOf(data), F_NAME, interp, objc, objv);
}
int choreEndChoreCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return nameField(contextOf(data), F_END_CHORE, interp, objc, objv);
}
int choreEndStateCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return nameField(contextOf(data), F_END_STATE, interp, objc, objv);
}

int choreLenCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore");
    return TCL_ERROR;
  }
  const Chore* chore = ctx.scriptChore(textOf(objv[1]));
  if (!chore) return fail(interp, objc, objv, E_CHORE_SPEC);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%d", int(chore->steps.size())));
  return TCL_OK;
}

// Every argument must be a script handle. A failure in concatenation and a failure to store the
// result both report "unable to catentate chores".
int choreCatCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore ?chore ...?");
    return TCL_ERROR;
  }
  std::vector<const Chore*> parts;
  for (int i = 1; i < objc; ++i) {
    const Chore* c = ctx.scriptChore(textOf(objv[i]));
    if (!c) return failArg(interp, objc, objv, E_CHORE_SPEC, objv[i]);
    parts.push_back(c);
  }
  Chore cat;
  if (!choreConcat(parts, &cat)) return fail(interp, objc, objv, E_CAT);
  const std::string handle = ctx.addScriptChore(std::move(cat));
  if (handle.empty()) return fail(interp, objc, objv, E_CAT);
  setResult(interp, handle);
  return TCL_OK;
}

// Accepts any arguments and only empties the result.
int choreBoundsCmd(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[]) {
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// --- chores on objects ---

int choreQueueCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 3 || objc > 4) return usageError(interp, USAGE_CHORE_QUEUE);
  Target t;
  if (findTarget(ctx, objv[2], t) != 0) return failArg(interp, objc, objv, E_NOID_SPEC, objv[2]);
  RegionObject& o = *t.object;
  ChoreObject chore = loadChoreObject(o, ctx.region);
  if (objc == 4) {
    // An unknown state name leaves the chore state as it is.
    bool known = false;
    const uint16_t state = stateArg(t.binding.image, objv[3], known);
    if (known) chore.choreState = state;
  }
  ResolvedChore resolved;
  int queued = 0;
  // An object without a player never queues, so it is reported as a bad chore spec.
  if (t.binding.player && resolveSpec(ctx, objv[1], t.binding.image, chore.choreState, resolved)) {
    queued = raQueueThisChore(*t.binding.player, chore, resolved.chore(), false, ctx.log);
  }
  // The store happens even when queueing failed, so a known state argument sticks either way.
  storeChoreObject(o, chore, ctx.region);
  if (!queued) return fail(interp, objc, objv, E_CHORE_SPEC);
  // This runs after the store, so on success the queue-empty flag ends up clear even if
  // storeChoreObject has just set it.
  o.setU32(OBJ_FLAGS, o.flags() & ~uint32_t(CHORE_FLAG_QUEUE_EMPTY));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// chore-load, chore-info and chore-index: a chore spec looked up for an object.
enum LookupKind { K_LOAD = 0, K_INFO = 1, K_INDEX = 2 };

// The state defaults to the object's stored chore state. K_LOAD copies the resolved chore, from
// the image or from a script handle, into a new script handle.
int lookupCmd(ChoreCommandContext& ctx, LookupKind kind, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3 || objc > 4) {
    if (kind == K_INFO) return usageError(interp, USAGE_CHORE_INFO);
    if (kind == K_INDEX) return usageError(interp, USAGE_CHORE_INDEX);
    Tcl_WrongNumArgs(interp, 1, objv, "chore-spec noid ?state?");
    return TCL_ERROR;
  }
  Target t;
  const int found = findTarget(ctx, objv[2], t);
  if (found == 1) return failArg(interp, objc, objv, E_NOID_SPEC, objv[2]);
  if (found == 2) return failArg(interp, objc, objv, E_NOID, objv[2]);
  uint16_t state = t.object->u16(OBJ_CHORE_STATE);
  if (objc == 4) {
    bool known = false;
    const uint16_t named = stateArg(t.binding.image, objv[3], known);
    if (known) state = named;
  }
  ResolvedChore resolved;
  if (!resolveSpec(ctx, objv[1], t.binding.image, state, resolved)) return fail(interp, objc, objv, E_CHORE_SPEC);
  const Chore& c = *resolved.chore();
  switch (kind) {
    case K_LOAD: {
      if (!ctx.stepsFit(c.steps.size())) return fail(interp, objc, objv, E_NO_ROOM);
      const std::string handle = ctx.addScriptChore(c);
      if (handle.empty()) return fail(interp, objc, objv, E_NO_ROOM);
      setResult(interp, handle);
      return TCL_OK;
    }
    case K_INFO:
      // For example, end chore "idle", end state "stand", 4 steps and flags 10 give "idle stand 4
      // a"; the flags are printed in hex.
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s %s %d %x", c.endChoreName.c_str(), c.endState.c_str(),
                                             int(c.steps.size()), unsigned(c.flags)));
      return TCL_OK;
    case K_INDEX:
      // A script chore has no number in any image.
      if (resolved.number < 0) return fail(interp, objc, objv, E_CHORE_SPEC);
      Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", resolved.number));
      return TCL_OK;
  }
  return TCL_ERROR;
}

int choreLoadCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return lookupCmd(contextOf(data), K_LOAD, interp, objc, objv);
}
int choreInfoCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return lookupCmd(contextOf(data), K_INFO, interp, objc, objv);
}
int choreIndexCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return lookupCmd(contextOf(data), K_INDEX, interp, objc, objv);
}

// An object without a player is left alone, but the command still succeeds.
int choreClearCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "noid");
    return TCL_ERROR;
  }
  Target t;
  const int found = findTarget(ctx, objv[1], t);
  if (found == 1) return fail(interp, objc, objv, E_NOID_SPEC);
  if (found == 2) return fail(interp, objc, objv, E_NOID);
  if (t.binding.player) {
    choreClear(*t.binding.player);
    // The step index belongs to the first chore; with none left it starts over for the next.
    t.object->setU16(OBJ_CHORE_STEP, 0);
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int choreStateCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 2 || objc > 3) return usageError(interp, USAGE_CHORE_STATE);
  Target t;
  // Both a bad noid text and an unknown object answer with the usage text.
  if (findTarget(ctx, objv[1], t) != 0) return usageError(interp, USAGE_CHORE_STATE);
  const ImageSet* image = t.binding.player ? t.binding.image : nullptr;
  // Prints the state's name, or "default" when there is no player image, the index is out of
  // range, or the state cannot be read.
  if (objc == 2) {
    ChoreState cs;
    const uint16_t index = t.object->u16(OBJ_CHORE_STATE);
    if (image && index < image->choreStateCount && imageChoreState(*image, index, &cs)) {
      setResult(interp, cs.name);
    } else {
      setResult(interp, "default");
    }
    return TCL_OK;
  }
  // An unknown name leaves no chore state; the next default chore takes it as state 0.
  t.object->setU16(OBJ_CHORE_STATE, choreStateIndex(image, textOf(objv[2])));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int choreStateIndexCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 3) return usageError(interp, USAGE_CHORE_STATE_INDEX);
  Target t;
  const int found = findTarget(ctx, objv[2], t);
  if (found == 1) return failArg(interp, objc, objv, E_NOID_SPEC, objv[2]);
  if (found == 2) return failArg(interp, objc, objv, E_NOID, objv[2]);
  // The image is used only when the object has a player; the result is the index in decimal.
  const uint16_t index = choreStateIndex(t.binding.player ? t.binding.image : nullptr, textOf(objv[1]));
  if (index == CHORE_INDEX_NONE) return fail(interp, objc, objv, E_STATE_SPEC);
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", long(index)));
  return TCL_OK;
}

// Writes each start state and its links to the error output and leaves the result empty. A noid
// that is not a number gives the usage text; a number naming no object gives "invalid noid spec".
int choreLookupCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_CHORE_LOOKUP);
  Target t;
  const int found = findTarget(ctx, objv[1], t);
  if (found == 1) return usageError(interp, USAGE_CHORE_LOOKUP);
  if (found == 2) return fail(interp, objc, objv, E_NOID_SPEC);
  if (!t.binding.player) return fail(interp, objc, objv, E_OBJECT_INFO);
  if (!t.binding.image) return fail(interp, objc, objv, E_LOCK);
  const ImageSet& image = *t.binding.image;
  std::string out;
  ChoreState cs;
  // Stops listing states once the text reaches the cap.
  for (uint32_t i = 0; i < image.choreStateCount && out.size() < DUMP_TEXT_MAX; ++i) {
    if (!imageChoreState(image, i, &cs)) continue;
    appendf(out, "Start state: \"%s\" (%d) number of end states: %d\n", cs.name.c_str(), int(i), int(cs.links.size()));
    for (const ChoreStateLink& link : cs.links) {
      appendf(out, "\tchore \"%s\" (%d) ==> end state ", link.choreName.c_str(), int(link.chore));
      appendf(out, "\"%s\"\n", link.endState.c_str());
    }
  }
  writeError(ctx, out);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int choreDumpCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ChoreCommandContext& ctx = contextOf(data);
  if (objc < 2 || objc > 4) {
    Tcl_WrongNumArgs(interp, 1, objv, "chore-spec ?noid state?");
    return TCL_ERROR;
  }
  Target t;
  uint16_t state = CHORE_STATE_NONE;
  // Without a noid, the spec is resolved against a default-constructed binding with state
  // CHORE_STATE_NONE.
  if (objc >= 3) {
    const int found = findTarget(ctx, objv[2], t);
    if (found == 1) return failArg(interp, objc, objv, E_NOID_SPEC, objv[2]);
    if (found == 2) return failArg(interp, objc, objv, E_NOID, objv[2]);
    state = t.object->u16(OBJ_CHORE_STATE);
    if (objc == 4) {
      bool known = false;
      const uint16_t named = stateArg(t.binding.image, objv[3], known);
      if (known) state = named;
    }
  }
  ResolvedChore resolved;
  if (!resolveSpec(ctx, objv[1], t.binding.image, state, resolved)) return fail(interp, objc, objv, E_CHORE_SPEC);
  const Chore& c = *resolved.chore();
  std::string out;
  // The header line has the form: tab, chore "name" flags N ==> end chore "x" / end state "y". One
  // line per step follows, giving the step name, its argument and its four options.
  appendf(out, "\tchore \"%s\" flags %d ==> end chore ", c.name.c_str(), int(c.flags));
  appendf(out, "\"%s\" / end state ", c.endChoreName.c_str());
  appendf(out, "\"%s\"\n", c.endState.c_str());
  for (const ChoreStep& s : c.steps) {
    if (out.size() >= DUMP_TEXT_MAX) break;
    appendf(out, "%s %d", stepName(s.type), int(s.arg));
    for (int16_t o : s.options) appendf(out, " %d", int(o));
    out += '\n';
  }
  writeError(ctx, out);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

struct CommandEntry {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

// The assoc data delete procedure, which frees the context when the interpreter goes away.
void deleteOwnedContext(ClientData data, Tcl_Interp*) { delete static_cast<ChoreCommandContext*>(data); }

}  // namespace

ChoreCommandContext::ChoreCommandContext(Region& region, Log* log) : region(region), log(log) {}

ChoreCommandContext::~ChoreCommandContext() {
  // While still attached to a live interpreter, this removes the deletion callback, so it can
  // never reach a freed context, and then drops the command records.
  if (!interp_) return;
  Tcl_DontCallWhenDeleted(interp_, interpDeleted, this);
  commands_.clear();
}

void ChoreCommandContext::interpDeleted(ClientData data, Tcl_Interp*) {
  // Marks the interpreter as gone, so that the destructor makes no calls into it.
  static_cast<ChoreCommandContext*>(data)->interp_ = nullptr;
}

Chore* ChoreCommandContext::scriptChore(std::string_view handle) const { return handles_.resolve(handle); }

std::string ChoreCommandContext::addScriptChore(Chore chore) {
  choreNormalize(chore);
  const size_t steps = chore.steps.size();
  if (chores_.size() >= scriptChoresMax || !stepsFit(steps)) return std::string();
  auto owned = std::make_unique<Chore>(std::move(chore));
  const long number = handles_.add(owned.get());
  if (!number) return std::string();
  chores_[number] = std::move(owned);
  steps_ += steps;
  return handles_.tagged(number);
}

bool ChoreCommandContext::freeScriptChore(std::string_view handle) {
  // The handle must decode and be present in both chores_ and handles_. The step total is clamped
  // at 0 rather than wrapping.
  const long number = decodeTaggedHandle(TAG_CHORE, handle);
  auto it = chores_.find(number);
  if (!number || it == chores_.end() || !handles_.find(number)) return false;
  const size_t steps = it->second->steps.size();
  handles_.remove(number);
  chores_.erase(it);
  steps_ = steps_ >= steps ? steps_ - steps : 0;
  return true;
}

void registerChoreCommands(ScriptHost& host, ChoreCommandContext& ctx) {
  // The interpreter is attached only once. A second call adds the commands to the same interpreter
  // again.
  if (!ctx.interp_) {
    ctx.interp_ = host.masterInterp();
    Tcl_CallWhenDeleted(ctx.interp_, ChoreCommandContext::interpDeleted, &ctx);
  }
  const CommandEntry entries[] = {
      {"chore-new", choreNewCmd},
      {"chore-copy", choreCopyCmd},
      {"chore-free", choreFreeCmd},
      {"chore-set", choreSetCmd},
      {"chore-flags", choreFlagsCmd},
      {"chore-step", choreStepCmd},
      {"chore-queue", choreQueueCmd},
      {"chore-load", choreLoadCmd},
      {"chore-clear", choreClearCmd},
      {"chore-name", choreNameCmd},
      {"chore-endchore", choreEndChoreCmd},
      {"chore-endstate", choreEndStateCmd},
      {"chore-state", choreStateCmd},
      {"chore-bounds", choreBoundsCmd},
      {"chore-len", choreLenCmd},
      {"chore-lookup", choreLookupCmd},
      {"chore-dump", choreDumpCmd},
      {"chore-cat", choreCatCmd},
      {"chore-info", choreInfoCmd},
      {"chore-index", choreIndexCmd},
      {"chore-state-index", choreStateIndexCmd},
  };
  for (const CommandEntry& e : entries) ctx.commands_.add(ctx.interp_, e.name, e.proc, nullptr, &ctx);
}

// When a context already exists, it is reused, and the `region` and `log` given here are ignored.
ChoreCommandContext& registerChoreCommands(ScriptHost& host, Region& region, Log* log) {
  Tcl_Interp* interp = host.masterInterp();
  if (ChoreCommandContext* existing = choreCommandContext(interp)) {
    registerChoreCommands(host, *existing);
    return *existing;
  }
  auto* ctx = new ChoreCommandContext(region, log);
  registerChoreCommands(host, *ctx);
  // The interpreter frees this context from its table of deletion callbacks; a second callback
  // telling the context of the deletion could run after that, so it goes.
  Tcl_DontCallWhenDeleted(interp, ChoreCommandContext::interpDeleted, ctx);
  // Ownership passes to the interpreter: deleteOwnedContext frees the context when the interpreter
  // is deleted.
  Tcl_SetAssocData(interp, CHORE_ASSOC_KEY, deleteOwnedContext, ctx);
  return *ctx;
}

ChoreCommandContext* choreCommandContext(Tcl_Interp* interp) {
  // A null interpreter has no context.
  if (!interp) return nullptr;
  return static_cast<ChoreCommandContext*>(Tcl_GetAssocData(interp, CHORE_ASSOC_KEY, nullptr));
}

ChoreObject loadChoreObject(const RegionObject& object, const Region& region) {
  ChoreObject c;
  c.stepIndex = object.u16(OBJ_CHORE_STEP);
  c.choreState = object.u16(OBJ_CHORE_STATE);
  c.graphicState = int16_t(object.u16(OBJ_GRAPHIC_STATE));
  c.flags = object.flags();
  // The object is the player only when the region knows its avatar and the object's noid matches
  // the low 16 bits of playerActor.
  c.isPlayer = region.avatarKnown() && object.noid() == uint16_t(region.playerActor);
  return c;
}

void storeChoreObject(RegionObject& object, const ChoreObject& chore, Region& region) {
  object.setU16(OBJ_CHORE_STEP, chore.stepIndex);
  object.setU16(OBJ_CHORE_STATE, chore.choreState);
  // Only USER_WAIT_BIT is taken from the chore; every other object flag keeps its value.
  object.setU32(OBJ_FLAGS, (object.flags() & ~USER_WAIT_BIT) | (chore.flags & USER_WAIT_BIT));
  // The queue-empty flag is set through the region and never cleared here.
  if (chore.queueRanEmpty) region.setObjectFlags(&object, CHORE_FLAG_QUEUE_EMPTY);
}

}  // namespace mw
