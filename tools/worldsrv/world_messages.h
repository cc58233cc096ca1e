// The fixed-layout messages of a served world: the resource update notices (noid 10) and the
// region notices (noid 0). Builders for what the server sends and bounds-checked parsers that the
// tests use to read it back. All numbers are big-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mw::worldsrv {

// Connection notices of the resource update (noid 10).
constexpr uint16_t MSG_UPDATE_START = 16;  // u32 count, u32 total bytes: exactly 8 bytes
constexpr uint16_t MSG_UPDATE_CHUNK = 17;  // see UpdateChunk
constexpr uint16_t MSG_UPDATE_END = 18;    // no data
// Region notices (noid 0).
constexpr uint16_t MSG_REGION_NEW_CONTENTS = 100;  // no data
constexpr uint16_t MSG_REGION_HERE = 101;          // region header and compressed contents vector
constexpr uint16_t MSG_EXIT = 102;                 // from a client: leave by an exit (u16 direction)
constexpr uint16_t MSG_OBJECT_ARRIVES = 103;       // see buildObjectArrives
constexpr uint16_t MSG_OBJECT_LEAVES = 105;        // u16 noid of the object that leaves
constexpr uint16_t MSG_ESP = 109;                  // from a client: u16 flag, target name, text
constexpr uint16_t MSG_PAGE = 110;                 // u16 kind (0 page, else ESP), u16 ignore test, sender, text
constexpr uint16_t MSG_SPEECH = 111;               // u16 kind (0 a user, else the system), sender, text
constexpr uint16_t PAGE_KIND_ESP = 1;
constexpr uint16_t SPEECH_KIND_USER = 0;
constexpr uint16_t SPEECH_KIND_SYSTEM = 1;
// Object messages the server itself understands.
constexpr uint16_t MSG_SPEAK = 71;    // to the speaker's avatar: u16 noid, u16 think, text
constexpr uint16_t MSG_MOOD = 2000;   // to an avatar: its mood or gesture, relayed to the region
constexpr uint16_t MSG_LISTS = 1918;       // to the user's avatar: u16 type, list (save 11/13, load 12/14)
constexpr uint16_t MSG_LISTS_BACK = 1919;  // to the user's avatar: u16 type, list (12 turfs, 14 ignores)
constexpr uint16_t MSG_ELEVATOR = 4101;    // to noid 0: u16 home, address (the turf to go to)

// A chunk notice carries a piece of one resource, and each store write is one call, so a chunk
// must stay below 32767 bytes.
constexpr uint32_t UPDATE_CHUNK_MAX = 32766;
constexpr uint32_t UPDATE_CHUNK_DEFAULT = 16000;
constexpr uint32_t UPDATE_CHUNK_HEADER = 16;
// fullSize of a middle chunk; a last chunk has fullSize 0.
constexpr uint32_t UPDATE_MIDDLE_CHUNK = 0xFFFFFFFFu;

// One piece of a resource as a chunk notice sends it.
struct ChunkSpan {
  uint32_t offset = 0;
  uint32_t length = 0;    // dataSize
  uint32_t fullSize = 0;  // the whole size alone or first, 0xFFFFFFFF middle, 0 last
};

// How a resource of `size` bytes (at least 1) is cut into chunks of at most `chunkSize` bytes:
// one chunk with fullSize == dataSize when it fits, otherwise a first chunk announcing the whole
// size, middle chunks and a last chunk.
std::vector<ChunkSpan> chunkResource(uint32_t size, uint32_t chunkSize);

std::vector<uint8_t> buildUpdateStart(uint32_t count, uint32_t totalBytes);
bool parseUpdateStart(std::span<const uint8_t> data, uint32_t& count, uint32_t& totalBytes);

// Chunk notice:
//   0  u32  id (as stored)       8  u32  fullSize
//   4  u32  version             12  u32  dataSize, then dataSize bytes from offset 16
struct UpdateChunk {
  uint32_t id = 0;
  uint32_t version = 0;
  uint32_t fullSize = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> buildUpdateChunk(uint32_t id, uint32_t version, uint32_t fullSize,
                                      std::span<const uint8_t> data);
// False unless the notice holds exactly 16 + dataSize bytes.
bool parseUpdateChunk(std::span<const uint8_t> data, UpdateChunk& out);

// Region-here-is notice (message 101):
//     0  32  helper name (NUL-padded)      102  u16  palette id
//    32  32  guide name                    104  u32  the user's permission flags
//    64  32  wizard name                   108  u32  length L of the contents vector
//    96  u16  the user's avatar noid       112  L    the contents vector, compressed
//    98  u16  the user's flags
//   100  u16  the user's permission level
constexpr size_t REGION_HEADER_SIZE = 112;
constexpr size_t REGION_NAME_FIELD = 32;

struct RegionHere {
  std::string helper, guide, wizard;
  uint16_t avatarNoid = 0xFFFF;
  uint16_t userFlags = 0;
  uint16_t permLevel = 0;
  uint16_t paletteId = 0;
  uint32_t permFlags = 0;
  std::vector<uint8_t> contents;  // the contents vector, not compressed
};
// Compresses the contents vector; names longer than 31 bytes are cut.
std::vector<uint8_t> buildRegionHere(const RegionHere& region);
// False for a short header, a length past the end or contents that do not decompress.
bool parseRegionHere(std::span<const uint8_t> data, RegionHere& out);

// Object-arrives notice (message 103 to noid 0): objects join the region the client shows.
//   0  u32  length L of the contents vector      4  L  the contents vector, not compressed
std::vector<uint8_t> buildObjectArrives(std::span<const uint8_t> contents);
// False unless the notice holds exactly 4 + L bytes.
bool parseObjectArrives(std::span<const uint8_t> data, std::vector<uint8_t>& contents);
// Object-leaves notice (message 105 to noid 0): the object with this noid is gone.
std::vector<uint8_t> buildObjectLeaves(uint16_t noid);
bool parseObjectLeaves(std::span<const uint8_t> data, uint16_t& noid);

// One element of a contents vector: the packed object (its class number first).
struct ContentsElement {
  uint16_t classNumber = 0;
  std::vector<uint8_t> bytes;
};
// False when an element claims more bytes than remain or is shorter than its class number.
bool splitContents(std::span<const uint8_t> contents, std::vector<ContentsElement>& out);

}  // namespace mw::worldsrv
