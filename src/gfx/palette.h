// The display's palettes as values: the built-in world palette, the master palette and world colour
// map of each display mode, the fade tables, the palette table, and the conversions of a finished
// 8-bit frame into screen colours. Everything here is a pure function of its arguments; the view
// widget applies the results.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/cel.h"

namespace mw {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

constexpr int WORLD_PALETTE_SIZE = 236;
constexpr int WORLD_COLOR_COUNT = 239;      // world colours 0 to 238 of the world colour map
constexpr int WORLD_COLOR_CUSTOM = 239;     // 239 to 254: an object's custom colours 0 to 15
constexpr int WORLD_COLOR_BACKGROUND = 230; // what a cleared view is filled with
constexpr int PALETTE_TABLE_SIZE = 10;

using WorldPalette = std::array<Rgb, WORLD_PALETTE_SIZE>;
using MasterPalette = std::array<Rgb, 256>;

// The world palette built into the client.
const WorldPalette& defaultWorldPalette();

// A world palette from 236 colours of three 16-bit components each (both bytes of a component
// hold the same value; the high byte is used), 1416 bytes big-endian. False when too short.
bool worldPaletteFromComponents(const uint8_t* bytes, size_t size, WorldPalette* out);

enum class DisplayMode {
  Direct,        // any display without a palette: true colours through the master palette
  Palette,       // a 256-entry palette display with 20 reserved colours
  SixteenColor,  // a 16-colour display: frames are dithered to the standard 16 colours
};

// The master palette and the world colour map of one display mode.
struct DisplayPalette {
  MasterPalette master{};
  // Palette displays: true for the entries that must not be collapsed onto other entries.
  std::array<bool, 256> noCollapse{};
  ColorMap worldMap;  // count 239: world colour -> master index
};

// Builds the master palette and the world colour map. `reserved` is the display's 20 reserved
// colours (first 10, last 10); it is read only on a palette display and may be null elsewhere (the
// reserved entries are then black). The 16-colour mode uses the direct-colour palette: its frames
// are dithered from the same master indices.
DisplayPalette afBuildPalette(DisplayMode mode, const WorldPalette& worldPalette, const Rgb* reserved = nullptr);
// The world colour map alone.
ColorMap buildWorldColorMap(DisplayMode mode);

// The two fade tables (master index -> master index) of the fade-out checkerboard.
struct FadeTables {
  std::array<uint8_t, 256> a{};
  std::array<uint8_t, 256> b{};
};

// The palette table: entry 0 is the default palette at half brightness, entry 1 the default
// palette in grey; entries 2 to 9 are never loaded.
struct PaletteTable {
  std::array<WorldPalette, PALETTE_TABLE_SIZE> entries{};
  std::array<bool, PALETTE_TABLE_SIZE> loaded{};
};

// The fade tables for a world colour map (count 239).
FadeTables afBuildFadeTables(const ColorMap& worldMap);
// Palette table entries 0 and 1 from the default palette.
PaletteTable buildPaletteTable(const WorldPalette& defaultPalette);
// The world palette for a region palette id: 0 the default, 1 to 10 table entries 0 to 9 when
// loaded, anything else (or an unloaded entry) the default.
const WorldPalette& paletteForRegion(const PaletteTable& table, const WorldPalette& defaultPalette, int paletteId);

// Remaps every pixel of an 8-bit frame (`width` bytes per row, `stride` between rows, `height`
// rows, memory row 0 = bottom line) through the fade tables in a checkerboard: counting rows from
// the top, even rows use table A on even columns and B on odd columns, odd rows the other way.
void fadeFrame(uint8_t* pixels, int width, int height, int stride, const FadeTables& tables);

// The 16 standard colours of a 16-colour display.
const std::array<Rgb, 16>& standardColors16();
// The dither table: four 4-bit colour numbers (top-left, top-right, bottom-left, bottom-right) for
// each index.
using DitherTable = std::array<std::array<uint8_t, 4>, 256>;
const DitherTable& ditherTable();

// A frame (bottom row first, `stride` bytes between rows) dithered to 4-bit pixels, two to a byte,
// bottom row first: (width / 2) bytes per row, `height` rows. Row pairs (r, r + 1) from the bottom
// take the top and bottom halves of the pattern of the pixel in each even column; odd columns are
// not read. A last unpaired row takes the top half.
std::vector<uint8_t> ditherFrame(const uint8_t* pixels, int width, int height, int stride, const DitherTable& table);

// A frame (bottom row first) as RGB bytes through a master palette, the top row first: the form a
// direct-colour display and a PNG take.
std::vector<uint8_t> frameToRgb(const uint8_t* pixels, int width, int height, int stride, const MasterPalette& master);

}  // namespace mw
