// The stand-in server's RPC port: the formats it answers with, and the client's resource channel
// fetching the demo world's images from a running server.
#include "worldsrv/rpc_service.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/rpc.h"
#include "store/resource_channel.h"
#include "worldc/world_compiler.h"
#include "worldsrv/server.h"

namespace mw::worldsrv {
namespace {

// Builds the served demo world in three steps: compile, pack the resources, wrap the pack with
// default rules. It uses EXPECT rather than ASSERT because gtest's fatal asserts cannot return a
// value. Any failure is recorded and the possibly null world is still returned.
std::shared_ptr<const ServedWorld> demoWorld() {
  worldc::CompileResult compiled = worldc::compileWorld(MEREWYN_DEMO_WORLD);
  EXPECT_TRUE(compiled.ok);
  worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(compiled.resources));
  EXPECT_EQ(load.result, worldc::WP_OK);
  std::string error;
  auto world = ServedWorld::make(std::move(load.pack), std::nullopt, WorldRules{}, error);
  EXPECT_TRUE(world) << error;
  return world;
}

// A function-local static, so the demo world is compiled once, on the first call, and every test
// in this file shares that same world.
const std::shared_ptr<const ServedWorld>& world() {
  static const std::shared_ptr<const ServedWorld> w = demoWorld();
  return w;
}

TEST(WorldsrvRpcNames, ImageNumbersAndBack) {
  EXPECT_EQ(rpcImageName(12), "image12");
  struct Case {
    const char* name;
    bool ok;
    uint32_t number;
  };
  // Numbers are accepted from 0 through 65535. Rejected names: 65536 and above, a leading zero, no
  // digits, trailing non-digits, a capital letter, and any other name.
  for (const Case& c : std::vector<Case>{{"image12", true, 12},
                                         {"image0", true, 0},
                                         {"image65535", true, 65535},
                                         {"image65536", false, 0},
                                         {"image012", false, 0},
                                         {"image", false, 0},
                                         {"image1x", false, 0},
                                         {"Image12", false, 0},
                                         {"lantern", false, 0}}) {
    // n starts at 99, so a successful parse that left it unwritten would fail the check below. For
    // rejected names, n is not checked.
    uint32_t n = 99;
    EXPECT_EQ(rpcImageNumber(c.name, n), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.name;
    }
  }
}

TEST(WorldsrvRpcService, AnswersRequestsArrivingInPieces) {
  Log log;
  RpcService service(log, world(), 8025);
  // Asks for two names in one request: image15, which the demo world holds, and image999, which it
  // does not.
  auto names = rpcRequestBytes(RPC_GET_NAMED, rpcNamedRequestData({"image15", "image999"}));
  auto stream = rpcRequestBytes(RPC_PING);
  stream.insert(stream.end(), names.begin(), names.end());
  auto port = rpcRequestBytes(RPC_GET_LOGIN_PORT);
  stream.insert(stream.end(), port.begin(), port.end());

  std::vector<uint8_t> in, out;
  // Feeds the stream 50 bytes at a time. Each serve call must answer the whole requests at the
  // front of in and leave a cut-off request there for the next call. The empty buffer after the
  // loop shows every byte was consumed.
  for (size_t at = 0; at < stream.size(); at += 50) {
    in.insert(in.end(), stream.begin() + long(at), stream.begin() + long(std::min(at + 50, stream.size())));
    ASSERT_TRUE(service.serve(in, out));
  }
  EXPECT_TRUE(in.empty());

  // An image's resource id is RPC_IMAGE_TYPE_BITS ORed with its number, here 15.
  const worldc::WorldResource* lantern = world()->pack().find(RPC_IMAGE_TYPE_BITS | 15);
  ASSERT_NE(lantern, nullptr);
  // Replies come in request order: the ping reply's 4 bytes, one header per asked name, then the
  // login port reply.
  std::span<const uint8_t> r(out);
  uint32_t err = 1;
  ASSERT_TRUE(rpcParsePingReply(r.first(4), &err));
  EXPECT_EQ(err, 0u);
  r = r.subspan(4);
  RpcReplyHeader h;
  ASSERT_TRUE(rpcParseReplyHeader(r, &h));
  EXPECT_EQ(h.errorCode, 0u);
  EXPECT_EQ(h.name, "image15");
  EXPECT_EQ(h.size, lantern->bytes.size());
  EXPECT_EQ(h.version, lantern->version);
  r = r.subspan(RPC_REPLY_HEADER_SIZE);
  // A found name's header is followed by exactly h.size bytes of the resource.
  EXPECT_TRUE(std::equal(lantern->bytes.begin(), lantern->bytes.end(), r.begin()));
  r = r.subspan(h.size);
  // A name that is not found gets a header with no body, so the next reply starts
  // RPC_REPLY_HEADER_SIZE bytes later.
  ASSERT_TRUE(rpcParseReplyHeader(r, &h));
  EXPECT_EQ(h.errorCode, RPC_SERVER_NOT_FOUND);
  EXPECT_EQ(h.name, "image999");
  r = r.subspan(RPC_REPLY_HEADER_SIZE);
  uint32_t login = 0;
  ASSERT_TRUE(rpcParseLoginPortReply(r, &err, &login));
  // The login port reported is the one given to the constructor.
  EXPECT_EQ(login, 8025u);
}

TEST(WorldsrvRpcService, AStreamThatCannotBeFollowedEndsTheConnection) {
  Log log;
  RpcService service(log, world(), 1);
  // Two streams the service cannot follow: request type 7, and a named request whose four data
  // bytes are all zero. Each follows a valid ping.
  for (auto bad : {rpcRequestBytes(7), rpcRequestBytes(RPC_GET_NAMED, std::vector<uint8_t>{0, 0, 0, 0})}) {
    std::vector<uint8_t> in = rpcRequestBytes(RPC_PING), out;
    in.insert(in.end(), bad.begin(), bad.end());
    EXPECT_FALSE(service.serve(in, out));
    EXPECT_EQ(out.size(), RPC_PING_REPLY_SIZE);  // what came before is still answered
  }
  // Without a world every name is unknown.
  RpcService empty(log, nullptr, 1);
  // A service built with a null world still answers the request, with not-found.
  std::vector<uint8_t> in = rpcRequestBytes(RPC_GET_NAMED, rpcNamedRequestData({"image15"})), out;
  ASSERT_TRUE(empty.serve(in, out));
  RpcReplyHeader h;
  ASSERT_TRUE(rpcParseReplyHeader(out, &h));
  EXPECT_EQ(h.errorCode, RPC_SERVER_NOT_FOUND);
}

// The client's channel over a real RPC request against a running server.
TEST(WorldsrvRpcService, TheClientChannelFetchesTheDemoImages) {
  Log serverLog, log;
  ServerOptions opt;
  // Port 0 leaves the choice of ports to the system. The channel below reads the chosen ports back
  // through loginPort() and rpcPort().
  opt.loginPort = 0;
  opt.rpcPort = 0;
  WorldServer server(serverLog, opt, Accounts{}, world());
  ASSERT_EQ(server.start(), 0);
  ServerThread thread(server);

  // The process id in the folder name keeps test runs that happen at the same time apart.
  std::string dir = (std::filesystem::temp_directory_path() / ("mw-rpc-" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(dir);
  {
    NamedIndexTable table(dir, &log);
    RpcRequest request(log);
    ChannelRpcOver<RpcRequest> seam(request);
    ResourceChannel channel(log, table, seam, {"127.0.0.1", server.loginPort(), server.rpcPort()});
    // The table passes missing-name requests to the channel. The sink is cleared at the end,
    // before the channel declared after the table is destroyed.
    table.setRequestSink(&channel);
    std::vector<std::string> available;
    channel.setOnAvailable([&](const std::string& name, const std::string&) { available.push_back(name); });

    for (const char* name : {"image12", "image13", "image15", "image404"}) {
      NamedHold hold;
      // The fresh table lacks every name, so each lookup misses and a request follows. image404 is
      // not in the demo world.
      int r = table.rmGetNamedResource(&hold, name, "Demo", 3);
      ASSERT_EQ(r, NAMED_MISSING);
      table.rm_request_named(name, "Demo", 3, 1, r);
    }
    // The engine tick and the event loop.
    for (int i = 0; i < 400 && channel.imagesLeft() > 0; ++i) {
      channel.start();
      if (request.fd() < 0) continue;
      pollfd p{request.fd(), POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) request.onReadable();
    }
    EXPECT_EQ(channel.imagesLeft(), 0u);
    // Only the three images the world holds become available; image404 never does.
    EXPECT_EQ(available.size(), 3u);
    for (uint32_t n : {12u, 13u, 15u}) {
      NamedHold hold;
      ASSERT_EQ(table.rmGetNamedResource(&hold, rpcImageName(n), "Demo", 3), NAMED_FOUND) << n;
      ASSERT_NE(hold.rawBytes(), nullptr);
      EXPECT_EQ(*hold.rawBytes(), world()->pack().find(RPC_IMAGE_TYPE_BITS | n)->bytes) << n;
    }
    channel.stop();
    table.setRequestSink(nullptr);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mw::worldsrv
