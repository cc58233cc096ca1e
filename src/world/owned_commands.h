// Script commands registered by an engine object whose life may end before or after the
// interpreter's.
//
// Each command's client data is a slot that names its owner. Tcl tells the slot when the command
// goes (deleted, replaced by another command of that name, or the interpreter deleted), and the
// owner deletes only the commands that are still its own when it goes first. So neither side ever
// reaches the other after its end.
#pragma once

#include <tcl.h>

#include <memory>
#include <vector>

namespace mw {

class OwnedCommands {
 public:
  OwnedCommands() = default;
  ~OwnedCommands() { clear(); }
  OwnedCommands(const OwnedCommands&) = delete;
  OwnedCommands& operator=(const OwnedCommands&) = delete;

  // Registers a command (an NRE command when `nre` is given) whose procedures find `owner` with
  // ownerOf(clientData).
  void add(Tcl_Interp* interp, const char* name, Tcl_ObjCmdProc* proc, Tcl_ObjCmdProc* nre, void* owner) {
    auto slot = std::make_unique<Slot>();
    slot->owner = owner;
    slot->interp = interp;
    slot->token = nre ? Tcl_NRCreateCommand(interp, name, proc, nre, slot.get(), deleted)
                      : Tcl_CreateObjCommand(interp, name, proc, slot.get(), deleted);
    slot->alive = slot->token != nullptr;
    slots_.push_back(std::move(slot));
  }

  // Deletes every command that is still ours.
  void clear() {
    for (auto& slot : slots_) {
      if (slot->alive) Tcl_DeleteCommandFromToken(slot->interp, slot->token);
    }
    slots_.clear();
  }

  // Whether the command of that name is one of ours, still registered.
  bool owns(Tcl_Interp* interp, const char* name) const {
    Tcl_CmdInfo info;
    if (!Tcl_GetCommandInfo(interp, name, &info)) return false;
    for (const auto& slot : slots_) {
      if (slot->alive && info.objClientData == slot.get()) return true;
    }
    return false;
  }

  template <class T>
  static T* ownerOf(ClientData data) {
    return static_cast<T*>(static_cast<Slot*>(data)->owner);
  }

 private:
  struct Slot {
    void* owner = nullptr;
    Tcl_Interp* interp = nullptr;
    Tcl_Command token = nullptr;
    bool alive = false;
  };
  static void deleted(ClientData data) { static_cast<Slot*>(data)->alive = false; }

  std::vector<std::unique_ptr<Slot>> slots_;
};

}  // namespace mw
