/*
 * Connects the text interface to the D-Bus session bus in both directions. DbusTextApiPeers sends
 * Ack and Receive to registered programs as asynchronous calls, counts the calls not yet answered,
 * and logs each unreachable name once. DbusTextApi is served as a virtual object: start() exports
 * it at the fixed path and takes the main bus name, or a per-process fallback when another client
 * holds it. handleMessage checks the member and its signature, replies at once, and only then
 * hands the request to the TextApi, which may call back out through the peers. The destructor
 * undoes only what start() recorded in busName_ and exported_.
 */
#include "qt/dbus_text_api.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QVariant>
#include <string_view>

#include "core/log.h"
#include "qt/text_codec.h"

namespace mw {

namespace {

// A view over the array's bytes without a copy; it is valid only while that QByteArray lives,
// which here is the enclosing call.
std::string_view bytesOf(const QByteArray& a) { return std::string_view(a.constData(), size_t(a.size())); }

}  // namespace

// For a process id of 4242 this gives the service name followed by ".pid4242".
QString textApiFallbackBusName(qint64 pid) {
  return QString::fromLatin1(TEXTAPI_DBUS_SERVICE) + QStringLiteral(".pid") + QString::number(pid);
}

// --- outgoing calls ---

DbusTextApiPeers::DbusTextApiPeers(QDBusConnection bus, Log* log, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), log_(log) {}

void DbusTextApiPeers::ack(const std::string& program, uint32_t code) {
  // The code goes out as the Latin-1 string that textApiAckText gives for it, in a single string
  // argument.
  call(program, "Ack", QVariant(QString::fromLatin1(textApiAckText(code).c_str())));
}

void DbusTextApiPeers::receive(const std::string& program, const std::vector<uint8_t>& data) {
  // The bytes are copied into a QByteArray so the call carries them as a D-Bus byte array (ay).
  call(program, "Receive",
       QVariant(QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()))));
}

void DbusTextApiPeers::unreachable(const std::string& program, const QString& why) {
  // insert reports false for a name already in reported_, so each name is logged at most once for
  // the object's life, however often it fails again.
  if (!reported_.insert(program).second) return;
  if (log_)
    log_->logMasked(LOG_WARN, "text interface: program \"%s\" cannot be reached: %s\n",
                    fromWire(program).toUtf8().constData(), why.toUtf8().constData());
}

void DbusTextApiPeers::call(const std::string& program, const char* member, const QVariant& argument) {
  // A name that is not a bus name could never be reached; QtDBus would also warn on every try.
  if (!textApiBusName(program)) return unreachable(program, QStringLiteral("not a bus name"));
  if (!bus_.isConnected()) return unreachable(program, QStringLiteral("no bus"));
  // The program's own name is the destination, and the call goes to the same path and interface
  // this client serves.
  QDBusMessage message = QDBusMessage::createMethodCall(fromWire(program), QString::fromLatin1(TEXTAPI_DBUS_PATH),
                                                        QString::fromLatin1(TEXTAPI_DBUS_INTERFACE),
                                                        QString::fromLatin1(member));
  message << argument;
  // asyncCall returns at once; the reply, an error or the time-out arrives later through the
  // watcher.
  const QDBusPendingCall pending = bus_.asyncCall(message, TEXTAPI_CALL_TIMEOUT_MS);
  // The watcher is parented to this object, so a call still pending is dropped with it.
  auto* watcher = new QDBusPendingCallWatcher(pending, this);
  // Matched by the decrement in the finished handler, which runs on success, error and time-out
  // alike.
  ++inFlight_;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [this, program](QDBusPendingCallWatcher* w) {
                     --inFlight_;
                     // A time-out is also reported as an error reply, so a program that never
                     // answers is logged as unreachable too.
                     if (w->isError()) unreachable(program, w->error().name() + QStringLiteral(": ") + w->error().message());
                     // deleteLater, because the watcher is still emitting finished when this runs.
                     w->deleteLater();
                   });
}

// --- the served object ---

DbusTextApi::DbusTextApi(TextApi& api, QObject* parent, Log* log, QDBusConnection bus)
    : QDBusVirtualObject(parent), api_(api), log_(log), bus_(std::move(bus)) {}

DbusTextApi::~DbusTextApi() {
  // Without a connection nothing was registered, so there is nothing to give back.
  if (!bus_.isConnected()) return;
  if (!busName_.isEmpty()) bus_.unregisterService(busName_);
  if (exported_) bus_.unregisterObject(QString::fromLatin1(TEXTAPI_DBUS_PATH));
}

// fmt must contain exactly one %s, which receives the text as UTF-8.
void DbusTextApi::logLine(const char* fmt, const QString& text) const {
  if (log_) log_->logMasked(LOG_WARN, fmt, text.toUtf8().constData());
}

// Calling it again reuses an object that is already exported and a name already held, and answers
// true only for the main name. Example: after a first call took the fallback, later calls return
// false without trying the main name again.
bool DbusTextApi::start() {
  if (!bus_.isConnected()) {
    logLine("text interface: no session bus (%s); running without it\n", bus_.lastError().message());
    return false;
  }
  if (!exported_) {
    exported_ = bus_.registerVirtualObject(QString::fromLatin1(TEXTAPI_DBUS_PATH), this);
    if (!exported_) {
      logLine("text interface: object %s cannot be exported; running without it\n",
              QString::fromLatin1(TEXTAPI_DBUS_PATH));
      return false;
    }
  }
  // A name is already held: true only when it is the main name.
  if (!busName_.isEmpty()) return busName_ == QLatin1String(TEXTAPI_DBUS_SERVICE);
  const QString main = QString::fromLatin1(TEXTAPI_DBUS_SERVICE);
  // registerService fails while another connection owns the name, which is how a second client
  // ends up on the fallback.
  if (bus_.registerService(main)) {
    busName_ = main;
    if (log_) log_->logMasked(LOG_LIFE, "text interface: serving as %s\n", TEXTAPI_DBUS_SERVICE);
    return true;
  }
  // The process id keeps the fallback names of several clients on one bus apart.
  const QString fallback = textApiFallbackBusName(QCoreApplication::applicationPid());
  if (bus_.registerService(fallback)) {
    busName_ = fallback;
    logLine("text interface: org.merewyn.Api belongs to another client; serving as %s\n", fallback);
  } else {
    logLine("text interface: no bus name could be taken (%s); running without it\n", bus_.lastError().message());
  }
  // Reached both when the fallback was taken and when nothing was; busName() tells the two apart.
  return false;
}

QString DbusTextApi::introspect(const QString&) const {
  // The path argument is ignored. Only the methods this client serves are described; Ack and
  // Receive are served by the programs.
  return QStringLiteral(
      "<interface name=\"org.merewyn.Api\">\n"
      "  <method name=\"Register\"><arg name=\"name\" type=\"s\" direction=\"in\"/></method>\n"
      "  <method name=\"Unregister\"><arg name=\"name\" type=\"s\" direction=\"in\"/></method>\n"
      "  <method name=\"Send\"><arg name=\"data\" type=\"ay\" direction=\"in\"/></method>\n"
      "  <method name=\"Communicate\"><arg name=\"data\" type=\"ay\" direction=\"in\"/></method>\n"
      "  <method name=\"GetAllText\"><arg name=\"name\" type=\"s\" direction=\"in\"/>"
      "<arg name=\"text\" type=\"ay\" direction=\"out\"/></method>\n"
      "</interface>\n");
}

bool DbusTextApi::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
  // Returning false hands the message back to QtDBus.
  if (message.type() != QDBusMessage::MethodCallMessage) return false;
  // A call without an interface is taken too, since D-Bus lets a caller leave it out.
  if (!message.interface().isEmpty() && message.interface() != QLatin1String(TEXTAPI_DBUS_INTERFACE)) return false;
  const QString member = message.member();
  const bool takesName = member == QLatin1String("Register") || member == QLatin1String("Unregister") ||
                         member == QLatin1String("GetAllText");
  const bool takesData = member == QLatin1String("Send") || member == QLatin1String("Communicate");
  // Anything else (the standard interfaces among them) is left to QtDBus.
  if (!takesName && !takesData) return false;

  // Example: Send called with a string argument has signature "s", not "ay", and gets InvalidArgs
  // with "Send takes (ay)".
  const QString expected = takesName ? QStringLiteral("s") : QStringLiteral("ay");
  if (message.signature() != expected) {
    connection.send(message.createErrorReply(QDBusError::InvalidArgs,
                                             member + QStringLiteral(" takes (") + expected + QStringLiteral(")")));
    return true;
  }
  const QVariant argument = message.arguments().value(0);
  if (member == QLatin1String("GetAllText")) {
    const std::optional<std::string> text = api_.getAllText(toWire(argument.toString()));
    // Text the API does not give back becomes an empty byte array in an ordinary reply, not an
    // error.
    const QByteArray bytes = text ? QByteArray(text->data(), static_cast<qsizetype>(text->size())) : QByteArray();
    connection.send(message.createReply(QVariant(bytes)));
    return true;
  }
  // The caller has its answer first; the Ack call follows.
  connection.send(message.createReply());
  // The work runs after the reply, so a caller waiting on its reply is already free when the API
  // calls Ack back at it.
  if (takesName) {
    // Bus names are ASCII; any other character becomes "?" and simply never matches.
    const std::string name = toWire(argument.toString());
    if (member == QLatin1String("Register")) api_.registerProgram(name);
    else api_.unregisterProgram(name);
  } else {
    // The data bytes are passed on unconverted.
    const QByteArray data = argument.toByteArray();
    if (member == QLatin1String("Send")) api_.send(bytesOf(data));
    else api_.communicate(bytesOf(data));
  }
  return true;
}

}  // namespace mw
