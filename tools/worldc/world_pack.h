// The compiled-world pack: every resource of a world in one file, written by merewyn-worldc and
// read by the stand-in server, which serves the resources to clients.
//
// Layout (all numbers big-endian):
//
//   0   4 bytes  magic "MWWP"
//   4   u16      format version (WORLDPACK_FORMAT = 1)
//   6   u16      flags, 0
//   8   u32      number of resources N
//   12  u32      checksum (crc32_block of core/crc.h) of every byte from offset 16 to the end
//   16  N x 16   the table, sorted by id, each id once:
//                  u32 id (a stored id: bits 24-31 zero), u32 version (3 or more),
//                  u32 offset of the bytes from the start of the file, u32 size
//   ..           the resource bytes, in table order
//
// Versions start at 3: a store keeps 0 for an empty slot, 1 for an interrupted record and reads 2
// as "whatever is stored", so those can never be a resource's own version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mw::worldc {

constexpr uint16_t WORLDPACK_FORMAT = 1;
constexpr size_t WORLDPACK_HEADER_SIZE = 16;
constexpr size_t WORLDPACK_ENTRY_SIZE = 16;
constexpr uint32_t WORLDPACK_MIN_VERSION = 3;
// A pack file larger than this is refused before it is read (no world comes near it).
constexpr size_t WORLDPACK_MAX_FILE = size_t(256) << 20;

enum WorldPackResult : int {
  WP_OK = 0,
  WP_ERR_IO = 1,          // the file cannot be opened, read or written
  WP_ERR_BAD_MAGIC = 2,   // not a pack file
  WP_ERR_BAD_FORMAT = 3,  // a format version this reader does not know
  WP_ERR_TRUNCATED = 4,   // the header, the table or a resource's bytes run past the end
  WP_ERR_CHECKSUM = 5,    // the bytes after the header do not match the stored checksum
  WP_ERR_BAD_TABLE = 6,   // ids not ascending, duplicate, not stored ids, or versions below 3
  WP_ERR_TOO_LARGE = 7,   // more than WORLDPACK_MAX_FILE bytes
};

const char* worldPackResultText(int result);

struct WorldResource {
  uint32_t id = 0;
  uint32_t version = 0;
  std::vector<uint8_t> bytes;
};

class WorldPack {
 public:
  struct Load;

  // Reads and checks a pack file.
  static Load load(const std::string& path);
  // Checks and takes apart pack bytes already in memory (every read bounds-checked).
  static Load parse(std::span<const uint8_t> bytes);

  // A pack of resources already in memory (a test's or a server's own world): encode, then parse,
  // so it holds exactly what a pack file with them would.
  static Load fromResources(std::vector<WorldResource> resources);

  // Lays the resources out as a pack (sorted by id). WP_ERR_BAD_TABLE for a duplicate id, an id
  // with bits 24-31 set or a version below 3; `out` is then empty.
  static int encode(std::vector<WorldResource> resources, std::vector<uint8_t>& out);
  // encode, then write the file (through a temporary file renamed into place).
  static int save(const std::string& path, std::vector<WorldResource> resources);

  // Sorted by id.
  const std::vector<WorldResource>& resources() const { return resources_; }
  const WorldResource* find(uint32_t id) const;
  // The highest version in the pack (0 when empty): the level a client holding all of it reports.
  uint32_t highestVersion() const;
  // What a client whose store level is `level` lacks: every resource with a version above it, in
  // ascending version order (equal versions by id). A store writes each completed resource's
  // version as its level, so sending in this order keeps the level honest if the update stops
  // between two resources.
  std::vector<const WorldResource*> newerThan(uint32_t level) const;

 private:
  std::vector<WorldResource> resources_;
};

struct WorldPack::Load {
  int result = WP_ERR_IO;
  WorldPack pack;
};

}  // namespace mw::worldc
