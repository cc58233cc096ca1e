// Described records: the generic walker and everything built on it (pack to the wire, unpack from
// a byte stream, free, find a field by name, copy).
//
// Instance block layout (a contract: object records and notices are read at fixed offsets). The
// fields follow each other in descriptor order with no alignment and no padding, host byte order:
//
//   - a field with a fixed count takes width x count bytes (width x 1 for a single field);
//   - a string takes 4 bytes: a StructHeap handle of its own NUL-terminated copy, or 0 for null;
//   - a dynamic array takes 4 bytes: a StructHeap handle of a separate block of width x length
//     bytes, or 0 while the length is 0;
//   - a switch takes 2 bytes (the selector), directly followed by the fields of every case whose
//     value equals the selector, in order; the other cases take no space;
//   - fields that do not take part in a walk's side still take their space.
//
// A block is at most 65535 bytes. Handles are never pointers (see struct_heap.h): the block can be
// copied, written to a file or read at fixed offsets on any machine. Reads past the end of a block
// give zeros and writes past it never happen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "wire/cutesi.h"
#include "wire/struct_heap.h"

namespace mw {

constexpr uint32_t STRUCT_INSTANCE_MAX = 0xFFFF;
// Longest string that unpacking accepts; a longer one can only be garbage.
constexpr size_t STRUCT_STRING_MAX = size_t(1) << 20;
// Largest packed image sendStruct produces.
constexpr size_t STRUCT_PACKED_MAX = size_t(1) << 24;

// Where struct errors go: a script's result when a sink is set, otherwise the error report of the
// log; with neither, they are dropped.
class ReportTarget {
 public:
  using Sink = std::function<void(std::string_view text)>;
  ReportTarget() = default;
  explicit ReportTarget(Log* log) : log_(log) {}
  ReportTarget(Log* log, Sink sink) : log_(log), sink_(std::move(sink)) {}

  void report(const char* fmt, ...) const MW_PRINTF(2, 3);
  Log* log() const { return log_; }

 private:
  Log* log_ = nullptr;
  Sink sink_;
};

// A record and its description. The block is either the caller's fixed bytes (fixedSize != 0; it
// never grows) or a growable vector (store), which walks that unpack or write fields enlarge.
struct StructInstance {
  const Cutesi* desc = nullptr;
  StructHeap* heap = nullptr;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  uint16_t fixedSize = 0;
  std::vector<uint8_t>* store = nullptr;

  static StructInstance fixed(const Cutesi* desc, StructHeap* heap, uint8_t* data, uint32_t size);
  static StructInstance growable(const Cutesi* desc, StructHeap* heap, std::vector<uint8_t>& store);

  enum Grow { GROW_OK, GROW_OUT_OF_RANGE, GROW_FAILED };
  // Makes the block hold at least `end` bytes: a growable block is enlarged (new bytes zeroed) up
  // to 65535 bytes; a fixed block must already be large enough.
  Grow ensure(uint32_t end);

  // Bounded host-order reads; 0 for anything outside the block.
  uint32_t load(uint32_t at, uint32_t width) const;
  uint32_t loadHandle(uint32_t at) const { return load(at, 4); }
};

// Per-field callback of structWalk: 0 goes on, non-zero stops the walk. The callback moves the
// cursor past the field (usually with fieldAdvance).
using FieldCallback = int (*)(const ReportTarget& rt, void* context, int depth, StructInstance& inst, uint16_t desc,
                              uint32_t& cursor);

// Walks `count` descriptors from `first`; a switch's cases follow it, the selected ones walked
// with depth + 1, the others (and everything nested in them) with no callback and no space. The
// offset of the descriptor after the last one walked, or 0 when a callback stopped the walk.
uint16_t structWalk(const ReportTarget& rt, StructInstance& inst, void* context, FieldCallback callback,
                    unsigned count, uint16_t first, uint32_t& cursor, int depth);

uint32_t fieldWidth(const Cutesi& c, uint16_t desc);
// 1 for single fields and switches, the count of a fixed array, and for a dynamic array the
// current value of its count field: the first field of that name walked before the array (0 when
// there is none or the value is negative; a same-named field after the array never counts).
uint32_t fieldCount(const ReportTarget& rt, const StructInstance& inst, uint16_t desc);
uint32_t fieldAdvance(const ReportTarget& rt, const StructInstance& inst, uint16_t desc, uint32_t cursor);

// Packs the record for the side into `out`, starting at offset 8 (room for a message header);
// out.size() is then 8 + packed bytes. 1 on success; 0 with `out` empty on failure.
int sendStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* data, uint32_t size, StructHeap& heap,
               std::vector<uint8_t>& out, int side = SIDE_WIRE);

// Unpacks a record into a new growable block (`block` is replaced). 0 on success; -1 with an
// empty block on failure (every string and array allocated on the way is released).
int recvStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* in, size_t length, StructHeap& heap,
               std::vector<uint8_t>& block, int side = SIDE_WIRE);
// Unpacks into the caller's fixed block of `size` bytes; on failure size becomes 0 and -1 is given.
int recvStruct(const ReportTarget& rt, const Cutesi* desc, const uint8_t* in, size_t length, StructHeap& heap,
               uint8_t* data, uint32_t& size, int side = SIDE_WIRE);
// The common walk; `failText` is the report of a failed walk ("unpack_data Error in recvStruct\n").
int unpackInto(const ReportTarget& rt, StructInstance& inst, ByteReader& in, int side, const char* failText);

// Releases every string and dynamic array block of the record (of every side) and zeroes their
// handles; empties a growable block too when `freeBlock` is set.
void structFree(const ReportTarget& rt, StructInstance& inst, bool freeBlock);

// Where lookupField found a field or element.
struct FieldAddress {
  uint16_t desc = 0;         // descriptor offset in the CUTESI
  uint32_t offset = 0;       // the field's offset in the block (a dynamic array: its handle word)
  int32_t index = -1;        // the element asked for, or -1 for the whole field
  uint32_t block = 0;        // non-zero: the element lies in this heap block (dynamic arrays)
  uint32_t blockOffset = 0;  // the element's offset in that block
  bool outside = false;      // the field (or the handle word) lies past the end of the block
};

// Finds "name" or "name(index)" (index decimal, 0x hexadecimal or 0 octal). 0 on success, 1 with
// a report when the name is unknown or the index is at or beyond the field's count. Asking for an
// element of a dynamic array gives it an element block of width x length bytes when it has none
// (or a smaller one).
int lookupField(const ReportTarget& rt, StructInstance& inst, std::string_view name, FieldAddress& out);

// Copies a record: the block's bytes, and a fresh copy of every string and element block.
void structClone(const ReportTarget& rt, const StructInstance& src, StructInstance& dst);

}  // namespace mw
