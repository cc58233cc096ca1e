// Zero-run compression of the data the server sends compressed (region contents).
//
// Layout of a compressed block:
//   offset 0, 4 bytes, big-endian: uncompressed size in bytes
//   offset 4, rest:                tokens, read one byte at a time
// Tokens:
//   a byte other than 0xFF     that byte
//   0xFF 0xFF                  one byte 0xFF
//   0xFF n (n = 0..254)        n bytes of 0 (0xFF 0x00 stands for nothing)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mw {

enum class DecompressResult : uint8_t {
  Ok = 0,
  ShortHeader = 1,    // fewer than 4 bytes: no size
  TooLarge = 2,       // the announced size is above the caller's limit
  Overrun = 3,        // the tokens stand for more bytes than announced
  Underrun = 4,       // the tokens end before the announced size is reached
  CutToken = 5,       // the input ends right after a 0xFF
};

// Announced sizes above this are refused unless a caller asks for more: region contents are far
// smaller, and an outside size must not decide how much memory we take.
constexpr size_t DECOMPRESS_DEFAULT_LIMIT = 16u * 1024 * 1024;

// Decodes `in` into `out` (replaced). On any result but Ok, `out` is left empty. Never writes past
// the announced size and never allocates for a size the input could not possibly fill.
DecompressResult decompress(std::span<const uint8_t> in, std::vector<uint8_t>& out,
                            size_t maxSize = DECOMPRESS_DEFAULT_LIMIT);

// The matching encoder: a single 0 is kept as it is, a run of 2 to 254 zeros becomes 0xFF n,
// longer runs become 0xFF 254 pairs followed by the rest, and 0xFF becomes 0xFF 0xFF. The result
// is at most 2 * in.size() + 4 bytes. An input of 4 GiB or more cannot be described by the
// header and gives an empty result.
std::vector<uint8_t> compress(std::span<const uint8_t> in);

// Upper bound of compress()'s output for an input of n bytes.
constexpr size_t compressBound(size_t n) { return 2 * n + 4; }

}  // namespace mw
