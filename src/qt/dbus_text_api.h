// The text interface's local message channel: the D-Bus session bus.
//
// The client owns the bus name "org.merewyn.Api" (a second client on the same bus, which finds it
// taken, owns "org.merewyn.Api.pid<its process id>" instead: a well-known name's elements may not
// start with a digit) and serves the object "/org/merewyn/Api" with the interface
// "org.merewyn.Api":
//
//   Register(s name)      Unregister(s name)      Send(ay data)      Communicate(ay data)
//   GetAllText(s name) -> ay text
//
// Names arrive as UTF-8 and are turned into Windows-1252 here; field lists and texts are bytes in
// Windows-1252 as they are. Every method answers with an empty reply (GetAllText with the text, or
// no bytes): what a request did is told by the Ack call that follows, never by a D-Bus error. Only
// a call with the wrong argument types gets an error (InvalidArgs).
//
// A program registers under its own bus name and serves, at the same object path and interface,
//
//   Ack(s code)           the code as decimal text
//   Receive(ay data)      sender, 12, length, 12, the data bytes, a zero byte
//
// which the client calls asynchronously with a time-out of 2000 ms, so that the GUI thread never
// waits for a program. A program that cannot be reached (no such name, not a bus name, an error or
// no answer in time) is skipped; each such name is logged once.
//
// Without a session bus, or when the object or every name cannot be taken, the client runs on
// without the text interface: start() logs why and returns false. No "Init Failure" box is shown,
// because a desktop without a session bus is an ordinary set-up and nothing the user can fix from
// the client.
//
// Nothing a caller names is executed, opened or loaded: names are only compared and called back.
// The methods run on the GUI thread (QtDBus delivers them through the event loop).
#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <set>
#include <string>

#include "textapi/text_api.h"

namespace mw {

class Log;

inline constexpr const char* TEXTAPI_DBUS_SERVICE = "org.merewyn.Api";
inline constexpr const char* TEXTAPI_DBUS_PATH = "/org/merewyn/Api";
inline constexpr const char* TEXTAPI_DBUS_INTERFACE = "org.merewyn.Api";
constexpr int TEXTAPI_CALL_TIMEOUT_MS = 2000;

// The outgoing Ack and Receive calls over a bus connection.
class DbusTextApiPeers final : public QObject, public TextApiPeers {
 public:
  explicit DbusTextApiPeers(QDBusConnection bus, Log* log = nullptr, QObject* parent = nullptr);

  void ack(const std::string& program, uint32_t code) override;
  void receive(const std::string& program, const std::vector<uint8_t>& data) override;

  // Calls sent and not yet answered (for tests and for an orderly end).
  int callsInFlight() const { return inFlight_; }

 private:
  void call(const std::string& program, const char* member, const QVariant& argument);
  void unreachable(const std::string& program, const QString& why);

  QDBusConnection bus_;
  Log* log_;
  int inFlight_ = 0;
  std::set<std::string> reported_;  // names already logged as unreachable
};

// The served object. Construct it after the TextApi (whose peers are usually a DbusTextApiPeers
// over the same connection), then call start().
class DbusTextApi final : public QDBusVirtualObject {
 public:
  DbusTextApi(TextApi& api, QObject* parent = nullptr, Log* log = nullptr,
              QDBusConnection bus = QDBusConnection::sessionBus());
  ~DbusTextApi() override;

  // Exports the object and takes a bus name. True when "org.merewyn.Api" itself was taken; false
  // otherwise (the fallback name may still have been taken: see busName()).
  bool start();
  // The name the client owns on the bus; empty while it owns none.
  const QString& busName() const { return busName_; }

  QString introspect(const QString& path) const override;
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

 private:
  void logLine(const char* fmt, const QString& text) const;

  TextApi& api_;
  Log* log_;
  QDBusConnection bus_;
  QString busName_;
  bool exported_ = false;
};

// The fallback bus name of a second client.
QString textApiFallbackBusName(qint64 pid);

}  // namespace mw
