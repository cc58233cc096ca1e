// The view's keyboard paths: with the view focused, keys move a focus through the region's shown
// objects and act on the focused one exactly as the pointer would. Enter is a double click on the
// object, Space and the Menu key a plain click (where the scripts pop an object's menu up); the
// clicks are the same client-local messages 0xF001 and 0xF005 the pointer path queues, at a point
// where the hit test finds that very object, so the engine cannot tell them apart.
//
// Nothing here knows the toolkit or the world: the widget maps its keys in and applies the
// decisions, the world answers through the seams.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "input/pointer.h"

namespace mw {

// ---------------------------------------------------------------------------------------------
// Keys

enum class ViewKey : uint8_t { Other, Left, Right, N, P, Enter, Space, Menu, Escape };

// Modifier flags of a view key (the same bits as the frame window's keys).
constexpr uint8_t VIEWKEY_SHIFT = 0x01;
constexpr uint8_t VIEWKEY_CTRL = 0x02;
constexpr uint8_t VIEWKEY_ALT = 0x04;

struct ViewKeyPress {
  ViewKey key = ViewKey::Other;
  uint8_t modifiers = 0;
  bool autoRepeat = false;
};

enum class ViewKeyAction : uint8_t {
  None,      // not the view's key: let it go on
  Next,      // focus the next object (N, Ctrl+Right)
  Previous,  // focus the previous object (P, Ctrl+Left)
  Open,      // double click on the focused object (Enter)
  Point,     // plain click on the focused object (Space, Menu)
  Clear,     // forget the object focus (Escape)
};

// What a key press in the focused view does. Tab and Shift+Tab are left alone so that the focus
// can always leave the view. Acting keys do nothing without an object focus (Escape included, so
// that it still reaches whoever else wants it), and their automatic repeats are dropped: holding
// Enter must not act on an object again and again.
ViewKeyAction viewKeyAction(const ViewKeyPress& key, bool haveObjectFocus);

// ---------------------------------------------------------------------------------------------
// The focus order

// An object as the view shows it: its noid and its drawn bounds in view coordinates (y up; top and
// right exclusive).
struct ShownObject {
  uint16_t noid = NOID_NONE;
  int left = 0;
  int bottom = 0;
  int right = 0;
  int top = 0;
};

// The focused object, with the point a click on it uses.
struct FocusedObject {
  ShownObject object;
  ViewPoint click;
};

// Sorts into focus order: left to right by the left edge, then top to bottom (the higher top edge
// first), then by noid so that the order never depends on the order given. Objects without area
// or without a noid are dropped, and so is a second entry of the same noid.
std::vector<ShownObject> objectFocusOrder(std::vector<ShownObject> objects);

// A view point inside the object's bounds at which `objectAtPoint` answers the object itself, or
// nothing when no such point turns up (the object is covered, or transparent where it was
// probed). `hint` is tried first (the point used last time). The search probes the centre and then
// ever finer grids, at most VIEW_FOCUS_MAX_PROBES points.
constexpr int VIEW_FOCUS_MAX_PROBES = 1024;
std::optional<ViewPoint> objectClickPoint(const ShownObject& object,
                                          const std::function<uint16_t(int x, int y)>& objectAtPoint,
                                          std::optional<ViewPoint> hint = std::nullopt);

// The keyboard's object focus of the view.
class ObjectFocus {
 public:
  struct Seams {
    // The objects the view shows now, in any order.
    std::function<std::vector<ShownObject>()> shownObjects;
    // The hit test of a pointer click: the object under a view point, or NOID_NONE.
    std::function<uint16_t(int x, int y)> objectAtPoint;
  };

  explicit ObjectFocus(Seams seams) : seams_(std::move(seams)) {}

  // step +1: the next object in focus order after the focused one, −1 the previous one, wrapping
  // round at either end; without a focus (or when the focused object has gone) +1 starts at the
  // first and −1 at the last. Objects that no click can reach are passed over. step 0 re-reads the
  // focused object (it may have moved) and drops the focus when it has gone or cannot be reached.
  // Nothing when there is nothing to focus; the focus is then cleared.
  std::optional<FocusedObject> cycle(int step);
  void clear() { focused_ = NOID_NONE; }
  uint16_t focused() const { return focused_; }

 private:
  Seams seams_;
  uint16_t focused_ = NOID_NONE;
  std::optional<ViewPoint> lastClick_;
};

// The messages a click on the object queues, in order: the button going down (a double click when
// `doubleClick`) and going up, at the click point, with no Shift or Ctrl.
std::vector<LocalMouseMessage> keyboardClick(ViewPoint at, bool doubleClick);

}  // namespace mw
