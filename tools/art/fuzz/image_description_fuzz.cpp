// The image builder on arbitrary description text, with one small PNG to name: whatever builds
// must read back through the stored-image reader and decode to the pixels that went in.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "art/image_builder.h"
#include "art/image_preview.h"
#include "art/png_io.h"

namespace {

// The fuzzer's art: a 8 x 8 picture of palette colours, custom-colour markers and transparency,
// in a folder of its own that goes when the run ends.
class ArtDir {
 public:
  ArtDir() : path_(std::filesystem::temp_directory_path() / ("art_fuzz_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
    uint8_t rgba[8 * 8 * 4];
    for (int i = 0; i < 64; ++i) {
      bool marker = i % 5 == 0;
      rgba[i * 4] = marker ? 255 : uint8_t(i * 37);
      rgba[i * 4 + 1] = marker ? 0 : uint8_t(i * 91);
      rgba[i * 4 + 2] = marker ? uint8_t(240 + i % 16) : uint8_t(i * 13);
      rgba[i * 4 + 3] = i % 7 == 0 ? 0 : 255;
    }
    mw::writePngRgba((path_ / "a.png").string(), 8, 8, rgba);
  }
  ~ArtDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ArtDir(const ArtDir&) = delete;
  ArtDir& operator=(const ArtDir&) = delete;
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

const ArtDir& artDir() {
  static const ArtDir dir;
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  mw::ImageBuildOptions options;
  options.rootDir = artDir().path();
  mw::BuiltImage image;
  if (mw::buildImageFromText(text, "fuzz.desc", artDir().path(), options, image) != mw::IMGB_OK) return 0;
  mw::DecodedImage back;
  if (mw::decodeStoredImage(image.block, back) != mw::SIMG_OK) __builtin_trap();
  if (back.cels.size() != image.cels.size()) __builtin_trap();
  for (size_t i = 0; i < image.cels.size(); ++i)
    if (back.cels[i].pixels != image.cels[i].pixels) __builtin_trap();
  return 0;
}
