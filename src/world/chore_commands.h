// The chore commands: scripts build chores, read and change them, queue them on objects and move
// objects between chore states.
//
//   chore-new n                         a new chore of n zeroed steps ("CHR" handle)
//   chore-copy chore ?extra?            a copy with extra more steps
//   chore-free chore ...                frees script chores
//   chore-set chore index {type arg ?o1 o2 o3 o4?}
//   chore-step chore index              {type arg o1 o2 o3 o4}
//   chore-flags chore ?flags?           chore-name / chore-endchore / chore-endstate chore ?text?
//   chore-len chore                     chore-cat chore ...
//   chore-queue spec noid ?state?       queue at the end of the object's chore queue
//   chore-load spec noid ?state?        a script copy of an image chore
//   chore-clear noid                    chore-state noid ?state?     chore-state-index state noid
//   chore-info spec noid ?state?        chore-index spec noid ?state?
//   chore-lookup noid                   chore-dump spec ?noid state?  (to the error output)
//   chore-bounds ...                    accepted, does nothing
//
// A chore spec is a "CHR" handle, a chore number of the object's image, or a chore name looked up
// in the given or the object's current chore state.
//
// Script chores are this context's own records, handed to scripts as "CHR" handles from a
// per-client table, so a freed or forged handle names nothing. They live until `chore-free` (or
// the context's end); their total size is bounded.
//
// The chore queue lives in the object's display state, which belongs to the renderer: these
// commands reach it only through the `binding` seam, which the renderer wiring fills. The chore
// fields of the object record (step index, chore state, USER_WAIT_BIT) are read and written in the
// record itself, from which the renderer loads them before every frame.
#pragma once

#include <tcl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "gfx/chores.h"
#include "world/handles.h"
#include "world/owned_commands.h"

namespace mw {

class Log;
class Region;
class ScriptHost;
struct RegionObject;

// Script chores stop here: a script that makes them in a loop gets an error instead of the
// client's memory.
constexpr size_t CHORE_SCRIPT_CHORES_MAX = 65536;
constexpr size_t CHORE_SCRIPT_STEPS_MAX = size_t(1) << 22;

// An object's display state as the chore commands see it.
struct ChoreBinding {
  ChorePlayer* player = nullptr;   // null: the object has no display state
  const ImageSet* image = nullptr;  // null: it has no image
};

struct ChoreCommandContext {
  explicit ChoreCommandContext(Region& region, Log* log = nullptr);
  ~ChoreCommandContext();
  ChoreCommandContext(const ChoreCommandContext&) = delete;
  ChoreCommandContext& operator=(const ChoreCommandContext&) = delete;

  Region& region;
  Log* log;

  // --- seams (each may be empty) ---
  // The object's chore queue and image. Empty: no object has a display state.
  std::function<ChoreBinding(RegionObject& object)> binding;
  // Where `chore-lookup` and `chore-dump` write. Empty: the log's error report.
  std::function<void(std::string_view text)> errorOutput;

  // --- script chores ---
  // The chore a "CHR" handle names, or null.
  Chore* scriptChore(std::string_view handle) const;
  // Keeps the chore; its "CHR" handle, or an empty text when the budget or the table is exhausted.
  std::string addScriptChore(Chore chore);
  bool freeScriptChore(std::string_view handle);
  size_t scriptChoreCount() const { return chores_.size(); }
  size_t scriptSteps() const { return steps_; }
  size_t scriptChoresMax = CHORE_SCRIPT_CHORES_MAX;
  size_t scriptStepsMax = CHORE_SCRIPT_STEPS_MAX;
  // Whether `extra` more steps fit the budget.
  bool stepsFit(size_t extra) const { return extra <= scriptStepsMax && steps_ <= scriptStepsMax - extra; }
  Tcl_Interp* interp() const { return interp_; }

 private:
  friend void registerChoreCommands(ScriptHost& host, ChoreCommandContext& ctx);
  friend ChoreCommandContext& registerChoreCommands(ScriptHost& host, Region& region, Log* log);
  static void interpDeleted(ClientData data, Tcl_Interp* interp);

  Tcl_Interp* interp_ = nullptr;
  OwnedCommands commands_;
  HandleTable<Chore> handles_{TAG_CHORE};
  std::unordered_map<long, std::unique_ptr<Chore>> chores_;  // by handle number
  size_t steps_ = 0;
};

// The chore commands (registration step 6, with the dialog and spot commands), on a context the
// caller owns. The context must outlive the commands or go first; it then removes them.
void registerChoreCommands(ScriptHost& host, ChoreCommandContext& ctx);
// The same on a context owned by the master interpreter, freed with it; the context is returned so
// that the renderer wiring can fill its seams (choreCommandContext finds it again later).
ChoreCommandContext& registerChoreCommands(ScriptHost& host, Region& region, Log* log);
ChoreCommandContext* choreCommandContext(Tcl_Interp* interp);

// The chore fields of an object record (step index, chore state, graphic state, flags; whether it
// is the user's avatar).
ChoreObject loadChoreObject(const RegionObject& object, const Region& region);
// Writes them back: step index, chore state and USER_WAIT_BIT (the other flag bits are left as
// they are). When `chore.queueRanEmpty` is set, sets flag value 2 through Region::setObjectFlags,
// which wakes the scripts waiting for it.
void storeChoreObject(RegionObject& object, const ChoreObject& chore, Region& region);

}  // namespace mw
