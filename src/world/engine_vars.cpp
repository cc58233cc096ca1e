/*
 * Implements the script commands block, unblock and blockstat, the five linked player variables,
 * and how they are torn down. registerBlockCommands and linkVariables both start with watch, which
 * records the master interpreter and has Tcl call interpDeleted when that interpreter goes. The
 * destructor undoes commands and links only while that interpreter is still known. bindStorage
 * must come before linkVariables, because linked variables keep the addresses they were linked
 * with. Each setter writes through refs_ and then calls changed so that variable traces see the
 * new value.
 */
#include "world/engine_vars.h"

#include "script/script_host.h"
#include "world/dispatch.h"

namespace mw {

namespace {

const char* const VAR_ACTOR = "PlayerActor";
const char* const VAR_FLAGS = "PlayerFlags";
const char* const VAR_PERM_LEVEL = "PlayerPermLevel";
const char* const VAR_PERM_FLAGS = "PlayerPermFlags";
const char* const VAR_IGNORE_SCOPE = "IgnoreScope";

// `block`, `unblock` and `blockstat` take no arguments.
bool usage(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // Only the bare command name is accepted; any argument fails with "usage: " plus the name the
  // script used.
  if (objc == 1) return true;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("usage: %s", Tcl_GetString(objv[0])));
  return false;
}

int blockCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!usage(interp, objc, objv)) return TCL_ERROR;
  OwnedCommands::ownerOf<EngineVars>(data)->block();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int unblockCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!usage(interp, objc, objv)) return TCL_ERROR;
  OwnedCommands::ownerOf<EngineVars>(data)->unblock();
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int blockstatCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (!usage(interp, objc, objv)) return TCL_ERROR;
  Tcl_SetObjResult(interp, Tcl_ObjPrintf("blockCount is %d", OwnedCommands::ownerOf<EngineVars>(data)->blockCount()));
  return TCL_OK;
}

}  // namespace

EngineVars::EngineVars(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

EngineVars::~EngineVars() {
  if (!interp_) return;
  // Removed first so the callback can no longer write into this object after it is destroyed.
  Tcl_DontCallWhenDeleted(interp_, interpDeleted, this);
  commands_.clear();
  if (linked_) {
    for (const char* name : {VAR_ACTOR, VAR_FLAGS, VAR_PERM_LEVEL, VAR_PERM_FLAGS, VAR_IGNORE_SCOPE}) {
      Tcl_UnlinkVar(interp_, name);
    }
  }
}

void EngineVars::interpDeleted(ClientData data, Tcl_Interp*) {
  // Registered with the object itself (not through a command slot).
  auto* self = static_cast<EngineVars*>(data);
  // Clearing both makes the destructor and changed leave the dying interpreter alone.
  self->interp_ = nullptr;
  self->linked_ = false;
}

void EngineVars::watch(ScriptHost& host) {
  // Only the first call records the interpreter and registers the callback, so the two
  // registration steps may each call it.
  if (interp_) return;
  interp_ = host.masterInterp();
  Tcl_CallWhenDeleted(interp_, interpDeleted, this);
}

void EngineVars::registerBlockCommands(ScriptHost& host) {
  watch(host);
  commands_.add(interp_, "block", blockCmd, nullptr, this);
  commands_.add(interp_, "unblock", unblockCmd, nullptr, this);
  commands_.add(interp_, "blockstat", blockstatCmd, nullptr, this);
}

void EngineVars::bindStorage(const PlayerValueRefs& refs) {
  if (linked_) return;  // the variables already point at the old storage
  // Only non-null members replace a pointer; the rest keep pointing at this object's own fields.
  if (refs.actor) refs_.actor = refs.actor;
  if (refs.flags) refs_.flags = refs.flags;
  if (refs.permLevel) refs_.permLevel = refs.permLevel;
  if (refs.permFlags) refs_.permFlags = refs.permFlags;
  if (refs.ignoreScope) refs_.ignoreScope = refs.ignoreScope;
}

void EngineVars::linkVariables(ScriptHost& host) {
  watch(host);
  struct Entry {
    const char* name;
    void* value;
    int flags;
  };
  // Tcl checks what a script writes against the type: a flags word cannot be given 70000.
  const Entry entries[] = {
      {VAR_ACTOR, refs_.actor, TCL_LINK_INT},
      {VAR_FLAGS, refs_.flags, TCL_LINK_USHORT},
      {VAR_PERM_LEVEL, refs_.permLevel, TCL_LINK_USHORT},
      {VAR_PERM_FLAGS, refs_.permFlags, TCL_LINK_UINT},
      {VAR_IGNORE_SCOPE, refs_.ignoreScope, TCL_LINK_USHORT | TCL_LINK_READ_ONLY},
  };
  for (const Entry& e : entries) {
    // A failed link is logged and its error result cleared so the remaining variables are still
    // linked; linked_ is set either way.
    if (Tcl_LinkVar(interp_, e.name, static_cast<char*>(e.value), e.flags) != TCL_OK) {
      host.log().reportError("could not link variable %s: %s\n", e.name, Tcl_GetStringResult(interp_));
      Tcl_ResetResult(interp_);
    }
  }
  linked_ = true;
}

void EngineVars::block() {
  dispatcher_.setBlockBits(BLOCK_SCRIPT);
  ++blockCount_;
}

void EngineVars::unblock() {
  // With a count of 2, unblock leaves 1 and the bit stays set; an unbalanced unblock at 0 gives
  // -1, so the count is reset to 0 and the bit cleared.
  if (--blockCount_ > 0) return;
  blockCount_ = 0;
  dispatcher_.clearBlockBits(BLOCK_SCRIPT);
}

void EngineVars::clearScriptBlock() {
  blockCount_ = 0;
  // Also clears BLOCK_REPLY_AWAITED, so a timed-out reply wait stops holding messages back too.
  dispatcher_.clearBlockBits(BLOCK_SCRIPT | BLOCK_REPLY_AWAITED);
}

void EngineVars::changed(const char* name) {
  if (interp_ && linked_) Tcl_UpdateLinkedVar(interp_, name);
}

void EngineVars::setPlayerActor(int noid) {
  *refs_.actor = noid;
  changed(VAR_ACTOR);
}

void EngineVars::setPlayerFlags(uint16_t flags) {
  *refs_.flags = flags;
  changed(VAR_FLAGS);
}

void EngineVars::setPlayerPermLevel(uint16_t level) {
  *refs_.permLevel = level;
  changed(VAR_PERM_LEVEL);
}

void EngineVars::setPlayerPermFlags(uint32_t flags) {
  *refs_.permFlags = flags;
  changed(VAR_PERM_FLAGS);
}

void EngineVars::setIgnoreScope(uint16_t scope) {
  *refs_.ignoreScope = scope;
  changed(VAR_IGNORE_SCOPE);
}

}  // namespace mw
