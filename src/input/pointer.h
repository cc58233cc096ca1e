// The view's pointer input: clicks, double clicks and drags become the client-local messages
// 0xF001, 0xF004 and 0xF005 (noid 11); the engine side turns those into the scripts' "pointAt",
// "canDrag", "redraw" and "dragTo"; object menus built by scripts become plain menu data; and the
// block-state word chooses the pointer shape. Nothing here knows the toolkit or the world: the
// widget feeds events in and applies the effects, the world answers through the seams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/world_ids.h"

namespace mw {

class Log;

constexpr uint16_t MOUSE_DOWN = 0xF001;  // x, y, shift (0/1), ctrl (0/nonzero), double click (0/1)
constexpr uint16_t MOUSE_DRAG = 0xF004;  // x, y
constexpr uint16_t MOUSE_UP = 0xF005;    // x, y, shift, ctrl, 0

// The top bit of the block word selects a pointer shape of its own (the other bits: world_ids.h).
constexpr uint16_t BLOCK_TOP_BIT = 0x8000;

// Whether the block word holds input back. 0x0040 only says that the region has been loaded (it
// is what every finished load leaves behind), so it blocks nothing.
constexpr bool inputBlocked(uint16_t blockState) { return (blockState & ~BLOCK_REGION_LOADED) != 0; }

// ---------------------------------------------------------------------------------------------
// View coordinates

// A point in view coordinates: x from the left edge, y from the bottom edge, in view pixels.
struct ViewPoint {
  int x = 0;
  int y = 0;
};

// Widget pixel (row 0 at the top) to view coordinates for a view of w x h pixels shown at a whole
// number scale (each view pixel a scale × scale block; below 1 counts as 1); the result is clamped
// into the view.
ViewPoint widgetToView(int px, int py, int viewWidth, int viewHeight, int scale);
// View coordinates back to a widget pixel (where an object menu pops up): the top-left corner of the
// view pixel's block, so that widgetToView of the result gives the point back.
void viewToWidget(ViewPoint p, int viewHeight, int scale, int* px, int* py);

// ---------------------------------------------------------------------------------------------
// The view side: button, double-click and movement events to local messages

// One client-local mouse message for noid 11; every argument is a 16-bit word.
struct LocalMouseMessage {
  uint16_t number = 0;
  uint16_t args[5] = {0, 0, 0, 0, 0};
  uint8_t count = 0;

  bool operator==(const LocalMouseMessage& o) const;
};

LocalMouseMessage makeMouseDown(ViewPoint p, bool shift, bool ctrl, bool doubleClick);
LocalMouseMessage makeMouseDrag(ViewPoint p);
LocalMouseMessage makeMouseUp(ViewPoint p, bool shift, bool ctrl);

// What the widget does after an event.
struct ViewEffect {
  // Queue `message` on the local queue (noid 11).
  bool queue = false;
  LocalMouseMessage message;
  // Remove a 0xF004 still waiting in the local queue first: only the latest position is kept.
  bool dropWaitingDrag = false;
  // The scene editing tool takes the event instead (click, drag follow or drag end).
  bool toSceneTool = false;
};

// The mouse state of the view. A plain click is held back for the double-click time so that a
// double click reports one 0xF001 (double click 1) and no single click; the widget calls poll()
// from a timer armed for nextDeadline().
//
// A press with Shift or Ctrl held is reported at once: it may start a drag, and the drag must
// have started before its moves and its release arrive. Holding it back would let the release
// reach the engine first and leave the object stuck to the pointer after the button is up.
class ViewPointer {
 public:
  explicit ViewPointer(uint32_t doubleClickMs) : doubleClickMs_(doubleClickMs) {}

  struct Press {
    ViewPoint at;
    bool shift = false;
    bool ctrl = false;
    bool inputBlocked = false;
    bool sceneToolActive = false;
    uint32_t nowMs = 0;
  };

  // Left button down. May give up to two messages: a click still pending is reported first.
  std::vector<ViewEffect> buttonDown(const Press& press);
  // The toolkit's double click (the second press within the double-click time).
  std::vector<ViewEffect> doubleClick(const Press& press);
  // Left button up, with the current modifier state.
  ViewEffect buttonUp(bool shift, bool ctrl, bool sceneToolDragging);
  // Pointer movement; `dragging` tells whether the engine holds a dragged object.
  ViewEffect pointerMoved(ViewPoint at, bool dragging, bool sceneToolDragging);
  // Reports the pending click once the double-click time has passed.
  std::optional<ViewEffect> poll(uint32_t nowMs);

  // When poll() next has something to report, if a click is pending.
  std::optional<uint32_t> nextDeadline() const;
  bool clickPending() const { return pending_; }
  // The last click point (the pointer position method scripts are told about).
  ViewPoint lastClick() const { return last_; }

 private:
  ViewEffect reportPending();

  uint32_t doubleClickMs_;
  ViewPoint last_;
  bool pending_ = false;
  bool pendingShift_ = false;
  bool pendingCtrl_ = false;
  uint32_t pendingSince_ = 0;
  bool buttonHeld_ = false;  // a press was taken by the view and its release is still to come
};

// ---------------------------------------------------------------------------------------------
// The engine side: 0xF001, 0xF004, 0xF005

// Class number and position of an object, as the drag reads and writes them.
struct ObjectPlace {
  uint16_t classNumber = 0;
  int16_t x = 0;
  int16_t y = 0;
  int16_t z = 0;
};

// The drag arithmetic: objects of class 20 or 25 move in x and y (Ctrl: z follows the vertical
// delta); all others move in x and z (Ctrl: y follows the vertical delta). Results are clamped to
// the 16-bit range of the object record.
ObjectPlace applyDragDelta(ObjectPlace place, int dx, int dy, bool ctrl);

// A script result read as a boolean: a nonzero integer, "true", "yes" or "on".
bool scriptResultTrue(std::string_view text);

struct PointerSeams {
  // The object under a view point, or NOID_NONE.
  std::function<uint16_t(int x, int y)> objectAtPoint;
  // Evaluates a script and gives its result text, or nothing when it failed.
  std::function<std::optional<std::string>(const std::string& script)> evalScript;
  // Starts a script as a new script thread.
  std::function<void(const std::string& script)> runScriptThread;
  // Reads and writes a dragged object's class and position; false when it is no longer there.
  std::function<bool(uint16_t noid, ObjectPlace* place)> readObject;
  std::function<void(uint16_t noid, const ObjectPlace& place)> writeObject;
  Log* log = nullptr;
};

class PointerEngine {
 public:
  explicit PointerEngine(PointerSeams seams) : seams_(std::move(seams)) {}

  // `pavoProcessMouseDown`: 0xF001 with x, y, shift, ctrl, double click.
  void pavoProcessMouseDown(const LocalMouseMessage& m);
  // 0xF004 and 0xF005.
  void dragStep(const LocalMouseMessage& m);
  void dragEnd(const LocalMouseMessage& m);
  // Forgets the dragged object (its region is going away).
  void cancelDrag() { dragged_ = NOID_NONE; }

  bool dragging() const { return dragged_ != NOID_NONE; }
  uint16_t draggedObject() const { return dragged_; }

 private:
  PointerSeams seams_;
  uint16_t dragged_ = NOID_NONE;
  int lastX_ = 0;
  int lastY_ = 0;
  bool dragCtrl_ = false;
};

// ---------------------------------------------------------------------------------------------
// Object menus

// A menu as the scripts build it: a title and entries, each either a message (noid, number,
// name/value words) or a pull-right menu.
struct ObjectMenu;
struct ObjectMenuEntry {
  std::string text;
  uint16_t noid = NOID_NONE;
  uint16_t messageNumber = 0;
  std::vector<std::string> words;
  std::shared_ptr<const ObjectMenu> pullRight;
  // Shown, but neither chosen nor opened (its pull-right menu is gone, say).
  bool inert = false;
};
struct ObjectMenu {
  std::string title;
  std::vector<ObjectMenuEntry> entries;
};

constexpr uint16_t OBJMENU_TITLE_ID = 8192;
constexpr uint16_t OBJMENU_FIRST_ID = 8193;
constexpr uint16_t OBJMENU_LAST_ID = 8292;
constexpr size_t OBJMENU_MAX_SUBMENUS = 20;  // per menu
constexpr int OBJMENU_MAX_DEPTH = 8;

// Replaces the escapes "`" d1 d2 by the symbol of entry (d1 - '0') * 10 + (d2 - '0') of the menu
// symbol table. Escapes outside the table, or whose symbol is empty, are dropped.
std::string translateMenuEscapes(std::string_view text);

struct BuiltMenuItem {
  enum class Kind : uint8_t { Title, Command, Submenu, Inert };
  Kind kind = Kind::Inert;
  std::string text;
  uint16_t commandId = 0;  // Title: 8192; Command: 8193..8292
  int submenu = -1;        // Submenu: index into BuiltObjectMenu::menus
};

struct MenuChoice {
  uint16_t noid = NOID_NONE;
  uint16_t messageNumber = 0;
  std::vector<std::string> words;
};

struct BuiltObjectMenu {
  // menus[0] is the pop-up itself (its first item the title), the rest its submenus.
  std::vector<std::vector<BuiltMenuItem>> menus;
  // The entry behind command id OBJMENU_FIRST_ID + i.
  std::vector<MenuChoice> choices;
};

// `showObjectMenu`'s menu building. Command ids run across the whole menu in order; entries
// marked inert, entries beyond the last id, submenus beyond 20 in one menu, and menus nested too
// deep (or linking back to a menu they are inside) are shown as inert items.
BuiltObjectMenu buildObjectMenu(const ObjectMenu& menu);

// The entry of a chosen command, or null for an id that is not one of the menu's.
const MenuChoice* objectMenuChoice(const BuiltObjectMenu& menu, uint16_t commandId);

// ---------------------------------------------------------------------------------------------
// The block pointer

enum class PointerShape : uint16_t {
  Arrow = 0,
  Hourglass = 1,
  ReplyWait = 15395,
  TopBit = 15397,
  RegionChange = 15398,
  ScriptBlock = 15399,
};

PointerShape pointerShapeForBlockState(uint16_t bits);

// `afSetBlockState`: the shape changes only when the bits do.
class BlockPointer {
 public:
  explicit BlockPointer(Log* log = nullptr) : log_(log) {}
  // The new shape when the bits changed, nothing when they are the same as before.
  std::optional<PointerShape> afSetBlockState(uint16_t bits);
  PointerShape shape() const { return shape_; }

 private:
  Log* log_;
  uint16_t bits_ = 0;
  PointerShape shape_ = PointerShape::Arrow;
};

}  // namespace mw
