#include "core/compress.h"

#include <cstring>

#include "core/bytes.h"

namespace mw {

namespace {

constexpr uint8_t kEscape = 0xFF;
constexpr size_t kMaxRun = 254;

}  // namespace

DecompressResult decompress(std::span<const uint8_t> in, std::vector<uint8_t>& out, size_t maxSize) {
  out.clear();
  ByteReader r(in);
  uint32_t announced = r.u32be();
  if (!r.ok()) return DecompressResult::ShortHeader;
  if (announced > maxSize) return DecompressResult::TooLarge;
  // Two token bytes give at most 254 output bytes, so a size the rest of the input cannot reach
  // is known to be malformed before anything is allocated for it.
  if (announced / 127 > r.remaining()) return DecompressResult::Underrun;

  std::vector<uint8_t> buf(announced);
  size_t pos = 0;
  while (!r.atEnd()) {
    uint8_t b = r.u8();
    if (b != kEscape) {
      if (pos >= buf.size()) return DecompressResult::Overrun;
      buf[pos++] = b;
      continue;
    }
    if (r.atEnd()) return DecompressResult::CutToken;
    uint8_t n = r.u8();
    if (n == kEscape) {
      if (pos >= buf.size()) return DecompressResult::Overrun;
      buf[pos++] = kEscape;
      continue;
    }
    if (n > buf.size() - pos) return DecompressResult::Overrun;
    // The buffer starts zeroed, so a run only moves the position.
    pos += n;
  }
  if (pos != buf.size()) return DecompressResult::Underrun;
  out = std::move(buf);
  return DecompressResult::Ok;
}

std::vector<uint8_t> compress(std::span<const uint8_t> in) {
  if (in.size() > 0xFFFFFFFFu) return {};
  std::vector<uint8_t> out;
  out.reserve(compressBound(in.size()));
  ByteWriter w(out);
  w.u32be(static_cast<uint32_t>(in.size()));
  size_t i = 0;
  while (i < in.size()) {
    uint8_t b = in[i];
    if (b == kEscape) {
      w.u8(kEscape);
      w.u8(kEscape);
      ++i;
      continue;
    }
    if (b != 0) {
      w.u8(b);
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < in.size() && in[i + run] == 0) ++run;
    i += run;
    while (run > kMaxRun) {
      w.u8(kEscape);
      w.u8(static_cast<uint8_t>(kMaxRun));
      run -= kMaxRun;
    }
    if (run == 1) {
      w.u8(0);
    } else {
      w.u8(kEscape);
      w.u8(static_cast<uint8_t>(run));
    }
  }
  return out;
}

}  // namespace mw
