/*
 * Checks an AIFF file with the same parser the client uses, rejects one without samples, and
 * stores it behind a zero prefix of SOUND_PREFIX_SIZE bytes.
 */
#include "worldc/world_sounds.h"

#include <span>

#include "sound/aiff.h"

namespace mw::worldc {

bool compileWorldSound(const std::string& file, std::vector<uint8_t>& bytes, std::string& error) {
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  std::span<const uint8_t> samples;
  const AiffStatus status = aiffParse(data, &samples);
  if (status != AIFF_OK) {
    error = aiffStatusText(status);
    return false;
  }
  // The client would take it and play nothing.
  if (samples.empty()) {
    error = "has no samples in its \"SSND\" chunk";
    return false;
  }
  // The prefix goes in first; the file's bytes follow it unchanged.
  bytes.assign(SOUND_PREFIX_SIZE, 0);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return true;
}

}  // namespace mw::worldc
