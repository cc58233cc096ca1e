/*
 * Builds fixed-dialog controls from their fields and finds a control by id in a layout's control
 * list.
 */
#include "platform/fixed_window.h"

#include <utility>

namespace mw {

WindowControl windowControl(int id, WindowControlKind kind, std::string text, int16_t x, int16_t y,
                            int16_t width, int16_t height, bool bold) {
  WindowControl c;
  c.id = id;
  c.kind = kind;
  c.text = std::move(text);
  c.x = x;
  c.y = y;
  c.width = width;
  c.height = height;
  c.bold = bold;
  return c;
}

// Returns the first control with that id, or null when none has it.
const WindowControl* WindowLayout::control(int id) const {
  for (const WindowControl& c : controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
}  // namespace mw
