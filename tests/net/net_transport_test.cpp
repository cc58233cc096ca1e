/*
 * Drives Transport against a loopback Listener while a RecordingHost records error boxes, notices,
 * dialog runs and released connections. The tests cover a connect with reads and writes, a full
 * send buffer, name lookup on another thread, cancelling during lookup or connect, and refused and
 * lost connections reported exactly once. They also cover the ini settings with their write-back,
 * and two transports in one process. Most connects go through connectTo, which supplies host and
 * port before startup and so runs the connect dialog.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/ini.h"
#include "net/transport.h"
#include "net/net_test_support.h"

namespace mw {
namespace {

// Each test gets a fresh temporary directory for ini files. It also gets a resolver that fails
// with 11001 and counts its calls, so a test connecting to a dotted address can prove that no
// lookup happened.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so afterwards tmpl holds the path of the created
    // directory.
    char tmpl[] = "/tmp/mw-transport-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    host_.transport = &transport_;
    // A dotted address needs no lookup: any call to the resolver is a fault.
    transport_.setResolver([this](const std::string&, uint32_t*) {
      ++unexpectedLookups_;
      return 11001;
    });
  }
  // Removes the directory together with any ini file a test wrote there.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Supplied host and port win over the ini file at startup. The result is tlConnect's: 0 when
  // connected, -2 when the attempt failed or was cancelled in these tests.
  int connectTo(const std::string& host, int port) {
    transport_.useConnectFileSettings(host, port);
    EXPECT_EQ(transport_.tlStartup(), 0);
    return transport_.tlConnect();
  }
  // A network failure must end in exactly one box with the connection-error caption and one exit
  // notice that asks for a disconnect. The transport must also be left closed and unconnected.
  void expectNetworkError(const std::string& boxText) {
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0], boxText);
    EXPECT_EQ(host_.captions[0], "A Connection Error Has Occurred");
    ASSERT_EQ(host_.notices.size(), 1u);
    EXPECT_EQ(host_.notices[0].text, "Corvane has terminated due to a network error.");
    EXPECT_TRUE(host_.notices[0].disconnect);
    EXPECT_FALSE(transport_.isConnected());
    EXPECT_FALSE(transport_.socketOpen());
  }

  std::string dir_;
  Log log_;
  RecordingHost host_;
  // This ini path does not exist, so startup falls back to the defaults unless settings were
  // supplied.
  Transport transport_{log_, host_, "/nonexistent/pavo.ini"};
  int unexpectedLookups_ = 0;
};

TEST_F(TransportTest, ConnectsSendsAndReceives) {
  Listener server;
  ASSERT_EQ(connectTo("127.0.0.1", server.port()), 0);
  EXPECT_EQ(host_.dialogs, 1);
  EXPECT_EQ(unexpectedLookups_, 0);
  EXPECT_TRUE(transport_.isConnected());
  EXPECT_EQ(transport_.connectionFlags(), TL_STARTED | TL_CONNECTED);
  EXPECT_EQ(transport_.tlConnect(), 0);  // already connected: no second dialog
  EXPECT_EQ(host_.dialogs, 1);

  int peer = server.accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(transport_.prvCountBytesWaiting(), 0);
  ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
  ASSERT_TRUE(waitReadable(transport_.socketFd()));
  EXPECT_EQ(transport_.prvCountBytesWaiting(), 5);
  char buf[8] = {};
  // A zero-length read takes nothing. The reads of 3 and then 2 bytes drain all 5 waiting bytes,
  // leaving the count at 0.
  EXPECT_EQ(transport_.prvGetWaitingBytes(buf, 0), 0);
  EXPECT_EQ(transport_.prvGetWaitingBytes(buf, 3), 3);
  EXPECT_EQ(transport_.prvGetWaitingBytes(buf + 3, 2), 2);
  EXPECT_EQ(std::string(buf), "hello");
  EXPECT_EQ(transport_.prvCountBytesWaiting(), 0);

  EXPECT_EQ(transport_.prvOkayToSend(), 0);
  EXPECT_EQ(transport_.prvSendBytes("world", 5), 5);
  ASSERT_TRUE(waitReadable(peer));
  EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "world");
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(host_.notices.empty());

  EXPECT_EQ(transport_.tlDisconnect(), 0);
  EXPECT_FALSE(transport_.isConnected());
  EXPECT_FALSE(transport_.socketOpen());
  // Disconnecting tells the host once that the connection was released.
  EXPECT_EQ(host_.released, 1);
  ::close(peer);
}

// The peer never reads, so the client's send buffer fills. Chunks of 64 KiB are written until
// prvOkayToSend stops returning 0, and a full socket must give -3 with neither a box nor a
// disconnect.
TEST_F(TransportTest, FullSocketIsNotWritableAndIsNoError) {
  Listener server;
  ASSERT_EQ(connectTo("127.0.0.1", server.port()), 0);
  int peer = server.accept();  // never reads
  ASSERT_GE(peer, 0);
  std::vector<char> chunk(65536, 'x');
  int poll = 0, sent = 0;
  for (int i = 0; i < 10000; ++i) {
    poll = transport_.prvOkayToSend();
    if (poll != 0) break;
    sent = transport_.prvSendBytes(chunk.data(), int(chunk.size()));
    ASSERT_GE(sent, 0);
  }
  EXPECT_EQ(poll, -3);
  // Written anyway, the socket takes what room it has left and then nothing, without an error.
  for (int i = 0; i < 10000 && sent > 0; ++i) sent = transport_.prvSendBytes(chunk.data(), int(chunk.size()));
  EXPECT_EQ(sent, 0);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(transport_.isConnected());
  ::close(peer);
}

TEST_F(TransportTest, NameLookupRunsOffTheGuiThreadAndReportsBackThroughThePost) {
  Listener server;
  std::promise<std::thread::id> lookupThread;
  // The resolver records the thread it runs on and answers with the loopback address in network
  // order.
  transport_.setResolver([&](const std::string& name, uint32_t* addr) {
    lookupThread.set_value(std::this_thread::get_id());
    EXPECT_EQ(name, "world.test");
    *addr = htonl(INADDR_LOOPBACK);
    return 0;
  });
  ASSERT_EQ(connectTo("world.test", server.port()), 0);
  // get waits until the lookup has run. Its thread must differ from this test thread, which is the
  // one running the dialog loop.
  EXPECT_NE(lookupThread.get_future().get(), std::this_thread::get_id());
  EXPECT_TRUE(transport_.isConnected());
}

TEST_F(TransportTest, SystemResolverFindsLocalhost) {
  Listener server;
  // resolveHostIPv4 asks the system resolver, so this test needs localhost to resolve on the
  // machine running it.
  transport_.setResolver(resolveHostIPv4);
  ASSERT_EQ(connectTo("localhost", server.port()), 0);
  EXPECT_TRUE(host_.boxes.empty());
}

TEST_F(TransportTest, RefusedConnectionShowsCode10061AndEndsTheClient) {
  int port;
  {
    // The listener closes at the end of this block. Its port then has no listener, and the connect
    // is refused.
    Listener gone;
    port = gone.port();
  }
  EXPECT_EQ(connectTo("127.0.0.1", port), -2);
  expectNetworkError("TCP error - Corvane server is not running - code 10061");
  EXPECT_EQ(transport_.connectionFlags() & TL_CONNECTED, 0u);
}

TEST_F(TransportTest, UnknownHostShowsTheNameServerCode) {
  // The resolver's nonzero result becomes the reported code, so the box shows the name-server text
  // for 11001.
  transport_.setResolver([](const std::string&, uint32_t*) { return 11001; });
  EXPECT_EQ(connectTo("no.such.host", 8025), -2);
  expectNetworkError("TCP error - Name server Host Not Found - code 11001");
}

TEST_F(TransportTest, CancelDuringLookupEndsWithoutABox) {
  // The lookup is held back until the test lets it go, well after Cancel.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto lookups = std::make_shared<std::atomic<int>>(0);
  transport_.setResolver([released, lookups](const std::string&, uint32_t* addr) {
    ++*lookups;
    released.wait();
    *addr = htonl(INADDR_LOOPBACK);
    return 0;
  });
  // Cancels as soon as the attempt is looking up. Returning false keeps the dialog loop turning
  // until the cancelled attempt reports that it has finished.
  host_.duringDialog = [](ConnectAttempt& a) {
    if (a.phase() == ConnectAttempt::Phase::LookingUp) a.cancel();
    return false;
  };
  EXPECT_EQ(connectTo("slow.test", 1), -2);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(host_.notices.empty());
  EXPECT_FALSE(transport_.socketOpen());
  EXPECT_FALSE(transport_.isConnected());

  // The late answer is dropped: nothing is posted for the attempt that is gone.
  release->set_value();
  // Allows about 50 ms for the released lookup to complete. runPosted then runs anything it posted
  // for the GUI thread.
  for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host_.runPosted();
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_FALSE(transport_.socketOpen());
}

TEST_F(TransportTest, CancelWhileConnectingEndsWithoutABox) {
  Listener server;
  bool sawConnecting = false;
  host_.duringDialog = [&](ConnectAttempt& a) {
    if (a.phase() == ConnectAttempt::Phase::Connecting) {
      sawConnecting = true;
      a.cancel();
    }
    return false;
  };
  int result = connectTo("127.0.0.1", server.port());
  // On loopback the connect can complete before the dialog loop sees the Connecting phase. Nothing
  // was cancelled then, so the test is skipped.
  if (!sawConnecting) GTEST_SKIP() << "the loopback connect finished at once";
  EXPECT_EQ(result, -2);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_TRUE(host_.notices.empty());
  EXPECT_FALSE(transport_.socketOpen());
}

TEST_F(TransportTest, ClosingTheDialogEarlyCountsAsCancel) {
  Listener server;
  // Returning true leaves the dialog on its first turn, before the attempt has finished.
  host_.duringDialog = [](ConnectAttempt&) { return true; };
  EXPECT_EQ(connectTo("127.0.0.1", server.port()), -2);
  EXPECT_TRUE(host_.boxes.empty());
  EXPECT_FALSE(transport_.socketOpen());
}

TEST_F(TransportTest, PeerCloseIsNoticedAtTheNextWriteAs10054) {
  Listener server;
  ASSERT_EQ(connectTo("127.0.0.1", server.port()), 0);
  int peer = server.accept();
  ASSERT_GE(peer, 0);
  ::close(peer);
  ASSERT_TRUE(waitReadable(transport_.socketFd()));  // the FIN has arrived

  // Not noticed by the byte count: an orderly close leaves nothing to read.
  EXPECT_EQ(transport_.prvCountBytesWaiting(), 0);
  EXPECT_TRUE(host_.boxes.empty());

  // The first write still goes out and draws a reset; a later poll or write fails. The process
  // must survive it (no SIGPIPE).
  int lastSend = 0, lastPoll = 0;
  // Writes a ping every 1 ms, which gives the reset time to arrive. The loop stops when a box
  // appears, the poll reports an error or a send fails, and it runs at most 1000 turns.
  for (int i = 0; i < 1000 && host_.boxes.empty(); ++i) {
    lastPoll = transport_.prvOkayToSend();
    if (lastPoll != 0) break;
    lastSend = transport_.prvSendBytes("ping", 4);
    if (lastSend < 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Which call sees the failure first depends on timing: either the poll returns -1 or the send
  // returns -3.
  EXPECT_TRUE(lastPoll == -1 || lastSend == -3) << lastPoll << " " << lastSend;
  expectNetworkError("TCP error - Connection to Corvane server was lost - code 10054");
}

TEST_F(TransportTest, AFailureIsReportedOnceEvenFromInsideItsOwnBox) {
  Listener server;
  ASSERT_EQ(connectTo("127.0.0.1", server.port()), 0);
  int peer = server.accept();
  ASSERT_GE(peer, 0);
  ::close(peer);
  ASSERT_TRUE(waitReadable(transport_.socketFd()));
  // While the box is up, everything that a modal loop may run goes at the socket again.
  int reentries = 0;
  // Runs from inside showErrorBox. Every call must already report the closed socket with -2, -4,
  // -1 and -3, and reporting the same error again must add no box.
  host_.duringBox = [&] {
    ++reentries;
    EXPECT_EQ(transport_.prvCountBytesWaiting(), -2);
    char buf[8];
    EXPECT_EQ(transport_.prvGetWaitingBytes(buf, 8), -4);
    EXPECT_EQ(transport_.prvOkayToSend(), -1);
    EXPECT_EQ(transport_.prvSendBytes("x", 1), -3);
    EXPECT_FALSE(transport_.isConnected());
    transport_.reportSocketError(10054, "again", true);
  };
  // Reported directly with code 10054, the way a failing byte count would report it.
  transport_.reportSocketError(10054, "prvCountBytesWaiting", true);
  EXPECT_EQ(reentries, 1);
  EXPECT_EQ(host_.socketFailures, 1);
  EXPECT_EQ(host_.boxesWhenFailed, 0);  // the socket was let go before the box showed
  expectNetworkError("TCP error - Connection to Corvane server was lost - code 10054");
  // And after it: a later tick finds nothing to report either.
  EXPECT_EQ(transport_.prvOkayToSend(), -1);
  EXPECT_EQ(host_.boxes.size(), 1u);
}

TEST_F(TransportTest, ARefusedConnectShowsOneBoxAndNoLaterLostBox) {
  int port;
  {
    Listener gone;
    port = gone.port();
  }
  EXPECT_EQ(connectTo("127.0.0.1", port), -2);
  // The tick that follows polls and reads the closed socket.
  EXPECT_EQ(transport_.prvOkayToSend(), -1);
  EXPECT_EQ(transport_.prvCountBytesWaiting(), -2);
  expectNetworkError("TCP error - Corvane server is not running - code 10061");
}

TEST_F(TransportTest, DirectConnectUsesPavoIniSettings) {
  Listener server;
  std::string ini = dir_ + "/pavo.ini";
  // Writes a [TCP/IP Communications] section with the Server and Port keys, the same keys that
  // IniFile reads back below.
  std::ofstream(ini) << "[TCP/IP Communications]\nServer=127.0.0.1\nPort=" << server.port() << "\n";
  RecordingHost host;
  Transport t(log_, host, ini);
  host.transport = &t;
  ASSERT_EQ(t.tlStartup(), 0);
  EXPECT_EQ(t.serverHost(), "127.0.0.1");
  EXPECT_EQ(t.serverPort(), server.port());
  t.setCommEnabled(true);
  EXPECT_EQ(t.tlConnect(), 0);
  EXPECT_EQ(host.dialogs, 0);  // no connect-file settings: the blocking connect
  EXPECT_TRUE(t.isConnected());
  EXPECT_EQ(t.prvOkayToSend(), 0);
}

TEST_F(TransportTest, PavoIniDefaultsAndWriteBack) {
  std::string ini = dir_ + "/pavo.ini";
  {
    RecordingHost host;
    Transport t(log_, host, ini);
    ASSERT_EQ(t.tlStartup(), 0);  // no file: the defaults
    EXPECT_EQ(t.serverPort(), 8025);
    EXPECT_EQ(t.serverHost(), TL_DEFAULT_SERVER);
    EXPECT_EQ(t.tlShutdown(), 0);  // not enabled: nothing written
  }
  std::ifstream probe(ini);
  EXPECT_FALSE(probe.good());
  {
    RecordingHost host;
    Transport t(log_, host, ini);
    t.useConnectFileSettings("world.example", 9001);
    ASSERT_EQ(t.tlStartup(), 0);
    EXPECT_EQ(t.serverHost(), "world.example");  // supplied settings win over the file
    EXPECT_EQ(t.tlShutdown(), 0);
    // After shutdown the transport reports comm disabled, the connect dialog in use and no
    // connection flags.
    EXPECT_FALSE(t.commEnabled());
    EXPECT_TRUE(t.useConnectDialog());
    EXPECT_EQ(t.connectionFlags(), 0u);
  }
  // The second transport's shutdown left the supplied host and port in the file, and the third
  // transport reads them back at startup.
  IniFile file(ini);
  EXPECT_EQ(file.readInt("TCP/IP Communications", "Port", 0), 9001);
  EXPECT_EQ(file.readString("TCP/IP Communications", "Server", "", 64), "world.example");
  {
    RecordingHost host;
    Transport t(log_, host, ini);
    ASSERT_EQ(t.tlStartup(), 0);
    EXPECT_EQ(t.serverHost(), "world.example");
    EXPECT_EQ(t.serverPort(), 9001);
  }
  // A port outside the TCP range falls back to the default.
  file.writeInt("TCP/IP Communications", "Port", 70000);
  RecordingHost host;
  Transport t(log_, host, ini);
  ASSERT_EQ(t.tlStartup(), 0);
  EXPECT_EQ(t.serverPort(), 8025);
}

TEST_F(TransportTest, TwoClientsInOneProcessKeepTheirOwnConnections) {
  Listener server;
  RecordingHost host2;
  // A second transport with its own host. The one listener accepts both connections.
  Transport second(log_, host2);
  host2.transport = &second;
  ASSERT_EQ(connectTo("127.0.0.1", server.port()), 0);
  second.useConnectFileSettings("127.0.0.1", server.port());
  ASSERT_EQ(second.tlConnect(), 0);
  int a = server.accept(), b = server.accept();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(transport_.socketFd(), second.socketFd());
  // Disconnecting the second transport must leave the first one connected and writable.
  second.tlDisconnect();
  EXPECT_TRUE(transport_.isConnected());
  EXPECT_EQ(transport_.prvOkayToSend(), 0);
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace mw
