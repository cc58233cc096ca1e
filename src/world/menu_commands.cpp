/*
 * Implements the `menu` script command and the table of script menus behind it. Scripts create
 * menus with `new` and fill them with `add` entries that post a message or `link` entries that
 * open another menu. They free them with `del` and show them with `pop`. ScriptMenus owns every
 * menu and hands out tagged handles, and objectMenu turns one into an ObjectMenu tree, cutting
 * cycles and limiting depth and count. A chosen pop-up item goes to postChoice, and postMenuChoice
 * builds a local message from a choice's words and noid.
 */
#include "world/menu_commands.h"

#include <algorithm>

#include "script/noid_text.h"
#include "script/script_host.h"
#include "wire/message.h"
#include "wire/struct_text.h"
#include "world/dispatch.h"
#include "world/msg_commands.h"

namespace mw {

namespace {

const char* const MENU_NO_ARGS = "must have at least one args";
const char* const MENU_BAD_ID = "first argument must be a menu id";
const char* const MENU_UNKNOWN = "unknown menu command";
const char* const USAGE_MENU_ADD =
    "usage: menu add <menu id> <entry string id> <noid> <message number> <list of message value pairs>";
const char* const USAGE_MENU_LINK = "usage: menu link <menu id> <entry string> <pullright id>";
const char* const USAGE_MENU_POP = "usage: menu pop <menu id> <x location> <y location>";
const char* const MENU_ODD_PAIRS = "name/value list has odd number of elements\n";
// Past the bounds of MENU_COUNT_MAX and MENU_ENTRIES_MAX.
const char* const MENU_TOO_MANY = "menu: too many menus";
const char* const MENU_TOO_MANY_ENTRIES = "menu: too many entries";

MenuCommandContext& contextOf(ClientData data) {
  return *OwnedCommands::ownerOf<MenuCommandContext>(data);
}

int fail(Tcl_Interp* interp, const char* text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
  return TCL_ERROR;
}

std::string cutText(std::string_view text) {
  // Menu titles and entry texts are cut to MENU_TEXT_MAX characters.
  return std::string(text.substr(0, MENU_TEXT_MAX));
}

// `menu new`: the text between a leading "{" and the next "}", or the whole argument.
std::string titleOf(std::string_view arg) {
  // Examples: "{Things}" gives "Things", "{Things" gives "Things", and "Things}" stays as it is.
  if (!arg.empty() && arg.front() == '{') {
    arg.remove_prefix(1);
    const size_t close = arg.find('}');
    if (close != std::string_view::npos) arg = arg.substr(0, close);
  }
  return cutText(arg);
}

// The entry text of `add` or `link`: with exactly that word a string resource, with any longer
// subcommand the argument itself.
int entryText(MenuCommandContext& ctx, Tcl_Interp* interp, bool fromResource, Tcl_Obj* arg,
              std::string& text) {
  if (!fromResource) {
    text = cutText(Tcl_GetString(arg));
    return TCL_OK;
  }
  int id = 0;
  // A resource id that is not an integer is a script error, unlike one that is merely unreadable.
  if (Tcl_GetIntFromObj(interp, arg, &id) != TCL_OK) return TCL_ERROR;
  text.clear();
  std::string bytes;
  // A string resource is its text and a NUL; one that cannot be had leaves the entry without text.
  if (id >= 0 && id <= 0xFFFF && ctx.readResource &&
      ctx.readResource(MENU_STRING_BASE + uint32_t(id), &bytes)) {
    text = cutText(std::string_view(bytes).substr(0, bytes.find('\0')));
  }
  return TCL_OK;
}

bool startsWith(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word;
}

int menuNew(MenuCommandContext& ctx, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  ScriptMenu menu;
  if (objc > 2) menu.title = titleOf(Tcl_GetString(objv[2]));
  // Past MENU_COUNT_MAX no menu is added; a 0 from add is treated the same way.
  const long number = ctx.menus.size() < MENU_COUNT_MAX ? ctx.menus.add(std::move(menu)) : 0;
  if (!number) return fail(interp, MENU_TOO_MANY);
  const std::string handle = ctx.menus.tagged(number);
  Tcl_SetObjResult(interp, Tcl_NewStringObj(handle.data(), int(handle.size())));
  return TCL_OK;
}

int menuAdd(MenuCommandContext& ctx, ScriptMenu& menu, bool fromResource, Tcl_Interp* interp, int objc,
            Tcl_Obj* const objv[]) {
  // Seven words are needed: menu, add, id, text, noid, message number and pairs.
  if (objc < 7) return fail(interp, USAGE_MENU_ADD);
  ScriptMenuEntry entry;
  if (entryText(ctx, interp, fromResource, objv[3], entry.text) != TCL_OK) return TCL_ERROR;
  long noid = 0;
  int number = 0;
  if (noidFromObj(interp, objv[4], &noid) != TCL_OK) return TCL_ERROR;
  // A number outside the noid range names no object; it must not wrap onto one.
  if (noid < 0 || noid > 0xFFFF) return fail(interp, USAGE_MENU_ADD);
  if (Tcl_GetIntFromObj(interp, objv[5], &number) != TCL_OK) return TCL_ERROR;
  // Line breaks in a pairs list separate words like blanks.
  std::string pairs = Tcl_GetString(objv[6]);
  std::replace_if(
      pairs.begin(), pairs.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string error;
  if (!splitList(pairs, entry.words, &error)) {
    error += "\n";
    return fail(interp, error.c_str());
  }
  // Pairs are name and value, so an odd count is refused before the entry is kept.
  if (entry.words.size() % 2 != 0) return fail(interp, MENU_ODD_PAIRS);
  // The entry limit is checked only after the arguments parse, so a malformed add reports its own
  // error first.
  if (menu.entries.size() >= MENU_ENTRIES_MAX) return fail(interp, MENU_TOO_MANY_ENTRIES);
  entry.noid = uint16_t(noid);
  entry.messageNumber = uint16_t(number);
  menu.entries.push_back(std::move(entry));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int menuLink(MenuCommandContext& ctx, ScriptMenu& menu, bool fromResource, Tcl_Interp* interp, int objc,
             Tcl_Obj* const objv[]) {
  if (objc < 5) return fail(interp, USAGE_MENU_LINK);
  ScriptMenuEntry entry;
  if (entryText(ctx, interp, fromResource, objv[3], entry.text) != TCL_OK) return TCL_ERROR;
  // The pull-right must name an existing menu, which may be this menu itself; the conversion turns
  // such a loop into an inert entry.
  entry.pullRight = ctx.menus.numberOf(Tcl_GetString(objv[4]));
  if (!entry.pullRight) return fail(interp, USAGE_MENU_LINK);
  if (menu.entries.size() >= MENU_ENTRIES_MAX) return fail(interp, MENU_TOO_MANY_ENTRIES);
  menu.entries.push_back(std::move(entry));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

int menuPop(MenuCommandContext& ctx, long number, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 5) return fail(interp, USAGE_MENU_POP);
  int x = 0, y = 0;
  if (Tcl_GetIntFromObj(interp, objv[3], &x) != TCL_OK || Tcl_GetIntFromObj(interp, objv[4], &y) != TCL_OK)
    return TCL_ERROR;
  // The choice works from its own copy: the scripts may change or free the menu while it is up.
  auto built = std::make_shared<const BuiltObjectMenu>(buildObjectMenu(ctx.menus.objectMenu(number)));
  // Without a showObjectMenu seam nothing is shown, yet the command still answers 1.
  if (ctx.showObjectMenu) {
    // The callback copies postChoice now, so a later change to the seam does not reach a menu that
    // is already up.
    ctx.showObjectMenu(popupMenuOf(*built, x, y), [built, post = ctx.postChoice](uint16_t command) {
      const MenuChoice* choice = objectMenuChoice(*built, command);
      if (choice && post) post(*choice);
    });
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj("1", 1));
  return TCL_OK;
}

int menuCmd(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  MenuCommandContext& ctx = contextOf(data);
  if (objc < 2) return fail(interp, MENU_NO_ARGS);
  const std::string sub = Tcl_GetString(objv[1]);
  // `new` is handled first because it takes no menu id.
  if (sub == "new") return menuNew(ctx, interp, objc, objv);

  const long number = objc > 2 ? ctx.menus.numberOf(Tcl_GetString(objv[2])) : 0;
  ScriptMenu* menu = ctx.menus.find(number);
  if (!menu) return fail(interp, MENU_BAD_ID);
  // With exactly "add" or "link", the text argument is a string resource number; longer
  // subcommands that begin with those words take it as literal text.
  if (startsWith(sub, "add")) return menuAdd(ctx, *menu, sub == "add", interp, objc, objv);
  if (startsWith(sub, "link")) return menuLink(ctx, *menu, sub == "link", interp, objc, objv);
  // Deleting a menu also frees every menu reachable through its pull-rights; see
  // ScriptMenus::remove.
  if (sub == "del") {
    ctx.menus.remove(number);
    Tcl_ResetResult(interp);
    return TCL_OK;
  }
  if (sub == "pop") return menuPop(ctx, number, interp, objc, objv);
  return fail(interp, MENU_UNKNOWN);
}

// Resolves pull-rights into a tree of ObjectMenus, each opening counted against the budget.
struct MenuConverter {
  const ScriptMenus& menus;
  std::vector<const ScriptMenu*> path;  // the menus being converted, to refuse a menu inside itself
  // Counts every submenu opened in this conversion, across all branches, against
  // MENU_POP_SUBMENUS_MAX.
  size_t submenus = 0;

  void convert(const ScriptMenu& menu, ObjectMenu& out) {
    path.push_back(&menu);
    out.title = menu.title;
    out.entries.reserve(menu.entries.size());
    for (const ScriptMenuEntry& e : menu.entries) {
      ObjectMenuEntry o;
      o.text = e.text;
      if (!e.pullRight) {
        o.noid = e.noid;
        o.messageNumber = e.messageNumber;
        o.words = e.words;
      } else if (const ScriptMenu* sub = opens(e.pullRight)) {
        ++submenus;
        auto child = std::make_shared<ObjectMenu>();
        convert(*sub, *child);
        o.pullRight = std::move(child);
      } else {
        // A pull-right that names no menu, loops back, or goes past the limits stays in the menu
        // as an inert entry.
        o.inert = true;
      }
      out.entries.push_back(std::move(o));
    }
    path.pop_back();
  }

  const ScriptMenu* opens(long number) const {
    const ScriptMenu* sub = menus.find(number);
    if (!sub || std::find(path.begin(), path.end(), sub) != path.end()) return nullptr;
    if (path.size() >= size_t(OBJMENU_MAX_DEPTH) || submenus >= MENU_POP_SUBMENUS_MAX) return nullptr;
    return sub;
  }
};

}  // namespace

// --- the table -----------------------------------------------------------------------------------

long ScriptMenus::add(ScriptMenu menu) {
  auto owned = std::make_unique<ScriptMenu>(std::move(menu));
  const long number = handles_.add(owned.get());
  // When the handle table refuses the menu, add returns 0 and the unique_ptr frees it.
  if (number) menus_.emplace(number, std::move(owned));
  return number;
}

ScriptMenu* ScriptMenus::find(long number) const {
  return handles_.find(number);
}

long ScriptMenus::numberOf(std::string_view handle) const {
  const long number = decodeTaggedHandle(TAG_MENU, handle);
  return find(number) ? number : 0;
}

bool ScriptMenus::remove(long number) {
  if (!find(number)) return false;
  // Pull-rights may be shared and may link back: free each menu once, whatever the shape.
  std::vector<long> pending{number};
  while (!pending.empty()) {
    const long n = pending.back();
    pending.pop_back();
    auto it = menus_.find(n);
    // A number already freed in this walk, or never registered, is skipped, so loops end. Example:
    // A links B and C links B. Deleting A frees B too, and C's entry then names no menu and pops
    // up as inert.
    if (it == menus_.end() || !handles_.find(n)) continue;
    for (const ScriptMenuEntry& e : it->second->entries)
      if (e.pullRight) pending.push_back(e.pullRight);
    handles_.remove(n);
    menus_.erase(it);
  }
  return true;
}

void ScriptMenus::clear() {
  // Handles are dropped before the menus they point at.
  for (auto& [number, menu] : menus_) handles_.remove(number);
  menus_.clear();
}

ObjectMenu ScriptMenus::objectMenu(long number) const {
  ObjectMenu out;
  // An unknown number gives an empty menu.
  if (const ScriptMenu* menu = find(number)) {
    MenuConverter c{*this, {}, 0};
    c.convert(*menu, out);
  }
  return out;
}

// --- pop-up and choice ---------------------------------------------------------------------------

PopupMenu popupMenuOf(const BuiltObjectMenu& built, int x, int y) {
  PopupMenu p;
  p.x = x;
  p.y = y;
  p.menus.reserve(built.menus.size());
  for (const std::vector<BuiltMenuItem>& items : built.menus) {
    std::vector<PopupMenuItem>& out = p.menus.emplace_back();
    out.reserve(items.size());
    for (const BuiltMenuItem& i : items) {
      // Kinds map one to one; text, command id and submenu index are copied unchanged.
      PopupMenuItem o;
      switch (i.kind) {
        case BuiltMenuItem::Kind::Title:
          o.kind = PopupMenuItem::Kind::Title;
          break;
        case BuiltMenuItem::Kind::Command:
          o.kind = PopupMenuItem::Kind::Command;
          break;
        case BuiltMenuItem::Kind::Submenu:
          o.kind = PopupMenuItem::Kind::Submenu;
          break;
        case BuiltMenuItem::Kind::Inert:
          o.kind = PopupMenuItem::Kind::Inert;
          break;
      }
      o.text = i.text;
      o.command = i.commandId;
      o.submenu = i.submenu;
      out.push_back(std::move(o));
    }
  }
  return p;
}

bool postMenuChoice(MessageCommandContext& ctx, const MenuChoice& choice) {
  Message* m = buildMessageFromWords(ctx, nullptr, choice.messageNumber, choice.words);
  if (!m) return false;
  // The message is addressed to the entry's noid before it is posted as a local message.
  rmMessageSetNoid(m, choice.noid);
  ctx.dispatcher.postLocalMessage(m);
  return true;
}

// --- the command ---------------------------------------------------------------------------------

MenuCommandContext::~MenuCommandContext() {
  // Removes the `menu` command while the context still exists, since the command's client data
  // points here.
  commands_.clear();
}

void registerMenuCommand(ScriptHost& host, MenuCommandContext& ctx) {
  ctx.commands().add(host.masterInterp(), "menu", menuCmd, nullptr, &ctx);
}

}  // namespace mw
