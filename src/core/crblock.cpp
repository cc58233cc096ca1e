#include "core/crblock.h"

#include <algorithm>
#include <cstring>

#include "core/crc.h"

namespace mw {

namespace {

// A longer stretch of the fill byte than this is taken as a piece that never arrived.
constexpr size_t kMaxFillRun = 255;

}  // namespace

std::optional<CRBlock> CRBlock::create(size_t blocklen, uint32_t expcrc, size_t maxSize) {
  if (blocklen > maxSize) return std::nullopt;
  return CRBlock(blocklen, expcrc);
}

CRBlock::CRBlock(size_t blocklen, uint32_t expcrc)
    : data_(blocklen, CRBLOCK_FILL), blocklen_(blocklen), expcrc_(expcrc), owns_(true) {}

std::span<uint8_t> CRBlock::unfilled() {
  size_t end = std::min(blocklen_, data_.size());
  if (len_ >= end) return {};
  return std::span<uint8_t>(data_.data() + len_, end - len_);
}

int CRBlock::append(std::span<const uint8_t> piece) {
  std::span<uint8_t> room = unfilled();
  size_t n = std::min(room.size(), piece.size());
  if (n) std::memcpy(room.data(), piece.data(), n);
  return advance(n);
}

int CRBlock::advance(size_t received) {
  // A count beyond the buffer is a caller's fault; the block simply ends full.
  len_ += std::min(received, blocklen_ - len_);
  return len_ == blocklen_ ? 1 : 0;
}

int CRBlock::verify() {
  calccrc_ = crc32_block(data_.data(), std::min(len_, data_.size()));
  if (expcrc_ == 0) expcrc_ = calccrc_;
  return calccrc_ == expcrc_ ? 1 : 0;
}

int CRBlock::IsDataCorrupt(const ShowBox& showBox) {
  size_t end = std::min(len_, data_.size());
  size_t run = 0;
  bool corrupt = false;
  for (size_t i = 0; i < end && !corrupt; ++i) {
    run = data_[i] == CRBLOCK_FILL ? run + 1 : 0;
    corrupt = run > kMaxFillRun;
  }
  if (!corrupt) return 0;
  if (showBox) {
    // Each number is followed by the letter l, as the box has always shown it.
    std::string text = "Corrupt data!\nlen = " + std::to_string(len_) + "l   blocklen=" + std::to_string(blocklen_) +
                       "l\nexpcrc = " + std::to_string(expcrc_) + "l   calccrc=" + std::to_string(calccrc_) + "l";
    showBox("IsDataCorrupt", text);
  }
  return 1;
}

std::vector<uint8_t> CRBlock::release() {
  owns_ = false;
  std::vector<uint8_t> out = std::move(data_);
  data_.clear();
  return out;
}

}  // namespace mw
