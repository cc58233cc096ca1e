/*
 * Reads, writes and searches world pack files. A pack is a header holding a magic, a format, a
 * resource count and a CRC of everything after the header, then a table of (id, version, offset,
 * size) entries, then the resource bytes. encode lays this out from a list of resources, and parse
 * checks and reads it back. save writes the pack through a temporary file, and load and
 * fromResources both end in parse, so a pack in memory always passed the same checks. find relies
 * on parse leaving the resources sorted by id with no duplicates.
 */
#include "worldc/world_pack.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "core/crc.h"

namespace mw::worldc {

namespace {

constexpr uint8_t WORLDPACK_MAGIC[4] = {'M', 'W', 'W', 'P'};

// Accepted ids have a zero top byte and a type byte other than 0xFF; the version must be at least
// the minimum.
bool validEntry(uint32_t id, uint32_t version) {
  return (id & 0xFF000000u) == 0 && ((id >> 16) & 0xFF) != 0xFF && version >= WORLDPACK_MIN_VERSION;
}

}  // namespace

const char* worldPackResultText(int result) {
  switch (result) {
    case WP_OK:
      return "OK";
    case WP_ERR_IO:
      return "cannot read or write the pack file";
    case WP_ERR_BAD_MAGIC:
      return "not a world pack";
    case WP_ERR_BAD_FORMAT:
      return "unknown world pack format version";
    case WP_ERR_TRUNCATED:
      return "world pack is truncated";
    case WP_ERR_CHECKSUM:
      return "world pack checksum mismatch";
    case WP_ERR_BAD_TABLE:
      return "world pack resource table is invalid";
    case WP_ERR_TOO_LARGE:
      return "world pack is too large";
    default:
      return "unknown world pack error";
  }
}

// Validates in order: total size, header, magic, format, table fit, checksum, then each entry. The
// first failure decides the result, and no partial pack is returned.
WorldPack::Load WorldPack::parse(std::span<const uint8_t> bytes) {
  Load out;
  if (bytes.size() > WORLDPACK_MAX_FILE) {
    out.result = WP_ERR_TOO_LARGE;
    return out;
  }
  ByteReader in(bytes);
  uint8_t magic[4] = {};
  in.copy(magic, 4);
  uint16_t format = in.u16be();
  in.u16be();  // flags
  uint32_t count = in.u32be();
  uint32_t checksum = in.u32be();
  if (!in.ok()) {
    // A short header counts as truncated when its magic matched or when fewer than 4 bytes exist.
    // For example, "MW" is truncated, while 6 bytes starting with another magic are not a pack.
    out.result = std::equal(magic, magic + 4, WORLDPACK_MAGIC) || bytes.size() < 4 ? WP_ERR_TRUNCATED
                                                                                   : WP_ERR_BAD_MAGIC;
    return out;
  }
  if (!std::equal(magic, magic + 4, WORLDPACK_MAGIC)) {
    out.result = WP_ERR_BAD_MAGIC;
    return out;
  }
  if (format != WORLDPACK_FORMAT) {
    out.result = WP_ERR_BAD_FORMAT;
    return out;
  }
  // The count comes from the file: check the table fits before reserving anything for it.
  if (uint64_t(count) * WORLDPACK_ENTRY_SIZE > in.remaining()) {
    out.result = WP_ERR_TRUNCATED;
    return out;
  }
  // The checksum covers the table and the data, everything after the header.
  if (crc32_block(bytes.data() + WORLDPACK_HEADER_SIZE, bytes.size() - WORLDPACK_HEADER_SIZE) != checksum) {
    out.result = WP_ERR_CHECKSUM;
    return out;
  }
  std::vector<WorldResource> list;
  list.reserve(count);
  // Offsets below this point would point into the header or the table.
  const uint64_t dataStart = WORLDPACK_HEADER_SIZE + uint64_t(count) * WORLDPACK_ENTRY_SIZE;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = in.u32be();
    uint32_t version = in.u32be();
    uint32_t offset = in.u32be();
    uint32_t size = in.u32be();
    if (!in.ok()) {
      out.result = WP_ERR_TRUNCATED;
      return out;
    }
    // Ids must strictly increase, which rules out both unsorted tables and duplicates.
    if (!validEntry(id, version) || (!list.empty() && id <= list.back().id) || offset < dataStart) {
      out.result = WP_ERR_BAD_TABLE;
      return out;
    }
    // A separate reader is used for each entry, so seeking to the data never moves `in` through
    // the table.
    ByteReader data(bytes);
    if (!data.seek(offset) || !data.need(size)) {
      out.result = WP_ERR_TRUNCATED;
      return out;
    }
    auto span = data.bytes(size);
    list.push_back(WorldResource{id, version, std::vector<uint8_t>(span.begin(), span.end())});
  }
  out.pack.resources_ = std::move(list);
  out.result = WP_OK;
  return out;
}

// When the file is not a regular file, cannot be opened or cannot be read, `out` is returned
// without setting its result.
WorldPack::Load WorldPack::load(const std::string& path) {
  Load out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return out;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return out;
  std::streamoff size = f.tellg();
  if (size < 0) return out;
  // The size limit is checked before anything is allocated for the file.
  if (uint64_t(size) > WORLDPACK_MAX_FILE) {
    out.result = WP_ERR_TOO_LARGE;
    return out;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  f.seekg(0);
  if (size > 0 && !f.read(reinterpret_cast<char*>(bytes.data()), size)) return out;
  return parse(bytes);
}

// Encoding and then parsing makes an in-memory pack sorted and validated exactly like one read
// from disk.
WorldPack::Load WorldPack::fromResources(std::vector<WorldResource> resources) {
  std::vector<uint8_t> bytes;
  int r = encode(std::move(resources), bytes);
  if (r != WP_OK) {
    Load out;
    out.result = r;
    return out;
  }
  return parse(bytes);
}

// Sorts a copy by id, so callers may pass the resources in any order. The table is validated
// before anything is written.
int WorldPack::encode(std::vector<WorldResource> resources, std::vector<uint8_t>& out) {
  out.clear();
  std::sort(resources.begin(), resources.end(),
            [](const WorldResource& a, const WorldResource& b) { return a.id < b.id; });
  // Summed in 64 bits, so a large total is caught by the size limit rather than wrapping.
  uint64_t total = WORLDPACK_HEADER_SIZE + uint64_t(resources.size()) * WORLDPACK_ENTRY_SIZE;
  for (size_t i = 0; i < resources.size(); ++i) {
    const WorldResource& r = resources[i];
    // After sorting, duplicate ids sit next to each other, so comparing neighbours finds every one
    // of them.
    if (!validEntry(r.id, r.version) || (i > 0 && resources[i - 1].id == r.id)) return WP_ERR_BAD_TABLE;
    total += r.bytes.size();
  }
  if (total > WORLDPACK_MAX_FILE) return WP_ERR_TOO_LARGE;
  ByteWriter w(out);
  w.bytes(WORLDPACK_MAGIC, 4);
  w.u16be(WORLDPACK_FORMAT);
  w.u16be(0);
  w.u32be(uint32_t(resources.size()));
  w.u32be(0);  // checksum, filled in below
  // Data starts right after the table and follows table order. With the 16-byte header and 16-byte
  // entries written here, resources of 10 and 20 bytes get offsets 48 and 58.
  uint32_t offset = uint32_t(WORLDPACK_HEADER_SIZE + resources.size() * WORLDPACK_ENTRY_SIZE);
  for (const WorldResource& r : resources) {
    w.u32be(r.id);
    w.u32be(r.version);
    w.u32be(offset);
    w.u32be(uint32_t(r.bytes.size()));
    offset += uint32_t(r.bytes.size());
  }
  for (const WorldResource& r : resources) w.bytes(r.bytes.data(), r.bytes.size());
  // The CRC can only be computed once everything is written, so it is patched into its slot at
  // byte 12.
  uint32_t crc = crc32_block(out.data() + WORLDPACK_HEADER_SIZE, out.size() - WORLDPACK_HEADER_SIZE);
  ByteWriter at(out.data() + 12, 4);
  at.u32be(crc);
  return WP_OK;
}

int WorldPack::save(const std::string& path, std::vector<WorldResource> resources) {
  std::vector<uint8_t> bytes;
  int r = encode(std::move(resources), bytes);
  if (r != WP_OK) return r;
  // A server may be reading the old pack: write beside it and rename, so it never sees half a file.
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return WP_ERR_IO;
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f.flush()) {
      f.close();
      std::remove(tmp.c_str());
      return WP_ERR_IO;
    }
  }
  // On failure the old pack at `path`, if any, is left as it was.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return WP_ERR_IO;
  }
  return WP_OK;
}

// Binary search over the id-sorted resources; returns null when the id is absent.
const WorldResource* WorldPack::find(uint32_t id) const {
  auto it = std::lower_bound(resources_.begin(), resources_.end(), id,
                             [](const WorldResource& r, uint32_t v) { return r.id < v; });
  return it != resources_.end() && it->id == id ? &*it : nullptr;
}

// Returns 0 for an empty pack.
uint32_t WorldPack::highestVersion() const {
  uint32_t v = 0;
  for (const WorldResource& r : resources_) v = std::max(v, r.version);
  return v;
}

// Includes only versions strictly above `level`, ordered by version and then by id. The pointers
// stay valid while this pack lives.
std::vector<const WorldResource*> WorldPack::newerThan(uint32_t level) const {
  std::vector<const WorldResource*> out;
  for (const WorldResource& r : resources_)
    if (r.version > level) out.push_back(&r);
  std::sort(out.begin(), out.end(), [](const WorldResource* a, const WorldResource* b) {
    return a->version != b->version ? a->version < b->version : a->id < b->id;
  });
  return out;
}

}  // namespace mw::worldc
