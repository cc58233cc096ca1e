// Script menus driven through a real script host, message builder and dispatcher; the pop-up goes
// to the headless desktop, which answers it as a person's choice would.

#include "world/menu_commands.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/timer.h"
#include "platform/headless.h"
#include "script/struct_commands.h"
#include "wire/message.h"
#include "wire/struct_heap.h"
#include "world/dispatch.h"
#include "world/msg_commands.h"

namespace mw {
namespace {

constexpr uint16_t MSG_TURN = 300;  // value, text
constexpr uint16_t NOID_LAMP = 12;

// Only message 300 has a description, kept under MESSAGE_DESCRIPTION_BASE | 300; any other number,
// such as 301, yields none.
class Descriptions : public DescriptionSource {
 public:
  Descriptions() {
    byId[MESSAGE_DESCRIPTION_BASE | MSG_TURN] = parseStructDefinition("bi2 value; bs text;;");
  }
  const Cutesi* acquire(uint32_t id) override {
    auto it = byId.find(id);
    return it == byId.end() ? nullptr : it->second.get();
  }
  std::map<uint32_t, std::unique_ptr<Cutesi>> byId;
};

class MenuCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.setDescriptions(&descriptions);
    layer.init();
    dispatcher.init();
    // The lamp's method: what its message says.
    dispatcher.objectMessage = [this](uint16_t noid, uint16_t number, Message* m) {
      const long handle = messages.add(m);
      run("set ::got [list " + std::to_string(noid) + " " + std::to_string(number) + "]; bind-message " +
          messages.tagged(handle) + " m; lappend ::got [@ m value] [@ m text]");
      messages.remove(handle);
      rmMessageRelease(&layer, m);
      return 1;
    };
    // The string has a NUL after "on"; the entry text expected below ends there, so the bytes
    // after it never show.
    strings[MENU_STRING_BASE + 5] = std::string("Turn `02on\0junk", 15);
    strings[MENU_STRING_BASE + 7] = "More";
    // A missing id returns false, as for resource 99 below, which leaves that entry without text.
    menus.readResource = [this](uint32_t id, std::string* bytes) {
      auto it = strings.find(id);
      if (it == strings.end()) return false;
      *bytes = it->second;
      return true;
    };
    // The headless desktop records the pop-up and keeps the callback, which chooseObjectMenu later
    // calls with a command number.
    menus.showObjectMenu = [this](const PopupMenu& p, std::function<void(uint16_t)> onChosen) {
      desk.showObjectMenu(p, std::move(onChosen));
    };
    // A choice is posted as a message into the dispatcher's local queue, and only tick delivers
    // it.
    menus.postChoice = [this](const MenuChoice& c) { return postMenuChoice(msgCtx, c); };
    registerMessageCommands(host, msgCtx);
    registerMenuCommand(host, menus);
  }
  void TearDown() override { dispatcher.shutdown(); }

  std::pair<int, std::string> run(const std::string& script) {
    std::string result;
    int code = host.runScript(script, false, &result);
    return {code, result};
  }
  std::string global(const char* name) {
    const char* v = Tcl_GetVar2(host.masterInterp(), name, nullptr, TCL_GLOBAL_ONLY);
    return v ? v : "<unset>";
  }
  // The local queue's next message reaches its object.
  void tick() { dispatcher.pumpIncoming(); }
  size_t localWaiting() const { return dispatcher.local()->count; }

  // Members are built in declaration order: layer needs heap and timers, dispatcher needs layer,
  // and msgCtx needs the members above it.
  Log log;
  Timers timers{&log};
  StructHeap heap;
  Descriptions descriptions;
  MessageLayer layer{log, heap, &timers};
  Dispatcher dispatcher{log, layer};
  ScriptHost host{log, timers};
  StructCommands structs{host, heap};
  HandleTable<Message> messages{TAG_MESSAGE};
  std::string completion;
  MessageCommandContext msgCtx{layer, dispatcher, messages, completion, structs.dictionary()};
  std::map<uint32_t, std::string> strings;
  HeadlessDesktop desk;
  MenuCommandContext menus;
};

TEST_F(MenuCommandsTest, UsageAndErrorTexts) {
  const char* const add =
      "usage: menu add <menu id> <entry string id> <noid> <message number> <list of message value pairs>";
  // $gone holds the id of a deleted menu, so it no longer counts as a menu id.
  ASSERT_EQ(run("set m [menu new T]; set gone [menu new G]; menu del $gone").first, TCL_OK);
  struct Case {
    const char* script;
    const char* result;
  } cases[] = {
      {"menu", "must have at least one args"},
      {"menu add", "first argument must be a menu id"},
      {"menu pop bogus 1 2", "first argument must be a menu id"},
      {"menu del $gone", "first argument must be a menu id"},
      {"menu pop [string map {MNU STR} $m] 1 2", "first argument must be a menu id"},
      {"menu frob $m", "unknown menu command"},
      {"menu add $m 5 12 300", add},
      {"menu addtext $m Open 12 300", add},
      {"menu add $m 5 70000 300 {}", add},
      {"menu add $m x 12 300 {}", "expected integer but got \"x\""},
      {"menu add $m 5 12 300 {value}", "name/value list has odd number of elements\n"},
      {"menu add $m 5 12 300 {value 1 text}", "name/value list has odd number of elements\n"},
      {"menu link $m 7", "usage: menu link <menu id> <entry string> <pullright id>"},
      {"menu link $m 7 $gone", "usage: menu link <menu id> <entry string> <pullright id>"},
      {"menu pop $m 10", "usage: menu pop <menu id> <x location> <y location>"},
      {"menu pop $m x 10", "expected integer but got \"x\""},
  };
  // Each case must fail with its exact text, among them a deleted menu, a tag swapped from MNU to
  // STR, a noid of 70000 beyond 16 bits, and odd name/value lists.
  for (const Case& c : cases) {
    auto [code, result] = run(c.script);
    EXPECT_EQ(code, TCL_ERROR) << c.script;
    EXPECT_EQ(result, c.result) << c.script;
  }
  // None of the failures added an entry or showed a menu.
  EXPECT_EQ(menus.menus.size(), 1u);
  EXPECT_TRUE(menus.menus.find(menus.menus.numberOf(global("m")))->entries.empty());
  EXPECT_TRUE(desk.objectMenus.empty());
}

TEST_F(MenuCommandsTest, PopShowsTheMenuAndAChoiceReachesTheObject) {
  // The title is the first element of the name list; addtext takes a literal text and noid 0x0c,
  // which is 12; resource 7 names the pull-right Sub.
  auto [code, result] = run(R"(
    set m [menu new {{Lamp} ignored}]
    menu add $m 5 12 300 {value 7 text hi}
    menu addtext $m "Say `12" 0x0c 300 "value 8\ntext {two words}"
    set s [menu new Sub]
    menu add $s 99 12 300 {}
    menu link $m 7 $s
    menu pop $m 40 60
  )");
  ASSERT_EQ(code, TCL_OK) << result;
  EXPECT_EQ(result, "1");
  ASSERT_EQ(desk.objectMenus.size(), 1u);
  const PopupMenu& p = desk.objectMenus[0];
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 60);
  using K = PopupMenuItem::Kind;
  struct Item {
    K kind;
    std::string text;
    uint16_t command;
    int submenu;
  };
  // Both lambdas render items as kind|text|command|submenu strings, so a mismatch prints readably.
  auto items = [](const std::vector<PopupMenuItem>& menu) {
    std::vector<std::string> out;
    for (const PopupMenuItem& i : menu)
      out.push_back(std::to_string(int(i.kind)) + "|" + i.text + "|" + std::to_string(i.command) + "|" +
                    std::to_string(i.submenu));
    return out;
  };
  auto show = [](std::initializer_list<Item> list) {
    std::vector<std::string> out;
    for (const Item& i : list)
      out.push_back(std::to_string(int(i.kind)) + "|" + i.text + "|" + std::to_string(i.command) + "|" +
                    std::to_string(i.submenu));
    return out;
  };
  // Command numbers start at 8192 with the title and follow entry order, going into a pull-right
  // where it is linked: Turn 8193, Say 8194, then Sub's entry 8195, while the Submenu item itself
  // has 0 and points at menu 1.
  ASSERT_EQ(p.menus.size(), 2u);
  // The entry texts: string resource 5 with its escape, the text itself with its escape, resource
  // 7; a resource that cannot be had leaves the entry without text.
  EXPECT_EQ(items(p.menus[0]), show({{K::Title, "Lamp", 8192, -1},
                                     {K::Command, "Turn \xB0on", 8193, -1},
                                     {K::Command, "Say \x81", 8194, -1},
                                     {K::Submenu, "More", 0, 1}}));
  EXPECT_EQ(items(p.menus[1]), show({{K::Command, "", 8195, -1}}));

  // Choosing 8194 queues the Say entry's message with value 8 and text {two words}; the lamp's
  // method sees it only after tick.
  desk.chooseObjectMenu(8194);
  ASSERT_EQ(localWaiting(), 1u);
  EXPECT_EQ(global("got"), "<unset>");  // it waits for the next tick
  tick();
  EXPECT_EQ(global("got"), "12 300 8 {two words}");
  desk.chooseObjectMenu(8193);
  tick();
  EXPECT_EQ(global("got"), "12 300 7 hi");
}

TEST_F(MenuCommandsTest, TextsKeepThirtyOneCharacters) {
  ASSERT_EQ(run("set m [menu new [string repeat t 40]]; menu addtext $m [string repeat e 40] 12 300 {};"
                "menu pop $m 0 0")
                .first,
            TCL_OK);
  ASSERT_EQ(desk.objectMenus.size(), 1u);
  // Title and entry texts of 40 characters are cut to 31.
  EXPECT_EQ(desk.objectMenus[0].menus[0][0].text, std::string(31, 't'));
  EXPECT_EQ(desk.objectMenus[0].menus[0][1].text, std::string(31, 'e'));
}

// Sub is linked before m's own entry, so Sub's entry gets 8193 and m's gets 8194; m is then
// deleted while shown.
TEST_F(MenuCommandsTest, AMenuDeletedWhileUpStillChoosesSafely) {
  ASSERT_EQ(run("set m [menu new Lamp]; set s [menu new Sub]; menu add $s 5 12 300 {value 3 text deep};"
                "menu link $m 7 $s; menu add $m 5 12 300 {value 1 text top}; menu pop $m 5 5;"
                "menu del $m")
                .first,
            TCL_OK);
  // The pull-right went with its menu.
  EXPECT_EQ(run("menu add $s 5 12 300 {}").second, "first argument must be a menu id");
  // Deleting m also deleted its pull-right, leaving no menus, yet both choices below still post
  // their messages.
  EXPECT_EQ(menus.menus.size(), 0u);

  desk.chooseObjectMenu(8193);
  tick();
  EXPECT_EQ(global("got"), "12 300 3 deep");
  desk.chooseObjectMenu(8194);
  tick();
  EXPECT_EQ(global("got"), "12 300 1 top");
  // A command that is not one of the menu's posts nothing.
  desk.chooseObjectMenu(8195);
  // 8195 was never assigned, so choosing it posts nothing.
  EXPECT_EQ(localWaiting(), 0u);
}

TEST_F(MenuCommandsTest, LoopsAndVanishedPullRightsAreInert) {
  ASSERT_EQ(run("set a [menu new A]; set b [menu new B]; set c [menu new C];"
                "menu link $a 7 $b; menu link $b 7 $a; menu link $a 7 $c; menu del $c;"
                "menu pop $a 0 0")
                .first,
            TCL_OK);
  ASSERT_EQ(desk.objectMenus.size(), 1u);
  const PopupMenu& p = desk.objectMenus[0];
  ASSERT_EQ(p.menus.size(), 2u);
  // p.menus holds A and B; C's item is Inert because C was deleted, and B's link back into A is
  // Inert too.
  EXPECT_EQ(p.menus[0][1].kind, PopupMenuItem::Kind::Submenu);  // B
  EXPECT_EQ(p.menus[0][2].kind, PopupMenuItem::Kind::Inert);    // C is gone
  EXPECT_EQ(p.menus[1][0].kind, PopupMenuItem::Kind::Inert);    // B leads back into A
  // Deleting a menu that links back to itself through another frees both, once each.
  ASSERT_EQ(run("menu del $a").first, TCL_OK);
  // Deleting A freed B as well, although the two link to each other.
  EXPECT_EQ(menus.menus.size(), 0u);
}

// Neither choice builds a message, since 301 has no description and colour is no field of 300, so
// the local queue stays empty.
TEST_F(MenuCommandsTest, AChoiceWhoseMessageCannotBeBuiltPostsNothing) {
  ASSERT_EQ(run("set m [menu new M]; menu add $m 5 12 301 {}; menu add $m 5 12 300 {colour red};"
                "menu pop $m 0 0")
                .first,
            TCL_OK);
  desk.chooseObjectMenu(8193);  // no description for 301
  desk.chooseObjectMenu(8194);  // no such field
  EXPECT_EQ(localWaiting(), 0u);
}

}  // namespace
}  // namespace mw
