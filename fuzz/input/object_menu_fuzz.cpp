// Object menu building with random titles, entry texts and pull-right links, cycles included.
// The built menu is walked beside the menus it came from: every entry keeps its place, command ids
// run 8193..8292 in order across the submenus, each submenu index is used once and in order, and
// an entry is shown inert exactly when it is marked so, has no id left, or its pull-right would
// loop, nest too deep or pass the submenu limit.
//
// Input: records separated by '\n'. "M" then a title starts a menu. Any other record is an entry
// of the last menu: a flags byte (bit 0 inert, bit 1 a pull-right), a link byte (the pull-right's
// menu is (link - '0') modulo the number of menus, so links may point forward and back), then the
// entry's text and its message words, separated by '|'. The flags and link bytes also give the
// entry's noid and message number.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/pointer.h"

namespace {

using mw::BuiltMenuItem;

void check(bool ok) {
  if (!ok) std::abort();
}

// Shared pull-rights unfold into a tree when built, so the links are few enough to keep the tree
// small (the script glue unfolds them with a budget of its own before this point).
constexpr size_t MENUS_MAX = 16;
constexpr size_t LINKS_MAX = 24;

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void checkEscapes(std::string_view in) {
  const std::string out = mw::translateMenuEscapes(in);
  const size_t ticks = size_t(std::count(in.begin(), in.end(), '`'));
  check(out.size() <= in.size() && out.size() + 3 * ticks >= in.size());
  if (ticks == 0) check(out == in);
  // An escape never gives a text end.
  check(std::count(out.begin(), out.end(), '\0') <= std::count(in.begin(), in.end(), '\0'));
}

struct Walk {
  const mw::BuiltObjectMenu& built;
  std::vector<const mw::ObjectMenu*> path;
  int nextMenu = 1;
  size_t commands = 0;

  void menu(int index, const mw::ObjectMenu& source) {
    check(index >= 0 && size_t(index) < built.menus.size());
    const std::vector<BuiltMenuItem>& items = built.menus[size_t(index)];
    const size_t first = index == 0 ? 1 : 0;
    check(items.size() == first + source.entries.size());
    if (index == 0) {
      check(items[0].kind == BuiltMenuItem::Kind::Title && items[0].commandId == mw::OBJMENU_TITLE_ID);
      check(items[0].text == source.title);
    }
    path.push_back(&source);
    size_t submenus = 0;
    for (size_t i = 0; i < source.entries.size(); ++i) {
      const mw::ObjectMenuEntry& e = source.entries[i];
      const BuiltMenuItem& item = items[first + i];
      check(item.text == mw::translateMenuEscapes(e.text));
      check(item.kind == BuiltMenuItem::Kind::Submenu || item.submenu == -1);
      check(item.kind == BuiltMenuItem::Kind::Command || item.commandId == 0);
      if (e.inert) {
        check(item.kind == BuiltMenuItem::Kind::Inert);
      } else if (e.pullRight) {
        const bool loop = std::find(path.begin(), path.end(), e.pullRight.get()) != path.end();
        const bool opens = !loop && submenus < mw::OBJMENU_MAX_SUBMENUS && path.size() < size_t(mw::OBJMENU_MAX_DEPTH);
        check(item.kind == (opens ? BuiltMenuItem::Kind::Submenu : BuiltMenuItem::Kind::Inert));
        if (opens) {
          ++submenus;
          check(item.submenu == nextMenu++);
          menu(item.submenu, *e.pullRight);
        }
      } else if (commands <= size_t(mw::OBJMENU_LAST_ID - mw::OBJMENU_FIRST_ID)) {
        check(item.kind == BuiltMenuItem::Kind::Command);
        check(item.commandId == mw::OBJMENU_FIRST_ID + commands);
        const mw::MenuChoice* c = mw::objectMenuChoice(built, item.commandId);
        check(c && c->noid == e.noid && c->messageNumber == e.messageNumber && c->words == e.words);
        ++commands;
      } else {
        check(item.kind == BuiltMenuItem::Kind::Inert);
      }
    }
    path.pop_back();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::shared_ptr<mw::ObjectMenu>> menus;
  struct Link {
    size_t menu;
    size_t entry;
    uint8_t to;
  };
  std::vector<Link> links;  // set once every menu exists, so links may point forward
  for (std::string_view record : split(input, '\n')) {
    checkEscapes(record);
    if (record.empty()) continue;
    if (record[0] == 'M' && menus.size() < MENUS_MAX) {
      menus.push_back(std::make_shared<mw::ObjectMenu>());
      menus.back()->title = std::string(record.substr(1));
      continue;
    }
    if (menus.empty()) menus.push_back(std::make_shared<mw::ObjectMenu>());
    const uint8_t flags = static_cast<uint8_t>(record[0]);
    const uint8_t link = record.size() > 1 ? static_cast<uint8_t>(record[1]) : 0;
    std::vector<std::string_view> parts = split(record.size() > 2 ? record.substr(2) : std::string_view(), '|');
    mw::ObjectMenuEntry e;
    e.text = std::string(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) e.words.emplace_back(parts[i]);
    e.noid = flags;
    e.messageNumber = link;
    e.inert = flags & 1;
    if ((flags & 2) && links.size() < LINKS_MAX) links.push_back({menus.size() - 1, menus.back()->entries.size(), link});
    menus.back()->entries.push_back(std::move(e));
  }
  if (menus.empty()) return 0;
  for (const Link& l : links)
    menus[l.menu]->entries[l.entry].pullRight = menus[uint8_t(l.to - '0') % menus.size()];

  const mw::BuiltObjectMenu built = mw::buildObjectMenu(*menus[0]);
  check(!built.menus.empty() && !built.menus[0].empty());
  check(built.choices.size() <= size_t(mw::OBJMENU_LAST_ID - mw::OBJMENU_FIRST_ID + 1));
  Walk walk{built, {}, 1, 0};
  walk.menu(0, *menus[0]);
  // Every built menu was reached once, and every choice belongs to a command item.
  check(size_t(walk.nextMenu) == built.menus.size());
  check(walk.commands == built.choices.size());
  check(mw::objectMenuChoice(built, mw::OBJMENU_TITLE_ID) == nullptr);
  check(mw::objectMenuChoice(built, uint16_t(mw::OBJMENU_FIRST_ID + built.choices.size())) == nullptr);

  // The links may form cycles; break them so the menus are freed.
  for (const Link& l : links) menus[l.menu]->entries[l.entry].pullRight.reset();
  return 0;
}
