// Compiled record descriptions (CUTESI: cooked struct-type information).
//
// A definition text such as "bi4 count; bs name; bu1 items, count;" is compiled once into a
// CUTESI, one contiguous block whose layout is fixed (all offsets from its first byte, host order):
//
//   0   u16  total size of the block in bytes
//   2   u16  0
//   4   u32  owning resource handle, or 0 (set by the resource layer)
//   8   u32  flags; bit 0 (CUTESI_KEPT): kept, never released by its users
//   12  u16  number of top-level fields
//   14  6 bytes per FieldDescriptor, each switch descriptor directly followed by its cases: a
//       CaseHeader (s16 case value, u16 number of fields) and that many descriptors
//   ..  the name area: every field name with its NUL, in definition order, to the end of the block
//
// FieldDescriptor (6 bytes): type byte (type code in bits 0-3, width code in bits 4-5: 1 = 1 byte,
// 2 = 2 bytes, 3 = 4 bytes, 0 = the type's default), scope byte (scope in bits 0-1, platform in
// bits 2-4), s16 count, u16 name offset. Count: 0 one element (no ","), -1 one element ("," with
// nothing after it), n > 0 a fixed array, for a switch the number of its cases, and any other
// negative -k a dynamic array whose length is the value of the field named at offset k.
//
// Descriptors are addressed by their byte offset in the block (always >= 14, so 0 means "none").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace mw {

enum FieldType : uint8_t {
  FT_BOOL = 1,
  FT_CHAR = 2,
  FT_INT = 3,
  FT_OBJREF = 4,
  FT_STRING = 5,
  FT_UINT = 6,
  FT_SWITCH = 7,
  FT_UNKNOWN = 8,
  FT_WID = 9,
};

enum StructScope : uint8_t {
  SCOPE_CLIENT = 1,
  SCOPE_SERVER = 2,
  SCOPE_BOTH = 3,
  SCOPE_MAC = 4,
  SCOPE_WINDOWS = 8,
  SCOPE_X11 = 16,
};

enum StructSide : int {
  SIDE_CLIENT = 1,
  SIDE_SERVER = 2,
  SIDE_WIRE = 3,
  SIDE_CLIENT_ONLY = 4,
  SIDE_SERVER_ONLY = 5,
};

constexpr uint32_t CUTESI_KEPT = 0x00000001;
constexpr uint16_t CUTESI_HEADER_SIZE = 14;
constexpr uint16_t FIELD_DESCRIPTOR_SIZE = 6;
constexpr uint16_t CASE_HEADER_SIZE = 4;
// Longest name a count may refer to.
constexpr size_t COUNT_NAME_MAX = 79;
// Deepest nesting of switches inside switches a definition may use.
constexpr int STRUCT_NESTING_MAX = 32;

// One decoded FieldDescriptor.
struct FieldDescriptor {
  uint8_t type = 0;   // type code in bits 0-3, width code in bits 4-5
  uint8_t scope = 0;
  int16_t count = 0;
  uint16_t nameOffset = 0;

  uint8_t typeCode() const { return type & 0x0F; }
  uint8_t widthCode() const { return (type >> 4) & 0x03; }
  bool isSwitch() const { return typeCode() == FT_SWITCH; }
  bool isDynamic() const { return !isSwitch() && count < -1; }
};

struct CaseHeader {
  int16_t value = 0;
  uint16_t fieldCount = 0;
};

class Cutesi {
 public:
  const uint8_t* bytes() const { return bytes_.data(); }
  uint16_t size() const { return loadU16(bytes_.data()); }
  uint16_t fieldCount() const { return loadU16(bytes_.data() + 12); }
  uint16_t firstDescriptor() const { return CUTESI_HEADER_SIZE; }

  uint32_t resourceHandle() const { return loadU32(bytes_.data() + 4); }
  void setResourceHandle(uint32_t h) { storeU32(bytes_.data() + 4, h); }
  uint32_t flags() const { return loadU32(bytes_.data() + 8); }
  void setFlags(uint32_t f) { storeU32(bytes_.data() + 8, f); }

  // Out-of-block offsets give a zero descriptor / header (which walks as nothing).
  FieldDescriptor descriptor(uint16_t at) const {
    FieldDescriptor d;
    if (size_t(at) + FIELD_DESCRIPTOR_SIZE > bytes_.size()) return d;
    const uint8_t* p = bytes_.data() + at;
    d.type = p[0];
    d.scope = p[1];
    d.count = int16_t(loadU16(p + 2));
    d.nameOffset = loadU16(p + 4);
    return d;
  }
  CaseHeader caseHeader(uint16_t at) const {
    CaseHeader c;
    if (size_t(at) + CASE_HEADER_SIZE > bytes_.size()) return c;
    c.value = int16_t(loadU16(bytes_.data() + at));
    c.fieldCount = loadU16(bytes_.data() + at + 2);
    return c;
  }
  // The NUL-terminated name at the given offset of the name area; empty when out of the block.
  std::string_view nameAt(uint16_t offset) const;
  std::string_view name(uint16_t descriptorAt) const { return nameAt(descriptor(descriptorAt).nameOffset); }

  // The offset just after the descriptor at `at`, its cases and their descriptors included.
  uint16_t skip(uint16_t at) const;

 private:
  // Only the compiler makes blocks: the walkers trust their layout.
  friend std::unique_ptr<Cutesi> parseStructDefinition(std::string_view text);
  explicit Cutesi(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<uint8_t> bytes_;
};

// Compiles a definition text; null when the text is invalid. Text after the closing ";" of the
// definition is not read.
std::unique_ptr<Cutesi> parseStructDefinition(std::string_view text);

// Element width in bytes of a descriptor (width code, else the type's default).
uint32_t fieldWidth(const FieldDescriptor& d);
// The type name of the descriptor ("int16_t", "string", ...).
const char* fieldTypeName(const FieldDescriptor& d);
// Whether a field of this scope byte takes part in a walk for the side.
bool fieldPresent(int side, uint8_t scope);

// The printed description: "<no struct>" for null, else "size: N\nfields: N\n" and one line per
// descriptor "I: TT SS 'name' [count]\n", cases indented two blanks per level.
std::string describeStruct(const Cutesi* cutesi);

}  // namespace mw
