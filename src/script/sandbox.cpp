// The master interpreter's sandbox.
//
// Tcl_MakeSafe hides the commands that reach files, processes, sockets, shared libraries and the
// working directory, and removes `env` and the standard channels. On top of that the host hides
// what would let a script block the client (`vwait`, `update`, `after`: the client never runs
// Tcl's event loop, and `after ms` would sleep the GUI thread), create other interpreters
// (`interp`), or make coroutines of its own (`coroutine`, `yield`, `yieldto`: script threads are
// the host's coroutines, and a stray yield would park a thread nobody wakes). `zlib` goes too: an
// inflate bomb is the cheapest way to exhaust memory.
//
// The commands that can build a large value from a small script in one step are wrapped with a
// size check that runs before the original command allocates anything.

#include "script/sandbox.h"

#include <cstring>

namespace mw {

namespace {

// Commands hidden beyond Tcl_MakeSafe. The host itself reaches `coroutine` and `yield` as hidden
// commands.
const char* const EXTRA_HIDDEN[] = {"interp", "after", "vwait", "update", "coroutine", "yield", "yieldto", "zlib"};

struct CappedCommand {
  Tcl_ObjCmdProc* original;
  ClientData originalData;
  size_t cap;
};

int tooLarge(Tcl_Interp* interp, const char* what) {
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("%s size exceeds the script limit", what));
  Tcl_SetErrorCode(interp, "MEREWYN", "LIMIT", "SIZE", nullptr);
  return TCL_ERROR;
}

int callOriginal(CappedCommand* c, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return c->original(c->originalData, interp, objc, objv);
}

// string repeat string count
int cappedStringRepeat(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<CappedCommand*>(data);
  if (objc == 3) {
    Tcl_WideInt count = 0;
    int length = 0;
    Tcl_GetStringFromObj(objv[1], &length);
    if (Tcl_GetWideIntFromObj(nullptr, objv[2], &count) == TCL_OK && count > 0 && length > 0 &&
        Tcl_WideUInt(count) > c->cap / size_t(length)) {
      return tooLarge(interp, "string");
    }
  }
  return callOriginal(c, interp, objc, objv);
}

// lrepeat count ?value ...?
int cappedLrepeat(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<CappedCommand*>(data);
  if (objc >= 3) {
    Tcl_WideInt count = 0;
    size_t perElement = sizeof(Tcl_Obj*) * size_t(objc - 2);
    if (Tcl_GetWideIntFromObj(nullptr, objv[1], &count) == TCL_OK && count > 0 &&
        Tcl_WideUInt(count) > c->cap / perElement) {
      return tooLarge(interp, "list");
    }
  }
  return callOriginal(c, interp, objc, objv);
}

// string map ?-nocase? mapping string: the result is at most the input length times the longest
// replacement.
int cappedStringMap(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<CappedCommand*>(data);
  if (objc == 3 || objc == 4) {
    Tcl_Obj* mapping = objv[objc - 2];
    int length = 0;
    Tcl_GetStringFromObj(objv[objc - 1], &length);
    int n = 0;
    Tcl_Obj** elements = nullptr;
    size_t longest = 1;
    if (Tcl_ListObjGetElements(nullptr, mapping, &n, &elements) == TCL_OK) {
      for (int i = 1; i < n; i += 2) {
        int l = 0;
        Tcl_GetStringFromObj(elements[i], &l);
        if (size_t(l) > longest) longest = size_t(l);
      }
    }
    if (length > 0 && longest > 1 && size_t(length) > c->cap / longest) return tooLarge(interp, "string");
  }
  return callOriginal(c, interp, objc, objv);
}

// True when a run of digits in the text names a count or width above the cap.
bool digitsAbove(const char* text, size_t cap) {
  for (const char* p = text; *p;) {
    if (*p >= '0' && *p <= '9') {
      unsigned long long v = 0;
      while (*p >= '0' && *p <= '9') {
        if (v <= cap) v = v * 10 + unsigned(*p - '0');
        ++p;
      }
      if (v > cap) return true;
    } else {
      ++p;
    }
  }
  return false;
}

// format formatString ?arg ...?: widths and precisions, written or taken from "*" arguments.
int cappedFormat(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<CappedCommand*>(data);
  if (objc >= 2) {
    const char* fmt = Tcl_GetString(objv[1]);
    if (digitsAbove(fmt, c->cap)) return tooLarge(interp, "string");
    if (std::strchr(fmt, '*')) {
      for (int i = 2; i < objc; ++i) {
        Tcl_WideInt v = 0;
        if (Tcl_GetWideIntFromObj(nullptr, objv[i], &v) == TCL_OK && v > 0 && Tcl_WideUInt(v) > c->cap) {
          return tooLarge(interp, "string");
        }
      }
    }
  }
  return callOriginal(c, interp, objc, objv);
}

// binary format formatString ?arg ...?: counts and absolute positions.
int cappedBinaryFormat(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto* c = static_cast<CappedCommand*>(data);
  if (objc >= 2 && digitsAbove(Tcl_GetString(objv[1]), c->cap)) return tooLarge(interp, "string");
  return callOriginal(c, interp, objc, objv);
}

void freeCapped(ClientData data) { delete static_cast<CappedCommand*>(data); }

int wrapCommand(Tcl_Interp* interp, const char* name, Tcl_ObjCmdProc* check, size_t cap) {
  Tcl_CmdInfo info;
  if (!Tcl_GetCommandInfo(interp, name, &info) || !info.isNativeObjectProc || !info.objProc) return TCL_ERROR;
  auto* c = new CappedCommand{info.objProc, info.objClientData, cap};
  // Replacing the command also drops its bytecode compiler, so compiled scripts call the check.
  if (!Tcl_CreateObjCommand(interp, name, check, c, freeCapped)) {
    delete c;
    return TCL_ERROR;
  }
  return TCL_OK;
}

}  // namespace

int makeScriptSandbox(Tcl_Interp* interp, const ScriptLimits& limits) {
  // Introspection and injection into coroutines are not for server scripts.
  if (Tcl_Eval(interp, "namespace delete ::tcl::unsupported") != TCL_OK) Tcl_ResetResult(interp);
  if (Tcl_MakeSafe(interp) != TCL_OK) return TCL_ERROR;
  for (const char* name : EXTRA_HIDDEN) {
    if (Tcl_HideCommand(interp, name, name) != TCL_OK) return TCL_ERROR;
  }
  if (limits.recursionLimit > 0) Tcl_SetRecursionLimit(interp, limits.recursionLimit);
  if (limits.maxValueBytes > 0) {
    size_t cap = limits.maxValueBytes;
    if (wrapCommand(interp, "::tcl::string::repeat", cappedStringRepeat, cap) != TCL_OK ||
        wrapCommand(interp, "::tcl::string::map", cappedStringMap, cap) != TCL_OK ||
        wrapCommand(interp, "::lrepeat", cappedLrepeat, cap) != TCL_OK ||
        wrapCommand(interp, "::format", cappedFormat, cap) != TCL_OK ||
        wrapCommand(interp, "::tcl::binary::format", cappedBinaryFormat, cap) != TCL_OK) {
      return TCL_ERROR;
    }
  }
  Tcl_ResetResult(interp);
  return TCL_OK;
}

}  // namespace mw
