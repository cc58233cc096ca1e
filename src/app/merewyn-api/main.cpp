// merewyn-api: a command-line program on the client's text interface (the D-Bus session bus).
//
//   merewyn-api [--dest BUSNAME] register NAME
//   merewyn-api [--dest BUSNAME] unregister NAME
//   merewyn-api [--dest BUSNAME] send NAME MODE TARGET TEXT     MODE: speak, think, esp or 0, 1, 2
//   merewyn-api [--dest BUSNAME] communicate NAME TARGET DATA
//   merewyn-api [--dest BUSNAME] gettext NAME
//   merewyn-api [--dest BUSNAME] listen NAME
//
// NAME is a D-Bus well-known name (org.example.Bot); the client answers each request with an Ack
// call to that name. `listen` owns NAME, registers it with the client and prints each Ack as
// "ack CODE" and each Receive as "receive SENDER LENGTH DATA" (one line each; in SENDER and DATA
// a backslash, a control character or a blank is written as \xHH so that a line stays one line and
// its words stay apart) until SIGINT or SIGTERM, and then unregisters. --dest reaches another
// client than the first one (org.merewyn.Api.pid<pid>).
//
// Texts on the command line are in the terminal's encoding and reach the client in Windows-1252;
// the chat text is printed in UTF-8. Exit codes: 0 done, 1 the client (or the bus) is not there or
// a call failed, 2 a wrong command line.
#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "qt/dbus_text_api.h"
#include "qt/text_codec.h"
#include "textapi/text_api.h"

namespace {

constexpr const char* USAGE =
    "usage: merewyn-api [--dest BUSNAME] register NAME\n"
    "       merewyn-api [--dest BUSNAME] unregister NAME\n"
    "       merewyn-api [--dest BUSNAME] send NAME MODE TARGET TEXT   (MODE: speak|think|esp or 0|1|2)\n"
    "       merewyn-api [--dest BUSNAME] communicate NAME TARGET DATA\n"
    "       merewyn-api [--dest BUSNAME] gettext NAME\n"
    "       merewyn-api [--dest BUSNAME] listen NAME\n"
    "NAME is a D-Bus well-known name such as org.example.Bot.\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

QByteArray wire(const QString& text) {
  const std::string bytes = mw::toWire(text);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool wellKnownName(const QString& name) {
  const QByteArray latin = name.toLatin1();
  return !name.startsWith(QLatin1Char(':')) &&
         mw::textApiBusName(std::string_view(latin.constData(), size_t(latin.size())));
}

// One line of output: bytes in Windows-1252 as UTF-8, with backslashes, blanks and control
// characters escaped.
std::string printable(const QByteArray& bytes) {
  std::string out;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F || b == '\\') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", b);
      out += esc;
    } else {
      out += mw::fromWire(std::string_view(&ch, 1)).toUtf8().toStdString();
    }
  }
  return out;
}

void printLine(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class ApiClient {
 public:
  ApiClient(QDBusConnection bus, QString dest) : bus_(std::move(bus)), dest_(std::move(dest)) {}

  // The client is on the bus (and the bus is there).
  bool present() const {
    return bus_.isConnected() && bus_.interface() && bus_.interface()->isServiceRegistered(dest_).value();
  }

  // A blocking call; false (with a message on stderr) when it failed.
  bool call(const char* member, const QVariant& argument, QDBusMessage* reply = nullptr) {
    QDBusMessage m = QDBusMessage::createMethodCall(dest_, QString::fromLatin1(mw::TEXTAPI_DBUS_PATH),
                                                    QString::fromLatin1(mw::TEXTAPI_DBUS_INTERFACE),
                                                    QString::fromLatin1(member));
    m << argument;
    const QDBusMessage r = bus_.call(m, QDBus::Block, 5000);
    if (r.type() == QDBusMessage::ErrorMessage) {
      std::fprintf(stderr, "merewyn-api: %s failed: %s\n", member, r.errorMessage().toUtf8().constData());
      return false;
    }
    if (reply) *reply = r;
    return true;
  }

 private:
  QDBusConnection bus_;
  QString dest_;
};

// The object a listening program serves: Ack and Receive.
class Listener final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.merewyn.Api\">\n"
        "  <method name=\"Ack\"><arg name=\"code\" type=\"s\" direction=\"in\"/></method>\n"
        "  <method name=\"Receive\"><arg name=\"data\" type=\"ay\" direction=\"in\"/></method>\n"
        "</interface>\n");
  }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.type() != QDBusMessage::MethodCallMessage) return false;
    const QVariant argument = message.arguments().value(0);
    if (message.member() == QLatin1String("Ack") && message.signature() == QLatin1String("s")) {
      printLine("ack " + printable(argument.toString().toLatin1()));
    } else if (message.member() == QLatin1String("Receive") && message.signature() == QLatin1String("ay")) {
      printLine(receiveLine(argument.toByteArray()));
    } else {
      return false;
    }
    connection.send(message.createReply());
    return true;
  }

 private:
  // "receive SENDER LENGTH DATA" from sender, 12, length, 12, the bytes, a zero byte.
  static std::string receiveLine(const QByteArray& data) {
    const qsizetype first = data.indexOf('\f');
    const qsizetype second = first < 0 ? -1 : data.indexOf('\f', first + 1);
    if (second < 0) return "receive ? 0 " + printable(data);
    QByteArray bytes = data.mid(second + 1);
    if (bytes.endsWith('\0')) bytes.chop(1);
    return "receive " + printable(data.left(first)) + " " + printable(data.mid(first + 1, second - first - 1)) +
           " " + printable(bytes);
  }
};

// SIGINT and SIGTERM, blocked before the bus connection starts its thread (which inherits the
// mask) and read through a signalfd by the event loop.
sigset_t stopSignals() {
  sigset_t stopSet;
  sigemptyset(&stopSet);
  sigaddset(&stopSet, SIGINT);
  sigaddset(&stopSet, SIGTERM);
  return stopSet;
}

int listen(QCoreApplication& app, QDBusConnection bus, ApiClient& client, const QString& name) {
  const sigset_t stopSet = stopSignals();
  const int fd = signalfd(-1, &stopSet, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) {
    std::perror("merewyn-api: signalfd");
    return 1;
  }

  Listener listener;
  if (!bus.registerVirtualObject(QString::fromLatin1(mw::TEXTAPI_DBUS_PATH), &listener)) {
    std::fprintf(stderr, "merewyn-api: cannot export %s\n", mw::TEXTAPI_DBUS_PATH);
    return 1;
  }
  if (!bus.registerService(name)) {
    std::fprintf(stderr, "merewyn-api: the bus name %s cannot be taken: %s\n", name.toUtf8().constData(),
                 bus.lastError().message().toUtf8().constData());
    return 1;
  }
  if (!client.call("Register", QVariant(name))) return 1;

  QSocketNotifier notifier(fd, QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    signalfd_siginfo info;
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    notifier.setEnabled(false);
    client.call("Unregister", QVariant(name));
    app.quit();
  });
  const int rc = app.exec();
  close(fd);
  bus.unregisterService(name);
  bus.unregisterObject(QString::fromLatin1(mw::TEXTAPI_DBUS_PATH));
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString dest = QString::fromLatin1(mw::TEXTAPI_DBUS_SERVICE);
  if (args.size() >= 2 && args[0] == QLatin1String("--dest")) {
    dest = args[1];
    args = args.mid(2);
    if (!wellKnownName(dest) && !dest.startsWith(QLatin1Char(':'))) return usage();
  }
  if (args.size() < 2) return usage();
  const QString command = args[0];
  const QString name = args[1];
  if (!wellKnownName(name)) return usage();

  const struct {
    const char* name;
    int arguments;
  } commands[] = {{"register", 2}, {"unregister", 2}, {"send", 5}, {"communicate", 4}, {"gettext", 2}, {"listen", 2}};
  bool known = false;
  for (const auto& c : commands)
    if (command == QLatin1String(c.name)) {
      if (args.size() != c.arguments) return usage();
      known = true;
    }
  if (!known) return usage();

  int mode = -1;
  if (command == QLatin1String("send")) {
    const QString m = args[2];
    if (m == QLatin1String("speak") || m == QLatin1String("0")) mode = mw::TEXTAPI_MODE_SPEAK;
    else if (m == QLatin1String("think") || m == QLatin1String("1")) mode = mw::TEXTAPI_MODE_THINK;
    else if (m == QLatin1String("esp") || m == QLatin1String("2")) mode = mw::TEXTAPI_MODE_ESP;
    else return usage();
  }

  if (command == QLatin1String("listen")) {
    const sigset_t stopSet = stopSignals();
    if (sigprocmask(SIG_BLOCK, &stopSet, nullptr) != 0) return 1;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  ApiClient client(bus, dest);
  if (!client.present()) {
    std::fprintf(stderr, "merewyn-api: no client on the session bus as %s\n", dest.toUtf8().constData());
    return 1;
  }

  const QByteArray sep(1, mw::TEXTAPI_FIELD_SEPARATOR);
  if (command == QLatin1String("register")) return client.call("Register", QVariant(name)) ? 0 : 1;
  if (command == QLatin1String("unregister")) return client.call("Unregister", QVariant(name)) ? 0 : 1;
  if (command == QLatin1String("send")) {
    const QByteArray data = wire(name) + sep + QByteArray::number(mode) + sep + wire(args[3]) + sep + wire(args[4]);
    return client.call("Send", QVariant(data)) ? 0 : 1;
  }
  if (command == QLatin1String("communicate")) {
    // The data goes as it was given, byte for byte.
    const QByteArray payload = QByteArray(argv[argc - 1]);
    const QByteArray data = wire(name) + sep + wire(args[2]) + sep + QByteArray::number(payload.size()) + sep + payload;
    return client.call("Communicate", QVariant(data)) ? 0 : 1;
  }
  if (command == QLatin1String("gettext")) {
    QDBusMessage reply;
    if (!client.call("GetAllText", QVariant(name), &reply)) return 1;
    const QByteArray text = reply.arguments().value(0).toByteArray();
    const QByteArray utf8 = mw::fromWire(std::string_view(text.constData(), size_t(text.size()))).toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stdout);
    return 0;
  }
  return listen(app, bus, client, name);
}
