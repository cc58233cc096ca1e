// The RPC port of the stand-in server: the ping (code 0), the login-port query (code 32) and the
// named images (code 49) of the served world.
//
// Names. The pack knows images by number only, so the server gives each image resource
// 0x00020000 + N the name "image<N>" (N in decimal, no leading zeros: "image12"); an object that
// names "image12" shows the same picture as one with image number 12. The reply header carries the
// resource's pack version. A name that is not of this form, or an image the pack does not hold, is
// answered with error code 3 and no bytes; so is every name when no world is served.
//
// Connections are served inside the WorldServer's poll loop: the service lists its sockets for
// poll (pollFds) and handles what poll found (handle). Requests may arrive in pieces and several
// at once; replies go out as the socket takes them. A stream that cannot be followed (an unknown
// code, a request for no names or for more than RPC_MAX_NAMES) ends that connection only.
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"
#include "net/rpc.h"
#include "served_world.h"
#include "socket_util.h"

namespace mw::worldsrv {

constexpr uint32_t RPC_SERVER_OK = 0;
constexpr uint32_t RPC_SERVER_NOT_FOUND = 3;
constexpr uint32_t RPC_IMAGE_TYPE_BITS = 0x00020000;
constexpr size_t RPC_SERVER_MAX_CONNECTIONS = 16;
// Reply bytes queued for a client that does not read; above it no more requests are read.
constexpr size_t RPC_SERVER_OUTPUT_HIGH = size_t(4) << 20;

// "image<N>" for image N; and back (false for any other text).
std::string rpcImageName(uint32_t number);
bool rpcImageNumber(std::string_view name, uint32_t& number);

class RpcService {
 public:
  RpcService(Log& log, std::shared_ptr<const ServedWorld> world, uint16_t loginPort);

  // The reply to one request, appended to `out`.
  void reply(const RpcParsedRequest& request, std::vector<uint8_t>& out) const;
  // Answers every whole request at the front of `in` (and removes it). False when the stream
  // breaks the protocol; what was answered before stays in `out`.
  bool serve(std::vector<uint8_t>& in, std::vector<uint8_t>& out) const;

  // A connection accepted on the RPC port (closed at once when too many are open).
  void accept(Fd fd);
  // Appends one pollfd per connection.
  void pollFds(std::vector<pollfd>& fds) const;
  // Handles the revents of the pollfds appended by pollFds, starting at `first`.
  void handle(const std::vector<pollfd>& fds, size_t first);
  void closeAll();
  size_t connectionCount() const { return clients_.size(); }

 private:
  struct Client {
    Fd fd;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t sent = 0;
    bool closing = false;
  };
  void readFrom(Client& c);
  void flush(Client& c);

  Log& log_;
  std::shared_ptr<const ServedWorld> world_;
  uint16_t loginPort_;
  std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace mw::worldsrv
