// The real client binary reaching (or failing to reach) a world server on 127.0.0.1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "e2e/e2e_util.h"

using namespace mw::e2e;

namespace {

const std::string kClient = std::string(MEREWYN_BIN_DIR) + "/merewyn";

// A port on 127.0.0.1 with nobody listening: bind an ephemeral one and close it again.
int unusedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

TEST(ClientConnect, RefusedConnectionShowsTheErrorAndTheNetworkNotice) {
  Sandbox sb("refused");
  fs::path connect = sb.home / "refused.ivf";
  std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Nowhere\nserveraddr=127.0.0.1\n"
                         << "loginport=" << unusedPort() << "\nrpcport=1\nacctname=a\nonetimepass=secret1\n";
  Proc p = start(kClient, {connect.string()}, sb.env());
  ASSERT_TRUE(p.wait(30000));
  EXPECT_EQ(p.exitCode(), 0);
  auto lines = sb.logLines();
  EXPECT_TRUE(contains(lines, "{\"kind\":\"box\",\"title\":\"A Connection Error Has Occurred\",\"text\":\"TCP error - "
                              "Corvane server is not running - code 10061\",\"buttons\":[\"OK\"],\"answer\":\"OK\"}"));
  EXPECT_TRUE(contains(lines, "{\"kind\":\"notice\",\"text\":\"Corvane has terminated due to a network error.\"}"));
  // One box (no later "lost" box from the closed socket), and the notice after it.
  EXPECT_EQ(countOf(lines, "\"title\":\"A Connection Error Has Occurred\""), 1);
  EXPECT_LT(indexOf(lines, "\"title\":\"A Connection Error Has Occurred\""), indexOf(lines, "\"kind\":\"notice\""));
  EXPECT_FALSE(fs::exists(connect));  // used up: no "saveivfile"
  // The one-time pass never reaches a log.
  std::ifstream tally(sb.home / "TallyLog.txt");
  std::string all((std::istreambuf_iterator<char>(tally)), {});
  EXPECT_EQ(all.find("secret1"), std::string::npos);
}

TEST(ClientConnect, BrokenConnectFileEndsWithTheCantContactNotice) {
  Sandbox sb("broken");
  fs::path connect = sb.home / "broken.ivf";
  std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=W\nserveraddr=127.0.0.1\n"
                         << "loginport=1\nrpcport=1\n";  // no one-time pass
  Proc p = start(kClient, {connect.string()}, sb.env());
  ASSERT_TRUE(p.wait(30000));
  EXPECT_TRUE(contains(sb.logLines(), "{\"kind\":\"notice\",\"text\":\"Corvane can't contact the host computer.\\n\\nTry "
                                      "again, or contact Nettrove Member Support.\"}"));
}
