// Feeds arbitrary bytes to the zero-run decoder. Whatever decodes must encode and decode back to
// itself, and the encoder's output must stay within its bound.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> in(data, size);
  std::vector<uint8_t> out;
  // A small limit keeps runs fast; the size checks are the same at any limit.
  mw::DecompressResult rc = mw::decompress(in, out, 1u << 20);
  if (rc != mw::DecompressResult::Ok) {
    if (!out.empty()) std::abort();
    return 0;
  }
  std::vector<uint8_t> packed = mw::compress(out);
  if (packed.size() > mw::compressBound(out.size())) std::abort();
  std::vector<uint8_t> back;
  if (mw::decompress(packed, back, out.size()) != mw::DecompressResult::Ok || back != out) std::abort();
  return 0;
}
