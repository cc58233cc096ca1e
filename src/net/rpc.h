// Requests to the world server's RPC port: the request and reply formats, the one asynchronous TCP
// connection they travel on (RpcConnection) and the request object that sends a request and reads
// its reply in parts (RpcRequest).
//
// Everything runs on the GUI thread. The connect is blocking (bounded by RPC_CONNECT_TIMEOUT_MS);
// after it the socket is non-blocking and reads are driven from outside: the owner's event loop
// watches the socket (RpcFdWatch, on the client Desktop::watchFd) and calls
// RpcRequest::onReadable whenever it is readable. There is no thread and no waiting loop here.
//
// Formats (every number big-endian; a request has no length field, the code gives its size):
//
//   code 0  ping               request data: none
//                              reply: u32 server error code
//   code 32 get login port     request data: none
//                              reply: u32 server error code, u32 login port
//   code 49 resources by name  request data: u32 count, then count names in 64-byte zero-padded slots
//                              reply, for each name in order: a 76-byte header
//                                 0 u32 error code (0 = found)
//                                 4 64-byte name, zero-padded
//                                68 u32 size: data bytes that follow (only when the error code is 0)
//                                72 u32 version
//                              then the size bytes of data.
//
// Server data never ends the client: a reply that is cut short (the server closes first), one with
// more bytes than asked for, or one announcing more than RPC_REPLY_MAX bytes ends that fetch with a
// log line and the connection is closed; the next request opens a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace mw {

constexpr uint32_t RPC_PING = 0;
constexpr uint32_t RPC_GET_LOGIN_PORT = 32;
constexpr uint32_t RPC_GET_NAMED = 49;

constexpr size_t RPC_CODE_SIZE = 4;
constexpr size_t RPC_NAME_SIZE = 64;
constexpr size_t RPC_PING_REPLY_SIZE = 4;
constexpr size_t RPC_LOGIN_PORT_REPLY_SIZE = 8;
constexpr size_t RPC_REPLY_HEADER_SIZE = 76;
// Most names a server takes in one request of code 49 (the client asks for two at a time).
constexpr uint32_t RPC_MAX_NAMES = 64;
// Largest reply part (and resource) accepted; a larger announced size ends the fetch.
constexpr size_t RPC_REPLY_MAX = size_t(8) << 20;
// Bytes taken from the socket per read event.
constexpr size_t RPC_READ_STEP = 4096;
constexpr int RPC_CONNECT_TIMEOUT_MS = 5000;
constexpr size_t RPC_MAX_HOST_CHARS = 64;

// Results of RpcConnection.
constexpr int RPC_OK = 0;
constexpr int RPC_TABLE_FULL = 3;    // openTCP: a connection is already open
constexpr int RPC_OPEN_FAILED = 4;   // openTCP: socket, lookup or connect failed
constexpr int RPC_SELECT_FAILED = 5; // startRead: the read could not be armed
constexpr int RPC_CLOSED = 7;        // startRead: the connection is closed
constexpr int RPC_BUSY = 9;          // startRead: a read is pending already
constexpr int RPC_SEND_FAILED = 10;  // sendData
constexpr int RPC_TOO_LARGE = 11;    // startRead: more than RPC_REPLY_MAX bytes asked for

// Masked-log bit of the RPC lines (with the transport's).
constexpr uint32_t LOG_RPC = LOG_TRANSPORT;

// ---------------------------------------------------------------------------------------------
// Formats

// The bytes of a request: the code, then the data.
std::vector<uint8_t> rpcRequestBytes(uint32_t code, std::span<const uint8_t> data = {});
// The request data of code 49: the count and the names, each cut to 64 bytes and zero-padded.
std::vector<uint8_t> rpcNamedRequestData(const std::vector<std::string>& names);
// A name as it travels in a 64-byte slot: cut to 64 bytes and at its first NUL.
std::string rpcWireName(std::string_view name);

struct RpcReplyHeader {
  uint32_t errorCode = 0;
  std::string name;
  uint32_t size = 0;
  uint32_t version = 0;
};
// Reads a 76-byte reply header; false when fewer bytes are given.
bool rpcParseReplyHeader(std::span<const uint8_t> bytes, RpcReplyHeader* out);
void rpcWriteReplyHeader(std::vector<uint8_t>& out, const RpcReplyHeader& header);

// Replies of codes 0 and 32; false when the bytes are not exactly the reply's size.
bool rpcParsePingReply(std::span<const uint8_t> bytes, uint32_t* errorCode);
bool rpcParseLoginPortReply(std::span<const uint8_t> bytes, uint32_t* errorCode, uint32_t* loginPort);

// One request as the server reads it from the front of its input.
struct RpcParsedRequest {
  uint32_t code = 0;
  std::vector<std::string> names;  // code 49
};
enum RpcParseResult : int {
  RPC_PARSE_DONE = 0,      // a whole request; `consumed` bytes belong to it
  RPC_PARSE_MORE = 1,      // the request is not complete yet
  RPC_PARSE_BAD_CODE = 2,  // a code without a known size: the stream cannot be followed
  RPC_PARSE_BAD_COUNT = 3, // code 49 with no names or more than RPC_MAX_NAMES
};
int rpcParseRequest(std::span<const uint8_t> bytes, RpcParsedRequest* out, size_t* consumed);

// ---------------------------------------------------------------------------------------------
// The connection

// How the owner's event loop is told which socket to watch (Desktop::watchFd / unwatchFd). Either
// may be empty: the owner then calls RpcRequest::onReadable itself.
struct RpcFdWatch {
  std::function<void(int fd, std::function<void()> onReadable)> watch;
  std::function<void(int fd)> unwatch;
};

// One TCP connection to the RPC port.
class RpcConnection {
 public:
  // error: 0, or the socket error code (socket_errors.h) of the failed read, or -1 when the server
  // closed the connection before the read was complete.
  using Completion = std::function<void(int error, uint8_t* buffer, size_t size)>;
  enum State { NONE = 0, IDLE = 1, READING = 2 };

  explicit RpcConnection(Log& log);
  virtual ~RpcConnection();
  RpcConnection(const RpcConnection&) = delete;
  RpcConnection& operator=(const RpcConnection&) = delete;

  // Opens the connection: a dotted address or a host name to look up, then a bounded blocking
  // connect. 0, RPC_TABLE_FULL when already open, RPC_OPEN_FAILED (lastError() has the code).
  int openTCP(const std::string& host, uint16_t port);
  // Starts reading `size` bytes into `buffer`. 0, RPC_CLOSED, RPC_BUSY or RPC_TOO_LARGE.
  int startRead(uint8_t* buffer, size_t size, Completion completion);
  // Sends all bytes. 0 or RPC_SEND_FAILED.
  int sendData(const void* bytes, size_t length);
  // Closes the socket; a pending read is dropped without its completion.
  void close();

  // The read step, run when the socket is readable: takes at most RPC_READ_STEP waiting bytes
  // and completes the read once the last one is in. While no read is pending, waiting bytes mean
  // the server sent more than asked for and end the connection, as does the server's close; both
  // report through `onUnasked` (error -2 for unasked bytes, -1 for the close, else a socket code).
  void completeRead();
  void setOnUnasked(std::function<void(int error)> f) { onUnasked_ = std::move(f); }

  int fd() const { return fd_; }
  bool closed() const { return fd_ < 0; }
  State state() const { return state_; }
  int lastError() const { return lastError_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

 private:
  void fail(int code, const char* origin);

  Log& log_;
  int fd_ = -1;
  State state_ = NONE;
  std::string host_;
  uint16_t port_ = 0;
  int lastError_ = 0;
  uint8_t* buffer_ = nullptr;
  size_t requested_ = 0;
  size_t position_ = 0;
  Completion completion_;
  std::function<void(int)> onUnasked_;
};

// A request and its reply, on a connection that stays open between requests.
class RpcRequest {
 public:
  // errorFlag: 0 when the reply part is complete (in `reply`), 1 on failure (the connection is
  // closed then). The callback may send, read more or close, but must not destroy the request.
  using Callback = std::function<void(int errorFlag, std::span<uint8_t> reply)>;
  enum State { NO_CONNECTION = 0, CONNECTED = 1, WAITING = 3 };

  explicit RpcRequest(Log& log, RpcFdWatch watch = {});
  ~RpcRequest();
  RpcRequest(const RpcRequest&) = delete;
  RpcRequest& operator=(const RpcRequest&) = delete;

  // Opens the connection when there is none, sends the code and the data and starts reading
  // `replySize` bytes into `reply`. 0, or 1 (the connection is closed; lastError() tells why).
  int send(const std::string& host, uint16_t port, uint32_t code, std::span<const uint8_t> data, uint8_t* reply,
           size_t replySize, Callback callback);
  // Reads the next reply part on the open connection. 0; 3 when not connected and idle; 1 when
  // the read cannot start (the connection is closed).
  int readMore(uint8_t* buffer, size_t size, Callback callback);
  // Stops waiting: a part that arrives later is not handed on.
  int cancel();
  // Closes the connection.
  int close();

  // The event loop's call when the socket is readable.
  void onReadable();

  State state() const { return state_; }
  int lastError() const { return lastError_; }
  // The socket, -1 without a connection.
  int fd() const { return conn_ ? conn_->fd() : -1; }

 private:
  void completed(int error, uint8_t* buffer, size_t size);

  Log& log_;
  RpcFdWatch watch_;
  std::unique_ptr<RpcConnection> conn_;
  int watchedFd_ = -1;
  State state_ = NO_CONNECTION;
  int lastError_ = 0;
  Callback callback_;
};

}  // namespace mw
