// The image builder: turns a text description plus PNG art into a stored image resource (resource
// type 2), the big-endian block the client's image cooking reads. The description format is
// documented in tools/art/README.md; in short, it names cels (rectangles of PNG files), poses
// (cels placed around a hot spot, and container slot markers), views (one pose per facing),
// graphic states (one view per variant), chores (steps that show graphic states) and chore
// states (the chores that may start from a named situation).
//
// Colours. Art is drawn in full colour. Every opaque pixel is mapped to the nearest colour of the
// default world palette, except the 16 custom-colour markers: the exact RGB values (255, 0, 240 + k)
// stand for the object's custom colour k (0 to 15), whose default the description gives. Pixels
// with alpha below 128 are transparent.
//
// Stored image resource (all numbers big-endian):
//   0   10 x 4  section offsets from the start of the block (section 0 is always at 40)
//   40  ...     sections 0 to 9, each starting on a multiple of 4 (the builder pads between them):
//     0 colour map          u16 count n, n bytes: image colour i -> world colour (0 transparent,
//                           239 + k custom colour k)
//     1 default colours     u16 count (always 16), 16 bytes: the custom colours' defaults
//     2 slot flags          16 x u32, one per container slot
//     3 code table          u32 byte length, then the packed codec table
//     4 cels                u32 count, then per cel: u32 size (bytes after this field), u16 width,
//                           u16 height, u16 reserved (0), u16 flags, pixel data (top row first)
//     5 poses               u32 count, then per pose: u16 entry count, u16 box width, u16 box
//                           height, u16 0, s16 origin x, s16 origin y, u16 0, then entries of
//                           u16 cel, s16 x, s16 y, u16 flags (0x8000 | slot for a slot marker)
//     6 views               u32 count, then per view: 32 bytes (the view's name, NUL-padded, not
//                           read by the client), 4 x u16 pose numbers (facings 0 to 3)
//     7 graphic states      u32 count, then per state: u16 count n, n x u16 view numbers
//     8 chores              u32 count, then per chore: char[32] name, char[32] end chore,
//                           char[8] end state, u16 step count, u16 flags, steps of 6 x u16
//                           (type, argument, options 1 to 4)
//     9 chore states        u32 count, then per state: char[8] name, u16 0, u16 link count n,
//                           n links of char[8] end state, char[32] chore name, u16 chore number
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

enum ImageBuildResult : int {
  IMGB_OK = 0,
  IMGB_ERR_READ = 1,         // the description file cannot be read
  IMGB_ERR_DESCRIPTION = 2,  // the description has errors (see `errors`)
  IMGB_ERR_ART = 3,          // a PNG is missing or unreadable, or a cel lies outside it
  IMGB_ERR_TOO_LARGE = 4,    // the image would pass a limit of the stored format
};

// Custom colour k (0 to 15) is marked in art by this exact RGB value: (255, 0, 240 + k).
inline constexpr uint8_t IMGB_CUSTOM_MARKER_R = 255;
inline constexpr uint8_t IMGB_CUSTOM_MARKER_G = 0;
inline constexpr uint8_t IMGB_CUSTOM_MARKER_B0 = 240;
inline constexpr int IMGB_CUSTOM_SLOTS = 16;
inline constexpr int IMGB_CONTAINER_SLOTS = 16;

// The custom colour slot an RGB value marks, or -1 when it is an ordinary colour.
int imageCustomSlotOfRgb(uint8_t r, uint8_t g, uint8_t b);

struct ImageBuildOptions {
  // When not empty, every PNG a description names must lie inside this directory (the world
  // compiler passes its source directory, so a world cannot read files from elsewhere).
  std::string rootDir;
};

// One stored cel as built, kept for previews and reports.
struct BuiltCel {
  std::string name;             // the first cel of the description that produced it
  int width = 0;
  int height = 0;
  uint16_t flags = 0;           // cel flags as stored
  uint32_t storedBytes = 0;     // pixel data bytes as stored
  std::vector<uint8_t> pixels;  // image colours, width * height, top row first (before encoding)
};

struct BuiltPoseEntry {
  bool slot = false;
  int cel = 0;   // stored cel number, or the slot number for a slot marker
  int x = 0;     // offsets within the pose box, y up
  int y = 0;
  uint16_t drawFlags = 0;
};

struct BuiltPose {
  std::string name;
  int width = 0;
  int height = 0;
  int originX = 0;
  int originY = 0;
  std::vector<BuiltPoseEntry> entries;
};

struct BuiltImage {
  std::string name;
  std::vector<uint8_t> block;                 // the stored image resource
  std::vector<std::string> errors;            // "FILE:LINE: text"
  std::vector<uint8_t> colorMap;              // image colour -> world colour
  std::array<uint8_t, IMGB_CUSTOM_SLOTS> defaultColors{};
  std::array<uint32_t, IMGB_CONTAINER_SLOTS> slotFlags{};
  std::vector<BuiltCel> cels;
  std::vector<BuiltPose> poses;
  std::vector<std::string> views;
  std::vector<std::array<int, 4>> viewPoses;
  std::vector<std::string> states;
  std::vector<std::string> chores;
  std::vector<std::string> choreStates;
};

// Builds from a description file; PNG names are relative to the file's directory.
int buildImageFromFile(const std::string& descriptionPath, const ImageBuildOptions& options, BuiltImage& out);

// Builds from description text. `shownName` names the text in error messages; PNG names are
// relative to `baseDir`.
int buildImageFromText(std::string_view text, const std::string& shownName, const std::string& baseDir,
                       const ImageBuildOptions& options, BuiltImage& out);

}  // namespace mw
