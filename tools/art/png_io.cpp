/*
 * Reads and writes PNG files through libpng's simplified API, with two small owners so that early
 * returns free both the png_image state and the FILE. Both directions check dimensions before any
 * pixel memory exists, and every failure becomes a PngResult code.
 */
#include "art/png_io.h"

#include <png.h>

#include <cstdio>
#include <cstring>

namespace mw {

namespace {

// Owns a png_image so that every early return frees libpng's state.
class PngImageHolder {
 public:
  PngImageHolder() {
    // The simplified API expects a zeroed png_image with its version set before any read or write
    // call.
    std::memset(&image_, 0, sizeof image_);
    image_.version = PNG_IMAGE_VERSION;
  }
  ~PngImageHolder() { png_image_free(&image_); }
  PngImageHolder(const PngImageHolder&) = delete;
  PngImageHolder& operator=(const PngImageHolder&) = delete;
  png_image* get() { return &image_; }

 private:
  png_image image_;
};

// Owns a C stdio file.
class File {
 public:
  File(const std::string& path, const char* mode) : f_(std::fopen(path.c_str(), mode)) {}
  ~File() {
    if (f_) std::fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return f_; }
  // Closes now and reports whether everything buffered reached the file.
  bool close() {
    bool ok = f_ && std::fclose(f_) == 0;
    // Clearing the pointer stops the destructor from closing the file a second time.
    f_ = nullptr;
    return ok;
  }

 private:
  FILE* f_;
};

// Products are taken in 64 bits so they cannot overflow: 4096 x 4096 is exactly the
// 16,777,216-pixel limit, while 8192 x 8192 passes the side limit but is refused for its area.
bool dimensionsAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= PNGIO_MAX_SIDE && height <= PNGIO_MAX_SIDE &&
         width * height <= PNGIO_MAX_PIXELS;
}

int writePng(const std::string& path, int width, int height, const uint8_t* pixels, bool alpha) {
  if (!pixels || !dimensionsAllowed(width, height)) return PNGIO_ERR_ARGS;
  PngImageHolder holder;
  png_image* image = holder.get();
  image->width = png_uint_32(width);
  image->height = png_uint_32(height);
  image->format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Rows are tightly packed, 3 or 4 bytes a pixel; a positive stride means the first row is the
  // top one.
  int stride = width * (alpha ? 4 : 3);
  File file(path, "wb");
  // The file is created only after the arguments pass, so bad arguments leave nothing on disk.
  if (!file.get()) return PNGIO_ERR_OPEN;
  if (!png_image_write_to_stdio(image, file.get(), 0, pixels, stride, nullptr)) return PNGIO_ERR_WRITE;
  // fclose can still fail to flush buffered data, which counts as a write failure.
  return file.close() ? PNGIO_OK : PNGIO_ERR_WRITE;
}

}  // namespace

int readPng(const std::string& path, PngImage& out) {
  out = PngImage{};
  File file(path, "rb");
  if (!file.get()) return PNGIO_ERR_OPEN;
  PngImageHolder holder;
  png_image* image = holder.get();
  if (!png_image_begin_read_from_stdio(image, file.get())) return PNGIO_ERR_FORMAT;
  // The header has been read but no pixel memory asked for yet: refuse huge images here.
  if (!dimensionsAllowed(image->width, image->height)) return PNGIO_ERR_TOO_LARGE;
  // Asking for RGBA here makes libpng convert any colour type and bit depth while finishing the
  // read.
  image->format = PNG_FORMAT_RGBA;
  // The image is built here and moved into out only on success, so out stays empty on every
  // failure path.
  PngImage result;
  result.width = int(image->width);
  result.height = int(image->height);
  result.rgba.resize(size_t(result.width) * size_t(result.height) * 4);
  if (!png_image_finish_read(image, nullptr, result.rgba.data(), result.width * 4, nullptr)) {
    return PNGIO_ERR_FORMAT;
  }
  out = std::move(result);
  return PNGIO_OK;
}

int writePngRgb(const std::string& path, int width, int height, const uint8_t* rgbTopRowFirst) {
  return writePng(path, width, height, rgbTopRowFirst, false);
}

int writePngRgba(const std::string& path, int width, int height, const uint8_t* rgbaTopRowFirst) {
  return writePng(path, width, height, rgbaTopRowFirst, true);
}

const char* pngResultText(int result) {
  switch (result) {
    case PNGIO_OK: return "ok";
    case PNGIO_ERR_OPEN: return "cannot open the file";
    case PNGIO_ERR_FORMAT: return "not a readable PNG";
    case PNGIO_ERR_TOO_LARGE: return "image too large";
    case PNGIO_ERR_ARGS: return "bad image dimensions";
    case PNGIO_ERR_WRITE: return "write failed";
    default: return "unknown PNG result";
  }
}

}  // namespace mw
