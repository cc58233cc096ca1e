// The text interface on a private D-Bus bus: the client's object and a program's object talk over
// real bus connections in this process, and merewyn-api (from the build's bin folder) drives the
// client from outside. Skipped when dbus-daemon is not installed.
#include "qt/dbus_text_api.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "qt/private_bus.h"

namespace mw {
namespace {

// Waits are bounded so that a broken round trip fails instead of hanging; they measure nothing.
constexpr int WAIT_MS = 10000;

// Processes events in 20 ms slices until done() holds or WAIT_MS has passed. Replies and incoming
// calls are delivered only by the event loop, so waiting means pumping, not sleeping. It returns
// false on timeout so that the caller's expectation fails.
bool pumpUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(WAIT_MS);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using test::PrivateBus;

// One private session bus for the whole suite.
PrivateBus& privateBus() {
  // A function-local static is built on first use and shared by every test for the life of the
  // process. Its why field holds the reason when no bus could be started.
  static PrivateBus bus;
  return bus;
}

// Records what the client would say or pass on. It always reports connected, unblocked and not a
// ghost, so requests are never refused on the host's account.
struct FakeHost : TextApiHost {
  struct Said {
    int mode;
    std::string target, text;
    bool operator==(const Said&) const = default;
  };
  std::vector<Said> said;
  std::vector<std::vector<uint8_t>> communicated;
  // The history holds a Windows-1252 byte and ends in CRLF pairs. GetAllText is expected to return
  // it byte for byte, while the command-line tool prints it as UTF-8.
  std::string history = "Ann: caf\xE9\r\n\r\n";
  bool connected() const override { return true; }
  bool inputBlocked() const override { return false; }
  bool isGhost() const override { return false; }
  void sendTyped(int mode, const std::string& target, const std::string& text) override {
    said.push_back({mode, target, text});
  }
  void sendCommunicate(const std::string& program, const std::string& target,
                       const std::vector<uint8_t>& data) override {
    // Stores the packed form, so tests compare against packCommunicate itself rather than against
    // a hand-built layout.
    communicated.push_back(packCommunicate(program, target, data));
  }
  std::optional<std::string> allText() const override { return history; }
};

// A program on the bus: owns its name and serves Ack and Receive.
class FakeProgram final : public QDBusVirtualObject {
 public:
  std::vector<QString> acks;
  std::vector<QByteArray> received;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    // Only Ack and Receive are served, each recording its first argument. Any other member is left
    // unhandled.
    if (m.member() == QLatin1String("Ack")) acks.push_back(m.arguments().value(0).toString());
    else if (m.member() == QLatin1String("Receive")) received.push_back(m.arguments().value(0).toByteArray());
    else return false;
    // Replying lets the client's call to the program finish, so it stops counting as in flight.
    c.send(m.createReply());
    return true;
  }
};

class DbusTextApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "dbus_text_api_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    PrivateBus& bus = privateBus();
    // Without dbus-daemon the bus reports why, and every test in the fixture is skipped.
    if (!bus.why.empty()) GTEST_SKIP() << bus.why;
    // The address goes into the environment so that code opening the session bus, and child
    // processes such as the tool, reach the private bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
    // Client and program use separate connections, so every call really crosses the bus between
    // two peers.
    clientBus.emplace(connect("client"));
    programBus.emplace(connect("program"));
    ASSERT_TRUE(clientBus->isConnected());
    ASSERT_TRUE(programBus->isConnected());
    log.logMaskSetTo(LOG_WARN | LOG_LIFE);
    // Warnings and life-cycle lines are captured in logLines, where a test counts them.
    log.setDebugOutput([this](std::string_view line) { logLines.emplace_back(line); });
    // Each object refers to the one built before it; TearDown resets them in reverse order before
    // closing the connections they use.
    peers.emplace(*clientBus, &log);
    api.emplace(host, *peers);
    server.emplace(*api, nullptr, &log, *clientBus);
  }

  void TearDown() override {
    server.reset();
    api.reset();
    peers.reset();
    for (const QString& name : connections) QDBusConnection::disconnectFromBus(name);
  }

  QDBusConnection connect(const char* role) {
    // The serial number makes every name new, because connecting under an existing name returns
    // the old connection instead of a fresh one.
    const QString name = QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++serial);
    connections.push_back(name);
    return QDBusConnection::connectToBus(QString::fromStdString(privateBus().address), name);
  }

  // Serves a program under `name` on the program bus.
  void serveProgram(const QString& name) {
    // The program's object sits at the same path the client uses, so the client's calls back to
    // the program land on it.
    ASSERT_TRUE(programBus->registerVirtualObject(QString::fromLatin1(TEXTAPI_DBUS_PATH), &program));
    ASSERT_TRUE(programBus->registerService(name));
  }

  // Calls the client from the program's connection and waits for the answer.
  QDBusMessage callClient(const char* member, const QVariant& argument, const QString& dest = QString()) {
    // By default the call goes to the client's well-known name; dest lets a test reach a second
    // client under another name.
    QDBusMessage m = QDBusMessage::createMethodCall(dest.isEmpty() ? QString::fromLatin1(TEXTAPI_DBUS_SERVICE) : dest,
                                                    QString::fromLatin1(TEXTAPI_DBUS_PATH),
                                                    QString::fromLatin1(TEXTAPI_DBUS_INTERFACE),
                                                    QString::fromLatin1(member));
    m << argument;
    // The client's handler runs on this same thread, so a blocking call would wait on itself. The
    // call is made asynchronously and the loop is pumped until it finishes.
    QDBusPendingCall call = programBus->asyncCall(m, WAIT_MS);
    EXPECT_TRUE(pumpUntil([&] { return call.isFinished(); }));
    return call.reply();
  }

  // The size is passed explicitly, so zero bytes inside the string are kept.
  static QByteArray bytes(const std::string& s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

  std::vector<QString> connections;
  int serial = 0;
  std::optional<QDBusConnection> clientBus, programBus;
  Log log;
  std::vector<std::string> logLines;
  FakeHost host;
  FakeProgram program;
  std::optional<DbusTextApiPeers> peers;
  std::optional<TextApi> api;
  std::optional<DbusTextApi> server;
};

TEST_F(DbusTextApiTest, RegisterSendAckAndReceiveRoundTrips) {
  ASSERT_TRUE(server->start());
  EXPECT_EQ(server->busName(), QLatin1String(TEXTAPI_DBUS_SERVICE));
  serveProgram(QStringLiteral("org.example.Bot"));

  // Register is answered at once, and the Ack follows as a separate call to the program.
  EXPECT_EQ(callClient("Register", QStringLiteral("org.example.Bot")).type(), QDBusMessage::ReplyMessage);
  ASSERT_TRUE(pumpUntil([&] { return program.acks.size() == 1; }));
  EXPECT_EQ(program.acks[0], QLatin1String("0"));
  EXPECT_EQ(api->programs(), std::vector<std::string>{"org.example.Bot"});

  // A text with a Windows-1252 byte goes through unchanged; an ESP without a target is refused.
  callClient("Send", bytes("org.example.Bot\f0\f\fsalut \xE7" "a va"));
  callClient("Send", bytes("org.example.Bot\f2\f\fpsst"));
  ASSERT_TRUE(pumpUntil([&] { return program.acks.size() == 3; }));
  EXPECT_EQ(program.acks[1], QLatin1String("0"));
  EXPECT_EQ(program.acks[2], QLatin1String("12"));
  EXPECT_EQ(host.said, (std::vector<FakeHost::Said>{{0, "", "salut \xE7" "a va"}}));

  // Data with zero bytes keeps its exact length both ways.
  callClient("Communicate", bytes(std::string("org.example.Bot\fBo\f3\fa\0b", 24)));
  ASSERT_EQ(host.communicated.size(), 1u);
  EXPECT_EQ(host.communicated[0], packCommunicate("org.example.Bot", "Bo", std::vector<uint8_t>{'a', 0, 'b'}));
  const uint8_t data[] = {0, 1, 0};
  // The notice names the program in different case than it was registered with, and it is still
  // delivered.
  api->onDataNotice("org.example.bot", "Ann", 3, data);
  ASSERT_TRUE(pumpUntil([&] { return program.received.size() == 1; }));
  // The received bytes hold zeros, so the expected value is built with an explicit length of 10.
  EXPECT_EQ(program.received[0], bytes(std::string("Ann\f3\f\0\1\0\0", 10)));

  const QDBusMessage text = callClient("GetAllText", QStringLiteral("org.example.Bot"));
  ASSERT_EQ(text.type(), QDBusMessage::ReplyMessage);
  // The history comes back as a byte array, signature ay, unconverted.
  EXPECT_EQ(text.signature(), QLatin1String("ay"));
  EXPECT_EQ(text.arguments().value(0).toByteArray(), bytes(host.history));

  // A notice 115 is passed on; unregistering answers with 0 and then Receive stops.
  api->onAckNotice("org.example.Bot", 20);
  callClient("Unregister", QStringLiteral("org.example.Bot"));
  ASSERT_TRUE(pumpUntil([&] { return program.acks.size() == 6; }));
  EXPECT_EQ(program.acks[4], QLatin1String("20"));
  EXPECT_EQ(program.acks[5], QLatin1String("0"));
  EXPECT_TRUE(api->programs().empty());
}

TEST_F(DbusTextApiTest, WrongArgumentTypesGetInvalidArgs) {
  ASSERT_TRUE(server->start());
  // A string where bytes are expected is refused by type before anything reaches the host.
  const QDBusMessage reply = callClient("Send", QStringLiteral("text, not bytes"));
  EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
  EXPECT_EQ(reply.errorName(), QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"));
  EXPECT_TRUE(host.said.empty());
}

TEST_F(DbusTextApiTest, IntrospectionAndNamesInWindows1252) {
  ASSERT_TRUE(server->start());
  // Uses the standard D-Bus introspection interface, which the client must answer with its method
  // list.
  QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(TEXTAPI_DBUS_SERVICE),
                                                  QString::fromLatin1(TEXTAPI_DBUS_PATH),
                                                  QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                  QStringLiteral("Introspect"));
  QDBusPendingCall call = programBus->asyncCall(m, WAIT_MS);
  ASSERT_TRUE(pumpUntil([&] { return call.isFinished(); }));
  const QString xml = call.reply().arguments().value(0).toString();
  EXPECT_TRUE(xml.contains(QStringLiteral("<method name=\"GetAllText\">"))) << xml.toStdString();

  // A name arrives as UTF-8 and is kept in Windows-1252.
  callClient("Register", QString::fromUtf8("org.ex\xC3\xA4mple.Bot"));
  EXPECT_EQ(api->programs(), std::vector<std::string>{"org.ex\xE4mple.Bot"});
}

TEST_F(DbusTextApiTest, UnreachableProgramIsSkippedAndLoggedOnce) {
  ASSERT_TRUE(server->start());
  // Nobody owns this name, so every call to it fails. Registering an invalid bus name gives the
  // same kind of failure.
  callClient("Register", QStringLiteral("org.example.Gone"));
  callClient("Send", bytes("org.example.Gone\f0\f\fhi"));
  api->registerProgram("not a bus name");
  // Waiting for calls in flight to reach zero ensures every failed call has come back before the
  // log is read.
  EXPECT_TRUE(pumpUntil([&] { return peers->callsInFlight() == 0; }));
  EXPECT_EQ(host.said.size(), 1u);  // the request itself was carried out
  int gone = 0, notBus = 0;
  for (const std::string& line : logLines) {
    // Each unreachable name must be logged once, although the first one was called for both its
    // Register and its Send.
    gone += line.find("\"org.example.Gone\" cannot be reached") != std::string::npos;
    notBus += line.find("\"not a bus name\" cannot be reached") != std::string::npos;
  }
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(notBus, 1);
}

TEST_F(DbusTextApiTest, SecondClientTakesItsOwnName) {
  ASSERT_TRUE(server->start());
  // A second client on the same bus finds the well-known name taken, so start() fails and it
  // serves under a name derived from the process id.
  QDBusConnection secondBus = connect("second");
  FakeHost secondHost;
  DbusTextApiPeers peers2(secondBus);
  TextApi api2(secondHost, peers2);
  DbusTextApi second(api2, nullptr, &log, secondBus);
  EXPECT_FALSE(second.start());
  EXPECT_EQ(second.busName(), textApiFallbackBusName(QCoreApplication::applicationPid()));
  // Both answer, each under its own name.
  callClient("Register", QStringLiteral("org.example.Two"), second.busName());
  EXPECT_EQ(api2.programs(), std::vector<std::string>{"org.example.Two"});
  EXPECT_TRUE(api->programs().empty());
}

TEST(DbusTextApiNoBus, ClientRunsOnWithoutTheBus) {
  Log log;
  std::vector<std::string> lines;
  log.logMaskSetTo(LOG_WARN);
  log.setDebugOutput([&](std::string_view line) { lines.emplace_back(line); });
  // A connection name that was never connected gives a connection that is not connected, which
  // stands for running with no session bus.
  QDBusConnection none(QStringLiteral("no-such-connection"));
  FakeHost host;
  DbusTextApiPeers peers(none, &log);
  TextApi api(host, peers);
  DbusTextApi server(api, nullptr, &log, none);
  EXPECT_FALSE(server.start());
  EXPECT_TRUE(server.busName().isEmpty());
  api.registerProgram("org.example.Bot");  // the Ack has nowhere to go and is dropped
  EXPECT_EQ(peers.callsInFlight(), 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("no session bus"), std::string::npos);
}

// merewyn-api, run from the build's bin folder against the client in this process.
class MerewynApiTool : public DbusTextApiTest {
 protected:
  void SetUp() override {
    DbusTextApiTest::SetUp();
    // IsSkipped catches a skip from the base SetUp, which would otherwise go on to use a server
    // that was never built.
    if (IsSkipped()) return;
    // The tool is looked for next to the running test binary.
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "merewyn-api";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not built";
    toolPath = QString::fromStdString(tool.string());
    // The server must hold its name before the tool is run against it.
    ASSERT_TRUE(server->start());
  }

  struct Run {
    int exitCode = -1;
    QByteArray out, err;
  };

  Run run(const QStringList& args) {
    QProcess p;
    p.start(toolPath, args);
    // Exit code -1 stands for a crash or a run that never finished.
    EXPECT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
  }

  QString toolPath;
};

TEST_F(MerewynApiTool, RegisterSendCommunicateGettext) {
  EXPECT_EQ(run({"register", "org.example.Cli"}).exitCode, 0);
  EXPECT_EQ(api->programs(), std::vector<std::string>{"org.example.Cli"});
  // The mode can be given as a word or a number; the UTF-8 argument reaches the host in
  // Windows-1252.
  EXPECT_EQ(run({"send", "org.example.Cli", "speak", "", "hello there"}).exitCode, 0);
  EXPECT_EQ(run({"send", "org.example.Cli", "2", "Bo", QString::fromUtf8("ça va")}).exitCode, 0);
  EXPECT_EQ(host.said,
            (std::vector<FakeHost::Said>{{0, "", "hello there"}, {2, "Bo", "\xE7" "a va"}}));
  EXPECT_EQ(run({"communicate", "org.example.Cli", "Bo", "xyz"}).exitCode, 0);
  ASSERT_EQ(host.communicated.size(), 1u);
  EXPECT_EQ(host.communicated[0], packCommunicate("org.example.Cli", "Bo", std::vector<uint8_t>{'x', 'y', 'z'}));
  const Run text = run({"gettext", "org.example.Cli"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out, QByteArray("Ann: caf\xC3\xA9\r\n\r\n"));
}

TEST_F(MerewynApiTool, ListenPrintsAcksAndReceivesUntilTerminated) {
  QProcess p;
  // listen keeps running after registering, printing each Ack and Receive as a line.
  p.start(toolPath, {"listen", "org.example.Listen"});
  QByteArray out;
  auto sawLine = [&](const char* line) {
    out += p.readAllStandardOutput();
    return out.contains(line);
  };
  ASSERT_TRUE(pumpUntil([&] { return sawLine("ack 0\n"); })) << out.constData();
  EXPECT_TRUE(api->isRegistered("org.example.Listen"));
  const uint8_t data[] = {'a', 0, ' ', 'b'};
  api->onDataNotice("org.example.Listen", "Ann Lee", 4, data);
  // In the printed line, spaces and zeros in names and data appear as \xNN escapes, so the line
  // stays one line.
  EXPECT_TRUE(pumpUntil([&] { return sawLine("receive Ann\\x20Lee 4 a\\x00\\x20b\n"); })) << out.constData();
  // Being terminated must still end normally with exit code 0 and unregister the program.
  p.terminate();
  ASSERT_TRUE(pumpUntil([&] { return p.state() == QProcess::NotRunning; }));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(api->isRegistered("org.example.Listen"));
}

// Exit code 2 marks bad arguments and 1 a destination that cannot be reached.
TEST_F(MerewynApiTool, ExitCodes) {
  struct Case {
    QStringList args;
    int exitCode;
  } cases[] = {
      {{}, 2},
      {{"register"}, 2},
      {{"register", "nodots"}, 2},
      {{"register", ":1.5"}, 2},
      {{"shout", "org.example.A"}, 2},
      {{"send", "org.example.A", "yell", "", "x"}, 2},
      {{"send", "org.example.A", "speak", ""}, 2},
      {{"--dest", "org.merewyn.Api.Missing", "register", "org.example.A"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.args).exitCode, c.exitCode) << c.args.join(' ').toStdString();
}

}  // namespace
}  // namespace mw
