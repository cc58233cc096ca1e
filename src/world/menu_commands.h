// Script menus: the `menu` command with which object scripts build pop-up menus of messages and
// pop them up over the view.
//
//   menu new ?title?                                       a new menu; its "MNU" handle
//   menu add <menu> <string id> <noid> <number> <pairs>    an entry that sends a message
//   menu link <menu> <string id> <pull-right menu>         an entry that opens another menu
//   menu del <menu>                                        frees the menu and its pull-rights
//   menu pop <menu> <x> <y>                                pops it up at a view point; "1"
//
// With exactly "add" or "link" the entry text is the string resource 0x00060000 + string id;
// any longer subcommand beginning with those words ("addtext", "linktext") takes the argument as
// the text itself. Titles and entry texts keep at most 31 characters.
//
// Menus are owned by a ScriptMenus table of the client context and named by handle numbers, never
// by address: a pull-right entry keeps its menu's number, so a menu freed while another still
// links to it (or while it is popped up) leaves nothing dangling. Popping a menu up copies
// everything a choice needs, so the choice is safe whatever the scripts do afterwards.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "input/pointer.h"
#include "platform/desktop.h"
#include "world/handles.h"
#include "world/owned_commands.h"

namespace mw {

class MessageCommandContext;
class ScriptHost;

constexpr uint32_t MENU_STRING_BASE = 0x00060000;  // entry texts of `menu add` and `menu link`
constexpr size_t MENU_TEXT_MAX = 31;               // characters kept of a title or entry text
// Scripts make menus that live until `menu del`; these bound what a careless script can hold.
constexpr size_t MENU_COUNT_MAX = 4096;
constexpr size_t MENU_ENTRIES_MAX = 256;
// The most submenus one pop-up opens, across all its levels (a menu linked many times over is
// counted each time it is opened).
constexpr size_t MENU_POP_SUBMENUS_MAX = 100;

// One entry of a script menu: a message (noid, number, name/value words) or a pull-right menu.
struct ScriptMenuEntry {
  std::string text;
  uint16_t noid = NOID_NONE;
  uint16_t messageNumber = 0;
  std::vector<std::string> words;
  long pullRight = 0;  // the pull-right menu's handle number; 0 for a message entry
};

struct ScriptMenu {
  std::string title;
  std::vector<ScriptMenuEntry> entries;
};

// The menus of one client, by handle number.
class ScriptMenus {
 public:
  // Keeps the menu; its number, or 0 when the table is full.
  long add(ScriptMenu menu);
  ScriptMenu* find(long number) const;
  std::string tagged(long number) const { return handles_.tagged(number); }
  // The number of the live menu a handle names, or 0.
  long numberOf(std::string_view handle) const;
  // Frees the menu and, recursively, the pull-right menus its entries open (each once, however
  // often it is linked). False when the number names no menu.
  bool remove(long number);
  void clear();
  size_t size() const { return menus_.size(); }

  // The menu in the input layer's form, pull-rights resolved. A pull-right that is gone, that
  // leads back into a menu it is inside, or beyond MENU_POP_SUBMENUS_MAX becomes an inert entry.
  ObjectMenu objectMenu(long number) const;

 private:
  HandleTable<ScriptMenu> handles_{TAG_MENU};
  std::unordered_map<long, std::unique_ptr<ScriptMenu>> menus_;
};

// The pop-up the desktop shows for a built menu at a view point (x from the left, y from the
// bottom, at normal size).
PopupMenu popupMenuOf(const BuiltObjectMenu& built, int x, int y);

// Builds the chosen entry's message from its number and words, addresses it to the entry's noid
// and posts it on the local queue, so that it reaches the object's method on the next tick.
// False when the message cannot be built (the reason goes to the error log).
bool postMenuChoice(MessageCommandContext& ctx, const MenuChoice& choice);

// One per client context; it owns the menus. It must outlive the command or go first (it then
// removes the command).
class MenuCommandContext {
 public:
  MenuCommandContext() = default;
  ~MenuCommandContext();
  MenuCommandContext(const MenuCommandContext&) = delete;
  MenuCommandContext& operator=(const MenuCommandContext&) = delete;

  ScriptMenus menus;

  // --- seams (each may be empty) ---
  // The bytes of a resource (entry texts); false when it cannot be had.
  std::function<bool(uint32_t resourceId, std::string* bytes)> readResource;
  // Pops the menu up; `onChosen` gets the chosen command id. Empty: nothing is shown.
  std::function<void(const PopupMenu& menu, std::function<void(uint16_t command)> onChosen)> showObjectMenu;
  // Sends the chosen entry's message (postMenuChoice, through whatever outlives this context).
  // Copied into each pop-up's choice handler when it pops up.
  std::function<bool(const MenuChoice& choice)> postChoice;

  OwnedCommands& commands() { return commands_; }

 private:
  OwnedCommands commands_;
};

// `menu` (registration step 5, first of the engine commands after the environment scripts).
void registerMenuCommand(ScriptHost& host, MenuCommandContext& ctx);

}  // namespace mw
