/*
 * Builds, reads and frees message records and moves them between the wire and the layer's queues.
 * Headers are read and written through helpers that byte-swap whenever MSG_NETORDER or
 * MSG_FROMWIRE is set, so every accessor works in either order. The send path runs sendMessage,
 * then prep4wire (struct packing and conversion to network order), then the outgoing queue, and
 * each send re-arms the keep-alive timer. The receive path is receiveFrame: it queues the frame as
 * a MessageBlock and builds a message that borrows it or copies it. A borrowed frame is freed only
 * when rmMessageRelease drops its last reference.
 */
#include "wire/message.h"

#include <cstring>
#include <new>

namespace mw {

namespace {

// Either flag means the header bytes are in big-endian order, so every header accessor below swaps
// on load and on store.
bool netOrder(const Message* m) { return (m->flags & (MSG_NETORDER | MSG_FROMWIRE)) != 0; }

uint16_t headerU16(const Message* m, int at) {
  uint16_t v = loadU16(m->buffer + at);
  return netOrder(m) ? uint16_t(v >> 8 | v << 8) : v;
}
void setHeaderU16(Message* m, int at, uint16_t v) {
  storeU16(m->buffer + at, netOrder(m) ? uint16_t(v >> 8 | v << 8) : v);
}
uint32_t swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24; }
uint32_t headerSize(const Message* m) {
  uint32_t v = loadU32(m->buffer + 4);
  return netOrder(m) ? swap32(v) : v;
}
void setHeaderSize(Message* m, uint32_t v) { storeU32(m->buffer + 4, netOrder(m) ? swap32(v) : v); }

// Points the message at a fresh zeroed buffer of capacity + 8 bytes.
bool allocBuffer(Message* m, uint32_t capacity) {
  try {
    // The zero fill leaves noid, number and data size at 0, which reads the same in either byte
    // order. On allocation failure the message's fields are left untouched.
    m->storage.assign(size_t(capacity) + MESSAGE_HEADER_SIZE, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  m->buffer = m->storage.data();
  m->capacity = capacity;
  return true;
}

// Drops one reference to the frame containing `address`; frees the frame when none is left.
void dropFrameReference(MessageLayer* layer, const uint8_t* address) {
  // Walks the handle queue for the block whose bytes contain the address, so a piece pointing into
  // the middle of a frame also finds it. An address found in no block is ignored.
  if (!layer || !layer->blocks()) return;
  for (QueueElement* e = layer->blocks()->first; e; e = e->next) {
    MessageBlock* b = qEntry<MessageBlock>(e);
    const uint8_t* start = b->buffer.get();
    if (address >= start && address <= start + b->length) {
      if (--b->refs <= 0) {
        qRemove(layer->blocks(), b);
        delete b;
      }
      return;
    }
  }
}

}  // namespace

// --- the layer ---

MessageLayer::MessageLayer(Log& log, StructHeap& heap, Timers* timers) : log_(log), heap_(heap), timers_(timers) {}

// The queues are emptied before the timer is freed, and shutdown can run again here after an
// explicit call because it nulls both queue pointers.
MessageLayer::~MessageLayer() {
  shutdown();
  if (keepAliveTimer_ && timers_) timerFree(*timers_, keepAliveTimer_);
}

void MessageLayer::init() {
  // Safe to call more than once: existing queues are kept along with their contents.
  if (!outgoing_) outgoing_ = qCreate(&log_);
  if (!blocks_) blocks_ = qCreate(&log_);
}

void MessageLayer::shutdown() {
  if (outgoing_) {
    while (QueueElement* e = qRemoveFirst(outgoing_)) rmMessageFree(this, qEntry<Message>(e));
    qDestroy(outgoing_);
    outgoing_ = nullptr;
  }
  if (blocks_) {
    while (QueueElement* e = qRemoveFirst(blocks_)) delete qEntry<MessageBlock>(e);
    qDestroy(blocks_);
    blocks_ = nullptr;
  }
}

const Cutesi* MessageLayer::acquireDescription(uint16_t number) {
  // Numbers whose top nibble is F (0xF000 to 0xFFFF, e.g. 0xF003) never reach the description
  // source.
  if ((number & 0xF000) == 0xF000 || !descriptions_) return nullptr;
  return descriptions_->acquire(MESSAGE_DESCRIPTION_BASE | number);
}

void MessageLayer::releaseDescription(const Cutesi* d) {
  if (d && descriptions_) descriptions_->release(d);
}

namespace {
// The timer passes the layer pointer back as its user value. The timer must therefore be cancelled
// before the layer goes away, which the destructor's timerFree does.
void keepAliveFired(uintptr_t user, uint32_t now) { reinterpret_cast<MessageLayer*>(user)->keepAliveCallback(now); }
}  // namespace

void MessageLayer::setKeepAliveInterval(uint32_t ms) {
  keepAliveInterval_ = ms;
  // The timer is created once; later calls only change the interval used by the next restart.
  if (!keepAliveTimer_ && timers_) keepAliveTimer_ = timerCreate(*timers_);
}

void MessageLayer::restartKeepAlive() {
  if (!keepAliveInterval_ || !keepAliveTimer_ || !timers_) return;
  // Cancelling first keeps at most one pending expiry. keepAliveDue_ keeps what timerSet returns,
  // and the callback compares it with `now`.
  timerCancel(*timers_, keepAliveTimer_);
  keepAliveDue_ = timerSet(*timers_, keepAliveTimer_, keepAliveInterval_, keepAliveFired, reinterpret_cast<uintptr_t>(this));
}

void MessageLayer::stopKeepAlive() {
  keepAliveInterval_ = 0;
  keepAliveDue_ = 0;
  if (keepAliveTimer_ && timers_) timerCancel(*timers_, keepAliveTimer_);
}

void MessageLayer::keepAliveCallback(uint32_t now) {
  // A callback arriving after stopKeepAlive (due and interval 0) or before the due time does
  // nothing.
  if (!keepAliveDue_ || !keepAliveInterval_ || now < keepAliveDue_) return;
  if (!connected_ || !connected_()) return;
  // A one-byte zero payload to noid 10, number 19. A successful sendMessage re-arms the timer
  // itself, so keep-alives repeat only while sends succeed.
  Message* m = rmMessageNew(1);
  if (!m) return;
  rmMessageSetNoid(m, KEEPALIVE_NOID);
  rmMessageSetNumber(m, KEEPALIVE_NUMBER);
  uint8_t zero = 0;
  rmMessageAppend(m, &zero, 1);
  // Result 0 means there was no outgoing queue and the message is still ours. A result of -1 has
  // already freed it.
  if (sendMessage(*this, m) == 0) rmMessageFree(this, m);
}

void MessageLayer::probeBlocks() {
  log_.logMasked(LOG_DUMP, "Probe of Message Block Handle Queue\n");
  if (!blocks_) return;
  for (QueueElement* e = blocks_->first; e; e = e->next) {
    MessageBlock* b = qEntry<MessageBlock>(e);
    log_.logMasked(LOG_DUMP, "  data: 0x%08lx size: 0x%08lx refs: %d\n",
                   (unsigned long)reinterpret_cast<uintptr_t>(b->buffer.get()), (unsigned long)b->length, b->refs);
  }
}

void MessageLayer::deliver(Message* m) {
  // Without a deliver target the message is released at once, so frame references are still
  // dropped.
  if (deliver_)
    deliver_(m);
  else
    rmMessageRelease(this, m);
}

// --- records ---

Message* rmMessageNew(uint32_t capacity) {
  Message* m = new (std::nothrow) Message;
  if (!m) return nullptr;
  if (!allocBuffer(m, capacity)) {
    delete m;
    return nullptr;
  }
  return m;
}

void rmMessageFree(MessageLayer* layer, Message* m) {
  if (!m) return;
  // Struct strings and arrays can only be freed with a layer, which supplies the heap and the
  // description.
  if ((m->flags & MSG_STRUCT) && layer) {
    uint16_t number = uint16_t(rmMessageGetNumber(m));
    if ((number & 0xF000) != 0xF000) {
      const Cutesi* d = layer->acquireDescription(number);
      if (!d) {
        layer->log().reportError("Invalid CUTESI for message resource\n");
      } else {
        StructInstance inst = StructInstance::fixed(d, &layer->heap(), m->data(), rmMessageGetDataSize(m));
        structFree(ReportTarget(&layer->log()), inst, false);
        layer->releaseDescription(d);
      }
    }
  }
  // A borrowed buffer belongs to its frame; the owned storage goes with the record.
  delete m;
}

void rmMessageRelease(MessageLayer* layer, Message* m) {
  if (!m) return;
  // Incomplete messages are taken to hold no frame references, so only the record is freed.
  if (!(m->flags & MSG_INCOMPLETE)) {
    if ((m->flags & MSG_COMPLEX) && m->pieces) {
      for (MessagePiece& p : m->pieces->pieces) {
        // Each frame piece holds one reference, so a message with two pieces in the same frame
        // drops it twice.
        if (p.flags & PIECE_FRAME) dropFrameReference(layer, p.data);
        p.owned.reset();
      }
    } else if (m->flags & MSG_BORROWED) {
      dropFrameReference(layer, m->buffer);
    }
  }
  rmMessageFree(layer, m);
}

// -1 for null, otherwise the 16-bit value in host order, 0 to 65535.
int32_t rmMessageGetNoid(const Message* m) { return m ? headerU16(m, 0) : -1; }
int32_t rmMessageGetNumber(const Message* m) { return m ? headerU16(m, 2) : -1; }

int rmMessageSetNoid(Message* m, uint16_t noid) {
  if (!m) return 0;
  setHeaderU16(m, 0, noid);
  return 1;
}

int rmMessageSetNumber(Message* m, uint16_t number) {
  if (!m) return 0;
  setHeaderU16(m, 2, number);
  return 1;
}

uint16_t rmMessageGetFlags(const Message* m) { return m ? m->flags : 0; }
// Returns the previous flags, which lets callers restore them.
uint16_t rmMessageSetFlags(Message* m, uint16_t flags) {
  if (!m) return 0;
  uint16_t old = m->flags;
  m->flags = flags;
  return old;
}
uint16_t rmMessageAddFlags(Message* m, uint16_t bits) { return m ? rmMessageSetFlags(m, m->flags | bits) : 0; }
uint16_t rmMessageClearFlags(Message* m, uint16_t bits) {
  return m ? rmMessageSetFlags(m, uint16_t(m->flags & ~bits)) : 0;
}
uint16_t rmMessageToggleFlags(Message* m, uint16_t bits) { return m ? rmMessageSetFlags(m, m->flags ^ bits) : 0; }

uint8_t* rmMessageGetData(const Message* m) { return m ? m->data() : nullptr; }
uint32_t rmMessageGetDataSize(const Message* m) { return m ? headerSize(m) : 0; }
uint32_t rmMessageGetWireSize(const Message* m) { return m ? headerSize(m) + MESSAGE_HEADER_SIZE : 0; }

int rmMessageAppend(Message* m, const void* bytes, uint32_t count) {
  // Borrowed and piece-list messages do not own a growable buffer, so appending to them is
  // refused.
  if (!m || !bytes || !count || (m->flags & (MSG_BORROWED | MSG_COMPLEX))) return 0;
  uint32_t size = headerSize(m);
  // Keeps data size plus header below 0xFFFFFFF0, so the 32-bit size field and the buffer length
  // cannot wrap.
  if (uint64_t(size) + count > 0xFFFFFFF0u - MESSAGE_HEADER_SIZE) return 0;
  if (m->capacity < size + count) {
    // Grows to the needed size plus twice the old capacity. For example, size 10, count 5 and
    // capacity 12 give 15 + 24 = 39. If that would pass the limit, only the exact need is
    // allocated.
    uint64_t grown = uint64_t(size) + count + 2 * uint64_t(m->capacity);
    uint32_t capacity = grown > 0xFFFFFFF0u - MESSAGE_HEADER_SIZE ? size + count : uint32_t(grown);
    try {
      m->storage.resize(size_t(capacity) + MESSAGE_HEADER_SIZE, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    m->buffer = m->storage.data();
    m->capacity = capacity;
  }
  std::memcpy(m->data() + size, bytes, count);
  setHeaderSize(m, size + count);
  return 1;
}

int rmMessageSwap(Message* m, int network) {
  if (!m) return 0;
  bool isNet = (m->flags & MSG_NETORDER) != 0;
  // Only MSG_NETORDER is compared. A MSG_FROMWIRE header is read as network order by the accessors
  // whatever this flag says.
  if (bool(network) == isNet) return 0;
  storeU16(m->buffer, uint16_t(loadU16(m->buffer) >> 8 | loadU16(m->buffer) << 8));
  storeU16(m->buffer + 2, uint16_t(loadU16(m->buffer + 2) >> 8 | loadU16(m->buffer + 2) << 8));
  storeU32(m->buffer + 4, swap32(loadU32(m->buffer + 4)));
  m->flags = network ? uint16_t(m->flags | MSG_NETORDER) : uint16_t(m->flags & ~MSG_NETORDER);
  return 1;
}

int rmMessageRead(const Message* m, uint32_t offset, uint32_t count, void* dest) {
  if (!m || !dest) return 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  if ((m->flags & MSG_COMPLEX) && m->pieces) {
    const MessagePieces& l = *m->pieces;
    // Both checks are needed: the first rejects an offset at or past the end, and the 64-bit sum
    // rejects offset + count overflowing 32 bits.
    if (offset >= l.sum || uint64_t(offset) + count > l.sum) return 0;
    for (const MessagePiece& p : l.pieces) {
      if (count == 0) break;
      if (offset >= p.length) {
        offset -= p.length;
        continue;
      }
      // Takes the smaller of what is left in this piece and what is still wanted. For example,
      // offset 3 in a 10-byte piece with count 20 copies 7 bytes and carries 13 into the next
      // piece from its start.
      uint32_t n = p.length - offset < count ? p.length - offset : count;
      if (p.data) std::memcpy(out, p.data + offset, n);
      out += n;
      count -= n;
      offset = 0;
    }
    return 1;
  }
  uint32_t size = headerSize(m);
  // The data size of a message over a frame never exceeds its capacity; check both anyway.
  uint32_t limit = size < m->capacity ? size : m->capacity;
  if (uint64_t(offset) + count > limit) return 0;
  if (count) std::memcpy(out, m->data() + offset, count);
  return 1;
}

int rmMessageRead16(const Message* m, uint32_t offset, uint16_t* dest) {
  uint8_t b[2];
  if (!dest || !rmMessageRead(m, offset, 2, b)) return 0;
  *dest = uint16_t(b[0] << 8 | b[1]);
  return 1;
}

int rmMessageRead32(const Message* m, uint32_t offset, uint32_t* dest) {
  uint8_t b[4];
  if (!dest || !rmMessageRead(m, offset, 4, b)) return 0;
  *dest = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  return 1;
}

Message* rmMessageFromWire(uint8_t* bytes, uint32_t count, Log* log) {
  if (!bytes || count < MESSAGE_HEADER_SIZE) return nullptr;
  ByteReader r(bytes, count);
  r.skip(4);
  uint32_t announced = r.u32be();
  uint32_t available = count - MESSAGE_HEADER_SIZE;
  // The data size is clipped to the bytes actually given. For example, count 20 with an announced
  // size of 100 gives a data size of 12.
  uint32_t dataSize = announced < available ? announced : available;
  Message* m = new (std::nothrow) Message;
  if (!m) return nullptr;
  // A 4-aligned buffer is used in place and the caller's bytes must outlive the message. Otherwise
  // the bytes are copied into owned storage.
  if (reinterpret_cast<uintptr_t>(bytes) % 4 == 0) {
    m->buffer = bytes;
    m->capacity = dataSize;
    m->flags = MSG_FROMWIRE | MSG_BORROWED;
    return m;
  }
  uint32_t actual = dataSize + MESSAGE_HEADER_SIZE;
  // The copy is capped at 65535 bytes including the header, matching the 16-bit send limit.
  if (!MW_CHECK(log, actual <= 65535L, "Pavomsgs") || !allocBuffer(m, dataSize)) {
    delete m;
    return nullptr;
  }
  std::memcpy(m->buffer, bytes, actual);
  m->flags = MSG_FROMWIRE;
  return m;
}

Message* rmMessageWrap(std::vector<uint8_t> image) {
  if (image.size() < MESSAGE_HEADER_SIZE || image.size() - MESSAGE_HEADER_SIZE > 0xFFFFFFF0u) return nullptr;
  Message* m = new (std::nothrow) Message;
  if (!m) return nullptr;
  m->storage = std::move(image);
  m->buffer = m->storage.data();
  m->capacity = uint32_t(m->storage.size() - MESSAGE_HEADER_SIZE);
  // The size field is overwritten with the image length in host order, while noid and number keep
  // whatever bytes the image held.
  storeU32(m->buffer + 4, m->capacity);
  return m;
}

Message* rmMessageCopy(MessageLayer& layer, const Message* m) {
  if (!m) return nullptr;
  // Same capacity as the source, so a struct clone fits the fixed block exactly.
  Message* c = rmMessageNew(m->capacity);
  if (!c) return nullptr;
  const Cutesi* d = (m->flags & MSG_STRUCT) ? layer.acquireDescription(uint16_t(rmMessageGetNumber(m))) : nullptr;
  if (d) {
    // A deep copy: the copy gets its own strings and arrays.
    StructInstance src = StructInstance::fixed(d, &layer.heap(), m->data(), rmMessageGetDataSize(m));
    StructInstance dst = StructInstance::fixed(d, &layer.heap(), c->data(), c->capacity);
    structClone(ReportTarget(&layer.log()), src, dst);
    // After a struct clone the data size is the full capacity rather than the source's size field.
    setHeaderSize(c, c->capacity);
    layer.releaseDescription(d);
  } else {
    // For piece lists the true size is the piece sum. The buffer is regrown when that exceeds the
    // source's capacity.
    uint32_t size = (m->flags & MSG_COMPLEX) && m->pieces ? m->pieces->sum : rmMessageGetDataSize(m);
    if (size > c->capacity && !allocBuffer(c, size)) {
      delete c;
      return nullptr;
    }
    if (size && rmMessageRead(m, 0, size, c->data())) setHeaderSize(c, size);
  }
  // The copy owns a flat buffer of its own, in host order.
  c->flags = uint16_t(m->flags & ~(MSG_FROMWIRE | MSG_BORROWED | MSG_COMPLEX | MSG_NETORDER));
  rmMessageSetNoid(c, uint16_t(rmMessageGetNoid(m)));
  rmMessageSetNumber(c, uint16_t(rmMessageGetNumber(m)));
  return c;
}

Message* prep4wire(MessageLayer& layer, Message* m) {
  if (!m) return nullptr;
  Log& log = layer.log();
  if (m->flags & MSG_COMPLEX) {
    // Piece-list and received messages are returned unchanged and unconverted, and the caller
    // queues them as they are.
    log.reportError("prep4wire received COMPLEX message!\n");
    return m;
  }
  if (m->flags & MSG_FROMWIRE) {
    log.reportError("prep4wire received FROMWIRE message!\n");
    return m;
  }
  if ((m->flags & MSG_STRUCT) && rmMessageGetDataSize(m) > 0) {
    uint16_t number = uint16_t(rmMessageGetNumber(m));
    const Cutesi* d = layer.acquireDescription(number);
    if (!d) {
      log.reportError("prep4wire: no description for message %u; not sent\n", number);
      return nullptr;
    }
    std::vector<uint8_t> image;
    // Packs the instance block and its heap-held strings and arrays into a flat wire image.
    int ok = sendStruct(ReportTarget(&log), d, m->data(), rmMessageGetDataSize(m), layer.heap(), image, SIDE_WIRE);
    layer.releaseDescription(d);
    if (!ok) return nullptr;
    Message* n = rmMessageWrap(std::move(image));
    if (!n) return nullptr;
    rmMessageSetNoid(n, uint16_t(rmMessageGetNoid(m)));
    rmMessageSetNumber(n, number);
    // MSG_NETORDER is cleared so the swap below really converts the host-order header that
    // rmMessageWrap wrote.
    n->flags = uint16_t((n->flags | m->flags) & ~(MSG_STRUCT | MSG_NETORDER));
    // The original is freed only after packing succeeded. On every earlier null return it stays
    // the caller's.
    rmMessageFree(&layer, m);
    rmMessageSwap(n, 1);
    return n;
  }
  // A message already in network order is left as it is, and swap returns 0.
  rmMessageSwap(m, 1);
  m->flags = uint16_t(m->flags & ~MSG_STRUCT);
  return m;
}

int sendMessage(MessageLayer& layer, Message* m) {
  if (!layer.outgoing() || !m) return 0;
  Log& log = layer.log();
  int32_t number = rmMessageGetNumber(m), noid = rmMessageGetNoid(m);
  log.logMasked(LOG_MSG_OUT, "MSG OUT: msg: %d (%#x), noid: %d (%#x)\n", number, number, noid, noid);
  Message* w = prep4wire(layer, m);
  if (!w) {
    // prep4wire returned null without freeing, so the original is freed here.
    rmMessageFree(&layer, m);
    return -1;
  }
  // The send record holds 16-bit lengths: a longer image could only go out cut.
  if (rmMessageGetWireSize(w) > MESSAGE_WIRE_MAX) {
    log.reportError("sendMessage: message %d to noid %d is %u bytes long; not sent\n", number, noid,
                    rmMessageGetWireSize(w));
    rmMessageFree(&layer, w);
    return -1;
  }
  // Queueing restarts the keep-alive, so the timer only fires after an interval with no sends.
  qAppend(layer.outgoing(), w);
  layer.restartKeepAlive();
  return 1;
}

int sendRawMessage(MessageLayer& layer, uint16_t noid, uint16_t number, std::span<const uint8_t> data) {
  // Capacity equals the payload, so the append below never reallocates.
  Message* m = rmMessageNew(uint32_t(data.size()));
  if (!m) return 0;
  rmMessageSetNoid(m, noid);
  rmMessageSetNumber(m, number);
  if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
  const int r = sendMessage(layer, m);
  // Only the no-queue case leaves the message with us; the -1 path freed it already.
  if (r == 0) rmMessageFree(&layer, m);
  return r;
}

namespace {
int unpackMessage(const ReportTarget& rt, MessageLayer& layer, const Message* m, StructInstance& inst) {
  const Cutesi* d = m ? layer.acquireDescription(uint16_t(rmMessageGetNumber(m))) : nullptr;
  inst.desc = d;
  if (!d) {
    rt.report("unpack_message Error\n");
    if (inst.store) inst.store->clear();
    inst.size = 0;
    return -1;
  }
  std::vector<uint8_t> flat;
  const uint8_t* bytes = m->data();
  uint32_t size = rmMessageGetDataSize(m);
  // Piece-list data is gathered into a flat copy first, because the unpacker reads one contiguous
  // range.
  if ((m->flags & MSG_COMPLEX) && m->pieces) {
    size = m->pieces->sum;
    flat.resize(size);
    rmMessageRead(m, 0, size, flat.data());
    bytes = flat.data();
  } else if (size > m->capacity) {
    // Clipping to the capacity keeps a corrupt size field from reading past the buffer.
    size = m->capacity;  // never read past the buffer
  }
  ByteReader in(bytes, size);
  int r = unpackInto(rt, inst, in, SIDE_WIRE, "unpack_message Error\n");
  layer.releaseDescription(d);
  return r;
}
}  // namespace

int unpack_message(const ReportTarget& rt, MessageLayer& layer, const Message* m, std::vector<uint8_t>& block) {
  // The block is cleared first, so on failure it is empty rather than holding stale bytes.
  block.clear();
  StructInstance inst = StructInstance::growable(nullptr, &layer.heap(), block);
  return unpackMessage(rt, layer, m, inst);
}

int unpack_message(const ReportTarget& rt, MessageLayer& layer, const Message* m, uint8_t* data, uint32_t& size) {
  // A null data pointer is treated as a zero-sized block.
  StructInstance inst = StructInstance::fixed(nullptr, &layer.heap(), data, data ? size : 0);
  int r = unpackMessage(rt, layer, m, inst);
  // On failure the caller's size is reset to 0.
  if (r != 0) size = 0;
  return r;
}

void receiveFrame(MessageLayer& layer, std::unique_ptr<uint8_t[]> frame, uint32_t length) {
  if (!frame || !layer.blocks()) return;
  MessageBlock* b = new (std::nothrow) MessageBlock;
  if (!b) return;
  b->buffer = std::move(frame);
  b->length = length;
  // The block is queued before the message is built so that dropFrameReference can find it later.
  qAppend(layer.blocks(), b);
  Message* m = rmMessageFromWire(b->buffer.get(), length, &layer.log());
  if (m && (m->flags & MSG_BORROWED)) {
    // One reference per borrowed message; rmMessageRelease drops it and frees the frame at zero.
    ++b->refs;
  } else {
    // A copied message (or none) does not need the frame any more.
    qRemove(layer.blocks(), b);
    delete b;
  }
  if (m) layer.deliver(m);
}

void logMessage(Log& log, const char* label, const Message* m) {
  // Returns early when the region mask is off, avoiding the formatting work.
  if (!m || !log.enabled(LOG_REGION)) return;
  log.logMasked(LOG_REGION, "%12s %8.8lX { %8.8lX %8.8lX %8.8lX %lu %4.4X }", label,
                (unsigned long)reinterpret_cast<uintptr_t>(m), (unsigned long)reinterpret_cast<uintptr_t>(m->buffer),
                (unsigned long)reinterpret_cast<uintptr_t>(m->data()),
                (unsigned long)reinterpret_cast<uintptr_t>(m->header()), (unsigned long)m->capacity, m->flags);
  log.logMasked(LOG_REGION, "             %8.8lX { %5u %5u %lu }", (unsigned long)reinterpret_cast<uintptr_t>(m->header()),
                unsigned(rmMessageGetNoid(m)), unsigned(rmMessageGetNumber(m)), (unsigned long)rmMessageGetDataSize(m));
}

}  // namespace mw
