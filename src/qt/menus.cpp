/*
 * Builds the frame window's menu bar from the command table and reports each picked item to the
 * owner as its command id. The constructor creates the top menus, then walks menuCommandTable() in
 * order. Id ranges are routed into submenus under File and Communicate that are created on first
 * use, and some items get a separator before them. addItem makes each QAction, files it in
 * actions_ by id and connects it to onCommand_. apply later copies visibility, enabling and check
 * marks from a MenuState, and setPageItems rewrites the Help menu's paging items. Each top menu's
 * aboutToShow runs the aboutToShow callback, so the caller can refresh state before the menu
 * opens.
 */
#include "qt/menus.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QFontInfo>
#include <QIcon>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>

#include "qt/text_codec.h"

namespace mw {

// A command with a null text gets an empty string, which addItem takes as "no menu item".
std::string menuItemText(const MenuCommand& c) {
  if (!c.text) return {};
  std::string text = c.text;
  // For example, text "&Copy" with accelerator "Ctrl+C" becomes "&Copy\tCtrl+C"; a text that
  // already holds a tab is kept as it is, so an accelerator is never shown twice.
  if (c.accelerator && text.find('\t') == std::string::npos) text += std::string("\t") + c.accelerator;
  return text;
}

QIcon funkeyIcon(int index) {
  // The glyph is a single byte that is later handed to fromWire, so it goes through the same
  // conversion as text from the wire.
  const char glyph = char(funkeyCharacter(index));
  QFont font(QStringLiteral("Merewyn"));
  font.setBold(true);
  font.setPixelSize(16);
  // Without the client's font the character would show as whatever the system font has there.
  if (!QFontInfo(font).family().startsWith(QStringLiteral("Merewyn"), Qt::CaseInsensitive)) return {};
  // The 16-pixel bold glyph is centred on a 20×20 transparent pixmap, leaving a small margin on
  // each side.
  QPixmap picture(20, 20);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setFont(font);
  p.setPen(Qt::black);
  p.drawText(picture.rect(), Qt::AlignCenter, fromWire(std::string_view(&glyph, 1)));
  p.end();
  return QIcon(picture);
}

FrameMenus::FrameMenus(QMenuBar* bar, std::function<void(uint16_t)> onCommand)
    : QObject(bar), bar_(bar), onCommand_(std::move(onCommand)) {
  addTop(TopMenu::File, "&File");
  addTop(TopMenu::Edit, "&Edit");
  addTop(TopMenu::Communicate, "&Communicate");
  addTop(TopMenu::Toolbar, "&Toolbar");
  addTop(TopMenu::Help, "&Help");
  addTop(TopMenu::SceneBuilder, "Scene Builder Tool");

  // Cached because the Font Size and View Size submenus hang off File, and the Mood, Gesture and
  // Insert submenus hang off Communicate.
  QMenu* file = menus_[TopMenu::File];
  QMenu* comm = menus_[TopMenu::Communicate];
  // The table's order decides the layout: the first command of a range creates its submenu at that
  // point of the parent menu, and later commands in the range join it.
  for (const MenuCommand& c : menuCommandTable()) {
    QMenu* target = menus_[c.menu];
    if (c.id >= CMD_FONT_FIRST && c.id <= CMD_FONT_LAST) {
      if (!font_) font_ = file->addMenu(QStringLiteral("Font Si&ze"));
      target = font_;
    } else if (c.id >= CMD_VIEW_SCALE_FIRST && c.id <= CMD_VIEW_SCALE_LAST) {
      if (!viewSize_) viewSize_ = file->addMenu(QStringLiteral("&View Size"));
      target = viewSize_;
    } else if (c.id >= CMD_MOOD_FIRST && c.id < CMD_GESTURE_FIRST) {
      if (!mood_) {
        // This separator is added once, when the Mood submenu is created, so it splits the plain
        // Communicate items from the submenus.
        comm->addSeparator();
        mood_ = comm->addMenu(QStringLiteral("&Mood"));
      }
      target = mood_;
    } else if (c.id >= CMD_GESTURE_FIRST && c.id <= CMD_FUNKEY_LAST) {
      if (!gesture_) gesture_ = comm->addMenu(QStringLiteral("&Gesture"));
      target = gesture_;
    } else if (c.id >= CMD_INSERT_FIRST && c.id <= CMD_INSERT_LAST) {
      if (!insert_) insert_ = comm->addMenu(QStringLiteral("&Insert"));
      target = insert_;
    } else if (c.id == CMD_PREFERENCES || c.id == CMD_HISTORY || c.id == CMD_EXIT || c.id == CMD_FRIENDS || c.id == CMD_IGNORE ||
               c.id == CMD_ABOUT) {
      // The separator goes into the item's own top menu just before it. Because these tests come
      // after the range tests, an item routed into a submenu never gets one.
      target->addSeparator();
    }
    addItem(target, c);
  }
  // The chat modes and the font sizes are each one choice of several.
  for (uint16_t group : {CMD_SPEAK, CMD_FONT_FIRST, CMD_VIEW_SCALE_FIRST}) {
    // The group is parented to this object; QActionGroup is exclusive by default, so checking one
    // member unchecks the others.
    auto* g = new QActionGroup(this);
    // Each group runs from its first id to its last: CMD_SPEAK to CMD_ESP, then the two font and
    // view-scale ranges. Ids without an action, such as commands with no menu text, are skipped by
    // action().
    const uint16_t last = group == CMD_SPEAK ? CMD_ESP : group == CMD_FONT_FIRST ? CMD_FONT_LAST : CMD_VIEW_SCALE_LAST;
    for (uint16_t id = group; id <= last; ++id)
      if (QAction* a = action(id)) g->addAction(a);
  }
}

QMenu* FrameMenus::addTop(TopMenu m, const char* title) {
  QMenu* menu = bar_->addMenu(QString::fromLatin1(title));
  // The callback is read when the signal fires, so the owner may set aboutToShow after
  // construction.
  QObject::connect(menu, &QMenu::aboutToShow, this, [this] {
    if (aboutToShow) aboutToShow();
  });
  menus_[m] = menu;
  return menu;
}

void FrameMenus::addItem(QMenu* menu, const MenuCommand& c) {
  const std::string text = menuItemText(c);
  // Commands without a menu text are reached by keys or buttons only.
  if (text.empty()) return;
  // Menu text goes through fromWire, the same conversion used for text from the engine.
  QAction* a = menu->addAction(fromWire(text));
  const uint16_t id = c.id;
  // The history's key is the window's own shortcut (the other accelerators go through the key
  // pre-translation, which keeps them for the focused control too).
  if (id == CMD_HISTORY) {
    // The plain text without the tab part is used here, because the real shortcut set below
    // already shows its own key text.
    a->setText(fromWire(c.text));
    a->setShortcut(QKeySequence(QString::fromLatin1(c.accelerator)));
    a->setShortcutContext(Qt::WindowShortcut);
  }
  // The mood, gesture and insert items show their picture from the client's font beside the name.
  if (id >= CMD_MOOD_FIRST && id <= CMD_FUNKEY_LAST) a->setIcon(funkeyIcon(id - CMD_MOOD_FIRST));
  else if (id >= CMD_INSERT_FIRST && id <= CMD_INSERT_LAST) a->setIcon(funkeyIcon(id - CMD_INSERT_FIRST));
  // The id is captured by value, so the lambda stays valid after the MenuCommand goes away.
  QObject::connect(a, &QAction::triggered, this, [this, id] {
    if (onCommand_) onCommand_(id);
  });
  // A repeated id overwrites the earlier entry, and action() then finds only the later QAction.
  actions_[id] = a;
}

void FrameMenus::setPageItems(const std::vector<PageItem>& items) {
  QMenu* help = menus_[TopMenu::Help];
  // The guide's and the wizard's items go; the helper's item is renamed; the others come back
  // after it as the list says.
  for (uint16_t id : {CMD_PAGE_GUIDE, CMD_PAGE_WIZARD}) {
    if (QAction* a = action(id)) {
      help->removeAction(a);
      actions_.erase(id);
      // deleteLater defers deletion to the event loop, so the action is not destroyed in the
      // middle of its own triggered signal.
      a->deleteLater();
    }
  }
  // The helper's item stays where the table put it and is only renamed; a null result means the
  // table had no helper item.
  QAction* helper = action(CMD_PAGE_HELPER);
  for (const PageItem& item : items) {
    if (item.id == CMD_PAGE_HELPER) {
      if (helper) helper->setText(fromWire(item.text));
      continue;
    }
    // Other page items are appended at the end of Help, in the list's order.
    QAction* a = new QAction(fromWire(item.text), help);
    help->addAction(a);
    const uint16_t id = item.id;
    QObject::connect(a, &QAction::triggered, this, [this, id] {
      if (onCommand_) onCommand_(id);
    });
    actions_[id] = a;
  }
}

// Returns nullptr for ids that have no item, and callers check for that.
QAction* FrameMenus::action(uint16_t id) const {
  auto it = actions_.find(id);
  return it == actions_.end() ? nullptr : it->second;
}

QMenu* FrameMenus::menu(TopMenu m) const {
  auto it = menus_.find(m);
  return it == menus_.end() ? nullptr : it->second;
}

void FrameMenus::apply(const MenuState& state) {
  // menus_ is indexed directly because the constructor created every top menu it uses here.
  menus_[TopMenu::Edit]->setEnabled(state.editMenuEnabled);
  menus_[TopMenu::Communicate]->setEnabled(state.communicateMenuEnabled);
  menus_[TopMenu::Toolbar]->setEnabled(state.toolbarMenuEnabled);
  // The submenus exist only if the table held commands in their ranges.
  if (mood_) mood_->setEnabled(state.moodSubmenuEnabled);
  if (gesture_) gesture_->setEnabled(state.gestureSubmenuEnabled);
  for (const MenuItemState& item : state.items) {
    QAction* a = action(item.id);
    if (!a) continue;
    a->setVisible(item.present);
    a->setEnabled(item.enabled);
    // An item is made checkable when it is checked now, belongs to an exclusive group, is the
    // smallest-width toggle, or falls in the toolbar-mode range. An unchecked toggle therefore
    // still shows an empty check box.
    a->setCheckable(item.checked || a->actionGroup() != nullptr || item.id == CMD_SMALLEST_WIDTH ||
                    (item.id >= CMD_TOOLBAR_MODE_FIRST && item.id < CMD_SMALLEST_WIDTH));
    a->setChecked(item.checked);
  }
}

}  // namespace mw
