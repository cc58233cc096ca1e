// The resource channel: fetches the named images that the named index lacks, holds damaged or
// holds in an older version, from the world server's RPC port, in the background while the region
// is shown with what it has.
//
// Lookups that miss hand the name to the channel (it is the NamedIndexTable's request sink). The
// channel keeps the pending fetches in a list (the most recently asked-for first), and on every
// engine tick (start) asks the server for the first two of them with one request of code 49. The
// replies come back one after the other: a 76-byte header (error code, name, size, version), then
// for a found name `size` bytes, which are read into a CRBlock and stored in the index (added, or
// replacing the older bytes). Then the owner hears that the name is available, to set up again and
// redraw the objects that show it. A name the server does not have is dropped.
//
//   channel state: IDLE -> (start) BUILDING -> HEADER -> (BYTES -> HEADER)* -> FINISHED
//                  -> (next start: the connection is closed) IDLE
//
// Server data never ends the client: a header naming nothing asked for, a size above
// CHANNEL_REPLY_MAX, a reply cut short or a failed connection end the current request with a log
// line; its names stay pending and are asked for again at a later tick, at most
// CHANNEL_MAX_FAILURES times each.
//
// The channel talks to the server through ChannelRpc, so that it needs no sockets itself: the
// client puts the net layer's RpcRequest behind it (ChannelRpcOver<RpcRequest>), tests a fake.
// The table and the ChannelRpc must outlive the channel; the channel's callbacks run from the
// request's completions (the socket's read events) and from start().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/crblock.h"
#include "store/named_index.h"

namespace mw {

class Log;

constexpr uint32_t CHANNEL_RPC_GET_NAMED = 49;
constexpr size_t CHANNEL_NAME_SIZE = 64;
constexpr size_t CHANNEL_HEADER_SIZE = 76;
constexpr uint32_t CHANNEL_NAMES_PER_REQUEST = 2;
// Largest resource accepted from the server; a larger announced size ends the request.
constexpr size_t CHANNEL_REPLY_MAX = size_t(8) << 20;
// Failed requests after which a name is given up (until a lookup asks for it again).
constexpr int CHANNEL_MAX_FAILURES = 3;

// Results of rm_update_done.
constexpr int CHANNEL_DONE = 0;
constexpr int CHANNEL_RETRY = 4;    // the update stays pending and is asked for again
constexpr int CHANNEL_DROPPED = 6;  // the server has no such name (or it cannot be stored)

// What the channel needs from an RPC request (RpcRequest in the net layer has exactly this).
class ChannelRpc {
 public:
  // errorFlag 0: the reply part is in `reply`; 1: the request failed and its connection is closed.
  using Callback = std::function<void(int errorFlag, std::span<uint8_t> reply)>;
  virtual ~ChannelRpc() = default;
  // 0, or 1 when the request could not be sent (the connection is closed then).
  virtual int send(const std::string& host, uint16_t port, uint32_t code, std::span<const uint8_t> data,
                   uint8_t* reply, size_t replySize, Callback callback) = 0;
  // 0; 3 when not connected and idle; 1 when the read cannot start.
  virtual int readMore(uint8_t* buffer, size_t size, Callback callback) = 0;
  virtual int cancel() = 0;
  virtual int close() = 0;
};

// Puts any request type with those four operations behind the seam (the client: RpcRequest).
template <class Request>
class ChannelRpcOver : public ChannelRpc {
 public:
  explicit ChannelRpcOver(Request& request) : r_(request) {}
  int send(const std::string& host, uint16_t port, uint32_t code, std::span<const uint8_t> data, uint8_t* reply,
           size_t replySize, Callback callback) override {
    return r_.send(host, port, code, data, reply, replySize, std::move(callback));
  }
  int readMore(uint8_t* buffer, size_t size, Callback callback) override {
    return r_.readMore(buffer, size, std::move(callback));
  }
  int cancel() override { return r_.cancel(); }
  int close() override { return r_.close(); }

 private:
  Request& r_;
};

// The connect information copied when the channel is made.
struct ChannelConnectInfo {
  std::string serverAddress;  // "serveraddr" of the connect file
  uint16_t loginPort = 0;
  uint16_t rpcPort = 0;
};

// One pending fetch.
struct CRUpdate {
  enum State { WAITING = 1, DONE = 3, FETCHING = 4 };
  int state = WAITING;
  bool isNew = false;  // the index had no entry: the bytes are added, else they replace the entry's
  std::string name;
  std::string indexName;
  uint32_t version = 0;
  uint32_t handlerKind = 0;
  std::optional<CRBlock> theBlock;
  int failures = 0;
};

class ResourceChannel : public NamedRequestSink {
 public:
  enum State { IDLE = 0, BUILDING = 1, HEADER = 2, BYTES = 3, FINISHED = 4 };
  // A name has been stored in the index `indexName`: set up again what shows it.
  using Available = std::function<void(const std::string& name, const std::string& indexName)>;
  // The download counter: images still to come and the size of the one being read (0: none).
  using CounterChanged = std::function<void(size_t imagesLeft, uint32_t currentSize)>;

  ResourceChannel(Log& log, NamedIndexTable& table, ChannelRpc& rpc, ChannelConnectInfo info);
  // Stops (cancels and closes a request in flight).
  ~ResourceChannel() override;
  ResourceChannel(const ResourceChannel&) = delete;
  ResourceChannel& operator=(const ResourceChannel&) = delete;

  // A lookup missed: fetch the name. One already pending moves to the front instead (asking for
  // the higher of the two versions).
  void rm_request_named(const Request& request) override;

  // Once per engine tick: closes a finished request's connection, reports the counter and, when
  // idle, asks for the first two pending names.
  void start();
  // The world connection is given up: cancels and closes a request in flight. Pending names stay.
  void stop();

  void setOnAvailable(Available f) { onAvailable_ = std::move(f); }
  void setOnCounterChanged(CounterChanged f) { onCounter_ = std::move(f); }

  size_t imagesLeft() const { return pending_.size(); }
  uint32_t currentSize() const { return currentSize_; }
  State state() const { return state_; }
  // The pending names in list order (the next request takes the first two).
  std::vector<std::string> pendingNames() const;
  const CRUpdate* findPending(const std::string& name, const std::string& indexName) const;
  const ChannelConnectInfo& connectInfo() const { return info_; }

 private:
  using UpdateList = std::list<std::unique_ptr<CRUpdate>>;

  UpdateList::iterator find(const std::string& name, const std::string& indexName);
  void onReply(int errorFlag, std::span<uint8_t> reply);
  void handleReply(std::span<uint8_t> reply);
  void headerArrived();
  void bytesArrived(std::span<uint8_t> reply);
  void nextReply();
  void readHeader();
  // Ends the request in flight: its names stay pending (each counting one failure).
  void failRequest(const char* why);
  // Completes one update: stores its bytes (code 0) or drops it (6) or keeps it pending (other).
  int rm_update_done(CRUpdate* u, int code);
  void remove(CRUpdate* u);
  void setCurrentSize(uint32_t size);
  void reportCounter();
  ChannelRpc::Callback replyCallback();

  Log& log_;
  NamedIndexTable& table_;
  ChannelRpc& rpc_;
  ChannelConnectInfo info_;
  State state_ = IDLE;
  UpdateList pending_;
  std::vector<CRUpdate*> asked_;  // the updates of the request in flight not answered yet
  int remaining_ = 0;
  CRUpdate* currentResource_ = nullptr;
  uint8_t header_[CHANNEL_HEADER_SIZE] = {};
  uint32_t currentSize_ = 0;
  Available onAvailable_;
  CounterChanged onCounter_;
  size_t reportedLeft_ = ~size_t(0);
  uint32_t reportedSize_ = ~uint32_t(0);
};

}  // namespace mw
