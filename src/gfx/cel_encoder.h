// The encoder of the compressed cel form (see gfx/codec.h for the stored layout): builds the code
// table an image's cels share, codes cels with it, and packs both as a stored image holds them.
//
// Coded data made here keeps to the rules every decoder can rely on:
//  - the code table is a complete prefix code (every 8-bit window starts with a code), and its
//    `second` words name exactly the code that follows inside the window;
//  - a pixel of value 0 (transparent) is always coded as a transparent run (operation 3), so the
//    pixel test answers "clear" there; copies never cover a transparent pixel, so what a decoder
//    leaves at transparent positions never matters;
//  - copies read only pixels already written; a copy from the row above (operation 6) stays
//    inside the row and is never used in the first stored row;
//  - each row is padded with 1-bits to a byte boundary.
// Hidden runs (operation 4) are never produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gfx/codec.h"

namespace mw {

// An 8-bit picture to code. Row 0 is the top row (the first stored row); `stride` is the byte
// distance from one row to the next one down (negative for memory that holds the bottom row first).
struct CelPicture {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t stride = 0;

  const uint8_t* row(int r) const { return pixels + ptrdiff_t(r) * stride; }
};

constexpr int CELENC_OK = 0;
constexpr int CELENC_BAD_PICTURE = 1;  // negative or too large sizes (above 65535), or no pixels
constexpr int CELENC_BAD_TABLE = 2;    // the table is not a consistent prefix code
constexpr int CELENC_NO_CODE = 3;      // the table has no code for a pixel of the picture

// Builds a code table for a set of pictures (all the cels of one image). The table always has
// escape codes for any literal colour and any transparent run, so every picture can be coded
// with it, also pictures not in the set (less tightly).
int celBuildCodeTable(std::span<const CelPicture> pictures, CodecTable& out);

// Codes one picture with `table` into coded pixel data (replacing `out`).
int celEncode(const CodecTable& table, const CelPicture& picture, std::vector<uint8_t>& out);

// Appends a whole stored cel as an image's cel section holds it (big-endian): 32-bit size of what
// follows, width, height, a reserved 0 word, the cel flags (8-bit pixels, coded), the coded data.
int celEncodeStored(const CodecTable& table, const CelPicture& picture, std::vector<uint8_t>& out);

// The packed table (the packets only, big-endian), as codecParseTable reads it.
std::vector<uint8_t> codecPackTable(const CodecTable& table);
// A whole section 3: the 32-bit big-endian byte length of the packed table, then the packets.
std::vector<uint8_t> codecPackSection(const CodecTable& table);

}  // namespace mw
