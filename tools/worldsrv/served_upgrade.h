// The program upgrade the server sends to a client that is too old: the two files the client writes
// into its program folder, "AUPGRADE.EXE" (the upgrader program) and "AUPGRADE.DAT" (its signed data
// file, made by merewyn-sign), and the connection notices that carry them (noid 10).
//
// The server does not sign, check or change the pair: it sends the bytes it was given. Whether they
// may run is the client's decision alone, against the keys it trusts, so a forged or damaged pair
// placed in the upgrade folder (as the tests of the client's refusal do) goes out exactly as it is.
//
// Notices (every number big-endian):
//   7  start: u32 count of modules (2), u32 total bytes of both files; exactly 8 bytes
//   8  chunk: u32 selector (0 the upgrader program, 1 its data file), u32 the module's size,
//            u32 offset of the chunk in the module, u32 dataSize, then dataSize bytes
//   9  end:   no data
// The upgrader program's chunks come first, in order, then the data file's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "frame.h"

namespace mw::worldsrv {

constexpr uint16_t MSG_UPGRADE_START = 7;
constexpr uint16_t MSG_UPGRADE_CHUNK = 8;
constexpr uint16_t MSG_UPGRADE_END = 9;
constexpr uint32_t UPGRADE_CHUNK_HEADER = 16;
constexpr uint32_t UPGRADE_SELECTOR_PROGRAM = 0;
constexpr uint32_t UPGRADE_SELECTOR_DATA = 1;
constexpr uint32_t UPGRADE_MODULE_COUNT = 2;
// The client takes chunks of up to 65535 bytes, but a notice must fit one wire image of 65535 bytes
// with its message header and the chunk header.
constexpr uint32_t UPGRADE_CHUNK_LIMIT = FRAME_CLIENT_DATA_MAX - UPGRADE_CHUNK_HEADER;

inline constexpr const char* UPGRADE_PROGRAM_NAME = "AUPGRADE.EXE";
inline constexpr const char* UPGRADE_DATA_NAME = "AUPGRADE.DAT";

// What a test or the command line gives: the folder with the pair and the client version from which
// on no upgrade is sent (0: never upgrade).
struct UpgradeFiles {
  std::string dir;
  uint32_t below = 0;
};

// The pair as read at start-up. Immutable once made; may be shared by several servers.
class ServedUpgrade {
 public:
  // Reads dir/AUPGRADE.EXE and dir/AUPGRADE.DAT. Null, with `error` naming the file, when one is
  // missing, unreadable, empty or larger than the client would ever take (256 MiB).
  static std::shared_ptr<const ServedUpgrade> load(const std::string& dir, std::string& error);
  // The same from bytes in memory.
  static std::shared_ptr<const ServedUpgrade> make(std::vector<uint8_t> program, std::vector<uint8_t> data,
                                                   std::string& error);

  const std::vector<uint8_t>& program() const { return program_; }
  const std::vector<uint8_t>& data() const { return data_; }
  // The bytes of one module by its selector (0 the program, anything else the data file).
  const std::vector<uint8_t>& module(uint32_t selector) const { return selector == 0 ? program_ : data_; }
  uint32_t totalBytes() const { return static_cast<uint32_t>(program_.size() + data_.size()); }
  // True when the data file starts like a signed data file (only for the start-up log line).
  bool looksSigned() const;

 private:
  ServedUpgrade(std::vector<uint8_t> program, std::vector<uint8_t> data)
      : program_(std::move(program)), data_(std::move(data)) {}

  std::vector<uint8_t> program_;
  std::vector<uint8_t> data_;
};

// One chunk notice as the server cuts the pair: the module, where the piece lies and its length.
struct UpgradeChunkSpan {
  uint32_t selector = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};
// The chunks of both modules in sending order, each at most `chunkSize` bytes (1 to
// UPGRADE_CHUNK_LIMIT; other values are clamped). An empty module gets no chunk.
std::vector<UpgradeChunkSpan> chunkUpgrade(uint32_t programSize, uint32_t dataSize, uint32_t chunkSize);

std::vector<uint8_t> buildUpgradeStart(uint32_t count, uint32_t totalBytes);
bool parseUpgradeStart(std::span<const uint8_t> data, uint32_t& count, uint32_t& totalBytes);

struct UpgradeChunk {
  uint32_t selector = 0;
  uint32_t moduleSize = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;
};
std::vector<uint8_t> buildUpgradeChunk(uint32_t selector, uint32_t moduleSize, uint32_t offset,
                                       std::span<const uint8_t> data);
// False unless the notice holds exactly 16 + dataSize bytes.
bool parseUpgradeChunk(std::span<const uint8_t> data, UpgradeChunk& out);

}  // namespace mw::worldsrv
