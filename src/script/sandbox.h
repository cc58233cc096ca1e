// The sandbox of the master interpreter: server scripts must not reach the user's machine, block
// the client, or exhaust its memory or time.
#pragma once

#include <tcl.h>

#include "script/script_host.h"

namespace mw {

// Makes the interpreter safe (no files, processes, sockets, loading, directory access, exit, other
// interpreters, Tcl event loop or script-made coroutines), sets the recursion limit and caps the
// commands that can build a large value in one step. Returns TCL_OK or TCL_ERROR.
int makeScriptSandbox(Tcl_Interp* interp, const ScriptLimits& limits);

}  // namespace mw
