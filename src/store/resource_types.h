// Types, result codes and constants shared by every part of the resource store.
#pragma once

#include <cstdint>

namespace mw {

// A resource id: bit 31 asks for the cooked form, bits 16-23 are the type, bits 0-15 the number.
// Bits 24-30 are zero in every stored id.
using ResourceId = uint32_t;

constexpr ResourceId RM_COOKED_BIT = 0x80000000u;
constexpr ResourceId RM_STORED_ID_MASK = 0x00FFFFFFu;
constexpr uint32_t RM_VERSION_CURRENT = 2;
// Version given to a record whose update was interrupted; it always reads as too old.
constexpr uint32_t RM_VERSION_INTERRUPTED = 1;

inline uint32_t rmIdType(ResourceId id) { return (id >> 16) & 0xFF; }
inline uint32_t rmIdNumber(ResourceId id) { return id & 0xFFFF; }

// What a caller wants: an id and a version (RM_VERSION_CURRENT: whatever the store holds).
struct ResourceRef {
  ResourceId id = 0;
  uint32_t version = 0;
};

// Where the stored bytes of a resource are.
struct ResourceLocation {
  uint16_t fileNumber = 0;
  uint16_t type = 0;
  uint32_t offset = 0;  // first data byte; the start marker lies two bytes before it
  uint32_t size = 0;    // stored data bytes
};

// The resource manager's results. 15 to 19 come from the store and have no text of their own.
enum RmResult : int {
  RM_OK = 0,
  RM_ERR_MISSING = 1,
  RM_ERR_TOO_OLD = 2,
  RM_ERR_TOO_NEW = 3,
  RM_ERR_NO_MEMORY = 4,
  RM_ERR_DISK_FULL = 5,
  RM_ERR_LOCKED = 6,
  RM_ERR_DUPLICATE_ID = 7,
  RM_ERR_IO = 8,
  RM_ERR_ILLEGAL_PARAMETER = 9,
  RM_ERR_INVALID_HANDLE = 10,
  RM_ERR_NO_UPDATE_NEEDED = 11,
  RM_ERR_INCOMPATIBLE_FORMAT = 12,
  RM_ERR_COOKING = 13,
  RM_ERR_INDEXING = 14,
  RM_ERR_FILE_NOT_FOUND = 15,
  RM_ERR_FILE_EXISTS = 16,
  RM_ERR_NOT_CLEAN = 17,
  RM_ERR_BAD_MAGIC = 18,
  RM_ERR_CORRUPT = 19,
};

// Architecture codes of the store files; the client's own is 2 ("w", mask 1).
constexpr int ClientArch = 2;

// The version rule: `stored` is the version in the index, `asked` what the caller wants. On
// success a wildcard ask is replaced by the stored version. The "too old" test comes first, so a
// stored 0 or 1 fails even for RM_VERSION_CURRENT.
inline int rmApplyVersionRule(uint32_t stored, uint32_t* asked) {
  if (*asked > stored) return RM_ERR_TOO_OLD;
  if (*asked == RM_VERSION_CURRENT) {
    *asked = stored;
    return RM_OK;
  }
  if (*asked < stored) return RM_ERR_TOO_NEW;
  return RM_OK;
}

}  // namespace mw
