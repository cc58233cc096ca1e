/*
 * Packs and unpacks the fixed-layout notices declared in world_messages.h with ByteWriter and
 * ByteReader, all numbers big-endian. Each builder writes the fields in wire order, and each
 * parser reads them back in the same order. Each parser then checks once, through the reader's
 * ok() and the remaining byte count, that the length it read matches what is left, so a short or
 * padded message is refused. Only the region notice compresses its contents vector; chunkResource
 * only plans offsets and leaves slicing the resource to the caller.
 */
#include "world_messages.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "core/compress.h"

namespace mw::worldsrv {

namespace {

// Writes a fixed 32-byte, zero-filled field and copies at most 31 bytes of the name, so the field
// always ends in at least one NUL.
void putName(ByteWriter& w, const std::string& name) {
  uint8_t field[REGION_NAME_FIELD] = {};
  std::memcpy(field, name.data(), std::min(name.size(), REGION_NAME_FIELD - 1));
  w.bytes(field, sizeof field);
}

// Reads one 32-byte name field and advances past the whole field. The name ends at the first NUL,
// or takes all 32 bytes if there is none. On a short buffer it returns an empty name without
// skipping.
std::string getName(ByteReader& r) {
  if (!r.need(REGION_NAME_FIELD)) return {};
  const char* p = reinterpret_cast<const char*>(r.data() + r.pos());
  std::string s(p, strnlen(p, REGION_NAME_FIELD));
  r.skip(REGION_NAME_FIELD);
  return s;
}

}  // namespace

std::vector<ChunkSpan> chunkResource(uint32_t size, uint32_t chunkSize) {
  std::vector<ChunkSpan> out;
  if (size == 0 || chunkSize == 0) return out;
  // A resource that fits becomes one chunk whose fullSize equals its length, which marks it as
  // both first and last.
  if (size <= chunkSize) {
    out.push_back({0, size, size});
    return out;
  }
  // Example: size 40000 and chunkSize 16000 give {0,16000,40000}, {16000,16000,0xFFFFFFFF} and
  // {32000,8000,0}. The first chunk announces the whole size, the middle one uses the marker and
  // the last one has 0.
  for (uint32_t off = 0; off < size; off += chunkSize) {
    uint32_t len = std::min(chunkSize, size - off);
    uint32_t full = off == 0 ? size : (off + len == size ? 0 : UPDATE_MIDDLE_CHUNK);
    out.push_back({off, len, full});
  }
  return out;
}

std::vector<uint8_t> buildUpdateStart(uint32_t count, uint32_t totalBytes) {
  ByteWriter w;
  w.u32be(count);
  w.u32be(totalBytes);
  return w.take();
}

bool parseUpdateStart(std::span<const uint8_t> data, uint32_t& count, uint32_t& totalBytes) {
  if (data.size() != 8) return false;
  ByteReader r(data);
  count = r.u32be();
  totalBytes = r.u32be();
  return r.ok();
}

std::vector<uint8_t> buildUpdateChunk(uint32_t id, uint32_t version, uint32_t fullSize, std::span<const uint8_t> data) {
  ByteWriter w;
  w.u32be(id);
  w.u32be(version);
  w.u32be(fullSize);
  w.u32be(static_cast<uint32_t>(data.size()));
  w.bytes(data);
  return w.take();
}

bool parseUpdateChunk(std::span<const uint8_t> data, UpdateChunk& out) {
  ByteReader r(data);
  out.id = r.u32be();
  out.version = r.u32be();
  out.fullSize = r.u32be();
  uint32_t size = r.u32be();
  // The declared dataSize must equal exactly what follows the 16-byte header, so both a truncated
  // notice and an over-long one fail.
  if (!r.ok() || r.remaining() != size) return false;
  out.data.assign(data.begin() + UPDATE_CHUNK_HEADER, data.end());
  return true;
}

std::vector<uint8_t> buildRegionHere(const RegionHere& region) {
  std::vector<uint8_t> packed = compress(region.contents);
  ByteWriter w;
  putName(w, region.helper);
  putName(w, region.guide);
  putName(w, region.wizard);
  w.u16be(region.avatarNoid);
  w.u16be(region.userFlags);
  w.u16be(region.permLevel);
  w.u16be(region.paletteId);
  w.u32be(region.permFlags);
  w.u32be(static_cast<uint32_t>(packed.size()));
  w.bytes(packed);
  return w.take();
}

bool parseRegionHere(std::span<const uint8_t> data, RegionHere& out) {
  ByteReader r(data);
  out.helper = getName(r);
  out.guide = getName(r);
  out.wizard = getName(r);
  out.avatarNoid = r.u16be();
  out.userFlags = r.u16be();
  out.permLevel = r.u16be();
  out.paletteId = r.u16be();
  out.permFlags = r.u32be();
  uint32_t length = r.u32be();
  if (!r.ok() || r.remaining() != length) return false;
  // A zero length is taken as empty contents without calling decompress; otherwise the bytes after
  // the 112-byte header must decompress successfully.
  if (length == 0) {
    out.contents.clear();
    return true;
  }
  return decompress(data.subspan(REGION_HEADER_SIZE), out.contents) == DecompressResult::Ok;
}

std::vector<uint8_t> buildObjectArrives(std::span<const uint8_t> contents) {
  ByteWriter w;
  w.u32be(static_cast<uint32_t>(contents.size()));
  w.bytes(contents);
  return w.take();
}

bool parseObjectArrives(std::span<const uint8_t> data, std::vector<uint8_t>& contents) {
  ByteReader r(data);
  uint32_t length = r.u32be();
  if (!r.ok() || r.remaining() != length) return false;
  contents.assign(data.begin() + 4, data.end());
  return true;
}

std::vector<uint8_t> buildObjectLeaves(uint16_t noid) {
  ByteWriter w;
  w.u16be(noid);
  return w.take();
}

bool parseObjectLeaves(std::span<const uint8_t> data, uint16_t& noid) {
  if (data.size() != 2) return false;
  noid = uint16_t(data[0] << 8 | data[1]);
  return true;
}

bool splitContents(std::span<const uint8_t> contents, std::vector<ContentsElement>& out) {
  out.clear();
  ByteReader r(contents);
  while (!r.atEnd()) {
    uint16_t size = r.u16be();
    if (!r.ok() || size < 2 || !r.need(size)) return false;
    ContentsElement e;
    e.bytes.assign(r.data() + r.pos(), r.data() + r.pos() + size);
    e.classNumber = uint16_t(e.bytes[0] << 8 | e.bytes[1]);
    r.skip(size);
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace mw::worldsrv
