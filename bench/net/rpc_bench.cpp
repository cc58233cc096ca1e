// Fetching named images over loopback from a stand-in server running in this process: the raw
// requests (two names each, as the channel asks), and the whole resource channel storing every
// image into a fresh named index (with and without the index's syncs to disk). Reported as images
// per second.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "net/rpc.h"
#include "store/resource_channel.h"
#include "worldsrv/rpc_service.h"
#include "worldsrv/server.h"

namespace {

using namespace mw;
using namespace mw::worldsrv;

constexpr uint32_t kImages = 100;
constexpr size_t kImageBytes = 6000;

std::shared_ptr<const ServedWorld> benchWorld() {
  std::vector<worldc::WorldResource> resources;
  for (uint32_t n = 1; n <= kImages; ++n) {
    std::vector<uint8_t> bytes(kImageBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(n * 31 + i * 7);
    bytes[0] = bytes[1] = bytes[2] = 0;
    bytes[3] = 40;
    resources.push_back({RPC_IMAGE_TYPE_BITS | n, 3 + n, std::move(bytes)});
  }
  worldc::WorldPack::Load load = worldc::WorldPack::fromResources(std::move(resources));
  std::string error;
  return ServedWorld::make(std::move(load.pack), std::nullopt, WorldRules{}, error);
}

// A server on a thread of its own for one benchmark.
struct Served {
  Served() : server(log, options(), Accounts{}, benchWorld()) {
    ok = server.start() == 0;
    if (ok) thread = std::make_unique<ServerThread>(server);
  }
  static ServerOptions options() {
    ServerOptions o;
    o.loginPort = 0;
    o.rpcPort = 0;
    return o;
  }
  Log log;
  WorldServer server;
  bool ok = false;
  std::unique_ptr<ServerThread> thread;
};

// Waits for the socket and runs the read step, as the client's event loop does.
void pump(RpcRequest& r) {
  pollfd p{r.fd(), POLLIN, 0};
  if (::poll(&p, 1, 1000) == 1) r.onReadable();
}

void BM_RpcFetchRaw(benchmark::State& state) {
  Served s;
  if (!s.ok) return state.SkipWithError("no server");
  Log log;
  RpcRequest request(log);
  std::vector<uint8_t> header(RPC_REPLY_HEADER_SIZE), body(RPC_REPLY_MAX);
  int done = 0;
  bool failed = false;
  RpcRequest::Callback cb = [&](int flag, std::span<uint8_t>) {
    failed |= flag != 0;
    ++done;
  };
  for (auto _ : state) {
    for (uint32_t n = 1; n <= kImages && !failed; n += 2) {
      auto data = rpcNamedRequestData({rpcImageName(n), rpcImageName(n + 1)});
      done = 0;
      if (request.send("127.0.0.1", s.server.rpcPort(), RPC_GET_NAMED, data, header.data(), header.size(), cb) != 0)
        return state.SkipWithError("send failed");
      for (int reply = 0; reply < 2 && !failed; ++reply) {
        while (done == 0 && !failed && request.fd() >= 0) pump(request);
        RpcReplyHeader h;
        rpcParseReplyHeader(header, &h);
        done = 0;
        request.readMore(body.data(), h.size, cb);
        while (done == 0 && !failed && request.fd() >= 0) pump(request);
        done = 0;
        if (reply == 0) request.readMore(header.data(), header.size(), cb);
      }
    }
    if (failed) return state.SkipWithError("a fetch failed");
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kImages);
  state.counters["images/s"] = benchmark::Counter(double(state.iterations()) * kImages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RpcFetchRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RpcChannelIntoIndex(benchmark::State& state) {
  Served s;
  if (!s.ok) return state.SkipWithError("no server");
  Log log;
  RpcRequest request(log);
  ChannelRpcOver<RpcRequest> seam(request);
  const std::string base = (std::filesystem::temp_directory_path() / ("mw-rpcbench-" + std::to_string(::getpid()))).string();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string dir = base + "-" + std::to_string(round++);
    std::filesystem::create_directories(dir);
    state.ResumeTiming();
    {
      NamedIndexTable table(dir, &log);
      // Argument 0 leaves out the index's syncs, to show the channel and the network alone.
      table.io().syncEnabled = state.range(0) != 0;
      ResourceChannel channel(log, table, seam, {"127.0.0.1", s.server.loginPort(), s.server.rpcPort()});
      for (uint32_t n = 1; n <= kImages; ++n) channel.rm_request_named({rpcImageName(n), "Bench", 3, 1, NAMED_MISSING});
      for (int i = 0; i < 100000 && channel.imagesLeft() > 0; ++i) {
        channel.start();
        if (request.fd() >= 0) pump(request);
      }
      if (channel.imagesLeft() != 0) return state.SkipWithError("images left");
      channel.stop();
    }
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kImages);
  state.counters["images/s"] = benchmark::Counter(double(state.iterations()) * kImages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RpcChannelIntoIndex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
