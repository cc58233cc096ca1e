#include "core/crc.h"

#include <array>

namespace mw {

namespace {

// What one byte contributes once the running value's low byte has been folded into t. The
// contribution depends only on t, which is what lets a 256-entry table replace the shifts.
constexpr uint32_t foldByte(uint32_t t) {
  constexpr int kShifts[13] = {1, 1, 2, 1, 2, 1, 2, 1, 1, 4, 6, 1, 3};
  uint32_t x = t << 24;
  uint32_t crc = x;
  for (int s : kShifts) {
    x >>= s;
    crc ^= x;
  }
  if (t & 1) crc ^= 0x76DC4190u;
  if (t & 2) crc ^= 0xEDE88320u;  // not 0xEDB88320: the stored checksums were made with this value
  return crc;
}

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t t = 0; t < 256; ++t) table[t] = foldByte(t);
  return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

}  // namespace

uint32_t crc32_block(const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0;
  for (size_t i = 0; i < len; ++i) crc = (crc >> 8) ^ kTable[(p[i] ^ crc) & 0xFF];
  return crc;
}

uint32_t crc32_block_bitwise(const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = 0;
  for (size_t i = 0; i < len; ++i) {
    uint32_t t = (p[i] ^ crc) & 0xFF;
    uint32_t x = t << 24;
    crc = (crc >> 8) ^ x;
    x >>= 1; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 2; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 2; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 2; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 4; crc ^= x;
    x >>= 6; crc ^= x;
    x >>= 1; crc ^= x;
    x >>= 3; crc ^= x;
    if (t & 1) crc ^= 0x76DC4190u;
    if (t & 2) crc ^= 0xEDE88320u;
  }
  return crc;
}

}  // namespace mw
