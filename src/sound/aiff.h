// The stored sound of a sound resource (the resource data from byte offset 2): an IFF "FORM"
// whose chunks include "COMM" and "SSND". All numbers are big-endian.
//
//   offset  size  field
//   0       4     "FORM"
//   4       4     form size: the number of bytes after this field
//   8       4     form type (not checked)
//   12      ...   chunks: 4-byte id, 4-byte size, then size bytes of data
//
// Chunk sizes are taken as stored: no pad byte is skipped after an odd size. "COMM" must be there
// but its contents are not read (every sound plays at 11025 samples per second). "SSND" holds a
// 4-byte offset and a 4-byte block size (neither read), then the samples: signed 8-bit mono,
// size - 8 of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mw {

constexpr uint32_t AIFF_FORM_ID = 0x464F524D;  // "FORM"
constexpr uint32_t AIFF_COMM_ID = 0x434F4D4D;  // "COMM"
constexpr uint32_t AIFF_SSND_ID = 0x53534E44;  // "SSND"
constexpr size_t AIFF_FIRST_CHUNK = 12;
constexpr size_t AIFF_CHUNK_HEADER = 8;
constexpr size_t AIFF_SSND_HEADER = 8;  // offset and block size before the samples

enum AiffStatus : int {
  AIFF_OK = 0,
  AIFF_NOT_FORM = 1,  // the data does not begin with "FORM"
  AIFF_NO_COMM = 2,   // no "COMM" chunk within the form
  AIFF_NO_SSND = 3,   // no "SSND" chunk within the form
};

const char* aiffStatusText(AiffStatus status);

// A chunk found in a stored sound: where its data starts in the stored bytes, the size as stored
// and how many of those bytes are really there (the stored size may run past the end).
struct AiffChunk {
  size_t dataOffset = 0;
  uint32_t storedSize = 0;
  size_t presentSize = 0;
};

// The chunk walk: from byte 12 with n = form size - 4 bytes left, each chunk's id is compared
// first; a match is the chunk. Otherwise, when n is smaller than the chunk's size + 8, the walk
// stops without it; else n shrinks by size + 8 and the walk steps over the chunk. A chunk header
// that is not within the data also ends the walk without it.
std::optional<AiffChunk> aiffFindChunk(std::span<const uint8_t> stored, uint32_t id);

// Checks "FORM", finds "COMM" and "SSND" and gives the samples of "SSND" (signed 8-bit, possibly
// none). The samples are size - 8 bytes after the SSND header, cut at the end of the data when the
// stored size runs past it: only bytes that are there are ever given out.
AiffStatus aiffParse(std::span<const uint8_t> stored, std::span<const uint8_t>* samples);

// The samples of a playable stored sound, or nothing when aiffParse fails.
std::optional<std::span<const uint8_t>> aiffSamples(std::span<const uint8_t> stored);

}  // namespace mw
