/*
 * Exposes the balloon widget to accessibility tools. A factory, installed once, gives each
 * BalloonWidget a list interface. The list's children are item interfaces that are made lazily,
 * registered with Qt and cached by index. Each item reads the list's entries whenever it is asked,
 * so it reports whatever now sits at its place, in oldest-first order. balloonAccessibleName
 * builds the text spoken for an entry, and announceBalloon sends an ObjectCreated event for a
 * child index, but only while a tool is listening.
 */
#include "qt/balloon_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <map>
#include <memory>
#include <mutex>

#include "qt/balloon_widget.h"
#include "qt/text_codec.h"

namespace mw {

namespace {

// Types 0 to 2 have their own words; any other value reads as "notice".
const char* kindName(uint16_t type) {
  switch (type) {
    case 0: return "speech";
    case 1: return "thought";
    case 2: return "ESP";
    default: return "notice";
  }
}

class BalloonListAccessible;

// One balloon; it reads the list each time, so it always says what the list holds at its place.
class BalloonItemAccessible : public QAccessibleInterface {
 public:
  BalloonItemAccessible(BalloonListAccessible* list, int index) : list_(list), index_(index) {}
  bool isValid() const override;
  QObject* object() const override { return nullptr; }
  QWindow* window() const override;
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override;
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override;
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override;
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    return s;
  }

 private:
  BalloonListAccessible* list_;
  int index_;
};

class BalloonListAccessible : public QAccessibleWidget {
 public:
  explicit BalloonListAccessible(BalloonWidget* w) : QAccessibleWidget(w, QAccessible::List, QStringLiteral("Messages")) {}
  ~BalloonListAccessible() override {
    // Items were registered by id, so they are deleted through the registry together with the list
    // interface.
    for (const auto& [index, id] : items_) QAccessible::deleteAccessibleInterface(id);
  }

  BalloonWidget* balloons() const { return static_cast<BalloonWidget*>(widget()); }
  // The count follows the list live, so cached items past the end become invalid rather than being
  // removed.
  int childCount() const override { return int(balloons()->list().entryCount()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    auto it = items_.find(index);
    // A cached index returns the same interface each time, so a tool sees one stable object per
    // place.
    if (it != items_.end()) return QAccessible::accessibleInterface(it->second);
    // child is const but fills the cache, hence the const_cast and the mutable items_.
    auto* item = new BalloonItemAccessible(const_cast<BalloonListAccessible*>(this), index);
    items_[index] = QAccessible::registerAccessibleInterface(item);
    return item;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    // Only items already handed out by child are cached; any other interface gives -1.
    for (const auto& [index, id] : items_)
      if (QAccessible::accessibleInterface(id) == child) return index;
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QStringLiteral("Messages");
    return QAccessibleWidget::text(t);
  }

 private:
  mutable std::map<int, QAccessible::Id> items_;
};

// An item whose place the list no longer has is invalid, and its text is empty.
bool BalloonItemAccessible::isValid() const { return index_ < list_->childCount(); }
QWindow* BalloonItemAccessible::window() const { return list_->window(); }
QAccessibleInterface* BalloonItemAccessible::parent() const { return list_; }
QRect BalloonItemAccessible::rect() const { return list_->rect(); }
QString BalloonItemAccessible::text(QAccessible::Text t) const {
  if (t != QAccessible::Name || !isValid()) return {};
  // The list keeps the newest balloon first; its items run oldest first, as a reader reads.
  const auto& entries = list_->balloons()->list().entries();
  // With 5 entries, index 0 reads entries[4], the oldest, and index 4 reads entries[0], the
  // newest.
  const BalloonEntry& e = entries[entries.size() - 1 - size_t(index_)];
  return balloonAccessibleName(e.name, e.type, e.text);
}

// The widget has no meta-object of its own, so Qt asks with "QWidget": the object decides.
QAccessibleInterface* factory(const QString& className, QObject* object) {
  // dynamic_cast lets only balloon widgets get the list interface, among all objects asked for as
  // "QWidget".
  if (className != QLatin1String("QWidget")) return nullptr;
  if (auto* w = dynamic_cast<BalloonWidget*>(object)) return new BalloonListAccessible(w);
  return nullptr;
}

}  // namespace

void installBalloonAccessibility() {
  static std::once_flag once;
  // call_once installs the factory a single time, however often this is called.
  std::call_once(once, [] { QAccessible::installFactory(factory); });
}

QString balloonAccessibleName(const std::string& speaker, uint16_t type, const std::string& text) {
  const QString kind = QString::fromLatin1(kindName(type));
  // Without a speaker: "(thought): hello"; with one: "Guide (speech): hi".
  if (speaker.empty()) return QStringLiteral("(%1): %2").arg(kind, fromWire(text));
  return QStringLiteral("%1 (%2): %3").arg(fromWire(speaker), kind, fromWire(text));
}

std::unique_ptr<QAccessibleEvent> balloonAnnouncement(BalloonWidget* list, int index) {
  // The event names the list widget, and the child index names the new item; the unique_ptr frees
  // the event after updateAccessibility has run.
  auto event = std::make_unique<QAccessibleEvent>(list, QAccessible::ObjectCreated);
  event->setChild(index);
  return event;
}

void announceBalloon(BalloonWidget* list, int index) {
  // Nothing to tell without an accessibility tool listening.
  if (!QAccessible::isActive()) return;
  QAccessible::updateAccessibility(balloonAnnouncement(list, index).get());
}

}  // namespace mw
