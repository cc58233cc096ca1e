// The script side of the dialog builder: every dialog command registered on the master
// interpreter, with what the commands need from the engine (string and control handles, the
// current thread, the message check) and the wait of `dialogShow`.
//
// `dialogShow` suspends the calling thread on its wait variable; the waiter handed to the builder
// unsets that variable when the dialog is killed (by a script, a built-in dialog's button or a
// region change), which wakes the thread. A waiter that outlives the interpreter does nothing.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "dialogs/dialog_commands.h"
#include "world/owned_commands.h"

namespace mw {

class ScriptHost;

class DialogCommandContext {
 public:
  // `env.waiter` is filled here; the rest comes from the caller. Both the host and the builder
  // must outlive the context.
  DialogCommandContext(ScriptHost& host, DialogBuilder& builder, DialogCommandEnv env);
  ~DialogCommandContext();
  DialogCommandContext(const DialogCommandContext&) = delete;
  DialogCommandContext& operator=(const DialogCommandContext&) = delete;

  // Registers every name of dialogCommandNames() (replacing any command of that name).
  void registerCommands();

 private:
  static int command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  static int commandNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
  int run(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

  ScriptHost& host_;
  DialogBuilder& builder_;
  DialogCommandEnv env_;
  OwnedCommands commands_;
  // Waiters reach the interpreter only while this token lives.
  std::shared_ptr<Tcl_Interp*> alive_;
};

}  // namespace mw
