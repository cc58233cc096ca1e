#include "worldc/world_images.h"

#include <filesystem>

#include "art/image_builder.h"

namespace mw::worldc {

bool compileWorldImage(const std::string& srcDir, const std::string& shownPath, const std::string& text,
                       std::vector<uint8_t>& bytes, std::vector<std::string>& errors) {
  namespace fs = std::filesystem;
  ImageBuildOptions options;
  // A world's art comes from the world directory only, like every other source of the world.
  options.rootDir = srcDir;
  std::string base = fs::path(shownPath).parent_path().string();
  BuiltImage image;
  if (buildImageFromText(text, shownPath, base.empty() ? "." : base, options, image) != IMGB_OK) {
    errors.insert(errors.end(), image.errors.begin(), image.errors.end());
    return false;
  }
  bytes = std::move(image.block);
  return true;
}

}  // namespace mw::worldc
