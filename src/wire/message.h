// Messages: the records the client and the world server exchange.
//
// Every message buffer starts with the 8-byte header, followed by the data:
//
//   0  u16  noid (the addressed object)
//   2  u16  message number
//   4  u32  data size in bytes (the header not included)
//   8  ...  data
//
// On the wire the header is big-endian. In memory it is in host order unless MSG_NETORDER or
// MSG_FROMWIRE is set; the accessors convert on every read and write. A MSG_STRUCT message's data
// is an instance block (struct.h) of the description of its number, whose strings and arrays live
// in the MessageLayer's StructHeap.
//
// Ownership: a message is owned by the queue holding it (outgoing queue, send queue, the
// dispatcher's incoming queue); written messages are freed by the stream layer, dispatched ones
// released with rmMessageRelease. A MSG_BORROWED message's buffer lies in a received frame kept in
// the message-block handle queue and is never freed directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/log.h"
#include "core/queue.h"
#include "core/timer.h"
#include "wire/struct.h"

namespace mw {

enum MessageFlag : uint16_t {
  MSG_INCOMPLETE = 0x0001,
  MSG_NETORDER = 0x0002,
  MSG_FROMWIRE = 0x0004,
  MSG_STRUCT = 0x0008,
  MSG_BORROWED = 0x4000,
  MSG_COMPLEX = 0x8000,
};

constexpr uint32_t MESSAGE_HEADER_SIZE = 8;
// Largest wire image the send path writes (header included).
constexpr uint32_t MESSAGE_WIRE_MAX = 0xFFFF;
// Message descriptions are the resources 0x00040000 | message number.
constexpr uint32_t MESSAGE_DESCRIPTION_BASE = 0x00040000;
constexpr uint16_t KEEPALIVE_NOID = 10;
constexpr uint16_t KEEPALIVE_NUMBER = 19;
constexpr uint32_t KEEPALIVE_DEFAULT_INTERVAL = 50000;

// One piece of a MSG_COMPLEX message. The piece-list form is kept for messages assembled from
// parts; the receive path never builds one (every frame is one whole message).
constexpr uint16_t PIECE_OWNED = 1;  // an owned copy, freed with the message
constexpr uint16_t PIECE_FRAME = 2;  // lies in a received frame and holds a reference to it
struct MessagePiece {
  const uint8_t* data = nullptr;
  uint16_t length = 0;
  uint16_t flags = 0;
  std::unique_ptr<uint8_t[]> owned;  // the copy of a PIECE_OWNED piece
};
struct MessagePieces {
  uint32_t totalExpected = 0;
  uint32_t sum = 0;  // sum of the piece lengths
  std::vector<MessagePiece> pieces;
};

struct Message : QueueElement {
  uint8_t* buffer = nullptr;  // header, then data
  uint32_t capacity = 0;      // bytes available for data (the buffer is capacity + 8 bytes)
  uint16_t flags = 0;
  std::vector<uint8_t> storage;           // the buffer, unless MSG_BORROWED
  std::unique_ptr<MessagePieces> pieces;  // MSG_COMPLEX only

  uint8_t* header() const { return buffer; }
  uint8_t* data() const { return buffer ? buffer + MESSAGE_HEADER_SIZE : nullptr; }
};

// A received frame in the message-block handle queue.
struct MessageBlock : QueueElement {
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t length = 0;
  int32_t refs = 0;
};

// Gives the compiled description of a message body (resource id 0x00040000 | number).
class DescriptionSource {
 public:
  virtual ~DescriptionSource() = default;
  // The description, or null when it cannot be had.
  virtual const Cutesi* acquire(uint32_t resourceId) = 0;
  // Gives back a description obtained from acquire.
  virtual void release(const Cutesi* /*description*/) {}
};

// The state of the message layer of one client (or of the stand-in server): the outgoing queue,
// the message-block handle queue, the keep-alive timer and where descriptions come from.
class MessageLayer {
 public:
  using Deliver = std::function<void(Message*)>;
  using Connected = std::function<bool()>;

  MessageLayer(Log& log, StructHeap& heap, Timers* timers = nullptr);
  ~MessageLayer();
  MessageLayer(const MessageLayer&) = delete;
  MessageLayer& operator=(const MessageLayer&) = delete;

  // Creates the queues (engine core initialisation); until then sendMessage refuses with 0.
  void init();
  // Frees every queued message and every frame of the handle queue, then the queues.
  void shutdown();
  bool initialised() const { return outgoing_ != nullptr; }

  void setDescriptions(DescriptionSource* source) { descriptions_ = source; }
  // Where received messages go (the dispatcher's incoming queue). Without it they are released.
  void setDeliver(Deliver deliver) { deliver_ = std::move(deliver); }
  // Whether the world connection is up (for the keep-alive).
  void setConnected(Connected connected) { connected_ = std::move(connected); }

  Log& log() { return log_; }
  StructHeap& heap() { return heap_; }
  QueueHead* outgoing() { return outgoing_; }
  QueueHead* blocks() { return blocks_; }

  // The description of a message number, or null (numbers 0xF000 and up carry none).
  const Cutesi* acquireDescription(uint16_t number);
  void releaseDescription(const Cutesi* d);

  // Keep-alive: the first call creates the timer (the server sets the interval at login).
  void setKeepAliveInterval(uint32_t ms);
  uint32_t keepAliveInterval() const { return keepAliveInterval_; }
  uint32_t keepAliveDue() const { return keepAliveDue_; }
  void keepAliveCallback(uint32_t now);
  // Re-arms the keep-alive timer after a send.
  void restartKeepAlive();
  // Keep-alives off: the interval becomes 0 and an armed timer is cancelled.
  void stopKeepAlive();

  // Logs "Probe of Message Block Handle Queue" and one line per frame block (log mask 0x7FFFFFFF).
  void probeBlocks();
  void deliver(Message* m);

 private:
  Log& log_;
  StructHeap& heap_;
  Timers* timers_;
  DescriptionSource* descriptions_ = nullptr;
  Deliver deliver_;
  Connected connected_;
  QueueHead* outgoing_ = nullptr;
  QueueHead* blocks_ = nullptr;
  Timer* keepAliveTimer_ = nullptr;
  uint32_t keepAliveDue_ = 0;
  uint32_t keepAliveInterval_ = KEEPALIVE_DEFAULT_INTERVAL;
};

// --- records ---
Message* rmMessageNew(uint32_t capacity);
// Frees a message (its struct strings and arrays first, for MSG_STRUCT); null is ignored. The layer
// gives the description and heap; without one a MSG_STRUCT message's contents are not released.
void rmMessageFree(MessageLayer* layer, Message* m);
// Drops the frame references the message holds, then rmMessageFree; used after dispatch.
void rmMessageRelease(MessageLayer* layer, Message* m);

int32_t rmMessageGetNoid(const Message* m);
int32_t rmMessageGetNumber(const Message* m);
int rmMessageSetNoid(Message* m, uint16_t noid);
int rmMessageSetNumber(Message* m, uint16_t number);
uint16_t rmMessageGetFlags(const Message* m);
uint16_t rmMessageSetFlags(Message* m, uint16_t flags);
uint16_t rmMessageAddFlags(Message* m, uint16_t bits);
uint16_t rmMessageClearFlags(Message* m, uint16_t bits);
uint16_t rmMessageToggleFlags(Message* m, uint16_t bits);
uint8_t* rmMessageGetData(const Message* m);
uint32_t rmMessageGetDataSize(const Message* m);
uint32_t rmMessageGetWireSize(const Message* m);

int rmMessageAppend(Message* m, const void* bytes, uint32_t count);
// 1 if the header was converted to the asked order (1 network, 0 host); 0 if it already was.
int rmMessageSwap(Message* m, int network);
int rmMessageRead(const Message* m, uint32_t offset, uint32_t count, void* dest);
int rmMessageRead16(const Message* m, uint32_t offset, uint16_t* dest);
int rmMessageRead32(const Message* m, uint32_t offset, uint32_t* dest);

// A message over received bytes (header + data): in place when the address is a multiple of 4
// (MSG_FROMWIRE | MSG_BORROWED), else a copy of at most 65535 bytes (MSG_FROMWIRE). Null when
// fewer than 8 bytes are given or the copy would be too long.
Message* rmMessageFromWire(uint8_t* bytes, uint32_t count, Log* log = nullptr);
// A message owning `image` (header + data); capacity and data size = size - 8, host order.
Message* rmMessageWrap(std::vector<uint8_t> image);
Message* rmMessageCopy(MessageLayer& layer, const Message* m);

// The message to put on the wire: the same one with its header in network order, or a new one
// holding the packed struct (the old one is then freed). Null when the message cannot be sent
// whole (no description, packing failed); the message is then left to the caller.
Message* prep4wire(MessageLayer& layer, Message* m);
// 1 when queued; 0 when there is no outgoing queue (the message stays the caller's); -1 when the
// message was refused (see prep4wire; also a wire image above 65535 bytes) and freed.
int sendMessage(MessageLayer& layer, Message* m);
// A message of these bytes, as they go on the wire, queued to `noid`; as sendMessage (a message
// that could not be queued is freed).
int sendRawMessage(MessageLayer& layer, uint16_t noid, uint16_t number, std::span<const uint8_t> data);

// Unpacks the message data with the description of its number into a growable block (replaced),
// or into a fixed block of `size` bytes. 0, or -1 with an empty block / size 0.
int unpack_message(const ReportTarget& rt, MessageLayer& layer, const Message* m, std::vector<uint8_t>& block);
int unpack_message(const ReportTarget& rt, MessageLayer& layer, const Message* m, uint8_t* data, uint32_t& size);

// Takes over one complete frame (8-byte header + exactly the announced data) from the stream layer.
void receiveFrame(MessageLayer& layer, std::unique_ptr<uint8_t[]> frame, uint32_t length);

// The two diagnostic lines of a message record (log mask 0x40000000).
void logMessage(Log& log, const char* label, const Message* m);

}  // namespace mw
