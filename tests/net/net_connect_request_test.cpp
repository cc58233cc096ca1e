/*
 * Tests connectRequest, which reads a connect file and then acts on its message type: Connect
 * starts the Transport and queues a login, while Teleport and OpenURL only call a hook. Each
 * outcome maps to a ConnectRequestResult. Every hook appends its name to calls_, so tests check
 * which hooks ran and in what order. The shutdown hook also shuts the transport down, as the real
 * layer would. RecordingHost collects the dialogs, message boxes and notices a request raises, and
 * the debug log shows the request's own lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "net/connect_request.h"
#include "net/net_test_support.h"

namespace mw {
namespace {

class ConnectRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mw-request-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_.setDebugLogLevel(DEBUG_VERBOSE);
    log_.debugLogStart(dir_);
    // The host must point at transport_ before any request runs through it.
    host_.transport = &transport_;
    hooks_.connectInfoRead = [this](const ConnectInfo& ci) { calls_ += "info(" + ci.worldName + ")"; };
    hooks_.sendTeleport = [this](int32_t region) { calls_ += "teleport(" + std::to_string(region) + ")"; };
    hooks_.openUrl = [this](const std::string& url) { calls_ += "open(" + url + ")"; };
    hooks_.queueLoginRequest = [this] { calls_ += "login"; };
    hooks_.shutdownMessageLayer = [this] {
      calls_ += "shutdown";
      transport_.tlShutdown();
    };
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes a Connect file using the given login port. extra defaults to the pass line, so passing
  // other text drops the pass and makes the file invalid (code 4).
  std::string connectFile(int port, const std::string& extra = "onetimepass=pw\n") {
    std::string path = dir_ + "/c.ivf";
    std::ofstream(path) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Merewyn\n"
                           "serveraddr=127.0.0.1\nloginport="
                        << port << "\nrpcport=8026\n" << extra;
    return path;
  }
  std::string debugLogText() const {
    std::ifstream f(log_.debugLogPath());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

  std::string dir_;
  Log log_;
  RecordingHost host_;
  // Members are built in declaration order, so log_ and host_ already exist when transport_ takes
  // references to them.
  Transport transport_{log_, host_, "/nonexistent/pavo.ini"};
  ConnectRequestHooks hooks_;
  std::string calls_;
};

TEST_F(ConnectRequestTest, ConnectsQueuesTheLoginAndDeletesTheFile) {
  Listener server;
  std::string path = connectFile(server.port());
  // Listener supplies a real local port. The quoted path checks that quotes are stripped before
  // reading and deleting.
  EXPECT_EQ(connectRequest(log_, transport_, host_, "\"" + path + "\"", false, hooks_),
            ConnectRequestResult::Connected);
  EXPECT_EQ(calls_, "info(Merewyn)login");
  EXPECT_TRUE(transport_.isConnected());
  EXPECT_EQ(transport_.serverPort(), server.port());
  EXPECT_EQ(host_.dialogs, 1);
  EXPECT_FALSE(exists(path));
  // The request's own lines, in this order (the reader's lines for absent optional keys between).
  std::string log = debugLogText();
  size_t at = 0;
  // Each search starts at the previous match, so the lines must appear in this order, not merely
  // somewhere.
  for (const char* line : {"LOG: connecting!\n", "LOG: onetimepass: read\n", "LOG: IV File OK!\n",
                           "LOG: TL Startup Returned: 0.00\n", "LOG: prvWebConnect() Call!\n"}) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << log;
  }
}

TEST_F(ConnectRequestTest, BadFileEndsWithTheCantContactNotice) {
  // No one-time pass; the file asks to be kept.
  std::string path = connectFile(8025, "[special]\nsaveivfile=TRUE\n");
  // Code 4 ends in Failed, with only the shutdown hook run and no dialog. A single
  // CONNECT_FAILED_NOTICE appears that does not disconnect, and the file stays because
  // saveivfile=TRUE.
  EXPECT_EQ(connectRequest(log_, transport_, host_, path, false, hooks_), ConnectRequestResult::Failed);
  EXPECT_EQ(calls_, "shutdown");
  EXPECT_EQ(host_.dialogs, 0);
  EXPECT_TRUE(host_.boxes.empty());
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0].text, CONNECT_FAILED_NOTICE);
  EXPECT_FALSE(host_.notices[0].disconnect);
  EXPECT_FALSE(transport_.commEnabled());
  EXPECT_TRUE(exists(path));
  std::string log = debugLogText();
  EXPECT_NE(log.find("ERROR: Error in IV File... Error: 4.00\nERROR: tlError: 4\n"), std::string::npos) << log;
}

TEST_F(ConnectRequestTest, MissingFileFailsWithCode2) {
  // A missing file is reported as tlError 2, again with one notice.
  EXPECT_EQ(connectRequest(log_, transport_, host_, dir_ + "/none.ivf", false, hooks_), ConnectRequestResult::Failed);
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_NE(debugLogText().find("tlError: 2"), std::string::npos);
}

TEST_F(ConnectRequestTest, RefusedConnectionLeavesTheLoginQueuedAfterTheNetworkError) {
  int port;
  {
    // The Listener is destroyed at the end of this block, leaving a port the test expects to
    // refuse the connection.
    Listener gone;
    port = gone.port();
  }
  EXPECT_EQ(connectRequest(log_, transport_, host_, connectFile(port), false, hooks_),
            ConnectRequestResult::NotConnected);
  // The login is queued before the connect fails, so it stays queued behind the TCP error box and
  // the network-error notice.
  EXPECT_EQ(calls_, "info(Merewyn)login");
  ASSERT_EQ(host_.boxes.size(), 1u);
  EXPECT_EQ(host_.boxes[0], "TCP error - Corvane server is not running - code 10061");
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0].text, TL_NETWORK_ERROR_NOTICE);
}

TEST_F(ConnectRequestTest, TeleportAndOpenUrlActWithoutConnecting) {
  std::string path = dir_ + "/t.ivf";
  std::ofstream(path) << "[Message]\nmessagetype=Teleport\n[Connect Info]\nloginregion=77\n";
  EXPECT_EQ(connectRequest(log_, transport_, host_, path, false, hooks_), ConnectRequestResult::ActionOnly);
  // Opening path again truncates it, so the second request reads only the OpenURL text.
  std::ofstream(path) << "[Message]\nmessagetype=OpenURL\nmessagedata=https://merewyn.example/\n";
  EXPECT_EQ(connectRequest(log_, transport_, host_, path, false, hooks_), ConnectRequestResult::ActionOnly);
  EXPECT_EQ(calls_, "teleport(77)open(https://merewyn.example/)");
  // Neither type opens a dialog, enables communication or raises a notice.
  EXPECT_EQ(host_.dialogs, 0);
  EXPECT_FALSE(transport_.commEnabled());
  EXPECT_TRUE(host_.notices.empty());
}

}  // namespace
}  // namespace mw
