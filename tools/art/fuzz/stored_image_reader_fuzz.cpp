// The stored-image reader of the art tools on arbitrary bytes: tests and previews read images back
// through it, including damaged ones.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "art/image_preview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> block(data, data + size);
  mw::DecodedImage image;
  if (mw::decodeStoredImage(block, image) != mw::SIMG_OK) return 0;
  // Whatever reads must also draw without touching memory outside the canvas.
  mw::PreviewCanvas canvas(64, 64, 0);
  for (size_t p = 0; p < image.poses.size() && p < 16; ++p)
    mw::previewDrawPose(image, int(p), canvas, 32, 48, {}, true, [](int, int, int) {});
  return 0;
}
