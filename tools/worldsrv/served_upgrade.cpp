/*
 * Loads the two upgrade modules from a folder or from memory, checks that each is not empty and is
 * at most UPGRADE_MAX_FILE_BYTES, and keeps them in an immutable object. The free functions cut
 * the pair into chunk spans and build and parse the start and chunk notices that carry them. load
 * reads both files and passes them to make, which runs the size check again so pairs built in
 * memory follow the same rule. The server calls chunkUpgrade once per connection and
 * buildUpgradeChunk for each span, taking the bytes from module(selector).
 */
#include "served_upgrade.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "upgrade/upgrade_verify.h"

namespace mw::worldsrv {

namespace {

// Sets error, with the given name in front, and returns false for an empty module or one over the
// cap. load passes the full path as the name and make passes the bare file name, so the error text
// differs between the two.
bool checkModule(const char* name, const std::vector<uint8_t>& bytes, std::string& error) {
  if (bytes.empty()) {
    error = std::string(name) + " is empty";
    return false;
  }
  if (bytes.size() > UPGRADE_MAX_FILE_BYTES) {
    error = std::string(name) + " is larger than " + std::to_string(UPGRADE_MAX_FILE_BYTES) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const ServedUpgrade> ServedUpgrade::load(const std::string& dir, std::string& error) {
  std::vector<uint8_t> program, data;
  // The program is read before the data file. The first failure returns at once, so error names
  // only that one file.
  for (auto [name, out] : {std::pair{UPGRADE_PROGRAM_NAME, &program}, std::pair{UPGRADE_DATA_NAME, &data}}) {
    const std::string path = dir + "/" + name;
    if (!readUpgradeFile(path, out, UPGRADE_MAX_FILE_BYTES)) {
      error = path + " cannot be read (missing, not a regular file, or over 256 MiB)";
      return nullptr;
    }
    if (!checkModule(path.c_str(), *out, error)) return nullptr;
  }
  return make(std::move(program), std::move(data), error);
}

std::shared_ptr<const ServedUpgrade> ServedUpgrade::make(std::vector<uint8_t> program, std::vector<uint8_t> data,
                                                         std::string& error) {
  if (!checkModule(UPGRADE_PROGRAM_NAME, program, error) || !checkModule(UPGRADE_DATA_NAME, data, error))
    return nullptr;
  // Two modules of at most 256 MiB each: the total always fits the start notice's 32 bits.
  return std::shared_ptr<const ServedUpgrade>(new ServedUpgrade(std::move(program), std::move(data)));
}

// Compares the first 8 bytes with UPGRADE_MAGIC only when the data file is at least a header long,
// so a shorter file counts as unsigned and is never read past its end.
bool ServedUpgrade::looksSigned() const {
  return data_.size() >= UPGRADE_HEADER_BYTES && std::memcmp(data_.data(), UPGRADE_MAGIC, 8) == 0;
}

std::vector<UpgradeChunkSpan> chunkUpgrade(uint32_t programSize, uint32_t dataSize, uint32_t chunkSize) {
  // With a chunk size of 0 the inner loop below would never move forward, so the size is raised to
  // at least 1. The upper bound keeps each chunk notice within one frame.
  chunkSize = std::clamp<uint32_t>(chunkSize, 1, UPGRADE_CHUNK_LIMIT);
  std::vector<UpgradeChunkSpan> out;
  for (auto [selector, size] : {std::pair{UPGRADE_SELECTOR_PROGRAM, programSize}, std::pair{UPGRADE_SELECTOR_DATA, dataSize}}) {
    // Example: a size of 10 with chunkSize 4 gives spans at offsets 0, 4 and 8 with lengths 4, 4
    // and 2. A size of 0 gives no span at all.
    for (uint32_t off = 0; off < size; off += std::min(chunkSize, size - off))
      out.push_back({selector, off, std::min(chunkSize, size - off)});
  }
  return out;
}

std::vector<uint8_t> buildUpgradeStart(uint32_t count, uint32_t totalBytes) {
  ByteWriter w;
  w.u32be(count);
  w.u32be(totalBytes);
  return w.take();
}

bool parseUpgradeStart(std::span<const uint8_t> data, uint32_t& count, uint32_t& totalBytes) {
  if (data.size() != 8) return false;
  ByteReader r(data);
  count = r.u32be();
  totalBytes = r.u32be();
  return r.ok();
}

std::vector<uint8_t> buildUpgradeChunk(uint32_t selector, uint32_t moduleSize, uint32_t offset,
                                       std::span<const uint8_t> data) {
  ByteWriter w;
  w.u32be(selector);
  w.u32be(moduleSize);
  w.u32be(offset);
  w.u32be(static_cast<uint32_t>(data.size()));
  w.bytes(data);
  return w.take();
}

bool parseUpgradeChunk(std::span<const uint8_t> data, UpgradeChunk& out) {
  ByteReader r(data);
  out.selector = r.u32be();
  out.moduleSize = r.u32be();
  out.offset = r.u32be();
  uint32_t size = r.u32be();
  // The announced dataSize must equal exactly the bytes left after the 16-byte header, so a notice
  // that is cut short or padded is refused. The copy then starts right after that header.
  if (!r.ok() || r.remaining() != size) return false;
  out.data.assign(data.begin() + UPGRADE_CHUNK_HEADER, data.end());
  return true;
}

}  // namespace mw::worldsrv
