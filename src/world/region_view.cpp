/*
 * Gives each region object a display state that the renderer draws from, and hands the renderer
 * each frame's objects through the RenderScene calls. The object's display word holds a handle
 * into states_, and every lookup goes through stateOf. displaySetUp picks the image: a named image
 * first, then the numbered store image, with a fallback number. sceneObjects and load copy record
 * fields into the states before a frame, and objectUpdated writes the chore and movement results
 * back. wire must run before the region calls any of its seams.
 */
#include "world/region_view.h"

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "gfx/image.h"
#include "store/resource_files.h"
#include "store/resource_manager.h"
#include "world/dispatch.h"
#include "world/frame_pacing.h"
#include "world/region.h"

namespace mw {
namespace {

// Containers are followed at most this deep (a containment loop in the world's data ends here).
constexpr int VIEW_MAX_NESTING = DRAW_MAX_NESTING;

// Holds the store lock for as long as the state draws from the ImageSet pointer taken from
// lock.data().
class StoreImageHold : public ImageHolder {
 public:
  explicit StoreImageHold(ResourceLock l) : lock(std::move(l)) {}
  ResourceLock lock;
};

// Keeps the named-index hold alive, so the shared cooked ImageSet that s.draw.image points into
// outlives the state.
class NamedImageHold : public ImageHolder {
 public:
  explicit NamedImageHold(NamedHold h) : hold(std::move(h)) {}
  NamedHold hold;
};

// Reads at most size bytes starting at at, stopping at a NUL or at the end of the block. For
// example, with a 10-byte block, at 8 and size 4, only two bytes can be read; an offset past the
// block gives an empty string.
std::string recordString(const RegionObject& o, uint32_t at, uint32_t size) {
  std::string s;
  for (uint32_t i = 0; i < size && at + i < o.block.size(); ++i) {
    const char c = char(o.block[at + i]);
    if (!c) break;
    s.push_back(c);
  }
  return s;
}

}  // namespace

// Returns null for a kind above NAMED_KIND_MAX, for empty bytes or when cooking fails, so the
// index entry carries no image.
std::shared_ptr<const NamedImage> NamedImageCodec::decode(uint32_t kind, std::vector<uint8_t> bytes) const {
  if (kind > NAMED_KIND_MAX || bytes.empty()) return nullptr;
  ImageSetPtr image;
  if (imageCook(bytes.data(), bytes.size(), &image, nullptr) != IMAGE_OK || !image) return nullptr;
  return std::make_shared<NamedCookedImage>(std::move(image));
}

// object is checked by stateOf, so a handle left in another record's display word does not resolve
// to this state.
struct RegionView::Entry {
  DisplayState state;
  RegionObject* object = nullptr;
  uint32_t handle = 0;
};

// Registers as the renderer's scene at once; the destructor unregisters before the states are
// cleared.
RegionView::RegionView(Deps deps, Display& display, Renderer& renderer)
    : d_(std::move(deps)), display_(display), renderer_(renderer) {
  renderer_.setScene(this);
}

RegionView::~RegionView() {
  renderer_.setScene(nullptr);
  // Objects still holding states give them up without touching records that may already be gone.
  states_.clear();
}

// Each closure captures this, so the view must outlive the region's and the pacing's use of them.
void RegionView::wire() {
  Region& r = *d_.region;
  r.displaySetUp = [this](RegionObject& o) { displaySetUp(o); };
  r.displayRelease = [this](RegionObject& o, bool keep) { displayRelease(o, keep); };
  r.displayChanged = [this](RegionObject& o) { displayChanged(o); };
  r.leaveView = [this] { leaveView(); };
  r.stopFrameTimer = [this] { stopFrameTimer(); };
  r.enterView = [this] { enterView(); };
  r.drawFrameAndTimers = [this] { drawFrame(); };
  r.paletteLoaded = [this](int index) { return display_.paletteLoaded(index); };
  r.applyPalette = [this](int index) { display_.applyRegionPalette(index); };
  // Gives -1 when the object has no state or no slot override, or when the slot is outside
  // 0..OBJECT_SLOT_COUNT-1.
  r.displaySlotNoid = [this](const RegionObject& c, int slot) -> int {
    const DisplayState* s = stateOf(c);
    if (!s || !s->slotOverride || slot < 0 || slot >= OBJECT_SLOT_COUNT) return -1;
    return (*s->slotOverride)[size_t(slot)];
  };
  r.imageContentsSlot = [this](const RegionObject& c, int slot) {
    const DisplayState* s = stateOf(c);
    return s && s->draw.image && (s->draw.image->slotFlag(slot) & SLOT_FLAG_CONTENTS) != 0;
  };
  // Pacing renderer i draws environment i, and BLOCK_REGION_LOADED is cleared after every paced
  // frame.
  if (d_.pacing) {
    for (int i = 0; i < RENDER_ENV_COUNT; ++i)
      d_.pacing->setRenderer(i, [this, i](bool late) { renderer_.renderFrame(i, false, late); });
    d_.pacing->setAfterFrame([this] {
      if (d_.dispatcher) d_.dispatcher->clearBlockBits(BLOCK_REGION_LOADED);
    });
  }
}

// Creates environment 0 only if it is missing; if the renderer puts it in another slot, the main
// window is not shown and the call fails.
bool RegionView::startMainView() {
  if (!renderer_.env(0)) {
    int slot = -1;
    renderer_.renderEnvNew(VIEW_WIDTH, VIEW_HEIGHT, 0, &slot);
    if (slot != 0) return false;
  }
  return display_.afShowTarget(MAINWINDOW, VIEW_WIDTH, VIEW_HEIGHT);
}

void RegionView::releaseRenderer() {
  display_.afHideTarget(MAINWINDOW);
  display_.afHideTarget(CONTENTSWINDOW);
  for (int i = 0; i < RENDER_ENV_COUNT; ++i) renderer_.renderEnvFree(i);
}

// Gives null for handle 0, for a handle not in the table, or for an entry that belongs to a
// different record.
DisplayState* RegionView::stateOf(const RegionObject& object) const {
  const uint32_t h = object.u32(OBJ_DISPLAY);
  if (!h) return nullptr;
  auto it = states_.find(h);
  return it == states_.end() || it->second->object != &object ? nullptr : &it->second->state;
}

RegionObject* RegionView::objectOf(const DisplayState& state) const {
  return static_cast<RegionObject*>(state.world);
}

// ---- display set-up and release ----

void RegionView::findImage(RegionObject& o, DisplayState& s) {
  // A named image is tried first and is used on NAMED_FOUND or NAMED_OLDER; an older one is shown
  // now while a fresh copy is requested.
  const std::string name = recordString(o, OBJ_IMAGE_NAME, OBJ_IMAGE_NAME_SIZE);
  if (!name.empty() && d_.named) {
    const std::string world = d_.worldName ? d_.worldName() : std::string();
    const uint32_t version = o.u32(OBJ_IMAGE_VERSION);
    NamedHold hold;
    const int r = d_.named->rmGetNamedResource(&hold, name, world, version);
    if (r == NAMED_FOUND || r == NAMED_OLDER) {
      const auto* cooked = dynamic_cast<const NamedCookedImage*>(hold.image().get());
      if (cooked && cooked->image) {
        s.draw.image = cooked->image.get();
        s.stateBits = uint16_t(s.stateBits | DISPLAY_NAMED_IMAGE);
        s.imageHold = std::make_unique<NamedImageHold>(std::move(hold));
      }
    }
    if (r == NAMED_OLDER || r == NAMED_MISSING || r == NAMED_DAMAGED)
      d_.named->rm_request_named(name, world, version, REGION_NAMED_HANDLER_KIND, r);
    // An image that is being fetched is not replaced by the numbered one: the object shows when
    // it arrives.
    if (r == NAMED_MISSING || r == NAMED_DAMAGED) return;
  }
  // A named image was attached, so the numbered lookup is skipped.
  if (s.draw.image) return;

  // If the stored-image check does not return 1, the record is rewritten to the fallback number.
  // Its chore state is reset to 0 for background objects and 1 for others, with step 0.
  uint16_t number = o.imageNumber();
  const bool stored =
      !d_.files || checkImage(*d_.files, REGION_IMAGE_STORED + number, d_.log, &checkedImages_) == 1;
  if (!stored) {
    number = REGION_IMAGE_FALLBACK;
    o.setU16(OBJ_IMAGE_NUMBER, number);
    o.setU16(OBJ_CHORE_STATE, (o.displayFlags() & DISPLAY_BACKGROUND) ? 0 : 1);
    o.setU16(OBJ_CHORE_STEP, 0);
  }
  if (!d_.store) return;
  ResourceLock lock(*d_.store, ResourceRef{ResourceId(REGION_IMAGE_COOKED + number), 2});
  // Without a lock or its data the state keeps no image; it still gets a handle but is skipped
  // wherever draw.image is needed.
  if (!lock || !lock.data()) return;
  s.draw.image = static_cast<ImageSet*>(lock.data());
  s.imageHold = std::make_unique<StoreImageHold>(std::move(lock));
}

std::string RegionView::imageNameOf(const RegionObject& o) { return recordString(o, OBJ_IMAGE_NAME, OBJ_IMAGE_NAME_SIZE); }

// Bounds and position of an earlier state are carried over, so setting an object up again keeps
// its screen place.
void RegionView::displaySetUp(RegionObject& o) {
  Rect keptBounds;
  int16_t keptX = 0, keptY = 0;
  if (DisplayState* old = stateOf(o)) {
    keptBounds = old->bounds;
    keptX = old->draw.x;
    keptY = old->draw.y;
  }
  displayRelease(o, false);
  // The old state is released first, so a region-class object ends up with no state at all.
  if (o.classNumber() == CLASS_REGION) return;
  if (o.classNumber() == CLASS_AVATAR || o.classNumber() == CLASS_AVATAR_LIKE) o.setU32(OBJ_FLAGS, 2);

  auto e = std::make_unique<Entry>();
  e->object = &o;
  // Handles wrap past 0, because 0 in the display word means no state.
  e->handle = nextHandle_++;
  if (nextHandle_ == 0) nextHandle_ = 1;
  DisplayState& s = e->state;
  s.world = &o;
  s.setChanged(true);
  o.setU16(OBJ_GRAPHIC_STATE, 0);
  s.draw.graphicState = 0;
  s.choreFlagCopy = o.u16(OBJ_CHORE_STATE);
  s.draw.slotInContainer = -1;
  s.bounds = keptBounds;
  s.draw.x = keptX;
  s.draw.y = keptY;
  findImage(o, s);
  // Colours are copied in, defaults are filled and the result is written back into the record.
  // displayRelease later zeroes only the ones set in defaultColorMask.
  if (s.draw.image) {
    for (int i = 0; i < CUSTOM_COLOR_COUNT; ++i)
      s.draw.customColors[size_t(i)] =
          o.block.size() > OBJ_CUSTOM_COLORS + i ? o.block[OBJ_CUSTOM_COLORS + i] : 0;
    setDefaultColors(s.draw);
    for (int i = 0; i < CUSTOM_COLOR_COUNT; ++i)
      if (o.block.size() > OBJ_CUSTOM_COLORS + i)
        o.block[OBJ_CUSTOM_COLORS + i] = s.draw.customColors[size_t(i)];
  }
  // The handle goes into the record only once the state is complete.
  o.setU32(OBJ_DISPLAY, e->handle);
  states_.emplace(e->handle, std::move(e));
}

// The display word is cleared even when the handle is stale, so a record never keeps pointing at a
// removed entry.
void RegionView::displayRelease(RegionObject& o, bool keepImage) {
  const uint32_t h = o.u32(OBJ_DISPLAY);
  if (!h) return;
  auto it = states_.find(h);
  o.setU32(OBJ_DISPLAY, 0);
  if (it == states_.end() || it->second->object != &o) return;
  DisplayState& s = it->second->state;
  // Its area is drawn again without it; an object held by another is redrawn with its container.
  s.container = o.container();
  s.band = (o.displayFlags() & DISPLAY_BACKGROUND) ? SceneBand::Background : SceneBand::Foreground;
  renderer_.markGone(s);
  if (o.container() != 0)
    if (RegionObject* c = d_.region->findObject(o.container()))
      if (DisplayState* cs = stateOf(*c)) cs->setChanged(true);
  choreClear(s.chores);
  for (int i = 0; i < CUSTOM_COLOR_COUNT; ++i)
    if ((s.draw.defaultColorMask & (1u << i)) && o.block.size() > OBJ_CUSTOM_COLORS + i)
      o.block[OBJ_CUSTOM_COLORS + i] = 0;
  // Restores the chore state copied at set-up, undoing any chore progress made while the object
  // was shown.
  o.setU16(OBJ_CHORE_STATE, s.choreFlagCopy);
  o.setU16(OBJ_CHORE_STEP, 0);
  // With keepImage the hold moves to keptImages_, so the image stays loaded until enterView.
  // Otherwise it is destroyed with the entry.
  if (keepImage && s.imageHold) keptImages_.push_back(std::move(s.imageHold));
  // Held objects point at this state's drawing record until their next load: forget them there.
  for (auto& [handle, other] : states_)
    for (auto& held : other->state.draw.held)
      if (held == &s.draw) held = nullptr;
  states_.erase(it);
}

void RegionView::displayChanged(RegionObject& o) {
  if (DisplayState* s = stateOf(o)) s->setChanged(true);
}

// ---- the region change ----

void RegionView::leaveView() {
  // Fades only when the preference is on and environment 0 exists. The pacing timer is then lent
  // to the fade steps instead of being stopped.
  const bool fade = d_.enableFadeOuts ? d_.enableFadeOuts() : false;
  renderer_.options.enableFadeOuts = fade;
  if (fade && renderer_.env(0)) {
    renderer_.startFadeOut();
    if (d_.pacing) d_.pacing->lendTimer(FADE_STEP_MS, [this] { fadeTick(); });
    return;
  }
  if (d_.pacing) d_.pacing->stopFrames();
}

void RegionView::fadeTick() {
  // Reschedules itself for as long as fadeStep returns true.
  if (renderer_.fadeStep() && d_.pacing) d_.pacing->lendTimer(FADE_STEP_MS, [this] { fadeTick(); });
}

void RegionView::stopFrameTimer() {
  if (d_.pacing) d_.pacing->stopFrames();
  // The new region is drawn from a clear view: whatever the old one or the fade left goes, and the
  // objects appear one by one as they are entered.
  renderer_.renderEnvClear(0);
}

void RegionView::enterView() {
  // By now the new region has set up its own holds, so images it shares stay loaded when the kept
  // ones go.
  keptImages_.clear();
  if (d_.pacing) d_.pacing->pavoFrameTrigger(true);
}

void RegionView::drawFrame() {
  for (int i = 0; i < RENDER_ENV_COUNT; ++i) renderer_.renderFrame(i, false, false);
}

RegionObject* RegionView::objectAtPoint(int x, int y) {
  DisplayState* s = renderer_.objectAtPoint(x, y);
  return s ? objectOf(*s) : nullptr;
}

std::vector<ShownObject> RegionView::shownObjects() {
  std::vector<ShownObject> out;
  RenderEnv* e = renderer_.env(0);
  if (!e) return out;
  SceneLists lists;
  sceneObjects(e->region, lists);
  // Foreground states are listed before background ones; only objects directly in the main view's
  // region appear.
  for (const auto* band : {&lists.foreground, &lists.background}) {
    for (DisplayState* s : *band) {
      if (!s->draw.image) continue;
      // Bounds are kept relative to the object's origin; the view sees them at its screen place.
      const Rect b = objectBounds(s->draw);
      if (rectEmpty(b)) continue;
      ShownObject o;
      o.noid = s->noid;
      // Clamping puts the box inside the view. For example, b.left -10 with x 5 gives -5, which is
      // clamped to 0.
      o.left = std::clamp(int(b.left) + s->draw.x, 0, e->width);
      o.right = std::clamp(int(b.right) + s->draw.x, 0, e->width);
      o.bottom = std::clamp(int(b.bottom) + s->draw.y, 0, e->height);
      o.top = std::clamp(int(b.top) + s->draw.y, 0, e->height);
      // A box clipped to nothing is dropped; top must exceed bottom.
      if (o.right <= o.left || o.top <= o.bottom) continue;
      out.push_back(o);
    }
  }
  return out;
}

// ---- the scene ----

void RegionView::load(RegionObject& o, DisplayState& s, int depth) {
  // Refreshes the state from the record before each frame, so record changes made between frames
  // are drawn.
  s.noid = o.noid();
  s.container = o.container();
  const uint32_t flags = o.displayFlags();
  s.band = (flags & DISPLAY_INVISIBLE)    ? SceneBand::Invisible
           : (flags & DISPLAY_BACKGROUND) ? SceneBand::Background
                                          : SceneBand::Foreground;
  s.worldX = o.x();
  s.worldY = o.y();
  s.worldZ = o.z();
  s.draw.graphicState = int16_t(o.u16(OBJ_GRAPHIC_STATE));
  s.draw.facing = o.u16(OBJ_FACING);
  // The variant is the one of the avatar that (perhaps indirectly) holds the object.
  const RegionObject* v = &o;
  // Walks up the containers to the holding avatar, stopping at VIEW_MAX_NESTING steps or at a
  // container that cannot be found.
  for (int i = 0; i < VIEW_MAX_NESTING && v->container() != 0 && v->classNumber() != CLASS_AVATAR; ++i) {
    const RegionObject* c = d_.region->findObject(v->container());
    if (!c) break;
    v = c;
  }
  // When no avatar holds the object, its own view field is used.
  s.draw.variant = v->classNumber() == CLASS_AVATAR ? v->u16(OBJ_VIEW) : o.u16(OBJ_VIEW);
  for (int i = 0; i < CUSTOM_COLOR_COUNT; ++i)
    s.draw.customColors[size_t(i)] =
        o.block.size() > OBJ_CUSTOM_COLORS + i ? o.block[OBJ_CUSTOM_COLORS + i] : 0;
  s.chore.stepIndex = o.u16(OBJ_CHORE_STEP);
  s.chore.choreState = o.u16(OBJ_CHORE_STATE);
  s.chore.graphicState = s.draw.graphicState;
  s.chore.flags = o.flags();
  s.chore.isPlayer =
      d_.region->avatarKnown() && o.noid() == uint16_t(d_.region->playerActor) && o.noid() != 0;
  // Held objects are loaded recursively at depth+1. At the nesting limit, or for an empty slot, a
  // self-reference or an object with no state, the slot stays null.
  for (int i = 0; i < OBJECT_SLOT_COUNT; ++i) {
    DrawableObject*& held = s.draw.held[size_t(i)];
    held = nullptr;
    if (depth >= VIEW_MAX_NESTING) continue;
    RegionObject* q = d_.region->objectInSlot(&o, i);
    if (!q || q == &o) continue;
    DisplayState* qs = stateOf(*q);
    if (!qs) continue;
    load(*q, *qs, depth + 1);
    held = &qs->draw;
  }
}

// The object list is ordered foreground, background, invisible. The band switches at the
// background start and the walk ends at the invisible start.
void RegionView::sceneObjects(uint16_t region, SceneLists& out) {
  out.foreground.clear();
  out.background.clear();
  const ObjectList& list = d_.region->objects();
  const RegionObject* bgStart = list.backgroundStart();
  const RegionObject* invStart = list.invisibleStart();
  std::vector<DisplayState*>* band = &out.foreground;
  for (const auto& p : list.items()) {
    if (p.get() == invStart) break;
    if (p.get() == bgStart) band = &out.background;
    // Only objects whose container is this region are listed; held objects come in through load's
    // slots.
    if (p->container() != region) continue;
    DisplayState* s = stateOf(*p);
    if (!s) continue;
    load(*p, *s, 0);
    band->push_back(s);
  }
}

void RegionView::objectUpdated(DisplayState& s, bool resort) {
  RegionObject* o = objectOf(s);
  // Ignores a state that is no longer the one its object's handle names.
  if (!o || stateOf(*o) != &s) return;
  // Only objects standing in the region move; a held object's x is its slot number.
  if (o->container() == 0) {
    o->setU16(OBJ_X, uint16_t(s.worldX));
    o->setU16(OBJ_Y, uint16_t(s.worldY));
    o->setU16(OBJ_Z, uint16_t(s.worldZ));
  }
  o->setU16(OBJ_GRAPHIC_STATE, uint16_t(s.draw.graphicState));
  o->setU16(OBJ_CHORE_STEP, s.chore.stepIndex);
  o->setU16(OBJ_CHORE_STATE, s.chore.choreState);
  // Only USER_WAIT_BIT is taken from the chore flags; every other record flag is kept.
  o->setU32(OBJ_FLAGS, (o->flags() & ~(USER_WAIT_BIT)) | (s.chore.flags & USER_WAIT_BIT));
  // The one-shot queue-empty report is cleared here and turned into a region flag.
  if (s.chore.queueRanEmpty) {
    s.chore.queueRanEmpty = false;
    d_.region->setObjectFlags(o, CHORE_FLAG_QUEUE_EMPTY);
  }
  if (resort && o->container() == 0) d_.region->resortObject(d_.region->objects(), o);
}

// True only when the noid names a region-class object.
bool RegionView::regionMoves(uint16_t region) {
  const RegionObject* r = d_.region->findObject(region);
  return r && r->classNumber() == CLASS_REGION;
}

// Reads the horizon from the region object (noid 0) at the region's horizon offset; gives
// HORIZON_UNSCALED without one.
uint16_t RegionView::horizon() {
  const RegionObject* r = d_.region->findObject(0);
  if (!r || r->classNumber() != CLASS_REGION || !d_.region->horizonOffset) return HORIZON_UNSCALED;
  return r->u16(*d_.region->horizonOffset);
}

}  // namespace mw
