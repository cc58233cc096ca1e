// Scene rendering: the render environments (off-screen 8-bit frames of a view), each object's
// display state, and the per-frame pipeline: animate every object (its chores choose its graphic
// state), move the foreground objects, collect the changed area into the environment's dirty
// rectangle, recompose only that rectangle, and hand the frame to the display. Also the hit test
// that finds the object under a view point and the fade-out of a region change.
//
// This layer never reads world records. The world describes the objects of a view through a
// RenderScene: it lists each object's DisplayState (filled from the object record) in the region
// list's order, band by band, and takes back what a frame changed (position, graphic state, chore
// fields), re-sorting the object in its list when asked to.
//
// Buffers of an environment, all 8-bit, of the view's size, with memory row 0 the bottom line:
//   background  the backdrop and the background-band objects, kept from frame to frame and redrawn
//               (inside the dirty rectangle) only when a background-band object changed;
//   final       the last finished frame, handed to the window. A frame copies the dirty rectangle
//               of `background` into it and draws the foreground band over that, so a frame costs
//               one rectangle copy plus the foreground objects, and whatever lies outside the dirty
//               rectangle stays as the previous frame left it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "gfx/cel.h"
#include "gfx/chores.h"
#include "gfx/codec.h"
#include "gfx/display.h"
#include "gfx/draw.h"

namespace mw {

class Log;

constexpr int RENDER_ENV_COUNT = 3;
constexpr int VIEW_WIDTH = 512;
constexpr int VIEW_HEIGHT = 288;
// While frames are late, this many of every (limit + 1) frames are skipped.
constexpr uint16_t FRAME_SKIP_LIMIT = 3;
// Display state bits.
constexpr uint16_t DISPLAY_CHANGED_OBJ = 1;  // changedObj: the object must be redrawn
constexpr uint16_t DISPLAY_NAMED_IMAGE = 2;  // the image came from the named-resource index
constexpr int16_t NO_STATE = -1;
// The horizon that leaves a foreground object's y unscaled ((y × 512) >> 9 == y); used when the
// region class has no horizon field.
constexpr uint16_t HORIZON_UNSCALED = 512;

// What keeps an object's image alive: a locked store resource or a hold on a named-index entry.
// The world makes it; the display state only owns it and ends it when the state is released.
class ImageHolder {
 public:
  virtual ~ImageHolder() = default;
};

enum class SceneBand : uint8_t { Foreground, Background, Invisible };

// The drawing state of one object. Not copyable: `draw.user` points back at it, and held objects
// are reached through it from the hit test.
struct DisplayState {
  DisplayState() { draw.user = this; }
  DisplayState(const DisplayState&) = delete;
  DisplayState& operator=(const DisplayState&) = delete;

  // What drawing needs: the image, the screen position, the graphic state, facing, variant, custom
  // colours and the held objects (pointers to the held objects' own `draw`).
  DrawableObject draw;
  std::unique_ptr<ImageHolder> imageHold;
  ChorePlayer chores;
  // 16 noids that replace the object's own contents slots for drawing (the spot commands).
  std::optional<std::array<uint16_t, OBJECT_SLOT_COUNT>> slotOverride;
  Rect bounds;
  Rect prevBounds;
  int16_t prevX = 0;
  int16_t prevY = 0;
  uint16_t choreFlagCopy = 0;
  uint16_t stateBits = 0;

  // Copies of the object record, loaded by the world before a frame and stored back after.
  uint16_t noid = 0;
  uint16_t container = 0;
  SceneBand band = SceneBand::Foreground;
  int16_t worldX = 0;
  int16_t worldY = 0;
  int16_t worldZ = 0;
  ChoreObject chore;      // step index, chore state, flags; its graphicState mirrors draw.graphicState
  void* world = nullptr;  // the world's own object

  bool changed() const { return (stateBits & DISPLAY_CHANGED_OBJ) != 0; }
  void setChanged(bool on) {
    stateBits = on ? uint16_t(stateBits | DISPLAY_CHANGED_OBJ) : uint16_t(stateBits & ~DISPLAY_CHANGED_OBJ);
  }
  // The state of the object held in slot i, or null.
  DisplayState* heldState(int i) const {
    const DrawableObject* h = draw.held[size_t(i)];
    return h ? static_cast<DisplayState*>(h->user) : nullptr;
  }
};

// The objects of one view, in drawing order.
struct SceneLists {
  std::vector<DisplayState*> foreground;  // from the list head
  std::vector<DisplayState*> background;  // from the background marker
};

// The world's side of rendering.
class RenderScene {
 public:
  virtual ~RenderScene() = default;
  // The display states of the objects that stand in `region` (their container is `region`), band
  // by band in list order, loaded from their records, with `draw.held` filled (held objects loaded
  // too). Invisible objects are left out.
  virtual void sceneObjects(uint16_t region, SceneLists& out) = 0;
  // A frame changed the object (position, graphic state, chore fields): store them back into its
  // record; with `resort`, re-sort it in the region list. Called after every frame for each listed
  // object and each object it holds.
  virtual void objectUpdated(DisplayState& state, bool resort) = 0;
  // Whether objects of this view move by their chores (the view shows a region object, class 20).
  virtual bool regionMoves(uint16_t region) = 0;
  // The region object's horizon value (HORIZON_UNSCALED when the region class has none).
  virtual uint16_t horizon() = 0;
};

struct RenderOptions {
  bool frameSkip = true;       // the "FrameSkip" preference
  bool enableFadeOuts = true;  // the "EnableFadeOuts" preference
};

struct RenderEnv {
  uint16_t region = 0;
  int width = 0;
  int height = 0;
  CelPtr background;
  CelPtr final;
  Rect clip;
  Rect dirty;
  uint16_t frameSkipCount = 0;
  uint16_t frameSkipLimit = FRAME_SKIP_LIMIT;
  bool skipThisFrame = false;
  bool redrawBackground = false;
  uint32_t framesDrawn = 0;
};

// The empty dirty rectangle: a union with it gives the other rectangle.
constexpr Rect RECT_EMPTY_DIRTY{0, 32767, 32767, 0};

class Renderer {
 public:
  Renderer(Display& display, Log* log);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  void setScene(RenderScene* scene) { scene_ = scene; }
  RenderScene* scene() const { return scene_; }
  Display& display() { return display_; }

  // Takes the first free slot for a view of `region` and clears it; the mask of taken slots, with
  // `*slot` set to the slot taken (-1 when none was free or memory ran out).
  uint16_t renderEnvNew(int width, int height, uint16_t region, int* slot = nullptr);
  // Fills the view with world colour 230 and marks all of it for the next frame.
  void renderEnvClear(int slot);
  void renderEnvFree(int slot);
  RenderEnv* env(int slot);
  uint16_t envMask() const;

  // One frame of one environment. True when a frame was handed to the display.
  bool renderFrame(int slot, bool forceBackground, bool late);

  // The per-frame steps, exposed for the world and tests.
  void animateObject(RenderEnv& env, DisplayState& state);
  void moveObjects(RenderEnv& env, const SceneLists& lists);
  // Puts the object's area on its environment's dirty rectangle; with `resort` the world re-sorts
  // it. A held object (no environment shows its container) marks itself for its container instead.
  void markChanged(DisplayState& state, bool resort);
  // The object's area is gone (released, removed): it is redrawn by the next frame.
  void markGone(const DisplayState& state);

  // The object of the main view under a view point, or null: the foreground band first, the later
  // object winning; then the background band.
  DisplayState* objectAtPoint(int x, int y);

  // The fade-out: starts the step count and runs the first step. Each step remaps the last frame
  // of slot 0 through the fade tables and hands it over. fadeStep is false (and does nothing) once
  // FADE_STEP_COUNT steps have run.
  void startFadeOut();
  bool fadeStep();
  bool fading() const { return fadeCounter_ >= 1 && fadeCounter_ <= FADE_STEP_COUNT; }
  int fadeStepsRun() const { return fadeCounter_ > 0 ? fadeCounter_ - 1 : 0; }

  RenderOptions options;

 private:
  void stepState(RenderEnv& env, DisplayState& state, int depth);
  void defaultChores(DisplayState& state, int depth);
  DrawTarget target(CelAccess* dest, const Rect& clip);
  void addDirty(RenderEnv& env, const Rect& bounds, int x, int y);

  Display& display_;
  Log* log_;
  RenderScene* scene_ = nullptr;
  std::array<std::unique_ptr<RenderEnv>, RENDER_ENV_COUNT> envs_;
  CodecScratch scratch_;
  SceneLists lists_;
  int fadeCounter_ = 0;
};

}  // namespace mw
