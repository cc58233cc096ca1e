/*
 * Routes messages to the client through two queues created by init: received messages and
 * client-local ones. Until init runs, and again after shutdown, a message handed in is released at
 * once. pumpIncoming delivers at most one awaited reply, one local message and one server message
 * per call. Each goes through dispatchMessage, which first offers the message to the reply waiter
 * and otherwise picks a handler by noid. The block-state word gates delivery, and its changes are
 * reported through onBlockStateChanged.
 */
#include "world/dispatch.h"

#include "core/log.h"
#include "wire/message.h"

namespace mw {

Dispatcher::Dispatcher(Log& log, MessageLayer& messages) : log_(log), messages_(messages) {}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::init() {
  // Queues are created only when missing, so calling init again keeps whatever is already queued.
  if (!incoming_) incoming_ = qCreate(&log_);
  if (!local_) local_ = qCreate(&log_);
}

void Dispatcher::shutdown() {
  // The pointers are nulled, so the destructor's second call does nothing.
  for (QueueHead** q : {&incoming_, &local_}) {
    if (!*q) continue;
    while (QueueElement* e = qRemoveFirst(*q)) release(static_cast<Message*>(e));
    qDestroy(*q);
    *q = nullptr;
  }
}

void Dispatcher::release(Message* m) { rmMessageRelease(&messages_, m); }

void Dispatcher::queueIncoming(Message* m) {
  if (!m) return;
  if (!incoming_) {
    release(m);
    return;
  }
  qAppend(incoming_, m);
}

void Dispatcher::postLocalMessage(Message* m) {
  if (!m) return;
  if (!local_) {
    release(m);
    return;
  }
  qAppend(local_, m);
  // While dragging, the pending bit is left untouched; step 2 of pumpIncoming clears it once the
  // local queue is found empty.
  if (!(dragging && dragging())) setBlockBits(BLOCK_LOCAL_PENDING);
}

bool Dispatcher::hasWork() const {
  return (incoming_ && incoming_->count > 0) || (local_ && local_->count > 0);
}

void Dispatcher::setBlockBits(uint16_t bits) {
  uint16_t old = blockState_;
  blockState_ |= bits;
  // The callback fires only on a real change; setting bits that are already set calls nothing.
  if (old != blockState_ && onBlockStateChanged) onBlockStateChanged(blockState_);
}

void Dispatcher::clearBlockBits(uint16_t bits) {
  uint16_t old = blockState_;
  blockState_ &= uint16_t(~bits);
  // The tick is taken only when a bit that was set gets cleared; without a clock it is 0.
  if (old & bits) blockChangeTick_ = clock ? clock() : 0;
  if (old != blockState_ && onBlockStateChanged) onBlockStateChanged(blockState_);
}

void Dispatcher::afterDelivery() {
  if (pump) pump();
}

void Dispatcher::pumpIncoming() {
  if (!incoming_ || !local_) return;
  bool awaiting = replyWaiter.waiting && replyWaiter.waiting();

  // 1. The awaited reply (or a failure notice) goes first.
  if (awaiting) {
    uint16_t want = replyWaiter.awaitedNumber ? replyWaiter.awaitedNumber() : 0;
    Message* found = nullptr;
    for (QueueElement* e = incoming_->first; e; e = e->next) {
      auto* m = static_cast<Message*>(e);
      // Incomplete messages are skipped. A failure notice (70) matches as well as the awaited
      // number.
      if (rmMessageGetFlags(m) & MSG_INCOMPLETE) continue;
      int32_t n = rmMessageGetNumber(m);
      if (n == MSG_FAILURE_NOTICE || n == want) {
        found = m;
        break;
      }
    }
    if (found) {
      qRemove(incoming_, found);
      dispatchMessage(found);
      afterDelivery();
      // Re-read because the delivery may have ended the wait, which lets a local message through
      // in the same call.
      awaiting = replyWaiter.waiting && replyWaiter.waiting();
    }
  }

  // 2. One local message, unless scripts block, a region is loading, a reply is awaited or the
  // avatar is busy with a chore.
  if (!(blockState_ & (BLOCK_SCRIPT | BLOCK_REGION_LOADING)) && !awaiting && !(avatarWaiting && avatarWaiting())) {
    if (local_->count > 0) {
      auto* m = static_cast<Message*>(qRemoveFirst(local_));
      dispatchMessage(m);
      afterDelivery();
    } else {
      clearBlockBits(BLOCK_LOCAL_PENDING);
    }
  }

  // 3. One server message: the first whose object is not busy.
  if (!(blockState_ & BLOCK_REGION_LOADING)) {
    for (QueueElement* e = incoming_->first; e; e = e->next) {
      auto* m = static_cast<Message*>(e);
      int32_t noid = rmMessageGetNoid(m);
      // A busy object's message stays in place while later messages for other noids pass it. The
      // loop breaks right after removing, so `e` is never followed afterwards.
      if (objectBusy && objectBusy(uint16_t(noid))) continue;
      qRemove(incoming_, m);
      dispatchMessage(m);
      afterDelivery();
      break;
    }
  }
}

int Dispatcher::dispatchMessage(Message* m) {
  if (!m) return 0;
  // Incomplete messages are released without routing, logging or the dispatched callback.
  if (rmMessageGetFlags(m) & MSG_INCOMPLETE) {
    release(m);
    return 0;
  }
  uint16_t noid = uint16_t(rmMessageGetNoid(m));
  uint16_t number = uint16_t(rmMessageGetNumber(m));
  // For example, number 70 to noid 10 logs "msg: 70 (0x46), noid: 10 (0xa)".
  log_.logMasked(LOG_MSG_IN, "MSG IN: msg: %d (%#x), noid: %d (%#x)\n", number, number, noid, noid);

  if (replyWaiter.waiting && replyWaiter.waiting()) {
    uint16_t want = replyWaiter.awaitedNumber ? replyWaiter.awaitedNumber() : 0;
    // A message the waiter takes is released here and counted as handled. It is not routed, and
    // dispatched is not called.
    if ((number == MSG_FAILURE_NOTICE || number == want) && replyWaiter.offer && replyWaiter.offer(m)) {
      release(m);
      return 1;
    }
  }

  Handler* h = nullptr;
  switch (noid) {
    case NOID_CONNECTION: h = &connectionNotice; break;
    case NOID_REGION: h = &regionNotice; break;
    case NOID_LOCAL: h = &localMessage; break;
    default: h = &objectMessage; break;
  }
  int handled = 0;
  // With no handler set, the message is released and reported as not processed.
  if (*h) {
    handled = (*h)(noid, number, m);
  } else {
    release(m);
  }
  if (!handled) log_.reportError("Could not process message %d to noid %d\n", number, noid);
  if (dispatched) dispatched(noid, number);
  return handled;
}

}  // namespace mw
