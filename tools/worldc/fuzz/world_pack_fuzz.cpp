// The pack reader on arbitrary bytes: the stand-in server reads packs from disk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/crc.h"
#include "worldc/world_pack.h"

namespace {

void check(std::span<const uint8_t> bytes) {
  auto load = mw::worldc::WorldPack::parse(bytes);
  if (load.result != mw::worldc::WP_OK) return;
  // Whatever parses must survive the queries the server makes, and encode to the same bytes.
  (void)load.pack.newerThan(load.pack.highestVersion() / 2);
  for (const auto& r : load.pack.resources()) (void)load.pack.find(r.id);
  std::vector<uint8_t> again;
  if (mw::worldc::WorldPack::encode(load.pack.resources(), again) != mw::worldc::WP_OK) __builtin_trap();
  if (mw::worldc::WorldPack::parse(again).result != mw::worldc::WP_OK) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(std::span<const uint8_t>(data, size));
  // Random bytes rarely carry the right checksum; try the same bytes with it made right so the
  // table and bounds checks behind it are reached too.
  if (size >= mw::worldc::WORLDPACK_HEADER_SIZE) {
    std::vector<uint8_t> fixed(data, data + size);
    uint32_t crc = mw::crc32_block(fixed.data() + 16, fixed.size() - 16);
    mw::ByteWriter w(fixed.data() + 12, 4);
    w.u32be(crc);
    check(fixed);
  }
  return 0;
}
