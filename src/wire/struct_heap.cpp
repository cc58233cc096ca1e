/*
 * Keeps a table of slots, each owning one zeroed byte block, and hands out 32-bit handles built
 * from the slot number plus one and the slot's generation. Every accessor goes through find, which
 * rejects a handle whose slot is unused or whose generation differs. Released slots go onto a free
 * list and are reused last-in first-out, and their generation is bumped so old handles stop
 * resolving.
 */
#include "wire/struct_heap.h"

#include <cstring>
#include <new>

namespace mw {

namespace {
constexpr uint32_t SLOT_MASK = 0x00FFFFFF;

// Example: slot 0, generation 1 gives 0x01000001.
uint32_t makeHandle(uint32_t slot, uint8_t generation) { return uint32_t(generation) << 24 | (slot + 1); }
}  // namespace

const StructHeap::Slot* StructHeap::find(uint32_t handle) const {
  // Slot number plus one; 0 is the null handle.
  uint32_t index = handle & SLOT_MASK;
  if (index == 0 || index > slots_.size()) return nullptr;
  const Slot& s = slots_[index - 1];
  // A generation mismatch means the slot was released or reused since the handle was made.
  if (!s.used || s.generation != uint8_t(handle >> 24)) return nullptr;
  return &s;
}

uint32_t StructHeap::alloc(size_t bytes) {
  if (bytes > MAX_BLOCK) return 0;
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    // Caps the table so slot + 1 fits in the 24 low bits.
    if (slots_.size() >= MAX_SLOTS) return 0;
    slots_.emplace_back();
    slot = uint32_t(slots_.size() - 1);
  }
  Slot& s = slots_[slot];
  // At least one byte so that an empty block still has an address.
  s.bytes.reset(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
  if (!s.bytes) {
    // The slot goes back on the free list unused, its generation unchanged.
    free_.push_back(slot);
    return 0;
  }
  s.size = bytes;
  s.used = true;
  ++live_;
  return makeHandle(slot, s.generation);
}

uint32_t StructHeap::allocString(std::string_view text) {
  uint32_t h = alloc(text.size() + 1);
  if (h && !text.empty()) std::memcpy(data(h), text.data(), text.size());
  return h;
}

void StructHeap::release(uint32_t handle) {
  Slot* s = find(handle);
  if (!s) return;
  s->bytes.reset();
  s->size = 0;
  s->used = false;
  // Generations run 1..255 so that a handle is never 0.
  s->generation = uint8_t(s->generation == 255 ? 1 : s->generation + 1);
  free_.push_back((handle & SLOT_MASK) - 1);
  --live_;
}

bool StructHeap::resize(uint32_t handle, size_t bytes) {
  Slot* s = find(handle);
  if (!s || bytes > MAX_BLOCK) return false;
  if (bytes == s->size) return true;
  // Copies the smaller of the old and new sizes; new bytes are zeroed.
  std::unique_ptr<uint8_t[]> n(new (std::nothrow) uint8_t[bytes ? bytes : 1]());
  if (!n) return false;
  std::memcpy(n.get(), s->bytes.get(), bytes < s->size ? bytes : s->size);
  s->bytes = std::move(n);
  s->size = bytes;
  return true;
}

uint8_t* StructHeap::data(uint32_t handle) {
  Slot* s = find(handle);
  return s ? s->bytes.get() : nullptr;
}

const uint8_t* StructHeap::data(uint32_t handle) const {
  const Slot* s = find(handle);
  return s ? s->bytes.get() : nullptr;
}

size_t StructHeap::size(uint32_t handle) const {
  const Slot* s = find(handle);
  return s ? s->size : 0;
}

std::string_view StructHeap::string(uint32_t handle) const {
  const Slot* s = find(handle);
  if (!s || s->size == 0) return {};
  const char* p = reinterpret_cast<const char*>(s->bytes.get());
  // strnlen is bounded by the block size, so a block without a NUL ends at its last byte.
  return std::string_view(p, strnlen(p, s->size));
}

}  // namespace mw
