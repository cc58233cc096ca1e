/*
 * Fills the chore and spot command contexts on the master interpreter with lambdas that read an
 * object's DisplayState from the RegionView. Nothing is done when there is no master interpreter,
 * and a context absent from it is left untouched. Every lambda reports failure, or an empty
 * binding, when the view holds no state for the object. The view is captured by pointer, so it
 * must outlive any call to these lambdas.
 */
#include "world/view_script_seams.h"

#include "gfx/draw.h"
#include "gfx/render.h"
#include "script/script_host.h"
#include "world/chore_commands.h"
#include "world/region_view.h"
#include "world/spot_commands.h"

namespace mw {

namespace {

// The pose an object shows now, with the variant it draws with on its own.
bool currentPoseOf(const DisplayState& state, Pose* pose) {
  // A display state with no image yields false without calling objectPose.
  return state.draw.image && objectPose(state.draw, state.draw.variant, pose);
}

}  // namespace

void connectViewToScripts(ScriptHost& host, RegionView& view) {
  Tcl_Interp* interp = host.masterInterp();
  if (!interp) return;
  RegionView* v = &view;
  if (ChoreCommandContext* chores = choreCommandContext(interp)) {
    chores->binding = [v](RegionObject& object) {
      ChoreBinding b;
      // With no display state the binding keeps its default, empty player and image.
      if (DisplayState* s = v->stateOf(object)) {
        b.player = &s->chores;
        b.image = s->draw.image;
      }
      return b;
    };
  }
  if (SpotCommandContext* spots = spotCommandContext(interp)) {
    spots->display = [v](RegionObject& object, bool create, SpotDisplay* out) {
      DisplayState* s = v->stateOf(object);
      if (!s) return false;
      // The override is created only on request and only once, with every entry set to 0xFFFF.
      // Later calls return the same array.
      if (create && !s->slotOverride) {
        s->slotOverride.emplace();
        s->slotOverride->fill(0xFFFF);
      }
      // When no override exists and none was requested, a null pointer is handed back.
      out->slotOverride = s->slotOverride ? &*s->slotOverride : nullptr;
      out->slotInContainer = &s->draw.slotInContainer;
      return true;
    };
    spots->currentPose = [v](const RegionObject& object, SpotPose* out) {
      const DisplayState* s = v->stateOf(object);
      Pose pose;
      if (!s || !currentPoseOf(*s, &pose)) return false;
      out->originX = pose.originX;
      out->originY = pose.originY;
      out->markers.clear();
      // Only pose entries that are slots become markers; all other entries are skipped.
      for (int i = 0; i < pose.count; ++i) {
        PoseEntry e = pose.entry(i);
        if (e.isSlot()) out->markers.push_back({e.slot(), e.x, e.y});
      }
      return true;
    };
    spots->slotFlags = [v](const RegionObject& object, std::array<uint32_t, SPOT_COUNT>* out) {
      const DisplayState* s = v->stateOf(object);
      // False when there is no image or the image carries no slot flags.
      if (!s || !s->draw.image || !s->draw.image->slotFlags) return false;
      for (int i = 0; i < SPOT_COUNT; ++i) (*out)[size_t(i)] = s->draw.image->slotFlag(i);
      return true;
    };
    // Only noid 0 counts as the shown region.
    spots->isShownRegion = [](uint16_t noid) { return noid == 0; };
  }
}

}  // namespace mw
