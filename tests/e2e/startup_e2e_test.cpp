// The real client binary, started as a user or the web page would start it.
#include <gtest/gtest.h>

#include "e2e/e2e_util.h"

using namespace mw::e2e;

namespace {

const std::string kClient = std::string(MEREWYN_BIN_DIR) + "/merewyn";
SilentServer silent;

// Writes a connect file named `name` into the sandbox's home and returns its path; the login port
// points at the shared silent server, while the RPC port 1 and region 77 stay fixed.
std::string writeConnect(const Sandbox& sb, const std::string& name, const std::string& type, const std::string& world) {
  fs::path p = sb.home / name;
  std::ofstream(p) << "[Message]\nmessagetype=" << type << "\n[Connect Info]\nworldname=" << world
                   << "\nserveraddr=127.0.0.1\nloginport=" << silent.port << "\nrpcport=1\nloginregion=77\nonetimepass=x\n";
  return p.string();
}

}  // namespace

// With no arguments the client only shows the launch box, and the automation log's first line must
// record that box answered Yes before a clean exit with code 0.
TEST(ClientBinary, EmptyCommandLineShowsTheLaunchBoxAndExits) {
  Sandbox sb("empty");
  Proc p = start(kClient, {}, sb.env());
  ASSERT_TRUE(p.wait(20000));
  EXPECT_EQ(p.exitCode(), 0);
  auto lines = sb.logLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "{\"kind\":\"box\",\"title\":\"Corvane 2.7.3-alpha\",\"text\":\"Corvane must be launched from your "
            "browser\\nDo you want to go to the Corvane web page now?\",\"buttons\":[\"Yes\",\"No\"],\"answer\":\"Yes\"}");
}

TEST(ClientBinary, QuotedPathIsReadAndSignalEndsInOrder) {
  Sandbox sb("quoted");
  std::string path = writeConnect(sb, "connect one.txt", "Connect", "Gardens");
  // The path holds a space and is passed as one argument wrapped in literal quotes, so the client
  // must strip them to find the file.
  Proc p = start(kClient, {"\"" + path + "\""}, sb.env());
  ASSERT_TRUE(eventually(20000, [&] { return contains(sb.logLines(), "\"kind\":\"window\""); }));
  EXPECT_TRUE(contains(sb.logLines(), "\"title\":\"Corvane 2.7.3-alpha - Gardens\""));
  // SIGTERM must lead to an orderly exit with code 0, which is what writes vmcl.ini checked below.
  p.kill(SIGTERM);
  ASSERT_TRUE(p.wait(20000));
  EXPECT_EQ(p.exitCode(), 0);
  // The orderly end wrote the window settings back.
  std::ifstream ini(sb.home / "vmcl.ini");
  std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_NE(text.find("[LastPosition]"), std::string::npos);
  EXPECT_NE(text.find("logging="), std::string::npos);
}

TEST(ClientBinary, SecondLaunchHandsTheTeleportOver) {
  Sandbox sb("teleport");
  Proc first = start(kClient, {writeConnect(sb, "a.txt", "Connect", "Harbor")}, sb.env());
  ASSERT_TRUE(eventually(20000, [&] { return contains(sb.logLines(), "\"kind\":\"window\""); }));
  std::string second = writeConnect(sb, "b.txt", "Teleport", "Harbor");
  // A Teleport launch while a client runs must exit 0 by itself, remove its connect file and open
  // no second window.
  Proc p = start(kClient, {second}, sb.env());
  ASSERT_TRUE(p.wait(20000));
  EXPECT_EQ(p.exitCode(), 0);
  EXPECT_FALSE(fs::exists(second));
  int windows = 0;
  for (const auto& l : sb.logLines()) windows += l.find("\"kind\":\"window\"") != std::string::npos;
  EXPECT_EQ(windows, 1);
  // The first client is stopped only after the log was counted, so its single window is the one
  // seen.
  first.kill(SIGTERM);
  EXPECT_TRUE(first.wait(20000));
}
