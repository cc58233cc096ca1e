// Desktop notifications against a notification server of the test's own on a private session
// bus: what is shown, and choosing one. Without a server nothing happens. Skipped when dbus-daemon
// is not installed.
#include "qt/desktop_notifier.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "qt/private_bus.h"

namespace mw {
namespace {

// Processes events in 20 ms slices until done() holds or ms milliseconds pass; it returns false on
// timeout.
bool pumpUntil(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using test::PrivateBus;

// The notification server: answers Notify with increasing ids and remembers what it was shown.
class FakeServer final : public QDBusVirtualObject {
 public:
  struct Shown {
    QString app, summary, body;
    QStringList actions;
  };
  std::vector<Shown> shown;
  // ids are pre-incremented, so the first notification gets 42 and the second 43, the ids the
  // signals below use.
  uint next = 41;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& c) override {
    if (m.member() != QLatin1String("Notify")) return false;
    const QList<QVariant> a = m.arguments();
    // Arguments 0, 3, 4 and 5 of Notify are the application name, summary, body and action list.
    shown.push_back({a.value(0).toString(), a.value(3).toString(), a.value(4).toString(), a.value(5).toStringList()});
    c.send(m.createReply(QVariant::fromValue(++next)));
    return true;
  }
};

// Unlike the text interface tests, each test here owns a fresh private bus as a member and is
// skipped if it cannot start.
class DesktopNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "desktop_notifier_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
    if (!bus_.why.empty()) GTEST_SKIP() << bus_.why;
  }
  void TearDown() override {
    // The fixed connection names must be released so that the next test can connect them to its
    // own new bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-server"));
  }
  QDBusConnection connect(const QString& name) {
    return QDBusConnection::connectToBus(QString::fromStdString(bus_.address), name);
  }

  PrivateBus bus_;
};

TEST_F(DesktopNotifierTest, ShowsTheMessageAndChoosingItOpensEspToTheSender) {
  QDBusConnection server = connect(QStringLiteral("notifier-server"));
  FakeServer fake;
  ASSERT_TRUE(server.registerVirtualObject(QString::fromLatin1(NOTIFY_PATH), &fake));
  ASSERT_TRUE(server.registerService(QString::fromLatin1(NOTIFY_SERVICE)));

  DesktopNotifier notifier(connect(QStringLiteral("notifier-client")));
  std::vector<std::string> chosen;
  notifier.onChosen = [&](const std::string& sender) { chosen.push_back(sender); };
  notifier.notify("Mira", "Meet me <at> the fountain", false);
  notifier.notify("Hal", "Need help?", true);
  // pending() counts notifications whose ids have come back, so both replies must have arrived
  // first.
  ASSERT_TRUE(pumpUntil([&] { return notifier.pending() == 2; }));
  ASSERT_EQ(fake.shown.size(), 2u);
  EXPECT_EQ(fake.shown[0].app, "Merewyn");
  EXPECT_EQ(fake.shown[0].summary, "ESP from Mira");
  EXPECT_EQ(fake.shown[0].body, "Meet me &lt;at&gt; the fountain");  // the body is markup
  EXPECT_EQ(fake.shown[1].summary, "Page from Hal");
  EXPECT_TRUE(fake.shown[0].actions.contains(QStringLiteral("default")));

  // The user chooses Mira's notification; Hal's is closed unread.
  QDBusMessage invoked = QDBusMessage::createSignal(QString::fromLatin1(NOTIFY_PATH), QString::fromLatin1(NOTIFY_INTERFACE),
                                                    QStringLiteral("ActionInvoked"));
  // 42 is Mira's id, and invoking its default action must report Mira as chosen.
  invoked << uint(42) << QStringLiteral("default");
  ASSERT_TRUE(server.send(invoked));
  QDBusMessage closedSignal = QDBusMessage::createSignal(QString::fromLatin1(NOTIFY_PATH),
                                                         QString::fromLatin1(NOTIFY_INTERFACE),
                                                         QStringLiteral("NotificationClosed"));
  // 43 is Hal's; a close without an action removes it from pending without choosing it.
  closedSignal << uint(43) << uint(2);
  ASSERT_TRUE(server.send(closedSignal));
  ASSERT_TRUE(pumpUntil([&] { return notifier.pending() == 0; }));
  EXPECT_EQ(chosen, std::vector<std::string>{"Mira"});
}

TEST_F(DesktopNotifierTest, WithoutAServerNothingHappens) {
  DesktopNotifier notifier(connect(QStringLiteral("notifier-client")));
  bool chosen = false;
  notifier.onChosen = [&](const std::string&) { chosen = true; };
  notifier.notify("Mira", "Hello", false);
  // The call fails (no such name on the bus); nothing is remembered.
  pumpUntil([] { return false; }, 500);
  EXPECT_EQ(notifier.pending(), 0u);
  EXPECT_FALSE(chosen);
}

}  // namespace
}  // namespace mw
