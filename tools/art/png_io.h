// PNG files for the art tools: reading any PNG as 8-bit RGBA and writing 8-bit RGB or RGBA.
//
// The art pipeline (the image builder, the demo art generator and the image tool's previews) only
// ever needs whole images in memory, so this is a thin layer over libpng's simplified API. Every
// failure is a small result code; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mw {

enum PngResult : int {
  PNGIO_OK = 0,
  PNGIO_ERR_OPEN = 1,       // the file cannot be opened or created
  PNGIO_ERR_FORMAT = 2,     // not a PNG, or a damaged one
  PNGIO_ERR_TOO_LARGE = 3,  // wider or taller than PNGIO_MAX_SIDE, or too many pixels
  PNGIO_ERR_ARGS = 4,       // empty or oversized dimensions, or no pixels given to a writer
  PNGIO_ERR_WRITE = 5,      // libpng failed while writing
};

// Art is small: a view is 512 x 288. The limits keep a hostile or mistaken file from asking for
// gigabytes before a single pixel is read.
inline constexpr int PNGIO_MAX_SIDE = 8192;
inline constexpr int64_t PNGIO_MAX_PIXELS = int64_t(16) * 1024 * 1024;

// Pixels as 8-bit red, green, blue, alpha, the top row first (the way PNG stores them).
struct PngImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
  uint8_t* at(int x, int y) { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Reads a PNG of any colour type and bit depth, converted to 8-bit RGBA. `out` is left empty on
// failure.
int readPng(const std::string& path, PngImage& out);

// Writes width * height pixels of 3 bytes (RGB), the top row first, as an 8-bit RGB PNG.
int writePngRgb(const std::string& path, int width, int height, const uint8_t* rgbTopRowFirst);

// Writes width * height pixels of 4 bytes (RGBA), the top row first, as an 8-bit RGBA PNG.
int writePngRgba(const std::string& path, int width, int height, const uint8_t* rgbaTopRowFirst);

// A short English text for a result code, for tool messages.
const char* pngResultText(int result);

}  // namespace mw
