// A block received in pieces (a resource arriving over the resource channel) with the checksum
// it is expected to have. The buffer is filled with 0xCD before anything arrives, so a block
// whose pieces never came shows long stretches of that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mw {

constexpr uint8_t CRBLOCK_FILL = 0xCD;
// Sizes come from the server; larger blocks are refused by create() rather than allocated.
constexpr size_t CRBLOCK_DEFAULT_LIMIT = 64u * 1024 * 1024;

class CRBlock {
 public:
  // Shows a message box; core code knows no windows, so the caller hands the box in.
  using ShowBox = std::function<void(const std::string& title, const std::string& text)>;

  // A block of `blocklen` bytes expecting checksum `expcrc` (0 = none given); nullopt when the size
  // is above `maxSize`.
  static std::optional<CRBlock> create(size_t blocklen, uint32_t expcrc, size_t maxSize = CRBLOCK_DEFAULT_LIMIT);

  // The room not yet received: the next piece is copied here and then passed to advance().
  std::span<uint8_t> unfilled();
  // Copies as much of `piece` as fits into the unfilled room and advances by it; returns advance().
  int append(std::span<const uint8_t> piece);
  // Counts `received` more bytes as arrived (never beyond the buffer); 1 when the block is full.
  int advance(size_t received);
  // Computes calccrc over the received bytes; with no expected checksum the computed one is taken.
  // 1 when they match.
  int verify();
  // 1 (after showing a box through `showBox`, when given) when more than 255 bytes in a row of the
  // received part still hold the fill byte.
  int IsDataCorrupt(const ShowBox& showBox);
  // Gives up the buffer to the caller; len() still tells how much of it was received.
  std::vector<uint8_t> release();

  const uint8_t* data() const { return data_.data(); }
  size_t len() const { return len_; }
  size_t blocklen() const { return blocklen_; }
  uint32_t expcrc() const { return expcrc_; }
  uint32_t calccrc() const { return calccrc_; }
  bool ownsData() const { return owns_; }

 private:
  CRBlock(size_t blocklen, uint32_t expcrc);

  std::vector<uint8_t> data_;
  size_t len_ = 0;
  size_t blocklen_ = 0;
  uint32_t expcrc_ = 0;
  uint32_t calccrc_ = 0;
  bool owns_ = false;
};

}  // namespace mw
