/*
 * Connects the friends and turfs models in Social to the desktop's list windows. show rebuilds the
 * window from the model's view each time, with fresh event callbacks that capture this and the
 * kind. Those callbacks forward to the model and, after a selection or a press, call show again.
 * Whether a window exists on the desktop follows the model's windowOpen: show closes the desktop
 * window once the model reports it closed.
 */
#include "world/list_window_glue.h"

#include "social/friends.h"
#include "social/turfs.h"

namespace mw {

ListWindowIds ListWindowGlue::idsOf(ListWindowKind kind) {
  // The ids are positional. The last one is the action button, ESP for friends and go-to for
  // turfs, and pressed compares it as ids.action.
  if (kind == ListWindowKind::Friends)
    return {FRIENDS_STRANGERS_LIST, FRIENDS_MOVE_BUTTON, FRIENDS_LIST,       FRIENDS_EDIT,
            FRIENDS_ADD_BUTTON,     FRIENDS_CLOSE_BUTTON, FRIENDS_ESP_BUTTON};
  return {TURFS_VISITED_LIST, TURFS_MOVE_BUTTON,  TURFS_FAVORITES_LIST, TURFS_EDIT,
          TURFS_ADD_BUTTON,   TURFS_CLOSE_BUTTON, TURFS_GOTO_BUTTON};
}

void ListWindowGlue::open(ListWindowKind kind) {
  if (kind == ListWindowKind::Friends)
    social_.friends().showWindow();
  else
    social_.turfs().showWindow();
  show(kind);
}

void ListWindowGlue::refresh(ListWindowKind kind) {
  const bool open = kind == ListWindowKind::Friends ? social_.friends().windowOpen() : social_.turfs().windowOpen();
  // A closed window is left alone here; only an open one is redrawn.
  if (open) show(kind);
}

void ListWindowGlue::show(ListWindowKind kind) {
  Friends& friends = social_.friends();
  Turfs& turfs = social_.turfs();
  const bool isFriends = kind == ListWindowKind::Friends;
  // When the model reports the window shut, for example after a press or a selection changed it,
  // the desktop window is closed instead of redrawn.
  if (!(isFriends ? friends.windowOpen() : turfs.windowOpen())) {
    desktop_.closeListWindow(kind);
    return;
  }
  ListWindowEvents events;
  events.selectionChanged = [this, kind](ListSide side, const std::vector<size_t>& selected) {
    if (kind == ListWindowKind::Friends)
      social_.friends().selectionChanged(side, selected);
    else
      social_.turfs().selectionChanged(side, selected);
    show(kind);
  };
  events.editChanged = [this, kind](const std::string& text) {
    // The field keeps what the user typed; only the model follows, nothing is shown again.
    if (kind == ListWindowKind::Friends)
      social_.friends().editChanged(text);
    else
      social_.turfs().editChanged(text);
  };
  events.pressed = [this, kind](int controlId) { pressed(kind, controlId); };
  events.destroyed = [this, kind] {
    if (kind == ListWindowKind::Friends)
      social_.friends().windowDestroyed();
    else
      social_.turfs().windowDestroyed();
  };
  desktop_.showListWindow(kind, isFriends ? friendsWindowLayout() : turfsWindowLayout(), idsOf(kind),
                          isFriends ? friends.view() : turfs.view(), std::move(events));
}

void ListWindowGlue::pressed(ListWindowKind kind, int controlId) {
  const ListWindowIds ids = idsOf(kind);
  if (kind == ListWindowKind::Friends) {
    Friends& f = social_.friends();
    // Presses that arrive after the model closed the window are ignored.
    if (!f.windowOpen()) return;
    if (controlId == ids.move) f.movePressed();
    else if (controlId == ids.add) f.addPressed();
    else if (controlId == ids.close) f.closePressed();
    else if (controlId == ids.action) f.sendEspPressed();
  } else {
    Turfs& t = social_.turfs();
    if (!t.windowOpen()) return;
    if (controlId == ids.move) t.movePressed();
    else if (controlId == ids.add) t.addPressed();
    else if (controlId == ids.close) t.closePressed();
    else if (controlId == ids.action) t.gotoPressed();
  }
  show(kind);
}

}  // namespace mw
