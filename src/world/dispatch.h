// Routing of every message that reaches the client.
//
// Received messages wait in the incoming queue, client-local messages (noid 11) in the local
// queue. Once per engine tick pumpIncoming delivers at most one reply, one local message and one
// server message; a message for a busy object (flag bit 30) waits in place while later messages
// for other objects pass it. dispatchMessage routes by noid: 10 connection notices, 0 region
// notices, 11 client-local messages, any other noid the method of the object's class.
#pragma once

#include <cstdint>
#include <functional>

#include "core/queue.h"
#include "core/world_ids.h"

namespace mw {

class Log;
class MessageLayer;
struct Message;

// The block-state bits and the special noids are in core/world_ids.h.
constexpr uint16_t MSG_FAILURE_NOTICE = 70;

class Dispatcher {
 public:
  // A handler takes the message (and releases it) and returns 1 when it handled it.
  using Handler = std::function<int(uint16_t noid, uint16_t number, Message* m)>;

  // What the script host's reply waiter offers dispatch.
  struct ReplyWaiter {
    std::function<bool()> waiting;             // a script waits for a reply
    std::function<uint16_t()> awaitedNumber;   // the reply's message number
    std::function<bool(Message* m)> offer;     // gives the message to the waiter; true when taken
  };

  Dispatcher(Log& log, MessageLayer& messages);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  void init();
  // Releases every queued message, then the queues.
  void shutdown();

  QueueHead* incoming() const { return incoming_; }
  QueueHead* local() const { return local_; }
  // Appends a received message (the message layer's delivery).
  void queueIncoming(Message* m);
  void postLocalMessage(Message* m);
  bool hasWork() const;

  void pumpIncoming();
  int dispatchMessage(Message* m);

  // --- the block-state word ---
  uint16_t blockState() const { return blockState_; }
  void setBlockBits(uint16_t bits);
  void clearBlockBits(uint16_t bits);
  uint32_t blockChangeTick() const { return blockChangeTick_; }

  // --- seams ---
  Handler connectionNotice;
  Handler regionNotice;
  Handler localMessage;
  Handler objectMessage;
  ReplyWaiter replyWaiter;
  // Pumps window messages without mouse input (after each delivery).
  std::function<void()> pump;
  // Whether the addressed object is in the region and has flag bit 30 set.
  std::function<bool(uint16_t noid)> objectBusy;
  // Whether the user's avatar exists and has USER_WAIT_BIT set.
  std::function<bool()> avatarWaiting;
  // Whether an object is being dragged (local messages then leave the block bit alone).
  std::function<bool()> dragging;
  // The clock, for the block-state change tick.
  std::function<uint32_t()> clock;
  // Called whenever the block-state word changes (the main window's cursor).
  std::function<void(uint16_t)> onBlockStateChanged;
  // Called once a message has been routed to its handler, whatever the handler made of it (not
  // for an incomplete message, nor for a reply the waiter took). The main window's toolbar follows
  // some message numbers this way.
  std::function<void(uint16_t noid, uint16_t number)> dispatched;

 private:
  void release(Message* m);
  void afterDelivery();

  Log& log_;
  MessageLayer& messages_;
  QueueHead* incoming_ = nullptr;
  QueueHead* local_ = nullptr;
  uint16_t blockState_ = 0;
  uint32_t blockChangeTick_ = 0;
};

}  // namespace mw
