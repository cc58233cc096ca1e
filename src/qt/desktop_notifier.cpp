/*
 * Shows desktop notifications for incoming ESP and pages through the freedesktop notification
 * service, and reports which sender a chosen notification belonged to. notify() sends Notify
 * asynchronously, and the sender is recorded in senders_ under the returned id only when the
 * server answers. The ActionInvoked and NotificationClosed signals subscribed in the constructor
 * find that entry and remove it, so senders_ holds the notifications that are shown and still
 * open.
 */
#include "qt/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include "qt/text_codec.h"

namespace mw {

namespace {
// How long a call to the notification server may take before it counts as absent.
constexpr int NOTIFY_TIMEOUT_MS = 2000;
// Notifications are capped: a burst of messages never piles up thousands of them.
constexpr size_t NOTIFY_PENDING_MAX = 64;
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
  // Without a bus no signals are subscribed; notify() checks the connection again and shows
  // nothing.
  if (!bus_.isConnected()) return;
  bus_.connect(QString::fromLatin1(NOTIFY_SERVICE), QString::fromLatin1(NOTIFY_PATH),
               QString::fromLatin1(NOTIFY_INTERFACE), QStringLiteral("ActionInvoked"), this,
               SLOT(actionInvoked(uint, QString)));
  bus_.connect(QString::fromLatin1(NOTIFY_SERVICE), QString::fromLatin1(NOTIFY_PATH),
               QString::fromLatin1(NOTIFY_INTERFACE), QStringLiteral("NotificationClosed"), this,
               SLOT(closed(uint, uint)));
}

void DesktopNotifier::notify(const std::string& sender, const std::string& text, bool page) {
  // The cap counts the entries in senders_, which are added only when a reply arrives.
  if (!bus_.isConnected() || senders_.size() >= NOTIFY_PENDING_MAX) return;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(NOTIFY_SERVICE), QString::fromLatin1(NOTIFY_PATH),
                                                     QString::fromLatin1(NOTIFY_INTERFACE), QStringLiteral("Notify"));
  const QString who = fromWire(sender);
  // Notify's arguments in order: app name, replaces-id 0 for a new notification, icon, summary,
  // body, actions as key/label pairs, hints, and -1 for the server's default expiry. The body is
  // HTML-escaped because servers may read markup in it.
  call << QStringLiteral("Merewyn") << uint(0) << QStringLiteral("merewyn")
       << (page ? QStringLiteral("Page from %1").arg(who) : QStringLiteral("ESP from %1").arg(who))
       << fromWire(text).toHtmlEscaped() << QStringList{QStringLiteral("default"), QStringLiteral("Reply")}
       << QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")}} << int(-1);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, NOTIFY_TIMEOUT_MS), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sender](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<uint> reply = *w;
    // No server, or it failed: the message is in the balloon list anyway.
    if (!reply.isError()) senders_[reply.value()] = sender;
    w->deleteLater();
  });
}

void DesktopNotifier::actionInvoked(uint id, const QString& action) {
  auto it = senders_.find(id);
  // Ids of other applications' notifications arrive on the same signal and are not found here.
  if (it == senders_.end()) return;
  const std::string sender = it->second;
  // Erased before the callback, so any action ends the entry, and the callback cannot find it
  // again.
  senders_.erase(it);
  if ((action == QLatin1String("default") || action == QLatin1String("Reply")) && onChosen) onChosen(sender);
}

// Whatever the close reason, the entry goes, so pending() stops counting it.
void DesktopNotifier::closed(uint id, uint) { senders_.erase(id); }

}  // namespace mw
