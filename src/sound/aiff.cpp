#include "sound/aiff.h"

#include <algorithm>

#include "core/bytes.h"

namespace mw {

const char* aiffStatusText(AiffStatus status) {
  switch (status) {
    case AIFF_OK:
      return "a sound";
    case AIFF_NOT_FORM:
      return "does not begin with \"FORM\"";
    case AIFF_NO_COMM:
      return "has no \"COMM\" chunk";
    case AIFF_NO_SSND:
      return "has no \"SSND\" chunk";
  }
  return "unknown sound status";
}

std::optional<AiffChunk> aiffFindChunk(std::span<const uint8_t> stored, uint32_t id) {
  ByteReader r(stored);
  if (r.u32be() != AIFF_FORM_ID) return std::nullopt;
  // Signed and wide: a form size below 4 leaves a negative count, which stops the walk after the
  // first chunk's id has been compared, and size + 8 never wraps.
  int64_t left = int64_t(r.u32be()) - 4;
  if (!r.seek(AIFF_FIRST_CHUNK)) return std::nullopt;
  for (;;) {
    const uint32_t chunkId = r.u32be();
    const uint32_t size = r.u32be();
    if (!r.ok()) return std::nullopt;
    if (chunkId == id) {
      AiffChunk c;
      c.dataOffset = r.pos();
      c.storedSize = size;
      c.presentSize = std::min<size_t>(size, r.remaining());
      return c;
    }
    const int64_t step = int64_t(size) + int64_t(AIFF_CHUNK_HEADER);
    if (left < step) return std::nullopt;
    left -= step;
    if (!r.skip(size)) return std::nullopt;
  }
}

AiffStatus aiffParse(std::span<const uint8_t> stored, std::span<const uint8_t>* samples) {
  if (samples) *samples = {};
  ByteReader head(stored);
  if (head.u32be() != AIFF_FORM_ID) return AIFF_NOT_FORM;
  if (!aiffFindChunk(stored, AIFF_COMM_ID)) return AIFF_NO_COMM;
  const std::optional<AiffChunk> ssnd = aiffFindChunk(stored, AIFF_SSND_ID);
  if (!ssnd) return AIFF_NO_SSND;
  // A size of 8 or less holds no samples. A stored size that runs past the data is cut to the
  // bytes that are there: the sound plays as far as it was delivered.
  if (ssnd->storedSize > AIFF_SSND_HEADER && ssnd->presentSize > AIFF_SSND_HEADER && samples)
    *samples = stored.subspan(ssnd->dataOffset + AIFF_SSND_HEADER, ssnd->presentSize - AIFF_SSND_HEADER);
  return AIFF_OK;
}

std::optional<std::span<const uint8_t>> aiffSamples(std::span<const uint8_t> stored) {
  std::span<const uint8_t> samples;
  if (aiffParse(stored, &samples) != AIFF_OK) return std::nullopt;
  return samples;
}

}  // namespace mw
