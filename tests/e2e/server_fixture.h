// A fixture for end-to-end tests of the real client against the stand-in world server. The server
// runs in the test's process and is stepped from the test, so the test sees every event as it
// happens; the client is the real binary with a private program directory and the automation log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_util.h"
#include "worldsrv/served_world.h"
#include "worldsrv/server.h"

namespace mw::e2e {

using worldsrv::ServerEvent;
using worldsrv::ServerEventKind;

class ServerFixture : public ::testing::Test {
 protected:
  // Starts the server with these accounts; `world` (optional) is served after the login, or
  // `upgrade` (optional) to clients older than its version.
  void startServer(const std::string& accountsText, uint32_t keepAlive = 0,
                   std::shared_ptr<const worldsrv::ServedWorld> world = nullptr,
                   const std::function<void(worldsrv::ServerOptions&)>& tune = {},
                   std::shared_ptr<const worldsrv::ServedUpgrade> upgrade = nullptr) {
    worldsrv::Accounts accounts;
    ASSERT_EQ(worldsrv::parseAccounts(accountsText, accounts), 0);
    worldsrv::ServerOptions o;
    o.loginPort = 0;
    o.rpcPort = 0;
    o.keepAliveSeconds = keepAlive;
    o.recordEvents = true;
    if (tune) tune(o);
    server_ = std::make_unique<worldsrv::WorldServer>(log_, o, std::move(accounts), std::move(world), std::move(upgrade));
    seen_ = 0;
    ASSERT_EQ(server_->start(), 0);
  }

  // The demo world, with the demo rules or others.
  static std::shared_ptr<const worldsrv::ServedWorld> demoWorld(const std::string& rulesPath = "") {
    worldsrv::WorldFiles files;
    files.packPath = MEREWYN_DEMO_PACK;
    files.regionPath = std::string(MEREWYN_DEMO_DIR) + "/region.objects";
    files.rulesPath = rulesPath.empty() ? std::string(MEREWYN_DEMO_DIR) + "/server.rules" : rulesPath;
    std::string error;
    auto w = worldsrv::ServedWorld::load(files, error);
    EXPECT_TRUE(w) << error;
    return w;
  }

  Proc startClient(const std::string& extraConnectLines, const std::string& answers = "",
                   const std::map<std::string, std::string>& extraEnv = {}) {
    fs::path connect = sb_.home / "login.ivf";
    std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
                           << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
                           << "\nacctname=alice\nonetimepass=pw\nloginregion=-1\n"
                           << extraConnectLines;
    auto env = sb_.env();
    if (!answers.empty()) {
      std::ofstream(sb_.answersPath) << answers;
      env["MEREWYN_TEST_ANSWERS"] = sb_.answersPath.string();
    }
    for (const auto& [k, v] : extraEnv) env[k] = v;
    return start(std::string(MEREWYN_BIN_DIR) + "/merewyn", {connect.string()}, env);
  }

  // Steps the server until an event of the kind (and, when given, for that noid and number)
  // appears, or 30 s pass; its index, or -1 (also when the client has ended).
  int stepUntil(ServerEventKind kind, Proc* client = nullptr, int noid = -1, int64_t value = -1) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      for (size_t i = seen_; i < server_->events().size(); ++i) {
        const ServerEvent& e = server_->events()[i];
        if (e.kind == kind && (noid < 0 || e.noid == noid) && (value < 0 || e.value == value)) {
          seen_ = i + 1;
          return int(i);
        }
      }
      if (client && client->wait(0)) return -1;
      server_->step(20);
    }
    return -1;
  }

  // Steps the server while the client runs, until it ends (at most 30 s).
  bool stepUntilExit(Proc& client) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (client.wait(0)) return true;
      server_->step(20);
    }
    return false;
  }

  const ServerEvent& event(int i) { return server_->events()[size_t(i)]; }

  // The demo backdrop (image 10) drawn alone by the image tool, as the client's renderer draws the
  // region's backdrop object at (0, 0): 512 × 288 master-palette indices, bottom line first.
  std::vector<uint8_t> backdropAlone(const worldsrv::ServedWorld& world) {
    const auto* image = world.pack().find(0x0002000A);
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    fs::path imagePath = sb_.home / "backdrop.img";
    std::ofstream(imagePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(image->bytes.data()), std::streamsize(image->bytes.size()));
    fs::path scene = sb_.home / "scene.json";
    std::ofstream(scene) << "{\"background\": 0, \"draws\": [{\"image\": \"" << imagePath.string()
                         << "\", \"object\": {\"x\": 0, \"y\": 0, \"graphicState\": 0, \"facing\": 0, \"variant\": 0,"
                            " \"slotInContainer\": -1, \"customColors\": [0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"
                            " \"held\": []}}]}";
    fs::path raw = sb_.home / "backdrop.raw";
    std::string cmd = std::string(MEREWYN_IMAGE_TOOL) + " render '" + scene.string() + "' --raw '" + raw.string() +
                      "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return readFileBytes(raw);
  }

  Log log_;
  Sandbox sb_{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::unique_ptr<worldsrv::WorldServer> server_;
  size_t seen_ = 0;
};

}  // namespace mw::e2e
