// The few questions the script host asks of Tcl 8.6 that its public interface cannot answer.
// Their answers come from the interpreter's private structures, so all of that lives in
// tcl_internals.cpp, the only file built against the private headers (the Tcl version is pinned
// at configure time).
#pragma once

#include <tcl.h>

#include <cstdint>

namespace mw {

// Per-host cache of bracket answers, keyed by bytecode and command position.
struct BracketCache;
BracketCache* bracketCacheCreate();
void bracketCacheDestroy(BracketCache* cache);
size_t bracketCacheSize(const BracketCache* cache);

enum SuspendCheck : int {
  SUSPEND_OK = 0,
  SUSPEND_NOT_COROUTINE = 1,  // the command does not run inside a coroutine
  SUSPEND_IN_BRACKETS = 2,    // it runs inside a bracketed command substitution
  SUSPEND_C_STACK = 3,        // a C-level evaluation lies between it and the coroutine
};

// Whether the command being run now may suspend the coroutine it runs in. The coroutine must be
// the thread's: its command `coroutine` when known, else the command named `coroutineName`;
// another coroutine counts as SUSPEND_NOT_COROUTINE.
SuspendCheck tclCheckSuspend(Tcl_Interp* interp, Tcl_Command coroutine, const char* coroutineName,
                             BracketCache* cache);

// The command of the coroutine running now, or null outside coroutines.
Tcl_Command tclCurrentCoroutine(Tcl_Interp* interp);

// Whether the command running at `offset` of the script `source` (length `length`) lies inside a
// bracketed command substitution, parsing braced and quoted words as nested scripts. Exposed for
// tests of the parser part of the detector.
bool tclOffsetInBrackets(const char* source, int length, int offset);

// The interpreter's running count of executed commands (what the command limit is measured in).
long tclCommandCount(Tcl_Interp* interp);

}  // namespace mw
