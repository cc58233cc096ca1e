#include "art/world_colours.h"

#include <cstddef>

#include "gfx/palette.h"

namespace mw {

namespace {

// A weighted distance that follows the eye better than plain RGB: red counts more for reddish
// colours and blue for bluish ones (the "redmean" approximation).
int64_t colourDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
  int64_t rm = (r1 + r2) / 2;
  int64_t dr = r1 - r2, dg = g1 - g2, db = b1 - b2;
  return ((512 + rm) * dr * dr >> 8) + 4 * dg * dg + ((767 - rm) * db * db >> 8);
}

}  // namespace

uint32_t artWorldColourRgb(int worldColour) {
  if (worldColour == 1) return 0x000000;
  if (worldColour == 2) return 0xFFFFFF;
  if (worldColour >= ART_WORLD_COLOUR_FIRST_PALETTE && worldColour < ART_WORLD_COLOUR_COUNT) {
    // The client's built-in palette: art is matched against exactly what the client shows.
    const Rgb& c = defaultWorldPalette()[std::size_t(worldColour - ART_WORLD_COLOUR_FIRST_PALETTE)];
    return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
  }
  return 0;
}

uint8_t artNearestWorldColour(uint8_t r, uint8_t g, uint8_t b) {
  int best = 2;
  int64_t bestDistance = colourDistance(r, g, b, 255, 255, 255);
  for (int w = ART_WORLD_COLOUR_FIRST_PALETTE; w < ART_WORLD_COLOUR_COUNT && bestDistance > 0; ++w) {
    uint32_t c = artWorldColourRgb(w);
    int64_t d = colourDistance(r, g, b, int(c >> 16), int(c >> 8 & 0xFF), int(c & 0xFF));
    if (d < bestDistance) {
      bestDistance = d;
      best = w;
    }
  }
  return uint8_t(best);
}

}  // namespace mw
