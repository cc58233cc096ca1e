// Desktop notifications for ESP and pages that arrive while the frame window is not the active
// window: org.freedesktop.Notifications on the session bus, with the sender and the text. Choosing
// the notification (its default action) brings the window up with ESP to the sender. No bus or no
// notification server: nothing is shown and nothing breaks.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <string>

namespace mw {

inline constexpr const char* NOTIFY_SERVICE = "org.freedesktop.Notifications";
inline constexpr const char* NOTIFY_PATH = "/org/freedesktop/Notifications";
inline constexpr const char* NOTIFY_INTERFACE = "org.freedesktop.Notifications";

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

  // Shows "ESP from NAME" or "Page from NAME" with the text (Windows-1252 bytes).
  void notify(const std::string& sender, const std::string& text, bool page);
  // Called with the sender when the user chooses a notification.
  std::function<void(const std::string& sender)> onChosen;

  // Notifications shown and not yet chosen or closed, by id.
  size_t pending() const { return senders_.size(); }

 private slots:
  void actionInvoked(uint id, const QString& action);
  void closed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  std::map<uint, std::string> senders_;
};

}  // namespace mw
