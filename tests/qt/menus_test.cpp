// The menu bar under the offscreen platform: built from the command table, greyed and checked
// from a menu state, and reporting the chosen command.
#include "qt/menus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <cstdlib>

using namespace mw;

namespace {

// Holds a plain main window whose menu bar the menus fill. Each chosen command id is appended to
// chosen in the order chosen.
class MenuFixture : public ::testing::Test {
 protected:
  // Uses the offscreen platform so a main window and its menu bar work with no display. The
  // application is made once, and argc and argv stay alive with it.
  static void SetUpTestSuite() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "menus_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // A fresh window and a fresh set of menus are made for each test, so checks and greying from one
  // test do not carry into the next.
  void SetUp() override {
    window = std::make_unique<QMainWindow>();
    menus = new FrameMenus(window->menuBar(), [this](uint16_t id) { chosen.push_back(id); });
  }
  std::unique_ptr<QMainWindow> window;
  FrameMenus* menus = nullptr;
  std::vector<uint16_t> chosen;
};

}  // namespace

TEST_F(MenuFixture, TheBarHasTheSixMenus) {
  QStringList titles;
  for (QAction* a : window->menuBar()->actions()) titles << a->text();
  // The menus appear in this order, and only the last title has no & mnemonic.
  EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&Communicate", "&Toolbar", "&Help", "Scene Builder Tool"}));
}

TEST_F(MenuFixture, ItemTextsComeFromTheTable) {
  ASSERT_NE(menus->action(CMD_EXIT), nullptr);
  EXPECT_EQ(menus->action(CMD_EXIT)->text(), "E&xit");
  EXPECT_EQ(menus->action(CMD_UNDO)->text(), "&Undo\t^Z");
  // Accelerators are shown after a tab but are not shortcuts of their own.
  EXPECT_EQ(menus->action(4884)->text(), "Wave\tF6");
  EXPECT_TRUE(menus->action(4884)->shortcut().isEmpty());
  EXPECT_EQ(menus->action(4900)->text(), "Wave\tShift+F6");
  EXPECT_EQ(menus->action(CMD_ESP)->text(), "&E.S.P.");
  // Commands without a menu text have no item.
  EXPECT_EQ(menus->action(CMD_HELP_SEARCH), nullptr);
  // A command built with both text fields null gives an empty item text, which is the case where
  // no action is made.
  EXPECT_EQ(menuItemText(MenuCommand{5920, TopMenu::Toolbar, nullptr, nullptr}), "");
}

TEST_F(MenuFixture, BeforeTheWorldStartsTheChatMenusAreGreyed) {
  // A default FrameState stands for a world not yet started; of these four menus only File stays
  // enabled.
  FrameState s;
  menus->apply(menuState(s));
  EXPECT_FALSE(menus->menu(TopMenu::Edit)->isEnabled());
  EXPECT_FALSE(menus->menu(TopMenu::Communicate)->isEnabled());
  EXPECT_FALSE(menus->menu(TopMenu::Toolbar)->isEnabled());
  EXPECT_TRUE(menus->menu(TopMenu::File)->isEnabled());
  s.worldStarted = true;
  s.avatarNoid = 100;
  s.chatMode = 1;
  // Once the world is started with an avatar, chat mode 1 checks Think and leaves Speak unchecked.
  menus->apply(menuState(s));
  EXPECT_TRUE(menus->menu(TopMenu::Communicate)->isEnabled());
  EXPECT_TRUE(menus->action(CMD_THINK)->isChecked());
  EXPECT_FALSE(menus->action(CMD_SPEAK)->isChecked());
}

TEST_F(MenuFixture, AGhostCannotSpeakOrThink) {
  FrameState s;
  s.worldStarted = true;
  s.avatarNoid = NOID_GHOST;
  s.ghost = true;
  s.chatMode = 2;
  // Even with a chat mode set, a ghost gets Speak and Think greyed and the mood menu greyed, while
  // E.S.P. stays enabled.
  menus->apply(menuState(s));
  EXPECT_FALSE(menus->action(CMD_SPEAK)->isEnabled());
  EXPECT_FALSE(menus->action(CMD_THINK)->isEnabled());
  EXPECT_TRUE(menus->action(CMD_ESP)->isEnabled());
  EXPECT_FALSE(menus->moodMenu()->isEnabled());
}

TEST_F(MenuFixture, TheFontSizeIsChecked) {
  FrameState s;
  s.fontPercent = 150;
  menus->apply(menuState(s));
  // Walks every font command in the range, so exactly one, 4364, may be checked for 150 percent.
  // Each failure names its id.
  for (uint16_t id = CMD_FONT_FIRST; id <= CMD_FONT_LAST; ++id)
    EXPECT_EQ(menus->action(id)->isChecked(), id == 4364) << id;
}

TEST_F(MenuFixture, ChoosingAnItemReportsItsCommand) {
  // trigger() fires the action as a person's choice would, and the ids arrive in the order
  // triggered.
  menus->action(CMD_SAVE_MESSAGES)->trigger();
  menus->action(4886)->trigger();
  EXPECT_EQ(chosen, (std::vector<uint16_t>{CMD_SAVE_MESSAGES, 4886}));
}

TEST_F(MenuFixture, PageItemsFollowTheRegionsPeopleAndTheUsersStanding) {
  QMenu* help = menus->menu(TopMenu::Help);
  // Lists the Help menu's item texts with separators left out, so positions count only real items.
  auto texts = [help] {
    QStringList out;
    for (QAction* a : help->actions())
      if (!a->isSeparator()) out << a->text();
    return out;
  };
  menus->setPageItems(pageItems("Merlin", "", "Hal", 2000));
  // The last three items are the page entries in this order, and the empty second name is shown as
  // "Oracle".
  EXPECT_EQ(texts().mid(texts().size() - 3), QStringList({"Page Hal", "Page Oracle", "Page Merlin"}));
  ASSERT_NE(menus->action(CMD_PAGE_WIZARD), nullptr);
  menus->action(CMD_PAGE_WIZARD)->trigger();
  EXPECT_EQ(chosen, std::vector<uint16_t>{CMD_PAGE_WIZARD});
  // A new region with a user of no standing: only the helper's item, under its default name.
  menus->setPageItems(pageItems("", "", "", 0));
  EXPECT_EQ(texts().last(), "Page Acolyte");
  EXPECT_EQ(texts().filter("Page").size(), 1);
  EXPECT_EQ(menus->action(CMD_PAGE_GUIDE), nullptr);
}
