// The frame window's menu bar, built from the command table: File, Edit, Communicate, Toolbar,
// Help and Scene Builder Tool, with the Font Size, Mood, Gesture and Insert submenus. The menus
// take their greying and check marks from a MenuState (computed elsewhere); a chosen item is
// reported as its command id. Accelerator texts are shown beside the items but bound to nothing:
// keys reach the commands through the key pre-translation only.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "input/commands.h"

class QAction;
class QIcon;
class QMenu;
class QMenuBar;

namespace mw {

// The text shown for a command's item: its menu text ("&" marks kept as mnemonics), with the
// accelerator after a tab when the text does not name one already; empty for commands without a
// menu text.
std::string menuItemText(const MenuCommand& c);

// The picture of a mood or gesture (index 0 to 9) drawn with the client's font; empty when the
// font is not there.
QIcon funkeyIcon(int index);

class FrameMenus : public QObject {
 public:
  FrameMenus(QMenuBar* bar, std::function<void(uint16_t command)> onCommand);

  // Called when any menu is about to open, so that the state can be refreshed first.
  std::function<void()> aboutToShow;

  // Greys, checks and hides items and menus as the state says.
  void apply(const MenuState& state);

  // The Help menu's page items: the helper's always, the guide's and the wizard's for users of
  // enough standing, each named after the person it pages.
  void setPageItems(const std::vector<PageItem>& items);

  QAction* action(uint16_t id) const;
  QMenu* menu(TopMenu m) const;
  QMenu* moodMenu() const { return mood_; }
  QMenu* gestureMenu() const { return gesture_; }

 private:
  QMenu* addTop(TopMenu m, const char* title);
  void addItem(QMenu* menu, const MenuCommand& c);

  QMenuBar* bar_;
  std::function<void(uint16_t)> onCommand_;
  std::map<TopMenu, QMenu*> menus_;
  std::map<uint16_t, QAction*> actions_;
  QMenu* font_ = nullptr;
  QMenu* viewSize_ = nullptr;
  QMenu* mood_ = nullptr;
  QMenu* gesture_ = nullptr;
  QMenu* insert_ = nullptr;
};

}  // namespace mw
