#include "world/dialog_glue.h"

#include <vector>

#include "script/script_host.h"

namespace mw {

DialogCommandContext::DialogCommandContext(ScriptHost& host, DialogBuilder& builder, DialogCommandEnv env)
    : host_(host), builder_(builder), env_(std::move(env)),
      alive_(std::make_shared<Tcl_Interp*>(host.masterInterp())) {
  env_.waiter = [self = std::weak_ptr<Tcl_Interp*>(alive_)]() -> DialogWaiter {
    return [self] {
      auto alive = self.lock();
      if (!alive || !*alive) return;
      // Unsetting the variable wakes the showing thread; a variable already gone is no error.
      Tcl_UnsetVar2(*alive, dialogWaitVariable(ONLY_DLGID).c_str(), nullptr, TCL_GLOBAL_ONLY);
    };
  };
}

DialogCommandContext::~DialogCommandContext() {
  *alive_ = nullptr;
  commands_.clear();
}

void DialogCommandContext::registerCommands() {
  Tcl_Interp* interp = host_.masterInterp();
  for (const std::string& name : dialogCommandNames())
    commands_.add(interp, name.c_str(), command, commandNre, this);
}

int DialogCommandContext::command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return Tcl_NRCallObjProc(interp, commandNre, data, objc, objv);
}

int DialogCommandContext::commandNre(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  return OwnedCommands::ownerOf<DialogCommandContext>(data)->run(interp, objc, objv);
}

int DialogCommandContext::run(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  std::vector<std::string> words;
  words.reserve(size_t(objc));
  for (int i = 0; i < objc; ++i) {
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(objv[i], &length);
    words.emplace_back(bytes, size_t(length));
  }
  // dialogShow suspends its thread: make sure it may before the dialog is shown.
  const bool show = words[0] == "dialogShow";
  if (show && host_.checkMaySuspend(interp) != TCL_OK) return TCL_ERROR;
  // The variable exists before the dialog can be killed, so its unsetting always wakes the thread.
  const std::string var = dialogWaitVariable(ONLY_DLGID);
  if (show && !Tcl_SetVar2(interp, var.c_str(), nullptr, "0", TCL_GLOBAL_ONLY)) return TCL_ERROR;

  DialogCommandResult r = runDialogCommand(builder_, env_, words);
  if (r.code == DIALOG_CMD_WAIT) {
    Tcl_ResetResult(interp);
    // Killed already (by an action run while showing): nothing to wait for.
    if (!builder_.isShown()) return TCL_OK;
    int code = host_.sleepOnVariable(var.c_str());
    if (code != TCL_WAIT) return code;
    return host_.suspendCurrent(interp);
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(r.text.data(), int(r.text.size())));
  return r.code == DIALOG_CMD_OK ? TCL_OK : TCL_ERROR;
}

}  // namespace mw
