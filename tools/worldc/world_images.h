// Image resources of a world: the manifest entry
//
//   image NUMBER VERSION FILE
//
// builds the stored image resource 0x00020000 + NUMBER from the image description FILE and the PNG
// art it names (tools/art/README.md describes the format). Art files are named relative to the
// description and must lie inside the world directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mw::worldc {

constexpr uint32_t RT_IMAGE = 0x02;

// Builds one image from its description `text`, read from `shownPath` (the path shown in error
// messages, SRC_DIR/FILE). True with `bytes` set, or false with "FILE:LINE: text" errors appended.
bool compileWorldImage(const std::string& srcDir, const std::string& shownPath, const std::string& text,
                       std::vector<uint8_t>& bytes, std::vector<std::string>& errors);

}  // namespace mw::worldc
