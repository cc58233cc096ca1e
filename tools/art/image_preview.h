// Reading a stored image resource back for the art tools: every section parsed through the
// bounds-checked reader and every cel decoded to plain pixels, so that tests can compare a built
// image with what went in, and previews show what the client will get rather than what the
// builder meant to write.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "art/png_io.h"

namespace mw {

enum StoredImageResult : int {
  SIMG_OK = 0,
  SIMG_ERR_HEADER = 1,     // the section table is not that of a stored image
  SIMG_ERR_TRUNCATED = 2,  // a section runs past the block
  SIMG_ERR_CEL = 3,        // a cel does not decode to its size, or is too large to read back
};

struct DecodedPoseEntry {
  uint16_t cel = 0;
  int16_t x = 0;
  int16_t y = 0;
  uint16_t flags = 0;
};

struct DecodedPose {
  uint16_t width = 0, height = 0;
  int16_t originX = 0, originY = 0;
  std::vector<DecodedPoseEntry> entries;
};

struct DecodedChore {
  std::string name, endChore, endState;
  uint16_t flags = 0;
  std::vector<std::array<uint16_t, 6>> steps;
};

struct DecodedChoreLink {
  std::string endState, chore;
  uint16_t number = 0;
};

struct DecodedImage {
  std::vector<uint8_t> colorMap;
  std::vector<uint8_t> defaultColors;
  std::array<uint32_t, 16> slotFlags{};
  struct Cel {
    int width = 0, height = 0;
    uint16_t flags = 0;
    std::vector<uint8_t> pixels;  // image colours, top row first
  };
  std::vector<Cel> cels;
  std::vector<DecodedPose> poses;
  std::vector<std::string> viewNames;
  std::vector<std::array<uint16_t, 4>> views;
  std::vector<std::vector<uint16_t>> states;
  std::vector<DecodedChore> chores;
  std::vector<std::string> choreStateNames;
  std::vector<std::vector<DecodedChoreLink>> choreStateLinks;
};

// Parses a stored image resource (big-endian, as built) and decodes its cels.
int decodeStoredImage(const std::vector<uint8_t>& block, DecodedImage& out);

// An RGBA canvas for previews, the top row first.
struct PreviewCanvas {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  PreviewCanvas(int w, int h, uint32_t background);
  void put(int x, int y, uint32_t rgb);
};

// Called for each slot marker of a pose, in entry order, with the slot number and the canvas point
// where a held object's hot spot goes; it draws the held object there.
using PreviewSlotDrawer = std::function<void(int slot, int x, int y)>;

// Draws pose `pose` of an image with its hot spot at (x, y) of the canvas (y down, the hot spot's
// row is the row just below the pose's ground line), colouring custom colours with `custom` (an
// object's 16 custom colours; 0 takes the image's default). Slot markers are shown as small
// crosses when `markSlots`, and `held` (when given) draws what the slots hold, in entry order as
// the client does.
void previewDrawPose(const DecodedImage& image, int pose, PreviewCanvas& canvas, int x, int y,
                     const std::array<uint8_t, 16>& custom, bool markSlots, const PreviewSlotDrawer& held = {});

}  // namespace mw
