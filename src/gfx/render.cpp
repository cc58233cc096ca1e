/*
 * Renders each region into a render environment: a pair of 8-bit cels kept in slots. renderFrame
 * steps every object's chores and moves the objects. It then collects the union of old and new
 * bounds of anything that changed and reports each object back to the scene. Finally it redraws
 * only that dirty area: the background band into the background cel, a copy into the final cel,
 * the foreground band on top, then presentation through the display. markChanged and markGone add
 * dirty areas between frames. The fade-out repeatedly remaps the final cel in place through the
 * display's fade tables. Nothing is drawn until a scene is attached.
 */
#include "gfx/render.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"

namespace mw {
namespace {

const char* const RENDER_MODULE = "Render";

int16_t clampScreen(int v) {
  // Screen coordinates are int16_t, so sums are clamped into range instead of wrapping.
  return int16_t(std::clamp(v, -32767, 32767));
}

Rect wholeCel(const CelAccess& c) {
  // Rects are {top, left, bottom, right} with bottom inclusive and top exclusive, so the whole cel
  // is rows 0 to height − 1.
  return Rect{int16_t(c.cel->height), 0, 0, int16_t(c.cel->width)};
}

void fillRect(CelAccess& c, const Rect& r, uint8_t colour) {
  // Rows run from bottom up, matching memory row 0 being the bottom line; an empty or inverted
  // rect writes nothing.
  for (int y = r.bottom; y < r.top; ++y)
    std::memset(c.rows[size_t(y)] + r.left, colour, size_t(r.right - r.left));
}

void copyRect(const CelAccess& from, CelAccess& to, const Rect& r) {
  // A whole-cel copy between cels with the same row layout is done as one block, padding included.
  if (r.left == 0 && r.bottom == 0 && r.right == to.cel->width && r.top == to.cel->height &&
      from.cel->rowBytes == to.cel->rowBytes) {
    std::memcpy(to.cel->bits, from.cel->bits, size_t(to.cel->rowBytes) * to.cel->height);
    return;
  }
  for (int y = r.bottom; y < r.top; ++y)
    std::memcpy(to.rows[size_t(y)] + r.left, from.rows[size_t(y)] + r.left, size_t(r.right - r.left));
}

// Calls fn for every object held by `state`, at any depth (bounded, so that a containment loop in
// the world's data cannot recurse without end).
template <typename Fn>
void forEachHeld(DisplayState& state, Fn&& fn, int depth = 0) {
  // Depth counts levels of containment; past DRAW_MAX_NESTING the walk stops silently.
  if (depth > DRAW_MAX_NESTING) return;
  for (int i = 0; i < OBJECT_SLOT_COUNT; ++i)
    if (DisplayState* h = state.heldState(i)) {
      fn(*h);
      forEachHeld(*h, fn, depth + 1);
    }
}

}  // namespace

Renderer::Renderer(Display& display, Log* log) : display_(display), log_(log) {}

Renderer::~Renderer() = default;

uint16_t Renderer::renderEnvNew(int width, int height, uint16_t region, int* slot) {
  // The slot stays −1 when no slot is free, the size is out of range, or a cel cannot be made.
  if (slot) *slot = -1;
  for (int i = 0; i < RENDER_ENV_COUNT; ++i) {
    if (envs_[size_t(i)]) continue;
    // The limit of 32767 is the largest height or width a Rect's int16_t fields can hold.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) break;
    auto e = std::make_unique<RenderEnv>();
    e->region = region;
    e->width = width;
    e->height = height;
    const Rect r{int16_t(height), 0, 0, int16_t(width)};
    // Both buffers keep memory row 0 as the bottom line, the order the display takes.
    e->background = celNew(r, CELFLG_8BIT, true);
    e->final = celNew(r, CELFLG_8BIT, true);
    // On failure `e` is released as this scope ends, and the slot stays free.
    if (!e->background || !e->final) break;
    envs_[size_t(i)] = std::move(e);
    // Clearing fills both cels and marks everything dirty, so the first frame draws the whole
    // environment.
    renderEnvClear(i);
    if (slot) *slot = i;
    break;
  }
  // The occupancy mask is returned whether or not a slot was taken.
  return envMask();
}

uint16_t Renderer::envMask() const {
  uint16_t m = 0;
  for (int i = 0; i < RENDER_ENV_COUNT; ++i)
    if (envs_[size_t(i)]) m = uint16_t(m | (1u << i));
  return m;
}

RenderEnv* Renderer::env(int slot) {
  if (slot < 0 || slot >= RENDER_ENV_COUNT) return nullptr;
  return envs_[size_t(slot)].get();
}

void Renderer::renderEnvClear(int slot) {
  RenderEnv* e = env(slot);
  if (!e) return;
  // The backdrop is world colour 230 mapped through the current mode's world colour map, so it is
  // a master index.
  const uint8_t colour = display_.worldMap().map[WORLD_COLOR_BACKGROUND];
  const Rect whole = wholeCel(*e->final);
  fillRect(*e->background, whole, colour);
  fillRect(*e->final, whole, colour);
  e->redrawBackground = true;
  // With the clip and the dirty area both whole and the background flagged, the next renderFrame
  // redraws the background band too.
  e->clip = whole;
  e->dirty = whole;
}

void Renderer::renderEnvFree(int slot) {
  if (slot >= 0 && slot < RENDER_ENV_COUNT) envs_[size_t(slot)].reset();
}

DrawTarget Renderer::target(CelAccess* dest, const Rect& clip) {
  DrawTarget t;
  t.dest = dest;
  t.clip = clip;
  t.worldMap = &display_.worldMap();
  t.scratch = &scratch_;
  t.log = log_;
  return t;
}

void Renderer::addDirty(RenderEnv& env, const Rect& bounds, int x, int y) {
  // Empty bounds are skipped so they cannot widen the union.
  if (rectEmpty(bounds)) return;
  // Bounds are relative to the object's draw position, so they are offset into screen space before
  // joining the dirty area.
  const Rect moved{clampScreen(bounds.top + y), clampScreen(bounds.left + x), clampScreen(bounds.bottom + y),
                   clampScreen(bounds.right + x)};
  env.dirty = rectUnion(env.dirty, moved);
}

void Renderer::markChanged(DisplayState& state, bool resort) {
  if (resort && scene_) scene_->objectUpdated(state, true);
  for (auto& e : envs_) {
    // Only the first environment showing the object's container takes the dirty area.
    if (!e || e->region != state.container) continue;
    // The world is told about every object it hands over, so an object reaching here unmarked is
    // our own bug.
    if (!state.changed()) {
      if (log_) log_->assertFailed("info->changedObj == TRUE", RENDER_MODULE, __LINE__);
    }
    addDirty(*e, state.bounds, state.draw.x, state.draw.y);
    return;
  }
  // A held object is drawn as part of its container: the container's next frame picks it up.
  state.setChanged(true);
}

void Renderer::markGone(const DisplayState& state) {
  for (auto& e : envs_) {
    if (!e || e->region != state.container) continue;
    addDirty(*e, state.bounds, state.draw.x, state.draw.y);
    // Unlike markChanged, this marks every environment showing the region, and a removed
    // background object forces that band to be redrawn.
    if (state.band == SceneBand::Background) e->redrawBackground = true;
  }
}

void Renderer::defaultChores(DisplayState& state, int depth) {
  if (depth > DRAW_MAX_NESTING) return;
  for (int i = 0; i < OBJECT_SLOT_COUNT; ++i)
    if (DisplayState* h = state.heldState(i)) defaultChores(*h, depth + 1);
  // Held objects get their default chores before their container, and an object only gets one when
  // its chore queue is empty.
  if (state.draw.image && state.chores.empty())
    raQueueDefaultChore(state.chores, state.chore, state.draw.image, log_);
}

void Renderer::stepState(RenderEnv& env, DisplayState& state, int depth) {
  if (depth > DRAW_MAX_NESTING) return;
  if (state.draw.graphicState == NO_STATE) {
    // An object first seen with NO_STATE starts at state 0 and counts as changed, so it is drawn.
    state.draw.graphicState = 0;
    state.setChanged(true);
  }
  for (int i = 0; i < OBJECT_SLOT_COUNT; ++i) {
    DisplayState* h = state.heldState(i);
    if (!h) continue;
    stepState(env, *h, depth + 1);
    // A held object is drawn by its container: its change is the container's.
    if (h->changed()) {
      state.setChanged(true);
      h->setChanged(false);
    }
  }
  const ImageSet* image = state.draw.image;
  const int16_t old = state.draw.graphicState;
  int st = 0;
  if (image) {
    state.chore.graphicState = old;
    st = choreStep(state.chores, state.chore, image);
    if (st == NO_STATE) {
      if (log_) log_->assertFailed("object->graphicState != NO_STATE", RENDER_MODULE, __LINE__);
    }
  }
  // Without an image, or with a state outside 0 to stateCount − 1, the object falls back to state
  // 0.
  if (!image || st < 0 || uint32_t(st) >= image->stateCount) st = 0;
  state.draw.graphicState = int16_t(st);
  state.chore.graphicState = int16_t(st);
  if (st != old) state.setChanged(true);
}

void Renderer::animateObject(RenderEnv& env, DisplayState& state) {
  if (!state.draw.image) {
    state.draw.graphicState = 0;
    return;
  }
  // The old bounds are saved before they are recomputed, so the collection in renderFrame can
  // dirty both the old and the new area.
  state.prevBounds = state.bounds;
  defaultChores(state, 0);
  stepState(env, state, 0);
  state.bounds = objectBounds(state.draw);
  if (state.changed()) {
    // The collection after moving re-sorts every changed object; doing it here too would only
    // repeat it.
    markChanged(state, false);
    if (state.band == SceneBand::Background) env.redrawBackground = true;
  }
}

void Renderer::moveObjects(RenderEnv& env, const SceneLists& lists) {
  (void)env;
  const int horizon = scene_ ? int(scene_->horizon()) : int(HORIZON_UNSCALED);
  for (DisplayState* s : lists.foreground) {
    if (!s->chores.empty()) {
      if (const ChoreStep* step = choreCurrentStep(s->chores, s->chore)) {
        // The current chore step's first three options are per-frame deltas to world x, y and z.
        s->worldX = clampScreen(s->worldX + step->options[0]);
        s->worldY = clampScreen(s->worldY + step->options[1]);
        s->worldZ = clampScreen(s->worldZ + step->options[2]);
      }
    }
    s->draw.x = clampScreen(s->worldX);
    // World y is scaled by the horizon over 512 and then raised by z: worldY 256, horizon 200 and
    // worldZ 10 give (51200 >> 9) + 10 = 110.
    s->draw.y = clampScreen(((int32_t(s->worldY) * horizon) >> 9) + s->worldZ);
  }
  for (DisplayState* s : lists.background) {
    s->draw.x = clampScreen(s->worldX);
    s->draw.y = clampScreen(s->worldY);
  }
}

bool Renderer::renderFrame(int slot, bool forceBackground, bool late) {
  RenderEnv* e = env(slot);
  if (!e || !scene_ || !display_.targetVisible(slot)) return false;
  RenderEnv& env = *e;

  env.skipThisFrame = false;
  if (late && options.frameSkip) {
    // With frameSkipLimit 2, the first two late frames (count 0 and 1) are skipped, and the third
    // is drawn and resets the count.
    const uint16_t count = env.frameSkipCount++;
    if (count < env.frameSkipLimit)
      env.skipThisFrame = true;
    else
      env.frameSkipCount = 0;
  }

  scene_->sceneObjects(env.region, lists_);
  for (DisplayState* s : lists_.foreground) {
    // Positions are saved before animation and moving so that collect can tell whether the object
    // moved.
    s->prevX = s->draw.x;
    s->prevY = s->draw.y;
    animateObject(env, *s);
  }
  for (DisplayState* s : lists_.background) {
    s->prevX = s->draw.x;
    s->prevY = s->draw.y;
    animateObject(env, *s);
  }
  if (forceBackground) env.redrawBackground = true;

  if (scene_->regionMoves(env.region)) moveObjects(env, lists_);

  // Collect what moved or changed; the world stores every object's new fields back.
  bool resorted = false;
  auto collect = [&](DisplayState& s) {
    const bool moved = s.draw.x != s.prevX || s.draw.y != s.prevY;
    if (s.changed() || moved) {
      s.setChanged(true);
      addDirty(env, s.prevBounds, s.prevX, s.prevY);
      addDirty(env, s.bounds, s.draw.x, s.draw.y);
      if (s.band == SceneBand::Background) env.redrawBackground = true;
      resorted = true;
    }
    // The scene is told about every object, changed or not, along with everything it holds.
    scene_->objectUpdated(s, s.changed());
    forEachHeld(s, [&](DisplayState& h) { scene_->objectUpdated(h, false); });
  };
  for (DisplayState* s : lists_.foreground) collect(*s);
  for (DisplayState* s : lists_.background) collect(*s);

  // A skipped frame still animates, moves and reports objects, but keeps its dirty area, which
  // grows until a frame is drawn.
  if (env.skipThisFrame) return false;
  // objectUpdated may reorder objects, so the lists are fetched again before drawing.
  if (resorted) scene_->sceneObjects(env.region, lists_);

  bool presented = false;
  const Rect whole = wholeCel(*env.final);
  if (!rectEmpty(env.dirty)) {
    env.clip = rectIntersect(env.dirty, whole);
    if (!rectEmpty(env.clip)) {
      if (env.redrawBackground) {
        // The background band is drawn again from the backdrop colour, so that a background object
        // that moved or shrank leaves nothing behind.
        fillRect(*env.background, env.clip, display_.worldMap().map[WORLD_COLOR_BACKGROUND]);
        const DrawTarget bt = target(env.background.get(), env.clip);
        for (DisplayState* s : lists_.background) drawObject(s->draw, bt);
      }
      // The final cel is rebuilt in the clip from the background cel, which is kept between frames
      // when nothing in the background changed.
      copyRect(*env.background, *env.final, env.clip);
      const DrawTarget ft = target(env.final.get(), env.clip);
      for (DisplayState* s : lists_.foreground) drawObject(s->draw, ft);
      display_.afPavoDisplayFrame(*env.final, env.clip, slot);
      ++env.framesDrawn;
      presented = true;
    }
  }
  // The reset also runs when nothing was drawn, so the dirty area is dropped even if it fell
  // outside the cel.
  env.redrawBackground = false;
  env.dirty = RECT_EMPTY_DIRTY;
  env.clip = whole;
  auto clear = [](DisplayState& s) {
    s.setChanged(false);
    forEachHeld(s, [](DisplayState& h) { h.setChanged(false); });
  };
  for (DisplayState* s : lists_.foreground) clear(*s);
  for (DisplayState* s : lists_.background) clear(*s);
  return presented;
}

DisplayState* Renderer::objectAtPoint(int x, int y) {
  // Only environment 0 is searched.
  RenderEnv* e = env(0);
  if (!e || !scene_) return nullptr;
  SceneLists lists;
  scene_->sceneObjects(e->region, lists);
  // The foreground band is searched before the background band.
  for (const auto* band : {&lists.foreground, &lists.background}) {
    DisplayState* found = nullptr;
    for (DisplayState* s : *band) {
      const ObjectHit hit = objectHitTest(s->draw, x, y);
      // Within a band a later hit replaces an earlier one, so the last hit in list order is
      // returned.
      if (hit.object) found = static_cast<DisplayState*>(hit.object->user);
    }
    if (found) return found;
  }
  return nullptr;
}

void Renderer::startFadeOut() {
  fadeCounter_ = 1;
  // The first step runs at once; later steps come from further fadeStep calls.
  fadeStep();
}

bool Renderer::fadeStep() {
  if (fadeCounter_ < 1 || fadeCounter_ > FADE_STEP_COUNT) return false;
  RenderEnv* e = env(0);
  if (!e) {
    fadeCounter_ = 0;
    return false;
  }
  CelHeader& h = *e->final->cel;
  if (PIXELSIZE(h.flags) != CELFLG_8BIT) {
    if (log_) log_->assertFailed("PIXELSIZE(renderEnv->final->cel) == CELFLG_8BIT", RENDER_MODULE, __LINE__);
    fadeCounter_ = 0;
    return false;
  }
  // Each step remaps pixels that are already faded, so the effect builds up over the steps.
  fadeFrame(h.bits, h.width, h.height, h.rowBytes, display_.fadeTables());
  display_.afPavoDisplayFrame(*e->final, wholeCel(*e->final), MAINWINDOW);
  ++fadeCounter_;
  // The counter goes past FADE_STEP_COUNT after the last step, so that call returns false and
  // later calls do nothing until startFadeOut.
  return fadeCounter_ <= FADE_STEP_COUNT;
}

}  // namespace mw
