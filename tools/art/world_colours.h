// The default world palette and nearest-colour matching for the art tools.
//
// Art is drawn in full colour; stored images hold world colours (0 to 238, see the image builder):
// 0 is transparent, 1 black, 2 white, 3 to 238 the entries 0 to 235 of the world palette, and 239
// to 254 stand for an object's 16 custom colours.
#pragma once

#include <cstdint>

namespace mw {

inline constexpr int ART_WORLD_PALETTE_SIZE = 236;
inline constexpr int ART_WORLD_COLOUR_FIRST_PALETTE = 3;
inline constexpr int ART_WORLD_COLOUR_COUNT = 239;
inline constexpr int ART_WORLD_COLOUR_CUSTOM = 239;

// The colour a world colour (1 to 238) shows as with the client's built-in world palette, as
// 0xRRGGBB; 0 for the others.
uint32_t artWorldColourRgb(int worldColour);

// The world colour nearest to an RGB colour, among white and the palette entries. Black (world
// colour 1) is never chosen: the display maps it to pixel value 0, which drawing treats as
// transparent, so dark art uses the palette's own near-blacks instead.
uint8_t artNearestWorldColour(uint8_t r, uint8_t g, uint8_t b);

}  // namespace mw
