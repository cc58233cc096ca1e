/*
 * Tests the PNG reader and writers: RGB and RGBA files written by writePngRgb and writePngRgba
 * read back unchanged through readPng, and bad files and bad writer arguments get distinct error
 * codes. The PngIo fixture works in a per-process temporary directory and has helpers that read
 * and write raw file bytes.
 */
#include "art/png_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mw {
namespace {

namespace fs = std::filesystem;

class PngIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("art_png_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<uint8_t> bytes(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    // Reads the whole file as raw bytes; a missing file gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  void put(const std::string& name, const std::vector<uint8_t>& b) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  fs::path dir_;
};

// CRC-32 of PNG chunks, to build a header that lies about its size.
uint32_t pngCrc(const uint8_t* p, size_t n) {
  // The reflected CRC-32 that PNG uses (polynomial 0xEDB88320), with initial value and final XOR
  // of all ones.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

TEST_F(PngIo, RgbAndRgbaRoundTrip) {
  const int w = 5, h = 3;
  std::vector<uint8_t> rgb(w * h * 3), rgba(w * h * 4);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 17);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 13 + 1);
  ASSERT_EQ(writePngRgb(path("a.png"), w, h, rgb.data()), PNGIO_OK);
  ASSERT_EQ(writePngRgba(path("b.png"), w, h, rgba.data()), PNGIO_OK);
  PngImage a, b;
  ASSERT_EQ(readPng(path("a.png"), a), PNGIO_OK);
  ASSERT_EQ(readPng(path("b.png"), b), PNGIO_OK);
  ASSERT_EQ(a.width, w);
  ASSERT_EQ(a.height, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = a.at(x, y);
      const uint8_t* q = &rgb[size_t(y * w + x) * 3];
      EXPECT_EQ(p[0], q[0]);
      EXPECT_EQ(p[1], q[1]);
      EXPECT_EQ(p[2], q[2]);
      // RGB files read back as RGBA with full alpha, so both formats use the same at() layout.
      EXPECT_EQ(p[3], 255) << "RGB reads as opaque";
    }
  EXPECT_EQ(b.rgba, rgba);
}

TEST_F(PngIo, RefusesWhatItCannotRead) {
  PngImage img;
  EXPECT_EQ(readPng(path("missing.png"), img), PNGIO_ERR_OPEN);
  put("text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  EXPECT_EQ(readPng(path("text.png"), img), PNGIO_ERR_FORMAT);
  EXPECT_TRUE(img.rgba.empty());

  // A real PNG cut short after its header.
  std::vector<uint8_t> px(16 * 16 * 3, 7);
  ASSERT_EQ(writePngRgb(path("ok.png"), 16, 16, px.data()), PNGIO_OK);
  std::vector<uint8_t> b = bytes("ok.png");
  // The 8-byte signature and the 25-byte header chunk fit in 33 bytes, so this cut falls inside
  // the next chunk.
  b.resize(40);
  put("cut.png", b);
  EXPECT_EQ(readPng(path("cut.png"), img), PNGIO_ERR_FORMAT);

  // The same PNG claiming to be 100000 pixels wide: refused before any pixel memory is taken.
  b = bytes("ok.png");
  // Bytes 16 to 19 are the header's big-endian width: 8 signature bytes, then the 4-byte length
  // and 4-byte type.
  b[16] = 0;
  b[17] = 0x01;
  b[18] = 0x86;
  b[19] = 0xA0;
  // The CRC covers the chunk type and the 13 data bytes (offsets 12 to 28) and is stored just
  // after them at 29 to 32, so the edited header still passes its check.
  uint32_t crc = pngCrc(b.data() + 12, 17);
  b[29] = uint8_t(crc >> 24);
  b[30] = uint8_t(crc >> 16);
  b[31] = uint8_t(crc >> 8);
  b[32] = uint8_t(crc);
  put("huge.png", b);
  EXPECT_EQ(readPng(path("huge.png"), img), PNGIO_ERR_TOO_LARGE);
}

TEST_F(PngIo, WritersRefuseBadArguments) {
  uint8_t px[12] = {};
  // Zero width, null pixels, a side beyond PNGIO_MAX_SIDE and a missing directory are each
  // refused.
  EXPECT_EQ(writePngRgb(path("z.png"), 0, 1, px), PNGIO_ERR_ARGS);
  EXPECT_EQ(writePngRgb(path("z.png"), 1, 1, nullptr), PNGIO_ERR_ARGS);
  EXPECT_EQ(writePngRgba(path("z.png"), PNGIO_MAX_SIDE + 1, 1, px), PNGIO_ERR_ARGS);
  EXPECT_EQ(writePngRgb((dir_ / "no" / "such" / "dir.png").string(), 1, 1, px), PNGIO_ERR_OPEN);
}

}  // namespace
}  // namespace mw
