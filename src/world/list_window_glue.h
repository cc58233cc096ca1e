// The friends and turfs windows on the desktop: opens them from the menu (or `openTurfList`),
// hands the user's selections, typing and presses to the social layer, and shows the window again
// (or closes it) after each.
#pragma once

#include "platform/desktop.h"
#include "platform/fixed_window.h"
#include "social/social.h"

namespace mw {

class ListWindowGlue {
 public:
  // Both must outlive the glue; the desktop keeps the events handed to it, which point here.
  ListWindowGlue(Desktop& desktop, Social& social) : desktop_(desktop), social_(social) {}
  ListWindowGlue(const ListWindowGlue&) = delete;
  ListWindowGlue& operator=(const ListWindowGlue&) = delete;

  // "&Friends List" / "&Turfs List": creates the window when it is not open, refreshes its
  // selection and shows it.
  void open(ListWindowKind kind);
  // The social layer changed an open window by itself (a stranger met, a turf noted).
  void refresh(ListWindowKind kind);

  static ListWindowIds idsOf(ListWindowKind kind);

 private:
  void show(ListWindowKind kind);
  void pressed(ListWindowKind kind, int controlId);

  Desktop& desktop_;
  Social& social_;
};

}  // namespace mw
