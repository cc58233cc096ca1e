// Sound resources of a world: the manifest entry
//
//   sound NUMBER VERSION FILE
//
// stores the AIFF file FILE as the sound resource 0x00030000 + NUMBER: a 2-byte prefix (0, 0),
// which the client skips, then the file as it is. The file must be a sound the client plays: an IFF
// "FORM" holding a "COMM" and an "SSND" chunk with samples, found the way the client finds them
// (src/sound/aiff.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mw::worldc {

constexpr uint32_t RT_SOUND = 0x03;
constexpr size_t SOUND_PREFIX_SIZE = 2;

// True with `bytes` set to the stored resource, or false with `error` saying what is wrong with
// the file (for example "does not begin with \"FORM\"").
bool compileWorldSound(const std::string& file, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace mw::worldc
