/*
 * Turns key presses in the view into focus actions and keeps a keyboard focus on one shown object.
 * viewKeyAction decides what a key does. ObjectFocus::cycle fetches the shown objects through its
 * seams and orders them with objectFocusOrder. It then asks objectClickPoint for a point where the
 * hit test answers the candidate, and keyboardClick builds the down and up messages at that point.
 * The focused noid and the last click point are the only state kept between calls; the point
 * becomes the first probe the next time.
 */
#include "input/view_keyboard.h"

#include <algorithm>
#include <tuple>

namespace mw {

ViewKeyAction viewKeyAction(const ViewKeyPress& key, bool haveObjectFocus) {
  const bool ctrl = key.modifiers & VIEWKEY_CTRL;
  const bool alt = key.modifiers & VIEWKEY_ALT;
  const bool shift = key.modifiers & VIEWKEY_SHIFT;
  // Alt combinations belong to the window (menus, Alt+F4).
  if (alt) return ViewKeyAction::None;
  switch (key.key) {
    case ViewKey::N:
      // N and P act with or without Shift and even without an object focus; Ctrl+N and Ctrl+P are
      // left to others.
      return ctrl ? ViewKeyAction::None : ViewKeyAction::Next;
    case ViewKey::P:
      return ctrl ? ViewKeyAction::None : ViewKeyAction::Previous;
    case ViewKey::Right:
      // Only Ctrl alone qualifies: plain Right and Ctrl+Shift+Right fall through as None.
      return ctrl && !shift ? ViewKeyAction::Next : ViewKeyAction::None;
    case ViewKey::Left:
      return ctrl && !shift ? ViewKeyAction::Previous : ViewKeyAction::None;
    case ViewKey::Enter:
      if (!haveObjectFocus || key.autoRepeat || ctrl || shift) return ViewKeyAction::None;
      return ViewKeyAction::Open;
    case ViewKey::Space:
    case ViewKey::Menu:
      if (!haveObjectFocus || key.autoRepeat || ctrl || shift) return ViewKeyAction::None;
      return ViewKeyAction::Point;
    case ViewKey::Escape:
      // Unlike Enter and Space, automatic repeats of Escape are not filtered here.
      return haveObjectFocus && !ctrl && !shift ? ViewKeyAction::Clear : ViewKeyAction::None;
    case ViewKey::Other:
      return ViewKeyAction::None;
  }
  // Reached only when the key holds a value outside the listed enumerators.
  return ViewKeyAction::None;
}

std::vector<ShownObject> objectFocusOrder(std::vector<ShownObject> objects) {
  std::erase_if(objects, [](const ShownObject& o) {
    // Zero or negative width or height counts as no area, since right and top are exclusive.
    return o.noid == NOID_NONE || o.right <= o.left || o.top <= o.bottom;
  });
  std::sort(objects.begin(), objects.end(), [](const ShownObject& a, const ShownObject& b) {
    // Higher on the screen first: view y grows upwards.
    return std::tuple(a.left, -a.top, a.noid) < std::tuple(b.left, -b.top, b.noid);
  });
  // Two entries of one noid would make the focus stick between them.
  std::vector<ShownObject> out;
  out.reserve(objects.size());
  for (const ShownObject& o : objects) {
    // A linear scan of the kept entries, so the first duplicate in sorted order wins: the one
    // furthest left, then the highest.
    const bool seen = std::any_of(out.begin(), out.end(), [&](const ShownObject& s) { return s.noid == o.noid; });
    if (!seen) out.push_back(o);
  }
  return out;
}

std::optional<ViewPoint> objectClickPoint(const ShownObject& object,
                                          const std::function<uint16_t(int x, int y)>& objectAtPoint,
                                          std::optional<ViewPoint> hint) {
  // Without a hit test or with empty bounds there is nothing to probe.
  if (!objectAtPoint || object.right <= object.left || object.top <= object.bottom) return std::nullopt;
  auto inside = [&](const ViewPoint& p) {
    return p.x >= object.left && p.x < object.right && p.y >= object.bottom && p.y < object.top;
  };
  int probes = 0;
  auto hits = [&](const ViewPoint& p) {
    // Counts the hint too, so it uses one of the VIEW_FOCUS_MAX_PROBES probes.
    ++probes;
    return objectAtPoint(p.x, p.y) == object.noid;
  };
  // A hint outside the current bounds (the object moved) is skipped without spending a probe.
  if (hint && inside(*hint) && hits(*hint)) return hint;
  // The centre of each cell of an n × n grid over the bounds, for n = 1, 2, 4, ...: the middle of
  // the object first, then ever closer to its edges. Sizes are at most 16 bits, so the arithmetic
  // stays far inside int's range.
  const long long w = static_cast<long long>(object.right) - object.left;
  const long long h = static_cast<long long>(object.top) - object.bottom;
  // Grids of 1, 4, 16, 64, 256 and 1024 cells: the first five use 341 probes, and the 32 × 32 grid
  // is cut off by the budget.
  for (long long n = 1; probes < VIEW_FOCUS_MAX_PROBES; n *= 2) {
    for (long long j = 0; j < n && probes < VIEW_FOCUS_MAX_PROBES; ++j) {
      for (long long i = 0; i < n && probes < VIEW_FOCUS_MAX_PROBES; ++i) {
        // For w = 10: n = 1 gives left+5; n = 2 gives left+2 and left+7; n = 4 gives left+1, +3,
        // +6 and +8.
        const ViewPoint p{int(object.left + (2 * i + 1) * w / (2 * n)), int(object.bottom + (2 * j + 1) * h / (2 * n))};
        if (hits(p)) return p;
      }
    }
    // Once a grid is as fine as the object's pixels, every point has been tried.
    if (n >= w && n >= h) break;
  }
  return std::nullopt;
}

std::optional<FocusedObject> ObjectFocus::cycle(int step) {
  if (!seams_.shownObjects || !seams_.objectAtPoint) {
    clear();
    return std::nullopt;
  }
  const std::vector<ShownObject> order = objectFocusOrder(seams_.shownObjects());
  // The focused noid may be absent from the new order once its object is gone or has lost its
  // area.
  const auto at = std::find_if(order.begin(), order.end(), [&](const ShownObject& o) { return o.noid == focused_; });
  const bool have = focused_ != NOID_NONE && at != order.end();
  if (step == 0) {
    if (!have) {
      clear();
      return std::nullopt;
    }
    // The last click point is the first probe, so the click stays put while the object does.
    const std::optional<ViewPoint> p = objectClickPoint(*at, seams_.objectAtPoint, lastClick_);
    if (!p) {
      clear();
      return std::nullopt;
    }
    lastClick_ = p;
    return FocusedObject{*at, *p};
  }
  const long long n = static_cast<long long>(order.size());
  const int dir = step > 0 ? 1 : -1;
  long long first = dir > 0 ? 0 : n - 1;
  // With 3 objects and the focus at index 0, step −1 gives first = −1, which wraps to index 2
  // below.
  if (have) first = (at - order.begin()) + dir;
  for (long long k = 0; k < n; ++k) {
    // The second modulo turns C++'s negative remainders into 0..n−1.
    const long long i = ((first + dir * k) % n + n) % n;
    const ShownObject& o = order[static_cast<size_t>(i)];
    // lastClick_ belongs only to the focused object, so other objects are probed without a hint.
    const std::optional<ViewPoint> hint = o.noid == focused_ ? lastClick_ : std::nullopt;
    // The focused object itself comes last (k = n−1), so it keeps the focus when it is the only
    // reachable one.
    if (const std::optional<ViewPoint> p = objectClickPoint(o, seams_.objectAtPoint, hint)) {
      focused_ = o.noid;
      lastClick_ = p;
      return FocusedObject{o, *p};
    }
  }
  // Also reached with an empty order, where the loop does not run.
  clear();
  return std::nullopt;
}

std::vector<LocalMouseMessage> keyboardClick(ViewPoint at, bool doubleClick) {
  return {makeMouseDown(at, false, false, doubleClick), makeMouseUp(at, false, false)};
}

}  // namespace mw
