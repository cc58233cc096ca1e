/*
 * Turns view pointer events into the client-local mouse messages and runs those messages against
 * the world, builds object menus into plain menu data, and picks the pointer shape from the block
 * word. ViewPointer holds a plain click back until poll(), a double click or the next press
 * decides it. Shift and Ctrl presses are queued at once. PointerEngine later receives the queued
 * 0xF001, 0xF004 and 0xF005 messages and reaches the world only through its seams, keeping the
 * dragged object and the last drag point between messages. MenuBuilder flattens a script menu tree
 * into indexed menus, and BlockPointer reports a shape only when the block bits change.
 */
#include "input/pointer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "core/log.h"

namespace mw {

namespace {

// The pointer traces go out at the mask of the "pointAt" trace.
constexpr uint32_t LOG_INPUT = 0x40000000;

// Keeps the low 16 bits, so a negative value wraps (-1 becomes 65535); every message argument is a
// 16-bit word.
uint16_t word(int v) { return uint16_t(v); }

// Saturates instead of wrapping: 32767 + 5 stays 32767, so a long drag pins an object at the edge
// of the range rather than flipping its sign.
int16_t clamp16(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// The scripts built here are a word and up to four integers, well inside 160 bytes; snprintf
// truncates anything longer and still ends the text with a terminator.
std::string format(const char* fmt, auto... args) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ViewPoint widgetToView(int px, int py, int viewWidth, int viewHeight, int scale) {
  // Example at scale 2 in a 100-row view: py 0 gives fromBottom 199 and row 99, py 199 gives row
  // 0, and py 250 is below the view and clamps to row 0.
  const int s = std::max(scale, 1);
  ViewPoint p;
  p.x = std::clamp(px / s, 0, std::max(0, viewWidth - 1));
  // Widget rows count from the top, view rows from the bottom.
  int fromBottom = viewHeight * s - 1 - py;
  p.y = std::clamp(fromBottom < 0 ? -1 : fromBottom / s, 0, std::max(0, viewHeight - 1));
  return p;
}

// Example with h 100 and s 2: row 99 gives py 0, and row 0 gives py 198, which widgetToView maps
// back to (199 − 198) / 2 = 0.
void viewToWidget(ViewPoint p, int viewHeight, int scale, int* px, int* py) {
  const int s = std::max(scale, 1);
  if (px) *px = p.x * s;
  // View row y (from the bottom) covers widget rows (h − 1 − y)·s to (h − y)·s − 1.
  if (py) *py = (viewHeight - 1 - p.y) * s;
}

// ---------------------------------------------------------------------------------------------

bool LocalMouseMessage::operator==(const LocalMouseMessage& o) const {
  // Only the first `count` arguments are compared, so leftover values in unused slots never make
  // two messages differ.
  if (number != o.number || count != o.count) return false;
  for (int i = 0; i < count; ++i)
    if (args[i] != o.args[i]) return false;
  return true;
}

LocalMouseMessage makeMouseDown(ViewPoint p, bool shift, bool ctrl, bool doubleClick) {
  LocalMouseMessage m;
  m.number = MOUSE_DOWN;
  m.args[0] = word(p.x);
  m.args[1] = word(p.y);
  m.args[2] = shift ? 1 : 0;
  m.args[3] = ctrl ? 1 : 0;
  m.args[4] = doubleClick ? 1 : 0;
  m.count = 5;
  return m;
}

LocalMouseMessage makeMouseDrag(ViewPoint p) {
  LocalMouseMessage m;
  m.number = MOUSE_DRAG;
  m.args[0] = word(p.x);
  m.args[1] = word(p.y);
  m.count = 2;
  return m;
}

LocalMouseMessage makeMouseUp(ViewPoint p, bool shift, bool ctrl) {
  LocalMouseMessage m;
  m.number = MOUSE_UP;
  m.args[0] = word(p.x);
  m.args[1] = word(p.y);
  m.args[2] = shift ? 1 : 0;
  m.args[3] = ctrl ? 1 : 0;
  m.args[4] = 0;
  m.count = 5;
  return m;
}

// ---------------------------------------------------------------------------------------------

ViewEffect ViewPointer::reportPending() {
  // Clears the pending flag first, so poll() cannot report the same click a second time; the click
  // goes out at the point of its own press.
  pending_ = false;
  ViewEffect e;
  e.queue = true;
  e.message = makeMouseDown(last_, pendingShift_, pendingCtrl_, false);
  return e;
}

// A blocked press sets no state at all, so its later release is dropped by the buttonHeld_ check
// in buttonUp.
std::vector<ViewEffect> ViewPointer::buttonDown(const Press& press) {
  std::vector<ViewEffect> out;
  if (press.inputBlocked) return out;  // the block pointer shows why
  // A click still waiting is the user's earlier click, not half of this one: report it first.
  if (pending_) out.push_back(reportPending());
  // Set before the scene-tool branch as well, so buttonUp knows a press belongs to the view
  // whichever path it took.
  last_ = press.at;
  buttonHeld_ = true;
  if (press.sceneToolActive && (press.shift || press.ctrl)) {
    ViewEffect e;
    e.toSceneTool = true;
    out.push_back(e);
    return out;
  }
  if (press.shift || press.ctrl) {
    ViewEffect e;
    e.queue = true;
    e.message = makeMouseDown(last_, press.shift, press.ctrl, false);
    out.push_back(e);
    return out;
  }
  // A plain click queues nothing yet; poll() after the double-click time, doubleClick(), or the
  // next buttonDown() reports it.
  pending_ = true;
  pendingShift_ = false;
  pendingCtrl_ = false;
  pendingSince_ = press.nowMs;
  return out;
}

std::vector<ViewEffect> ViewPointer::doubleClick(const Press& press) {
  if (!pending_) {
    // The first click has already been reported (or was never a plain click): this press starts
    // afresh rather than being lost.
    return buttonDown(press);
  }
  // The single click is replaced, not reported: one 0xF001 with the double-click flag, at the
  // first click's point last_ rather than this press's point.
  pending_ = false;
  buttonHeld_ = true;
  ViewEffect e;
  e.queue = true;
  e.message = makeMouseDown(last_, false, false, true);
  return {e};
}

// The release is reported at the press point last_, not at where the pointer is now.
ViewEffect ViewPointer::buttonUp(bool shift, bool ctrl, bool sceneToolDragging) {
  ViewEffect e;
  if (sceneToolDragging) {
    buttonHeld_ = false;
    e.toSceneTool = true;
    return e;
  }
  // Needed so a release whose press was blocked or started outside the view sends no 0xF005 to the
  // engine.
  if (!buttonHeld_) return e;  // the press was not the view's (blocked, or pressed elsewhere)
  buttonHeld_ = false;
  e.queue = true;
  e.message = makeMouseUp(last_, shift, ctrl);
  return e;
}

ViewEffect ViewPointer::pointerMoved(ViewPoint at, bool dragging, bool sceneToolDragging) {
  ViewEffect e;
  if (sceneToolDragging) {
    e.toSceneTool = true;
    return e;
  }
  // Only a held button drags; a drag whose release went astray must not follow a free pointer.
  if (!dragging || !buttonHeld_) return e;
  // dropWaitingDrag lets the widget replace an unprocessed 0xF004, so a slow engine sees only the
  // newest position.
  e.queue = true;
  e.dropWaitingDrag = true;
  e.message = makeMouseDrag(at);
  return e;
}

// Example: pendingSince_ 4294967000 and nowMs 200 give a difference of 496 after the wrap; with a
// 500 ms double-click time the click still waits.
std::optional<ViewEffect> ViewPointer::poll(uint32_t nowMs) {
  if (!pending_) return std::nullopt;
  // Unsigned difference: correct across the wrap of the millisecond counter.
  if (uint32_t(nowMs - pendingSince_) < doubleClickMs_) return std::nullopt;
  return reportPending();
}

std::optional<uint32_t> ViewPointer::nextDeadline() const {
  if (!pending_) return std::nullopt;
  // The sum may wrap past 2^32; poll() compares by unsigned difference, so a wrapped deadline is
  // still met on time.
  return pendingSince_ + doubleClickMs_;
}

// ---------------------------------------------------------------------------------------------

ObjectPlace applyDragDelta(ObjectPlace place, int dx, int dy, bool ctrl) {
  // Example: a class 20 object at x 10, y 5 with dx 3, dy −2 moves to x 13, y 3; any other class
  // moves to x 13 and z − 2.
  if (place.classNumber == 20 || place.classNumber == 25) {
    if (ctrl) {
      place.z = clamp16(place.z + dy);
    } else {
      place.x = clamp16(place.x + dx);
      place.y = clamp16(place.y + dy);
    }
  } else {
    if (ctrl) {
      place.y = clamp16(place.y + dy);
    } else {
      place.x = clamp16(place.x + dx);
      place.z = clamp16(place.z + dy);
    }
  }
  return place;
}

// Example: "  On\n" is trimmed and lower-cased to "on" and reads true; "0x0" parses whole as 0 and
// reads false; "2abc" is no whole integer and no listed word, so false.
bool scriptResultTrue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  if (text.empty()) return false;
  std::string s(text);
  char* end = nullptr;
  // Base 0 lets strtol read hex ("0x10") and octal ("010") as well as decimal.
  long v = std::strtol(s.c_str(), &end, 0);
  if (end && end != s.c_str() && *end == '\0') return v != 0;
  for (char& c : s) c = char((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s == "true" || s == "yes" || s == "on";
}

void PointerEngine::pavoProcessMouseDown(const LocalMouseMessage& m) {
  // A message with fewer than five arguments lacks the modifier and double-click words and is
  // ignored.
  if (m.count < 5) return;
  const int x = m.args[0], y = m.args[1];
  const bool shift = m.args[2] != 0, ctrl = m.args[3] != 0, dclick = m.args[4] != 0;
  if (seams_.log)
    seams_.log->logMasked(LOG_INPUT, "pavoProcessMouseDown: noid %d x %d y %d dclick %d shift %d ctrl %d",
                          int(NOID_LOCAL), x, y, int(dclick), int(shift), int(ctrl));
  const uint16_t noid = seams_.objectAtPoint ? seams_.objectAtPoint(x, y) : NOID_NONE;
  // Any modified press first drops the previous drag; a new one starts only when canDrag answers
  // true, and dragCtrl_ fixes the axis rule for the whole drag.
  if (shift || ctrl) {
    dragged_ = NOID_NONE;
    if (noid == NOID_NONE) return;  // nothing under the point: nothing to ask about
    std::optional<std::string> answer;
    if (seams_.evalScript) answer = seams_.evalScript(format("canDrag %d", int(noid)));
    if (!answer || !scriptResultTrue(*answer)) return;
    dragged_ = noid;
    lastX_ = x;
    lastY_ = y;
    dragCtrl_ = ctrl;
    return;
  }
  if (noid == NOID_NONE) return;
  if (seams_.log)
    seams_.log->logMasked(LOG_INPUT, "pointAt %d %d %d %d", int(noid), x, y, int(dclick));
  // A plain press does not wait for the script: pointAt runs as its own script thread, while
  // canDrag is evaluated in place because its answer decides the drag.
  if (seams_.runScriptThread) seams_.runScriptThread(format("pointAt %d %d %d %d", int(noid), x, y, int(dclick)));
}

void PointerEngine::dragStep(const LocalMouseMessage& m) {
  if (dragged_ == NOID_NONE || m.count < 2) return;
  const int x = m.args[0], y = m.args[1];
  const int dx = x - lastX_, dy = y - lastY_;
  // The last point moves on even when the object cannot be read, so each delta is measured from
  // the previous 0xF004.
  lastX_ = x;
  lastY_ = y;
  ObjectPlace place;
  if (!seams_.readObject || !seams_.readObject(dragged_, &place)) {
    dragged_ = NOID_NONE;  // the object has gone
    return;
  }
  // A zero delta writes nothing and asks for no redraw.
  if (dx == 0 && dy == 0) return;
  if (seams_.writeObject) seams_.writeObject(dragged_, applyDragDelta(place, dx, dy, dragCtrl_));
  if (seams_.evalScript) seams_.evalScript(format("redraw %d", int(dragged_)));
}

void PointerEngine::dragEnd(const LocalMouseMessage&) {
  if (dragged_ == NOID_NONE) return;
  const uint16_t noid = dragged_;
  // Cleared before the read, so the drag ends even when the object has already gone; dragTo is
  // then skipped.
  dragged_ = NOID_NONE;
  ObjectPlace place;
  if (!seams_.readObject || !seams_.readObject(noid, &place)) return;
  if (seams_.evalScript)
    seams_.evalScript(format("dragTo %d %d %d %d", int(noid), int(place.x), int(place.y), int(place.z)));
}

// ---------------------------------------------------------------------------------------------

namespace {

// The menu symbol table; 0 marks an empty entry.
unsigned char menuSymbol(int index) {
  // Indexes 2 to 11 and 14 to 21 map onto runs of consecutive codes; every index not listed gives
  // 0, the empty entry.
  if (index >= 2 && index <= 11) return (unsigned char)(0xB0 + index - 2);  // moods and gestures
  if (index == 12) return 0x81;
  if (index == 13) return 0x80;
  if (index >= 14 && index <= 21) return (unsigned char)(0x82 + index - 14);
  switch (index) {
    case 28: return 0xFE;
    case 29: return 0xFF;
    case 32: case 33: return '"';
    case 36: return '(';
    case 37: return ')';
    case 40: return '[';
    case 41: return ']';
    case 44: return '<';
    case 45: return '>';
    default: return 0;
  }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Example: "a`36b`37" becomes "a(b)"; a trailing "`9" is kept as written, and "`00" has an empty
// symbol, so all three characters vanish.
std::string translateMenuEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A backtick without two characters after it is no escape and is kept as written.
    if (text[i] != '`' || i + 2 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char d1 = text[i + 1], d2 = text[i + 2];
    if (!isDigit(d1) || !isDigit(d2)) {
      out.push_back(text[i]);
      continue;
    }
    const int index = (d1 - '0') * 10 + (d2 - '0');
    // An empty symbol would end the text early where it is drawn; leave it out instead.
    if (unsigned char c = index < 50 ? menuSymbol(index) : 0) out.push_back(char(c));
    i += 2;
  }
  return out;
}

namespace {

// Menus get their index before their submenus are built (pre-order), but their items are stored
// only afterwards, by index, because the recursion may reallocate out.menus.
struct MenuBuilder {
  BuiltObjectMenu out;
  std::vector<const ObjectMenu*> path;  // menus being built, to refuse a menu inside itself

  int build(const ObjectMenu& menu, bool withTitle) {
    const int index = int(out.menus.size());
    out.menus.emplace_back();
    path.push_back(&menu);
    std::vector<BuiltMenuItem> items;
    if (withTitle) {
      BuiltMenuItem t;
      t.kind = BuiltMenuItem::Kind::Title;
      t.text = menu.title;
      t.commandId = OBJMENU_TITLE_ID;
      items.push_back(std::move(t));
    }
    size_t submenus = 0;
    for (const ObjectMenuEntry& e : menu.entries) {
      BuiltMenuItem item;
      item.text = translateMenuEscapes(e.text);
      if (e.inert) {
        items.push_back(std::move(item));
        continue;
      }
      if (e.pullRight) {
        // Only the chain of enclosing menus counts as a loop, so one submenu shared by two sibling
        // entries is built twice, each copy with its own command ids.
        const bool loop = std::find(path.begin(), path.end(), e.pullRight.get()) != path.end();
        // path.size() counts the current menu, so the top menu is depth 1 and a menu at depth 8
        // shows its pull-rights as inert items.
        if (!loop && submenus < OBJMENU_MAX_SUBMENUS && int(path.size()) < OBJMENU_MAX_DEPTH) {
          ++submenus;
          item.kind = BuiltMenuItem::Kind::Submenu;
          item.submenu = build(*e.pullRight, false);
        }
      } else if (out.choices.size() <= size_t(OBJMENU_LAST_ID - OBJMENU_FIRST_ID)) {
        item.kind = BuiltMenuItem::Kind::Command;
        item.commandId = uint16_t(OBJMENU_FIRST_ID + out.choices.size());
        out.choices.push_back(MenuChoice{e.noid, e.messageNumber, e.words});
      }
      items.push_back(std::move(item));
    }
    path.pop_back();
    out.menus[size_t(index)] = std::move(items);
    return index;
  }
};

}  // namespace

// Only the top menu gets the title item; submenus are built without one.
BuiltObjectMenu buildObjectMenu(const ObjectMenu& menu) {
  MenuBuilder b;
  b.build(menu, true);
  return std::move(b.out);
}

const MenuChoice* objectMenuChoice(const BuiltObjectMenu& menu, uint16_t commandId) {
  if (commandId < OBJMENU_FIRST_ID || commandId > OBJMENU_LAST_ID) return nullptr;
  size_t i = size_t(commandId - OBJMENU_FIRST_ID);
  return i < menu.choices.size() ? &menu.choices[i] : nullptr;
}

// ---------------------------------------------------------------------------------------------

PointerShape pointerShapeForBlockState(uint16_t bits) {
  // The checks run in priority order: a reply wait wins over a region change, and so on; only when
  // none of the four bits is set do the other bits matter.
  if (bits & BLOCK_REPLY_AWAITED) return PointerShape::ReplyWait;
  if (bits & BLOCK_REGION_CHANGE) return PointerShape::RegionChange;
  if (bits & BLOCK_SCRIPT) return PointerShape::ScriptBlock;
  if (bits & BLOCK_TOP_BIT) return PointerShape::TopBit;
  // A finished region load leaves 0x0040 set; it is no reason to wait.
  const uint16_t waiting = bits & ~BLOCK_REGION_LOADED;
  // Example: bits 0x0040 alone leave waiting 0 and give the arrow; a dialog bit also gives the
  // arrow whatever else is set.
  if ((waiting & BLOCK_DIALOG) || waiting == 0) return PointerShape::Arrow;
  return PointerShape::Hourglass;
}

std::optional<PointerShape> BlockPointer::afSetBlockState(uint16_t bits) {
  // bits_ starts at 0 with the arrow, which is what 0 maps to, so a first call with 0 correctly
  // reports no change and logs nothing.
  if (bits == bits_) return std::nullopt;
  bits_ = bits;
  if (log_) log_->logMasked(LOG_INPUT, "afSetBlockState: fBlockNow %4.4X", unsigned(bits));
  shape_ = pointerShapeForBlockState(bits);
  return shape_;
}

}  // namespace mw
