// The owner of everything an instance block refers to through a 4-byte field.
//
// Instance blocks keep a fixed byte layout (see struct.h): a string field and a dynamic array field
// each take exactly 4 bytes. On a 64-bit machine a pointer does not fit there, so those 4 bytes
// hold a 32-bit handle into a StructHeap, which owns the string copy or the element block. Handle 0
// means "null" (no string, no element block). A handle is
//
//   bits 0-23   slot number + 1 in the heap's table
//   bits 24-31  the slot's generation (1..255, never 0)
//
// so a handle is never 0, and a handle whose slot was released (or re-used since) no longer
// resolves: a stale or made-up handle read from a record gives null instead of someone else's
// block. structFree (struct.h) releases the handles of a record.
//
// One StructHeap belongs to one client context (and one to the stand-in server): every record
// unpacked or built by that client draws its strings and arrays from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace mw {

class StructHeap {
 public:
  // Largest single block; bigger requests fail (they can only come from nonsense counts).
  static constexpr size_t MAX_BLOCK = size_t(1) << 24;
  static constexpr uint32_t MAX_SLOTS = (1u << 24) - 2;

  StructHeap() = default;
  StructHeap(const StructHeap&) = delete;
  StructHeap& operator=(const StructHeap&) = delete;

  // A zeroed block of `bytes` bytes (0 bytes is allowed); 0 when it cannot be had.
  uint32_t alloc(size_t bytes);
  // A copy of the text with its NUL; 0 when it cannot be had.
  uint32_t allocString(std::string_view text);
  // Releases the block; 0, stale and unknown handles are ignored.
  void release(uint32_t handle);

  // Resizes the block, keeping its bytes and zeroing new ones; false for a bad handle or size.
  bool resize(uint32_t handle, size_t bytes);

  // The block's bytes and size, or null / 0 for 0, stale and unknown handles.
  uint8_t* data(uint32_t handle);
  const uint8_t* data(uint32_t handle) const;
  size_t size(uint32_t handle) const;
  // The text of a string block (up to its first NUL); empty for a null or bad handle.
  std::string_view string(uint32_t handle) const;

  bool valid(uint32_t handle) const { return find(handle) != nullptr; }
  // Number of live blocks (for leak checks in tests and diagnostics).
  size_t liveBlocks() const { return live_; }

 private:
  struct Slot {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    uint8_t generation = 1;
    bool used = false;
  };
  const Slot* find(uint32_t handle) const;
  Slot* find(uint32_t handle) { return const_cast<Slot*>(static_cast<const StructHeap*>(this)->find(handle)); }

  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
};

}  // namespace mw
