/*
 * Builds and parses the RPC wire formats: big-endian 32-bit codes and names in fixed RPC_NAME_SIZE
 * slots padded with zeros. It also runs RPC exchanges over a nonblocking IPv4 TCP socket.
 * RpcConnection owns the socket and at most one pending read, which completeRead advances each
 * time the socket is readable. RpcRequest builds a request and reply cycle on top of it: it opens
 * the connection on first send, hands the descriptor to the caller's watch hooks and moves between
 * NO_CONNECTION, CONNECTED and WAITING. Completions and callbacks run last, so they may start
 * another read or close everything.
 */
#include "net/rpc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/bytes.h"
#include "net/socket_errors.h"
#include "net/transport.h"

namespace mw {

// ---------------------------------------------------------------------------------------------
// Formats

std::vector<uint8_t> rpcRequestBytes(uint32_t code, std::span<const uint8_t> data) {
  // The request is the code as four big-endian bytes followed by the data unchanged; code 1 with
  // data {0xAA} gives 00 00 00 01 AA.
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u32be(code);
  w.bytes(data);
  return out;
}

std::string rpcWireName(std::string_view name) {
  // Cut to RPC_NAME_SIZE first, then at the first NUL, so the result is never longer than a slot;
  // putName relies on this so its padding count cannot underflow.
  if (name.size() > RPC_NAME_SIZE) name = name.substr(0, RPC_NAME_SIZE);
  size_t nul = name.find('\0');
  if (nul != std::string_view::npos) name = name.substr(0, nul);
  return std::string(name);
}

namespace {

void putName(ByteWriter& w, std::string_view name) {
  std::string n = rpcWireName(name);
  w.bytes(n.data(), n.size());
  // A name of exactly RPC_NAME_SIZE characters fills its slot with no terminating zero.
  w.zeros(RPC_NAME_SIZE - n.size());
}

}  // namespace

std::vector<uint8_t> rpcNamedRequestData(const std::vector<std::string>& names) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The count comes first, so the data is 4 + count × RPC_NAME_SIZE bytes.
  w.u32be(uint32_t(names.size()));
  for (const auto& n : names) putName(w, n);
  return out;
}

bool rpcParseReplyHeader(std::span<const uint8_t> bytes, RpcReplyHeader* out) {
  ByteReader r(bytes);
  RpcReplyHeader h;
  h.errorCode = r.u32be();
  h.name = r.fixedString(RPC_NAME_SIZE);
  h.size = r.u32be();
  h.version = r.u32be();
  // One ok() check covers all four reads; out is written only when every field was present.
  if (!r.ok()) return false;
  if (out) *out = std::move(h);
  return true;
}

void rpcWriteReplyHeader(std::vector<uint8_t>& out, const RpcReplyHeader& header) {
  ByteWriter w(out);
  w.u32be(header.errorCode);
  putName(w, header.name);
  w.u32be(header.size);
  w.u32be(header.version);
}

bool rpcParsePingReply(std::span<const uint8_t> bytes, uint32_t* errorCode) {
  // Only an exact size is accepted, so trailing bytes are rejected as well as missing ones.
  if (bytes.size() != RPC_PING_REPLY_SIZE) return false;
  ByteReader r(bytes);
  uint32_t e = r.u32be();
  if (errorCode) *errorCode = e;
  return r.ok();
}

bool rpcParseLoginPortReply(std::span<const uint8_t> bytes, uint32_t* errorCode, uint32_t* loginPort) {
  if (bytes.size() != RPC_LOGIN_PORT_REPLY_SIZE) return false;
  ByteReader r(bytes);
  uint32_t e = r.u32be();
  uint32_t p = r.u32be();
  // Neither output is written unless both values were read.
  if (!r.ok()) return false;
  if (errorCode) *errorCode = e;
  if (loginPort) *loginPort = p;
  return true;
}

int rpcParseRequest(std::span<const uint8_t> bytes, RpcParsedRequest* out, size_t* consumed) {
  ByteReader r(bytes);
  RpcParsedRequest q;
  q.code = r.u32be();
  // RPC_PARSE_MORE means the bytes so far are a valid prefix, and the caller should retry with
  // more; consumed is set only on RPC_PARSE_DONE.
  if (!r.ok()) return RPC_PARSE_MORE;
  if (q.code == RPC_GET_NAMED) {
    uint32_t count = r.u32be();
    if (!r.ok()) return RPC_PARSE_MORE;
    // The count is checked before any name bytes are awaited, so a bad count is refused at once
    // instead of waiting for data that may never come.
    if (count == 0 || count > RPC_MAX_NAMES) return RPC_PARSE_BAD_COUNT;
    // For example, a count of 2 needs 8 + 2 × RPC_NAME_SIZE bytes in all before anything is
    // parsed.
    if (r.remaining() < size_t(count) * RPC_NAME_SIZE) return RPC_PARSE_MORE;
    for (uint32_t i = 0; i < count; ++i) q.names.push_back(r.fixedString(RPC_NAME_SIZE));
  } else if (q.code != RPC_PING && q.code != RPC_GET_LOGIN_PORT) {
    return RPC_PARSE_BAD_CODE;
  }
  if (consumed) *consumed = r.pos();
  if (out) *out = std::move(q);
  return RPC_PARSE_DONE;
}

// ---------------------------------------------------------------------------------------------
// RpcConnection

namespace {

// Negative pseudo-codes that travel where socket error codes do; fail gives RPC_PEER_CLOSED its
// own text.
constexpr int RPC_PEER_CLOSED = -1;
constexpr int RPC_UNASKED_BYTES = -2;

// Returns -1 on a poll error, 0 on timeout, otherwise revents; an EINTR restarts the wait with the
// full timeout.
int waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : (n == 0 ? 0 : p.revents);
  }
}

}  // namespace

RpcConnection::RpcConnection(Log& log) : log_(log) {}

RpcConnection::~RpcConnection() { close(); }

void RpcConnection::fail(int code, const char* origin) {
  lastError_ = code;
  log_.logMasked(LOG_WARN, "RPC %s: %s - code %d\n", origin,
                 code == RPC_PEER_CLOSED ? "the server closed the connection" : socketErrorText(code), code);
}

int RpcConnection::openTCP(const std::string& host, uint16_t port) {
  // A second open while a socket is held is refused and leaves the existing socket untouched.
  if (fd_ >= 0) return RPC_TABLE_FULL;
  host_ = host.substr(0, RPC_MAX_HOST_CHARS);
  port_ = port;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail(socketCodeFromErrno(errno), "openTCP1");
    return RPC_OPEN_FAILED;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // A literal dotted address is used as it is; anything else goes through resolveHostIPv4.
  if (::inet_pton(AF_INET, host_.c_str(), &sa.sin_addr) != 1) {
    uint32_t address = 0;
    int code = resolveHostIPv4(host_, &address);
    if (code != 0) {
      ::close(fd);
      fail(code, "openTCP2");
      return RPC_OPEN_FAILED;
    }
    sa.sin_addr.s_addr = address;
  }
  int flags = ::fcntl(fd, F_GETFL, 0);
  int err = 0;
  // Port 0 is refused as EADDRNOTAVAIL. The socket is made nonblocking before connect so that the
  // connect can be bounded by RPC_CONNECT_TIMEOUT_MS.
  if (port == 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    err = port == 0 ? EADDRNOTAVAIL : errno;
  } else if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      int re = waitFor(fd, POLLOUT, RPC_CONNECT_TIMEOUT_MS);
      if (re < 0) {
        err = errno;
      } else if (re == 0) {
        err = ETIMEDOUT;
      } else {
        // After writability, SO_ERROR holds the connect outcome; 0 means connected.
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  // Every failure closes the socket before fd_ is set, so the object stays closed.
  if (err != 0) {
    ::close(fd);
    fail(socketCodeFromErrno(err), "openTCP3");
    return RPC_OPEN_FAILED;
  }
  fd_ = fd;
  state_ = IDLE;
  log_.logMasked(LOG_RPC, "RPC: connected to %s port %u\n", host_.c_str(), unsigned(port));
  return RPC_OK;
}

int RpcConnection::startRead(uint8_t* buffer, size_t size, Completion completion) {
  if (fd_ < 0) return RPC_CLOSED;
  // Only one read at a time. This call records the buffer; the bytes are read later in
  // completeRead.
  if (state_ != IDLE) return RPC_BUSY;
  if (size > RPC_REPLY_MAX) {
    log_.logMasked(LOG_WARN, "RPC: a reply part of %zu bytes is over the limit of %zu\n", size, RPC_REPLY_MAX);
    return RPC_TOO_LARGE;
  }
  // With size 0 the completion runs inside this call and the state stays IDLE.
  if (size == 0) {
    // Nothing to wait for: complete at once.
    completion(0, buffer, 0);
    return RPC_OK;
  }
  buffer_ = buffer;
  requested_ = size;
  position_ = 0;
  completion_ = std::move(completion);
  state_ = READING;
  return RPC_OK;
}

int RpcConnection::sendData(const void* bytes, size_t length) {
  if (fd_ < 0) return RPC_SEND_FAILED;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a signal; a send that
    // returns 0 is also treated as EPIPE.
    ssize_t n = ::send(fd_, p, length, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      length -= size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Requests are short; a full socket buffer clears quickly or the connection is dead.
      if (waitFor(fd_, POLLOUT, RPC_CONNECT_TIMEOUT_MS) > 0) continue;
      fail(SOCKERR_TIMED_OUT, "sendData");
      return RPC_SEND_FAILED;
    }
    fail(socketCodeFromErrno(n < 0 ? errno : EPIPE), "sendData");
    return RPC_SEND_FAILED;
  }
  return RPC_OK;
}

// Can be called again after closing. A pending completion is dropped without being called.
void RpcConnection::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    log_.logMasked(LOG_RPC, "RPC: connection to %s closed\n", host_.c_str());
  }
  fd_ = -1;
  state_ = NONE;
  buffer_ = nullptr;
  requested_ = position_ = 0;
  completion_ = nullptr;
}

void RpcConnection::completeRead() {
  if (fd_ < 0) return;
  int waiting = 0;
  // An ioctl failure sets waiting to -1, and the error that fail stored is reused below.
  if (::ioctl(fd_, FIONREAD, &waiting) != 0) {
    int code = socketCodeFromErrno(errno);
    fail(code, "completeRead1");
    waiting = -1;
  }
  int error = 0;
  if (waiting == 0) {
    // Readable with nothing waiting: the server has closed, or the socket failed.
    uint8_t b;
    // Peeks one byte without taking it. Data that arrived after the ioctl means nothing is wrong
    // yet, so the function returns and waits for the next readiness. A result of 0 means the peer
    // closed; that is logged only during a read.
    ssize_t n = ::recv(fd_, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    error = n == 0 ? RPC_PEER_CLOSED : socketCodeFromErrno(errno);
    if (state_ == READING || n != 0) fail(error, "completeRead2");
  } else if (waiting < 0) {
    error = lastError_;
  } else if (state_ != READING) {
    log_.logMasked(LOG_WARN, "RPC: %d bytes arrived that were not asked for; the reply is longer than announced\n",
                   waiting);
    lastError_ = error = RPC_UNASKED_BYTES;
  }

  // The handler is copied before close. RpcRequest's handler resets conn_, which destroys this
  // object, so no member is touched after the call.
  if (state_ != READING) {
    if (error == 0) return;
    // Unasked bytes, or the server closed an idle connection: either ends it.
    auto onUnasked = onUnasked_;
    close();
    if (onUnasked) onUnasked(error);
    return;
  }

  if (error == 0) {
    // For example, with requested_ 100, position_ 90, 50 bytes waiting and RPC_READ_STEP above 10,
    // take is 10.
    size_t take = std::min({size_t(waiting), requested_ - position_, RPC_READ_STEP});
    ssize_t n = ::recv(fd_, buffer_ + position_, take, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      error = n == 0 ? RPC_PEER_CLOSED : socketCodeFromErrno(errno);
      fail(error, "completeRead2");
    } else {
      position_ += size_t(n);
      // A partial read waits for the next readiness to continue.
      if (position_ < requested_) return;
    }
  }

  // The read is over, one way or the other. The completion runs last: it may start the next read,
  // close this connection or let its owner destroy it.
  Completion done = std::move(completion_);
  completion_ = nullptr;
  // Buffer and size are captured before close clears them. On success the state goes back to IDLE
  // first, so the completion can start the next read.
  uint8_t* buffer = buffer_;
  size_t size = requested_;
  if (error != 0) {
    close();
  } else {
    state_ = IDLE;
  }
  if (done) done(error, buffer, size);
}

// ---------------------------------------------------------------------------------------------
// RpcRequest

RpcRequest::RpcRequest(Log& log, RpcFdWatch watch) : log_(log), watch_(std::move(watch)) {}

RpcRequest::~RpcRequest() {
  callback_ = nullptr;
  close();
}

// Returns 0 once the request is sent and its read started, otherwise 1 with lastError_ set. An
// open CONNECTED connection is reused.
int RpcRequest::send(const std::string& host, uint16_t port, uint32_t code, std::span<const uint8_t> data,
                     uint8_t* reply, size_t replySize, Callback callback) {
  if (state_ == WAITING) {
    log_.logMasked(LOG_WARN, "RPC: request %u refused: a reply is still awaited\n", unsigned(code));
    return 1;
  }
  callback_ = std::move(callback);
  if (state_ == NO_CONNECTION) {
    auto conn = std::make_unique<RpcConnection>(log_);
    if (conn->openTCP(host, port) != RPC_OK) {
      lastError_ = conn->lastError();
      return 1;
    }
    conn_ = std::move(conn);
    // Error on an idle connection: closing the request here destroys the connection, and the next
    // send opens a new one.
    conn_->setOnUnasked([this](int error) {
      // The connection has closed itself; forget it.
      lastError_ = error;
      close();
    });
    if (watch_.watch) {
      // The descriptor is recorded only when a watch hook exists, so close unwatches only what was
      // watched.
      watchedFd_ = conn_->fd();
      watch_.watch(watchedFd_, [this] { onReadable(); });
    }
    state_ = CONNECTED;
  }
  std::vector<uint8_t> bytes = rpcRequestBytes(code, data);
  if (conn_->sendData(bytes.data(), bytes.size()) != RPC_OK) {
    lastError_ = conn_->lastError();
    close();
    return 1;
  }
  // Set before startRead because a replySize of 0 completes inside startRead, and completed
  // reports only while WAITING.
  state_ = WAITING;
  int rc = conn_->startRead(reply, replySize,
                            [this](int error, uint8_t* buffer, size_t size) { completed(error, buffer, size); });
  if (rc != RPC_OK) {
    lastError_ = rc;
    close();
    return 1;
  }
  return 0;
}

int RpcRequest::readMore(uint8_t* buffer, size_t size, Callback callback) {
  // Returns 3 unless idle on an open connection, which includes while a reply is still awaited.
  if (state_ != CONNECTED || !conn_) return 3;
  callback_ = std::move(callback);
  state_ = WAITING;
  int rc = conn_->startRead(buffer, size,
                            [this](int error, uint8_t* b, size_t n) { completed(error, b, n); });
  if (rc != RPC_OK) {
    lastError_ = rc;
    close();
    return 1;
  }
  return 0;
}

int RpcRequest::cancel() {
  // Only the state changes; the connection's read stays pending. Its completion is then ignored,
  // and a send or readMore before it finishes gets RPC_BUSY from startRead, which closes the
  // connection.
  if (state_ == WAITING) state_ = CONNECTED;
  return 0;
}

int RpcRequest::close() {
  if (watchedFd_ >= 0) {
    // Before the socket closes, so that the number is not watched again for another file.
    if (watch_.unwatch) watch_.unwatch(watchedFd_);
    watchedFd_ = -1;
  }
  if (conn_) {
    conn_->close();
    conn_.reset();
  }
  // Always NO_CONNECTION afterwards, so the next send reconnects.
  state_ = NO_CONNECTION;
  return 0;
}

void RpcRequest::onReadable() {
  if (conn_) conn_->completeRead();
}

void RpcRequest::completed(int error, uint8_t* buffer, size_t size) {
  if (error != 0) {
    lastError_ = error;
    bool waited = state_ == WAITING;
    // The callback is copied because it may call send or readMore, which replace callback_ while
    // it runs; after cancel, an error closes without calling it.
    Callback cb = callback_;
    close();
    if (waited && cb) cb(1, {});
    return;
  }
  // A reply that completes after cancel is dropped, and the connection stays CONNECTED.
  if (state_ != WAITING) return;
  state_ = CONNECTED;
  Callback cb = callback_;
  // The span covers the caller's own buffer for the full requested size.
  if (cb) cb(0, std::span<uint8_t>(buffer, size));
}

}  // namespace mw
