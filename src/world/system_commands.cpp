/*
 * Registers nine Tcl commands on the script host's master interpreter, all sharing one
 * SystemCommandContext passed as client data. Each command checks its argument count and types,
 * then writes to the log or calls a context seam or pointer. An empty seam or null pointer is
 * skipped and the command still succeeds. `probe` and `celstats` log under LOG_DUMP; `probe` also
 * widens the log mask while it dumps. `openURL` and `openFile` send on only addresses accepted by
 * isWebAddress and log the rest. Registration goes through the context's commands_, with &ctx as
 * each command's client data.
 */
#include "world/system_commands.h"

#include <tcl.h>

#include <cstring>

#include "core/log.h"
#include "script/noid_text.h"
#include "script/script_host.h"
#include "script/struct_commands.h"
#include "social/turfs.h"
#include "store/resource_manager.h"
#include "wire/message.h"
#include "world/classes.h"
#include "world/region.h"

namespace mw {

namespace {

// Result texts for rejected arguments; usageError sets one as the interpreter result and returns
// TCL_ERROR.
const char* const USAGE_PROBE = "usage: probe <probe_id>";
const char* const USAGE_SET_USER_STATE = "usage: setuserstate [idle | waiting]";
const char* const UNKNOWN_USER_STATE = "unknown user state";
const char* const USAGE_GUIDE_HELPER = "usage: setGuideHelperText wizardName guideName helperName";
const char* const USAGE_TURF_NOTIFY = "usage: turfNotify turfname [isFavorite]";
const char* const USAGE_OPEN_TURF_LIST = "usage: openTurfList [elevatorNoid]";
const char* const USAGE_OPEN_URL = "usage: openURL url mode [wid]";
const char* const USAGE_OPEN_FILE = "usage: openFile filename wid";
const char* const INVALID_WID = "invalid wid";
const char* const INVALID_MODE = "invalid mode";
// Echoed as the result of `openURL` and `openFile` when no wid argument is given, so scripts
// always get a number back.
constexpr long NO_WID = -1;

// Recovers the context that registerSystemCommands handed to commands_.add as client data for
// every command here.
SystemCommandContext& contextOf(ClientData data) { return *OwnedCommands::ownerOf<SystemCommandContext>(data); }

// Length -1 makes Tcl read the message up to its terminating NUL.
int usageError(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_ERROR;
}

// Logs a text line by line: one masked line holds at most 2047 characters.
void logLines(Log& log, uint32_t bits, const std::string& text) {
  // Each piece keeps its own '\n', and a trailing piece without one is logged as it is. For
  // example, "a\nbc" logs "a\n" and then "bc", and an empty text logs nothing.
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    // The precision bounds the read to this piece, so the text after it is not printed twice.
    log.logMasked(bits, "%.*s", int(end - from), text.data() + from);
    from = end;
  }
}

// While a dump runs every line of it is formatted: the mask is opened wide and put back after.
class WideLogMask {
 public:
  // The mask in force is saved before LOG_DUMP is set and restored by the destructor, even if a
  // dump returns early. Copying is deleted so the restore happens exactly once.
  explicit WideLogMask(Log& log) : log_(log), saved_(log.logMask()) { log_.logMaskSetTo(LOG_DUMP); }
  ~WideLogMask() { log_.logMaskSetTo(saved_); }
  WideLogMask(const WideLogMask&) = delete;
  WideLogMask& operator=(const WideLogMask&) = delete;

 private:
  Log& log_;
  uint32_t saved_;
};

int probeCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  if (objc != 2) return usageError(interp, USAGE_PROBE);
  int id = 0;
  // The interpreter is passed here, so a non-integer id leaves Tcl's own parse message as the
  // error.
  if (Tcl_GetIntFromObj(interp, objv[1], &id) != TCL_OK) return TCL_ERROR;
  {
    WideLogMask wide(ctx.log);
    switch (id) {
      case PROBE_STRUCT_DICTIONARY:
        logLines(ctx.log, LOG_DUMP, ctx.structs.dictionary().dumpText());
        break;
      case PROBE_STRUCT_SUMMARY:
        logLines(ctx.log, LOG_DUMP, ctx.structs.dictionary().summaryText());
        break;
      case PROBE_CLASS_TABLE:
        ctx.classes.dumpClassTable();
        break;
      case PROBE_RESOURCE_HANDLES:
        if (ctx.store) ctx.store->rm_dump();
        break;
      case PROBE_MESSAGE_BLOCKS:
        if (ctx.messages) ctx.messages->probeBlocks();
        break;
      // An unknown id dumps nothing and still returns TCL_OK with an empty result.
      default:
        break;
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// `celstats`: the cels each object's image has built so far, and their bytes in all.
int celstatsCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  SystemCommandContext& ctx = contextOf(data);
  long totalBytes = 0;
  // Objects are skipped when the seam is empty or reports no image. With no seam at all, only the
  // summary line is written, with a total of 0.
  for (const auto& p : ctx.region.objects().items()) {
    CelStats s;
    if (!ctx.celStats || !ctx.celStats(*p, s)) continue;
    ctx.log.logMasked(LOG_DUMP, "%s (%d) [resource id %d]: %ld loaded out of %ld total cels (%ld bytes)\n",
                      p->name().c_str(), int(p->noid()), int(p->imageNumber()), s.loaded, s.total, s.bytes);
    totalBytes += s.bytes;
  }
  ctx.log.logMasked(LOG_DUMP, "Total bytes of cels loaded: %ld\n", totalBytes);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int setUserStateCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  // No argument means idle. Only the exact, case-sensitive words "idle" and "waiting" are
  // accepted; anything else is rejected with UNKNOWN_USER_STATE.
  if (objc > 2) return usageError(interp, USAGE_SET_USER_STATE);
  bool waiting = false;
  if (objc == 2) {
    const char* state = Tcl_GetString(objv[1]);
    if (std::strcmp(state, "waiting") == 0) {
      waiting = true;
    } else if (std::strcmp(state, "idle") != 0) {
      return usageError(interp, UNKNOWN_USER_STATE);
    }
  }
  if (ctx.setUserState) ctx.setUserState(waiting);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int setGuideHelperTextCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  // Exactly three words are required, and they are passed to the seam as strings in the order
  // wizard, guide, helper.
  if (objc != 4) return usageError(interp, USAGE_GUIDE_HELPER);
  if (ctx.updateGuideHelperText)
    ctx.updateGuideHelperText(Tcl_GetString(objv[1]), Tcl_GetString(objv[2]), Tcl_GetString(objv[3]));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int turfNotifyCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  if (objc != 2 && objc != 3) return usageError(interp, USAGE_TURF_NOTIFY);
  int favourite = 0;
  // Any non-zero integer marks the turf as a favourite; a missing third word means visited.
  if (objc == 3 && Tcl_GetIntFromObj(interp, objv[2], &favourite) != TCL_OK) return TCL_ERROR;
  int length = 0;
  // The length from Tcl is kept so the name passed on is exactly the script's bytes. turf_note
  // then trims it and decides whether to record it; its result is not reported back to the script.
  const char* name = Tcl_GetStringFromObj(objv[1], &length);
  if (ctx.turfs) ctx.turfs->turf_note(std::string_view(name, size_t(length)), favourite != 0);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int getTurfListCmd(ClientData data, Tcl_Interp* interp, int, Tcl_Obj* const*) {
  SystemCommandContext& ctx = contextOf(data);
  // With no turfs object the result is an empty list rather than an error.
  Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
  if (ctx.turfs) {
    for (const std::string& name : ctx.turfs->favourites())
      Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(name.data(), int(name.size())));
  }
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

int openTurfListCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  if (objc > 2) return usageError(interp, USAGE_OPEN_TURF_LIST);
  std::optional<uint16_t> elevator;
  if (objc == 2) {
    long noid = 0;
    // A null interpreter keeps Tcl's message out of the result, so a bad noid reports the
    // command's own usage text.
    if (noidFromObj(nullptr, objv[1], &noid) != TCL_OK) return usageError(interp, USAGE_OPEN_TURF_LIST);
    // A noid outside 0..0xFFFF does not fail; the window is opened with no elevator. For example,
    // -1 gives an empty optional.
    if (noid >= 0 && noid <= 0xFFFF) elevator = uint16_t(noid);
  }
  if (ctx.openTurfList) ctx.openTurfList(elevator);
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The address goes to the browser only when it is a plain web address; anything else (a local
// path, another scheme) is refused and noted in the log.
void openAddress(SystemCommandContext& ctx, const char* command, const char* address) {
  if (isWebAddress(address)) {
    if (ctx.openUrl) ctx.openUrl(address);
    return;
  }
  // %.200s caps how much of an over-long address reaches the log.
  ctx.log.logMasked(LOG_SCRIPT_MISUSE, "%s: not a web address, not opened: %.200s\n", command, address);
}

int openUrlCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  if (objc != 3 && objc != 4) return usageError(interp, USAGE_OPEN_URL);
  long wid = NO_WID;
  // The optional wid is checked first, then the mode; each failure gives its own message, since
  // the null interpreter leaves no Tcl text.
  if (objc == 4 && Tcl_GetLongFromObj(nullptr, objv[3], &wid) != TCL_OK) return usageError(interp, INVALID_WID);
  int mode = 0;
  if (Tcl_GetIntFromObj(nullptr, objv[2], &mode) != TCL_OK) return usageError(interp, INVALID_MODE);
  openAddress(ctx, "openURL", Tcl_GetString(objv[1]));
  // The wid is echoed even when openAddress refused the address, so a refusal is visible only in
  // the log.
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", wid));
  return TCL_OK;
}

int openFileCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  SystemCommandContext& ctx = contextOf(data);
  if (objc != 2 && objc != 3) return usageError(interp, USAGE_OPEN_FILE);
  long wid = NO_WID;
  if (objc == 3 && Tcl_GetLongFromObj(nullptr, objv[2], &wid) != TCL_OK) return usageError(interp, INVALID_WID);
  // The filename goes through the same web-address check, so a local path is logged and never
  // opened.
  openAddress(ctx, "openFile", Tcl_GetString(objv[1]));
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%ld", wid));
  return TCL_OK;
}

// One row of the registration table: the script-visible name and the handler Tcl calls for it.
struct CommandEntry {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

}  // namespace

bool isWebAddress(std::string_view text) {
  size_t rest = 0;
  if (text.size() > 7 && text.substr(0, 7) == "http://") {
    rest = 7;
  } else if (text.size() > 8 && text.substr(0, 8) == "https://") {
    rest = 8;
  } else {
    return false;
  }
  for (size_t i = rest; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

void registerSystemCommands(ScriptHost& host, SystemCommandContext& ctx) {
  const CommandEntry entries[] = {
      {"probe", probeCmd},
      {"celstats", celstatsCmd},
      {"setuserstate", setUserStateCmd},
      {"setGuideHelperText", setGuideHelperTextCmd},
      {"turfNotify", turfNotifyCmd},
      {"getTurfList", getTurfListCmd},
      {"openTurfList", openTurfListCmd},
      {"openURL", openUrlCmd},
      {"openFile", openFileCmd},
  };
  // Each command is added to the master interpreter with no delete callback and &ctx as client
  // data, and is recorded in commands_.
  for (const CommandEntry& e : entries) ctx.commands_.add(host.masterInterp(), e.name, e.proc, nullptr, &ctx);
}

}  // namespace mw
