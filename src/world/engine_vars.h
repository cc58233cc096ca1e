// Engine values that scripts reach as linked variables, and the script block count.
//
// The user's avatar noid, flags, permission level and permission flags are region-wide values
// (the region notices set them); the ignore scope comes with the avatar choice at login. Each is
// linked to a global Tcl variable of the script host, so scripts read the engine's current value
// and (except for "IgnoreScope") can change it. The engine changes them only through the setters
// here, which also tell Tcl so that variable traces see the change.
//
// The script block count is raised by the script command `block` and lowered by `unblock`; while
// it is above 0 block bit 0x0008 holds back local messages (see dispatch.h). A reply wait that
// times out resets it (clearScriptBlock).
//
// The values live in this object unless bindStorage points the variables at the engine's own
// fields (the region keeps its region-wide values itself). Tcl reads linked memory on every read,
// so scripts always see the current value; the setters only add the notice that variable traces
// need.
//
// One EngineVars belongs to one client context. It unlinks the variables when it goes before the
// interpreter, and forgets them when the interpreter goes first; the storage must outlive both.
#pragma once

#include <tcl.h>

#include <cstdint>

#include "world/owned_commands.h"

namespace mw {

class Dispatcher;
class ScriptHost;

// Where the linked values live. Null members keep EngineVars' own storage.
struct PlayerValueRefs {
  int* actor = nullptr;           // the user's avatar noid, -1 for none
  uint16_t* flags = nullptr;
  uint16_t* permLevel = nullptr;
  uint32_t* permFlags = nullptr;
  uint16_t* ignoreScope = nullptr;
};

class EngineVars {
 public:
  explicit EngineVars(Dispatcher& dispatcher);
  ~EngineVars();
  EngineVars(const EngineVars&) = delete;
  EngineVars& operator=(const EngineVars&) = delete;

  // `block`, `unblock`, `blockstat` (registration step 5).
  void registerBlockCommands(ScriptHost& host);
  // Points the variables at the engine's fields; call before linkVariables.
  void bindStorage(const PlayerValueRefs& refs);
  // "PlayerActor", "PlayerFlags", "PlayerPermLevel", "PlayerPermFlags", "IgnoreScope" (step 7, in
  // this order).
  void linkVariables(ScriptHost& host);

  // --- the script block count ---
  int blockCount() const { return blockCount_; }
  void block();
  void unblock();
  // After a reply or flag time-out: count to 0, block bits 0x0008 and 0x0001 cleared.
  void clearScriptBlock();

  // --- linked values ---
  int playerActor() const { return *refs_.actor; }
  bool hasPlayerActor() const { return *refs_.actor >= 0; }
  uint16_t playerFlags() const { return *refs_.flags; }
  uint16_t playerPermLevel() const { return *refs_.permLevel; }
  uint32_t playerPermFlags() const { return *refs_.permFlags; }
  uint16_t ignoreScope() const { return *refs_.ignoreScope; }

  // -1 for none.
  void setPlayerActor(int noid);
  void setPlayerFlags(uint16_t flags);
  void setPlayerPermLevel(uint16_t level);
  void setPlayerPermFlags(uint32_t flags);
  void setIgnoreScope(uint16_t scope);

 private:
  static void interpDeleted(ClientData data, Tcl_Interp* interp);
  void watch(ScriptHost& host);
  void changed(const char* name);

  Dispatcher& dispatcher_;
  Tcl_Interp* interp_ = nullptr;  // the interpreter our commands and variables live in
  bool linked_ = false;
  OwnedCommands commands_;
  int blockCount_ = 0;
  int actor_ = -1;
  uint16_t flags_ = 0;
  uint16_t permLevel_ = 0;
  uint32_t permFlags_ = 0;
  uint16_t ignoreScope_ = 0;
  PlayerValueRefs refs_{&actor_, &flags_, &permLevel_, &permFlags_, &ignoreScope_};
};

}  // namespace mw
