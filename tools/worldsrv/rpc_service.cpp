/*
 * Serves the RPC port. serve splits a client's buffered bytes into whole requests with
 * rpcParseRequest and appends each answer through reply. Ping and the login-port query get fixed
 * replies; for every other request each name gets a header, followed by the image bytes when the
 * pack has the image. The poll loop calls pollFds and then handle with the same start index.
 * readFrom feeds serve, and flush drains the output. A client is removed once it is closing and
 * has nothing left to send.
 */
#include "rpc_service.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/bytes.h"

namespace mw::worldsrv {

namespace {

constexpr const char* RPC_IMAGE_PREFIX = "image";
// Bytes taken from a client per read.
constexpr size_t RPC_SERVER_READ = 4096;

}  // namespace

// For example, 12 gives "image12", which rpcImageNumber maps back to 12.
std::string rpcImageName(uint32_t number) { return RPC_IMAGE_PREFIX + std::to_string(number); }

bool rpcImageNumber(std::string_view name, uint32_t& number) {
  std::string_view prefix = RPC_IMAGE_PREFIX;
  if (name.substr(0, prefix.size()) != prefix) return false;
  std::string_view digits = name.substr(prefix.size());
  // This refuses a bare "image" and leading zeros ("image012"), so each number has exactly one
  // name. Five digits allow at most 99999, so n cannot overflow before the range check below.
  if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return false;
  uint32_t n = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + uint32_t(ch - '0');
  }
  // "image65535" is accepted, while "image65536" fails here.
  if (n > 0xFFFF) return false;
  number = n;
  return true;
}

RpcService::RpcService(Log& log, std::shared_ptr<const ServedWorld> world, uint16_t loginPort)
    : log_(log), world_(std::move(world)), loginPort_(loginPort) {}

void RpcService::reply(const RpcParsedRequest& request, std::vector<uint8_t>& out) const {
  ByteWriter w(out);
  switch (request.code) {
    case RPC_PING:
      w.u32be(RPC_SERVER_OK);
      return;
    case RPC_GET_LOGIN_PORT:
      w.u32be(RPC_SERVER_OK);
      w.u32be(loginPort_);
      return;
    default:
      break;
  }
  for (const std::string& name : request.names) {
    uint32_t number = 0;
    const worldc::WorldResource* r = nullptr;
    // number is at most 0xFFFF, so the OR adds the type bits: "image12" looks up 0x0002000C.
    if (world_ && rpcImageNumber(name, number)) r = world_->pack().find(RPC_IMAGE_TYPE_BITS | number);
    RpcReplyHeader h;
    h.name = name;
    // An image above RPC_REPLY_MAX is answered like a missing one: a header with error 3 and no
    // bytes.
    if (!r || r->bytes.size() > RPC_REPLY_MAX) {
      h.errorCode = RPC_SERVER_NOT_FOUND;
      rpcWriteReplyHeader(out, h);
      log_.logMasked(LOG_LIFE, "worldsrv: rpc: no image named %s\n", name.c_str());
      continue;
    }
    h.size = uint32_t(r->bytes.size());
    h.version = r->version;
    rpcWriteReplyHeader(out, h);
    out.insert(out.end(), r->bytes.begin(), r->bytes.end());
    log_.logMasked(LOG_LIFE, "worldsrv: rpc: %s (%u bytes, version %u)\n", name.c_str(), unsigned(h.size),
                   unsigned(h.version));
  }
}

// at advances by each request's length. RPC_PARSE_MORE stops the loop and keeps the partial
// request. Only the answered prefix is erased, so the next read appends to the unfinished bytes.
bool RpcService::serve(std::vector<uint8_t>& in, std::vector<uint8_t>& out) const {
  size_t at = 0;
  bool ok = true;
  while (at < in.size()) {
    RpcParsedRequest q;
    size_t used = 0;
    int rc = rpcParseRequest(std::span<const uint8_t>(in).subspan(at), &q, &used);
    if (rc == RPC_PARSE_MORE) break;
    if (rc != RPC_PARSE_DONE) {
      ok = false;
      break;
    }
    reply(q, out);
    at += used;
  }
  in.erase(in.begin(), in.begin() + long(at));
  return ok;
}

void RpcService::accept(Fd fd) {
  if (clients_.size() >= RPC_SERVER_MAX_CONNECTIONS) {
    log_.logMasked(LOG_LIFE, "worldsrv: rpc connection refused: %zu open\n", clients_.size());
    return;  // closes here
  }
  auto c = std::make_unique<Client>();
  c->fd = std::move(fd);
  clients_.push_back(std::move(c));
  log_.logMasked(LOG_LIFE, "worldsrv: rpc connection opened\n");
}

// POLLIN is withheld while the client is closing or has 4 MiB or more unsent, so a client that
// does not read stops being read. Entries follow the order of clients_, which handle relies on.
void RpcService::pollFds(std::vector<pollfd>& fds) const {
  for (const auto& c : clients_) {
    short ev = 0;
    if (!c->closing && c->out.size() - c->sent < RPC_SERVER_OUTPUT_HIGH) ev |= POLLIN;
    if (c->sent < c->out.size()) ev |= POLLOUT;
    fds.push_back({c->fd.get(), ev, 0});
  }
}

void RpcService::handle(const std::vector<pollfd>& fds, size_t first) {
  // fds is indexed by position from first, so clients_ must not change between pollFds and handle.
  for (size_t i = 0; i < clients_.size() && first + i < fds.size(); ++i) {
    Client& c = *clients_[i];
    short re = fds[first + i].revents;
    if (re & (POLLIN | POLLHUP | POLLERR)) readFrom(c);
    // A client closed for a protocol error keeps its output, so replies made before the bad
    // request still go out.
    if (!c.closing || c.sent < c.out.size()) flush(c);
  }
  // A client whose peer closed has already had out cleared, so it is removed in the same pass.
  std::erase_if(clients_, [](const std::unique_ptr<Client>& c) { return c->closing && c->sent >= c->out.size(); });
}

void RpcService::readFrom(Client& c) {
  if (c.closing) return;
  uint8_t buf[RPC_SERVER_READ];
  // One read of at most 4096 bytes per poll event; the rest waits for the next poll. Zero bytes
  // means the peer closed.
  ssize_t n = ::recv(c.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (n <= 0) {
    // The client has closed (or the socket failed): nothing more goes out.
    c.closing = true;
    c.out.clear();
    c.sent = 0;
    log_.logMasked(LOG_LIFE, "worldsrv: rpc connection closed by the client\n");
    return;
  }
  c.in.insert(c.in.end(), buf, buf + n);
  // out is kept here, unlike on a close by the peer, because the peer can still read.
  if (!serve(c.in, c.out)) {
    log_.logMasked(LOG_WARN, "worldsrv: rpc: a request that cannot be followed; the connection ends\n");
    c.closing = true;
  }
}

// It sends until the socket would block. A fully sent buffer is cleared and sent reset, so out
// does not keep growing. A send failure throws the output away and marks the client closing.
void RpcService::flush(Client& c) {
  while (c.sent < c.out.size()) {
    ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.sent += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    c.closing = true;
    c.out.clear();
    c.sent = 0;
    return;
  }
  c.out.clear();
  c.sent = 0;
}

// Every client is dropped at once, along with any output it had not yet sent.
void RpcService::closeAll() { clients_.clear(); }

}  // namespace mw::worldsrv
