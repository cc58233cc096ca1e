/*
 * Connects the pointer engine, the block-state pointer and the keyboard object focus to the rest
 * of the client. The constructor gives each part seams that look up the region view, the region
 * and the script host through the Deps at call time, so a missing dependency only makes that
 * lookup fail. wire() then installs callbacks on the local messages and on the desktop, and
 * unwire() removes them. Those callbacks hold this, so unwire has to run before the glue goes.
 */
#include "world/pointer_glue.h"

#include "input/pointer.h"
#include "input/view_keyboard.h"
#include "platform/desktop.h"
#include "script/script_host.h"
#include "wire/message.h"
#include "world/classes.h"
#include "world/local_messages.h"
#include "world/region.h"
#include "world/region_view.h"

namespace mw {

namespace {

// The 16-bit words of a local mouse message, in the order the view wrote them.
LocalMouseMessage mouseMessageOf(const Message& m) {
  // Reads at most five whole words. Data of 6 bytes gives count 3, and so does 7 bytes, because a
  // fourth word would need bytes 6..7.
  LocalMouseMessage out;
  out.number = uint16_t(rmMessageGetNumber(&m));
  const uint32_t size = rmMessageGetDataSize(&m);
  while (out.count < 5 && uint32_t(out.count) * 2 + 2 <= size) {
    if (!rmMessageRead16(&m, uint32_t(out.count) * 2, &out.args[out.count])) break;
    ++out.count;
  }
  return out;
}

}  // namespace

PointerGlue::PointerGlue(Deps deps) : d_(std::move(deps)) {
  PointerSeams s;
  s.log = d_.log;
  s.objectAtPoint = [this](int x, int y) -> uint16_t {
    if (!d_.view) return NOID_NONE;
    const RegionObject* o = d_.view->objectAtPoint(x, y);
    return o ? o->noid() : NOID_NONE;
  };
  s.evalScript = [this](const std::string& script) -> std::optional<std::string> {
    ScriptHost* host = d_.scriptHost ? d_.scriptHost() : nullptr;
    if (!host) return std::nullopt;
    std::string result;
    if (host->runScript(script, false, &result) != 0) return std::nullopt;
    return result;
  };
  s.runScriptThread = [this](const std::string& script) {
    if (ScriptHost* host = d_.scriptHost ? d_.scriptHost() : nullptr) host->runScript(script, false, nullptr);
  };
  // Only the class number and x, y and z are read. A noid that is not in the region makes the read
  // fail.
  s.readObject = [this](uint16_t noid, ObjectPlace* place) {
    const RegionObject* o = d_.region ? d_.region->findObject(noid) : nullptr;
    if (!o) return false;
    place->classNumber = o->classNumber();
    place->x = o->x();
    place->y = o->y();
    place->z = o->z();
    return true;
  };
  // Coordinates are cut to 16 bits when written back. The class number is never written.
  s.writeObject = [this](uint16_t noid, const ObjectPlace& place) {
    RegionObject* o = d_.region ? d_.region->findObject(noid) : nullptr;
    if (!o) return;
    o->setU16(OBJ_X, uint16_t(place.x));
    o->setU16(OBJ_Y, uint16_t(place.y));
    o->setU16(OBJ_Z, uint16_t(place.z));
  };
  engine_ = std::make_unique<PointerEngine>(std::move(s));
  block_ = std::make_unique<BlockPointer>(d_.log);
  ObjectFocus::Seams f;
  f.shownObjects = [this] { return d_.view ? d_.view->shownObjects() : std::vector<ShownObject>{}; };
  // The very hit test a click goes through, so that a keyboard click reaches the focused object.
  f.objectAtPoint = [this](int x, int y) -> uint16_t {
    const RegionObject* o = d_.view ? d_.view->objectAtPoint(x, y) : nullptr;
    return o ? o->noid() : NOID_NONE;
  };
  focus_ = std::make_unique<ObjectFocus>(std::move(f));
}

PointerGlue::~PointerGlue() = default;

void PointerGlue::wire() {
  if (d_.local) {
    d_.local->pointerPressed = [this](const Message& m) {
      const LocalMouseMessage mouse = mouseMessageOf(m);
      // Methods are told where the user last pointed.
      if (d_.classes && mouse.count >= 2) {
        d_.classes->pointerX = mouse.args[0];
        d_.classes->pointerY = mouse.args[1];
      }
      engine_->pavoProcessMouseDown(mouse);
    };
    d_.local->dragStep = [this](const Message& m) { engine_->dragStep(mouseMessageOf(m)); };
    d_.local->dragEnd = [this](const Message& m) { engine_->dragEnd(mouseMessageOf(m)); };
  }
  if (d_.desktop) {
    ViewInput input;
    input.post = [this](const ViewLocalMessage& m) { postFromView(m.number, m.words, m.count, m.replaceWaitingMove); };
    input.inputBlocked = [this] { return d_.blockState && inputBlocked(d_.blockState()); };
    input.dragging = [this] { return engine_->dragging(); };
    // The name is filled only when the region still has the focused object; otherwise it stays
    // empty.
    input.cycleObject = [this](int step) -> std::optional<ViewObjectFocus> {
      const std::optional<FocusedObject> f = focus_->cycle(step);
      if (!f) return std::nullopt;
      ViewObjectFocus out;
      out.noid = f->object.noid;
      out.left = f->object.left;
      out.bottom = f->object.bottom;
      out.right = f->object.right;
      out.top = f->object.top;
      out.x = f->click.x;
      out.y = f->click.y;
      if (const RegionObject* o = d_.region ? d_.region->findObject(out.noid) : nullptr) out.name = o->name();
      return out;
    };
    input.clearObjectFocus = [this] { focus_->clear(); };
    d_.desktop->setViewInput(std::move(input));
  }
}

void PointerGlue::unwire() {
  if (d_.desktop) d_.desktop->setViewInput(ViewInput{});
  if (d_.local) {
    d_.local->pointerPressed = nullptr;
    d_.local->dragStep = nullptr;
    d_.local->dragEnd = nullptr;
  }
}

void PointerGlue::postFromView(uint16_t number, const uint16_t* words, int count, bool replaceWaitingMove) {
  // Only the pointer messages come from the view; anything else would be our own bug.
  if (number != MOUSE_DOWN && number != MOUSE_DRAG && number != MOUSE_UP) return;
  // The limit of five words matches what mouseMessageOf reads back.
  if (count < 0 || count > 5 || !d_.postLocal) return;
  // When asked, waiting drag messages are dropped first, so a new move replaces a waiting one
  // instead of piling up behind it.
  if (replaceWaitingMove && d_.dropWaitingLocal) d_.dropWaitingLocal(MOUSE_DRAG);
  Message* m = rmMessageNew(uint32_t(count) * 2);
  if (!m) return;
  rmMessageSetNoid(m, NOID_LOCAL);
  rmMessageSetNumber(m, number);
  for (int i = 0; i < count; ++i) {
    // Each word is appended high byte first.
    const uint8_t be[2] = {uint8_t(words[i] >> 8), uint8_t(words[i])};
    rmMessageAppend(m, be, 2);
  }
  d_.postLocal(m);
}

void PointerGlue::blockStateChanged(uint16_t bits) {
  // The pointer shape changes only when afSetBlockState returns a shape and a desktop exists.
  if (auto shape = block_->afSetBlockState(bits); shape && d_.desktop) d_.desktop->setPointerShape(int(*shape));
}

void PointerGlue::cancelDrag() {
  // Cancelling a drag also drops the keyboard object focus.
  engine_->cancelDrag();
  focus_->clear();
}

bool PointerGlue::dragging() const { return engine_->dragging(); }

}  // namespace mw
