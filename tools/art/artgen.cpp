// merewyn-artgen: draws the demo world's art and writes the image descriptions that use it.
//
//   merewyn-artgen WORLD_DIR                 writes WORLD_DIR/art/*.png and WORLD_DIR/images/*.desc
//   merewyn-artgen --preview OUT.png DESC... a contact sheet of every view and facing of each image,
//                                            read back from the built image resources
//   merewyn-artgen --scene OUT.png WORLD_DIR the plaza with avatars and props standing in it
//   merewyn-artgen --client DIR              the client's button strips, cursors and window icon
//                                            (client_art.cpp; the repository keeps them in src/qt/art)
//
// Everything is drawn by code, deterministically: the only randomness is a hash of pixel
// positions with fixed seeds, so running the generator again reproduces the files byte for byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "art/client_art.h"
#include "art/image_builder.h"
#include "art/image_preview.h"
#include "art/png_io.h"
#include "art/world_colours.h"

namespace mw {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Canvas and colours.

constexpr uint32_t TRANSPARENT = 0xFFFFFFFFu;

// The custom colour slots of the avatar's art and the markers that stand for them.
constexpr int CC_SKIN = 0, CC_SKIN_SHADE = 1, CC_HAIR = 2, CC_HAIR_SHADE = 3, CC_SHIRT = 4, CC_SHIRT_SHADE = 5,
              CC_TROUSERS = 6, CC_TROUSERS_SHADE = 7, CC_SHOES = 8;
// Packs the builder's marker red and green with blue B0 + slot into 0xRRGGBB, so the nine slot
// markers differ only in blue. CC_SHOES has blue B0 + 8.
constexpr uint32_t marker(int slot) {
  return uint32_t(IMGB_CUSTOM_MARKER_R) << 16 | uint32_t(IMGB_CUSTOM_MARKER_G) << 8 |
         uint32_t(IMGB_CUSTOM_MARKER_B0 + slot);
}

// A w × h grid of 0xRRGGBB pixels, all TRANSPARENT at first. set ignores points outside the grid
// and get returns TRANSPARENT for them, so drawing code may run past the edges.
class Canvas {
 public:
  // The product is taken in size_t so large sheets do not overflow int.
  Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * size_t(h), TRANSPARENT) {}
  int width() const { return w_; }
  int height() const { return h_; }
  void set(int x, int y, uint32_t c) {
    if (x >= 0 && y >= 0 && x < w_ && y < h_) px_[size_t(y) * size_t(w_) + size_t(x)] = c;
  }
  uint32_t get(int x, int y) const {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return TRANSPARENT;
    return px_[size_t(y) * size_t(w_) + size_t(x)];
  }
  // Expands to RGBA. TRANSPARENT becomes four zero bytes, every other colour becomes fully opaque.
  // The result code of writePngRgba is passed back.
  int save(const std::string& path) const {
    std::vector<uint8_t> rgba(px_.size() * 4);
    for (size_t i = 0; i < px_.size(); ++i) {
      uint32_t c = px_[i];
      bool clear = c == TRANSPARENT;
      rgba[i * 4] = clear ? 0 : uint8_t(c >> 16);
      rgba[i * 4 + 1] = clear ? 0 : uint8_t(c >> 8);
      rgba[i * 4 + 2] = clear ? 0 : uint8_t(c);
      rgba[i * 4 + 3] = clear ? 0 : 255;
    }
    return writePngRgba(path, w_, h_, rgba.data());
  }

 private:
  int w_, h_;
  std::vector<uint32_t> px_;
};

// Each channel is clamped, so scaling or dithering past the range saturates instead of wrapping.
// rgb(300, -5, 10) is 0xFF000A.
uint32_t rgb(int r, int g, int b) {
  return uint32_t(std::clamp(r, 0, 255)) << 16 | uint32_t(std::clamp(g, 0, 255)) << 8 | uint32_t(std::clamp(b, 0, 255));
}
int cr(uint32_t c) { return int(c >> 16 & 255); }
int cg(uint32_t c) { return int(c >> 8 & 255); }
int cb(uint32_t c) { return int(c & 255); }
// Interpolates each channel linearly with t clamped to [0, 1], then rounds. Halfway between black
// and white, lround(127.5) = 128, giving 0x808080.
uint32_t mix(uint32_t a, uint32_t b, double t) {
  t = std::clamp(t, 0.0, 1.0);
  return rgb(int(std::lround(cr(a) + (cr(b) - cr(a)) * t)), int(std::lround(cg(a) + (cg(b) - cg(a)) * t)),
             int(std::lround(cb(a) + (cb(b) - cb(a)) * t)));
}
// Truncates each channel toward zero. A factor above 1 saturates at 255 through rgb.
uint32_t scale(uint32_t c, double f) { return rgb(int(cr(c) * f), int(cg(c) * f), int(cb(c) * f)); }

// A position hash in [0, 1): the generator's only source of variation, fixed by its seed.
double hash01(int x, int y, uint32_t seed) {
  // Mixes the three inputs by multiplying and xor-shifting. The low 24 bits are then divided by
  // 2^24, which gives a value in [0, 1) that a double holds exactly.
  uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
  h ^= h >> 13;
  h *= 0x5BD1E995u;
  h ^= h >> 15;
  return double(h & 0xFFFFFF) / double(0x1000000);
}

// Smooth value noise from the hash, for clouds, foliage and hills.
double noise(double x, double y, uint32_t seed) {
  // Hashes the four lattice corners around (x, y) and blends them. The fractions pass through 3f²
  // − 2f³, which flattens the blend at the corners: f = 0.25 becomes 0.15625, and f = 0.5 stays
  // 0.5.
  int ix = int(std::floor(x)), iy = int(std::floor(y));
  double fx = x - ix, fy = y - iy;
  fx = fx * fx * (3 - 2 * fx);
  fy = fy * fy * (3 - 2 * fy);
  double a = hash01(ix, iy, seed), b = hash01(ix + 1, iy, seed), c = hash01(ix, iy + 1, seed),
         d = hash01(ix + 1, iy + 1, seed);
  // Blends a to b along the top edge and c to d along the bottom edge, then blends between the two
  // by fy.
  return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}

// The world palette colour nearest to c: the backdrop is drawn with palette colours, so the image
// builder maps it without change and flat areas stay flat.
uint32_t snap(uint32_t c) { return artWorldColourRgb(artNearestWorldColour(uint8_t(cr(c)), uint8_t(cg(c)), uint8_t(cb(c)))); }

// The same with a 4 x 4 ordered dither, for smooth gradients such as the sky.
uint32_t snapDithered(uint32_t c, int x, int y) {
  // The 4 × 4 ordered-dither matrix, which holds each threshold from 0 to 15 exactly once.
  static constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // Maps the threshold to an offset between −18 and 18 (B = 0 gives −75/4 = −18, B = 15 gives 18).
  // The same offset is added to all three channels before snapping, so neighbouring pixels of a
  // gradient fall on different palette colours.
  int d = (BAYER[y & 3][x & 3] * 2 - 15) * 5 / 4;
  return snap(rgb(cr(c) + d, cg(c) + d, cb(c) + d));
}

// Fills the half-open box [x0, x1) × [y0, y1). Canvas::set clips anything outside.
void fillRect(Canvas& c, int x0, int y0, int x1, int y1, uint32_t col) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) c.set(x, y, col);
}

// Calls f(x, y, u, v) for every pixel inside an ellipse, with (u, v) the pixel's position scaled
// to the unit circle.
void forEllipse(int w, int h, double cx, double cy, double rx, double ry,
                const std::function<void(int, int, double, double)>& f) {
  // Scans the ellipse's bounding box widened by one pixel and clipped to the canvas. Each pixel is
  // tested at its centre, so u and v lie in [−1, 1].
  for (int y = std::max(0, int(cy - ry - 1)); y <= std::min(h - 1, int(cy + ry + 1)); ++y)
    for (int x = std::max(0, int(cx - rx - 1)); x <= std::min(w - 1, int(cx + rx + 1)); ++x) {
      double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
      if (u * u + v * v <= 1.0) f(x, y, u, v);
    }
}

void fillEllipse(Canvas& c, double cx, double cy, double rx, double ry, uint32_t col) {
  forEllipse(c.width(), c.height(), cx, cy, rx, ry, [&](int x, int y, double, double) { c.set(x, y, col); });
}

// Fills a polygon (even-odd rule) given as x, y pairs.
void fillPolygon(Canvas& c, const std::vector<std::pair<double, double>>& pts, uint32_t col) {
  // Scan rows run from int(minY) to int(maxY), clipped to the canvas. Each row is sampled at its
  // centre.
  double minY = 1e9, maxY = -1e9;
  for (auto& p : pts) minY = std::min(minY, p.second), maxY = std::max(maxY, p.second);
  for (int y = std::max(0, int(minY)); y <= std::min(c.height() - 1, int(maxY)); ++y) {
    double sy = y + 0.5;
    std::vector<double> xs;
    for (size_t i = 0; i < pts.size(); ++i) {
      auto a = pts[i], b = pts[(i + 1) % pts.size()];
      // The half-open test counts a vertex shared by two edges only once and skips horizontal
      // edges, so crossings come in pairs.
      if ((a.second <= sy && b.second > sy) || (b.second <= sy && a.second > sy))
        xs.push_back(a.first + (sy - a.second) / (b.second - a.second) * (b.first - a.first));
    }
    std::sort(xs.begin(), xs.end());
    // Fills between each sorted pair of crossings. Pixel x is set when its centre x + 0.5 lies in
    // [xs[i], xs[i+1]), which is what ceil(xs − 0.5) selects.
    for (size_t i = 0; i + 1 < xs.size(); i += 2)
      for (int x = int(std::ceil(xs[i] - 0.5)); x < int(std::ceil(xs[i + 1] - 0.5)); ++x) c.set(x, y, col);
  }
}

// ---------------------------------------------------------------------------------------------
// The plaza backdrop, 512 x 288: sky, hills, a row of town houses with a clock tower, trees, a
// paved square in perspective with a fountain in the middle, lamp posts and planters.

constexpr int VIEW_W = 512, VIEW_H = 288;
// The sky, hills and houses stop at this row, and the paving fills the image from here to the
// bottom.
constexpr int GROUND_Y = 142;     // where the houses meet the square
constexpr double HORIZON_Y = 20;  // the eye level of the square's perspective

struct PlazaGeometry {
  // Paving: u across, v into the depth; stones are STONE_U wide and STONE_V deep.
  static constexpr double STONE_U = 0.105;
  static constexpr double STONE_V = 0.00026;
  // u is the horizontal offset from the centre column divided by the distance below the horizon,
  // so a fixed u is a straight line running to the vanishing point. v is the inverse of that
  // distance and falls toward the viewer. Paving starts at row 142, so the denominator is at least
  // 122.5.
  static double u(double x, double y) { return (x - 256) / (y - HORIZON_Y); }
  static double v(double y) { return 1.0 / (y - HORIZON_Y); }
};

void drawSky(Canvas& c) {
  // The gradient reaches the low colour at row 120. The 21 rows below that push t above 1, where
  // mix clamps it.
  const uint32_t top = 0x3F73C8, low = 0xB8D8F2;
  for (int y = 0; y < GROUND_Y; ++y)
    for (int x = 0; x < VIEW_W; ++x) c.set(x, y, snapDithered(mix(top, low, std::pow(y / 120.0, 0.9)), x, y));
  // Clouds: thresholded noise, lit from above.
  for (int y = 6; y < 80; ++y)
    for (int x = 0; x < VIEW_W; ++x) {
      // A Gaussian band centred on row 34 with a width of 22 rows makes clouds fade out above and
      // below it. Two octaves of noise weighted 0.6 and 0.4 give the density.
      double band = std::exp(-std::pow((y - 34) / 22.0, 2));
      double n = noise(x / 38.0, y / 14.0, 7) * 0.6 + noise(x / 13.0, y / 6.0, 11) * 0.4;
      double d = n * band;
      if (d > 0.42) {
        // The same density sampled a few rows higher, under the same band. A pixel denser than the
        // one above it is the lit top of a cloud.
        double under = noise(x / 38.0, (y - 3) / 14.0, 7) * 0.6 + noise(x / 13.0, (y - 2) / 6.0, 11) * 0.4;
        bool lit = under * std::exp(-std::pow((y - 3 - 34) / 22.0, 2)) < d;
        c.set(x, y, lit ? 0xF7F7F7 : (d > 0.5 ? 0xDFEBFF : 0xCBDBFB));
      }
    }
}

void drawHills(Canvas& c) {
  for (int x = 0; x < VIEW_W; ++x) {
    // The far ridge's top lies between rows 76 and 96. Its first two rows are lighter.
    double h = 96 - 14 * noise(x / 70.0, 0.5, 3) - 6 * noise(x / 23.0, 1.5, 4);
    for (int y = int(h); y < GROUND_Y; ++y) c.set(x, y, y < h + 2 ? 0x8FA89F : 0x7F9B8F);
    // The near ridge's top lies between rows 94 and 108 and is drawn over the far one. About 15%
    // of its pixels are darker by hash.
    double t = 108 - 10 * noise(x / 40.0, 2.5, 5) - 4 * noise(x / 9.0, 3.5, 6);
    for (int y = int(t); y < GROUND_Y; ++y) c.set(x, y, hash01(x, y, 9) < 0.15 ? 0x5F8B6F : 0x6F977B);
  }
}

void drawTree(Canvas& c, int cx, int baseY, int r, uint32_t seed) {
  // Trunk, then a canopy of overlapping blobs shaded away from the sun (upper left).
  fillRect(c, cx - 2, baseY - r - 8, cx + 2, baseY, 0x5F3B2B);
  // Only the trunk's rightmost column is darker, as a shaded side.
  fillRect(c, cx + 1, baseY - r - 8, cx + 2, baseY, 0x4B2F23);
  // Each blob is {x offset, y offset, radius} in units of r, relative to a point 8 rows above the
  // base.
  const double blobs[][3] = {{0, -1.6, 1.0}, {-0.7, -1.2, 0.75}, {0.7, -1.15, 0.8}, {-0.3, -2.2, 0.7}, {0.4, -2.1, 0.65}};
  for (auto& b : blobs) {
    double bx = cx + b[0] * r, by = baseY - 8 + b[1] * r, br = b[2] * r;
    forEllipse(c.width(), c.height(), bx, by, br, br, [&](int x, int y, double u, double v) {
      // Light is the ellipse position's dot product with the direction to the upper left, plus
      // noise. Four thresholds map it to four greens.
      double light = -(u * 0.7 + v * 0.7) + (noise(x / 3.0, y / 3.0, seed) - 0.5) * 0.9;
      uint32_t col = light > 0.45 ? 0x8BBF5F : light > 0.0 ? 0x5B9B4B : light > -0.5 ? 0x3F7B3B : 0x2B5B33;
      c.set(x, y, col);
    });
  }
}

// One house front: wall columns [x0, x1), the wall's top row, wall and roof colours, gable or flat
// roof, and a shutter colour where 0 means no shutters.
struct House {
  int x0, x1, top;
  uint32_t wall;
  uint32_t roof;
  bool gable;
  uint32_t shutters;
};

void drawWindow(Canvas& c, int x, int y, int w, int h, uint32_t shutters, bool lit) {
  // The frame reaches one pixel past the glass on three sides and two pixels past it below, where
  // the sill sits.
  fillRect(c, x - 1, y - 1, x + w + 1, y + h + 2, 0xEBE7DF);     // frame
  fillRect(c, x, y, x + w, y + h, lit ? 0xEBD373 : 0x2F436F);  // glass
  fillRect(c, x, y, x + w, y + 2, lit ? 0xDBB34F : 0x1F2F4F);  // shadow under the lintel
  fillRect(c, x + w / 2, y, x + w / 2 + 1, y + h, 0xEBE7DF);     // mullion
  fillRect(c, x - 2, y + h + 1, x + w + 2, y + h + 2, 0xBFB7A7); // sill
  if (shutters) {
    fillRect(c, x - 4, y, x - 1, y + h, shutters);
    fillRect(c, x + w + 1, y, x + w + 4, y + h, shutters);
    fillRect(c, x + w + 3, y, x + w + 4, y + h, scale(shutters, 0.75));
  }
}

void drawHouse(Canvas& c, const House& h, uint32_t seed) {
  // Wall with a little plaster texture, darker towards the ground and at the right edge.
  for (int y = h.top; y < GROUND_Y; ++y)
    for (int x = h.x0; x < h.x1; ++x) {
      double t = hash01(x, y, seed);
      // About 8% of wall pixels, chosen by hash, are 7% darker.
      uint32_t col = t < 0.08 ? scale(h.wall, 0.93) : h.wall;
      if (x >= h.x1 - 3) col = scale(col, 0.85);
      if (y > GROUND_Y - 6) col = scale(col, 0.9);
      c.set(x, y, col);
    }
  // Roof.
  int mid = (h.x0 + h.x1) / 2;
  if (h.gable) {
    // The gable rises a third of the width above the wall. A 68-pixel house gets a peak 22 rows
    // up.
    int peak = h.top - (h.x1 - h.x0) / 3;
    fillPolygon(c, {{h.x0 - 4.0, h.top + 1.0}, {double(mid), double(peak)}, {h.x1 + 4.0, h.top + 1.0}}, h.roof);
    // Redraws the right half of the triangle darker. Together with the first polygon this gives a
    // lit left slope and a shaded right slope.
    fillPolygon(c, {{double(mid), double(peak)}, {h.x1 + 4.0, h.top + 1.0}, {double(mid), h.top + 1.0}}, scale(h.roof, 0.8));
    // Tile rows.
    for (int y = peak + 4; y < h.top; y += 4)
      for (int x = h.x0 - 4; x < h.x1 + 4; ++x)
        if (c.get(x, y) == h.roof || c.get(x, y) == scale(h.roof, 0.8)) c.set(x, y, scale(h.roof, 0.7));
  } else {
    fillRect(c, h.x0 - 3, h.top - 5, h.x1 + 3, h.top, h.roof);
    fillRect(c, h.x0 - 3, h.top - 1, h.x1 + 3, h.top + 1, scale(h.roof, 0.7));
  }
  fillRect(c, h.x0, h.top + 1, h.x1, h.top + 3, scale(h.wall, 0.72));  // eave shadow
  // Two floors of windows and a door.
  int n = std::max(2, (h.x1 - h.x0) / 22);
  double step = double(h.x1 - h.x0) / n;
  for (int i = 0; i < n; ++i) {
    int wx = h.x0 + int(step * i + step / 2) - 4;
    for (int floor = 0; floor < 2; ++floor) {
      int wy = h.top + 10 + floor * 26;
      // Skips a window whose bottom would come within 28 rows of the ground, leaving room for the
      // door. With top 80, the second floor starts at row 116 and is dropped.
      if (wy + 14 > GROUND_Y - 28) continue;
      drawWindow(c, wx, wy, 8, 13, h.shutters, hash01(i, floor, seed) < 0.15);
    }
  }
  // With an odd number of window columns the door sits under the middle one: for n = 3, x0 + 23 +
  // 11 − 6 = x0 + 28. With an even number it is centred on the wall.
  int dx = h.x0 + int(step * (n / 2)) + int(step / 2) - 6;
  if (n % 2 == 0) dx = mid - 6;
  fillRect(c, dx - 2, GROUND_Y - 25, dx + 14, GROUND_Y, 0xD7CFBF);
  fillRect(c, dx, GROUND_Y - 23, dx + 12, GROUND_Y, 0x6F3F23);
  fillRect(c, dx + 6, GROUND_Y - 23, dx + 7, GROUND_Y, 0x4B2B1B);
  fillRect(c, dx, GROUND_Y - 23, dx + 12, GROUND_Y - 21, 0x4B2B1B);
}

void drawClockTower(Canvas& c) {
  const int x0 = 232, x1 = 280, top = 34;
  for (int y = top; y < GROUND_Y; ++y)
    for (int x = x0; x < x1; ++x) {
      // Courses are 7 rows high. Vertical joints are 12 pixels apart and shift by 6 on every other
      // course.
      bool course = (y - top) % 7 == 6;
      bool joint = ((x - x0) + ((y - top) / 7) % 2 * 6) % 12 == 0;
      uint32_t col = course || joint ? 0xAF9F8B : 0xCFBFA7;
      // The tower's right 5 columns are shaded.
      if (x >= x1 - 5) col = scale(col, 0.82);
      c.set(x, y, col);
    }
  // Spire.
  fillPolygon(c, {{x0 - 5.0, top + 1.0}, {256.0, 2.0}, {x1 + 5.0, top + 1.0}}, 0x4F6F8B);
  fillPolygon(c, {{256.0, 2.0}, {x1 + 5.0, top + 1.0}, {256.0, top + 1.0}}, 0x3B536F);
  fillRect(c, x0 - 5, top, x1 + 5, top + 3, 0x8F7F6B);
  // Clock.
  fillEllipse(c, 256, 58, 13, 13, 0x5F4B3B);
  fillEllipse(c, 256, 58, 11, 11, 0xF7F3E3);
  for (int k = 0; k < 12; ++k) {
    // Twelve marks on a circle of radius 9, measured clockwise from the top.
    double a = k * M_PI / 6;
    c.set(int(256 + std::sin(a) * 9), int(58 - std::cos(a) * 9), 0x3F3F3F);
  }
  for (int i = 0; i < 7; ++i) c.set(256, 58 - i, 0x1F1F1F);              // minute hand at twelve
  // Integer steps i·7/10 give offsets 0, 0, 1, 2, 2, which form a short diagonal down and to the
  // right.
  for (int i = 0; i < 5; ++i) c.set(256 + i * 7 / 10, 58 + i * 7 / 10, 0x1F1F1F);  // hour hand at four
  // Arched doorway and two tall windows.
  fillRect(c, 246, GROUND_Y - 30, 266, GROUND_Y, 0x3B2B23);
  fillEllipse(c, 256, GROUND_Y - 30, 10, 8, 0x3B2B23);
  fillRect(c, 247, GROUND_Y - 28, 265, GROUND_Y, 0x6B3F27);
  fillRect(c, 256, GROUND_Y - 28, 257, GROUND_Y, 0x4B2B1B);
  drawWindow(c, 240, 84, 6, 16, 0, false);
  drawWindow(c, 266, 84, 6, 16, 0, false);
}

// Maps each pixel to ground coordinates in stone units, giving stone row and column. Odd rows are
// offset by half a stone for a running bond.
void drawPaving(Canvas& c) {
  using G = PlazaGeometry;
  for (int y = GROUND_Y; y < VIEW_H; ++y)
    for (int x = 0; x < VIEW_W; ++x) {
      double sy = y + 0.5, sx = x + 0.5;
      double v = G::v(sy) / G::STONE_V;
      int row = int(std::floor(v));
      double u = G::u(sx, sy) / G::STONE_U + (row % 2 ? 0.5 : 0.0);
      int col = int(std::floor(u));
      double fu = u - col, fv = v - row;
      // Grout lines one pixel wide whatever the depth.
      double pxU = 1.0 / (G::STONE_U * (sy - HORIZON_Y));
      double pxV = 1.0 / (G::STONE_V * (sy - HORIZON_Y) * (sy - HORIZON_Y));
      // The ring of darker stones around the fountain, in ground coordinates.
      double gu = G::u(sx, sy) / 0.42, gv = (G::v(sy) - G::v(196)) / 0.0016;
      double ring = std::sqrt(gu * gu + gv * gv);
      uint32_t base = ring > 0.95 && ring < 1.25 ? 0x9F8B7F : 0xBFB3A3;
      double t = hash01(col, row, 21);
      uint32_t stone = t < 0.3 ? scale(base, 0.94) : t > 0.85 ? mix(base, 0xDFD3C3, 0.5) : base;
      if (fv < pxV || fu < pxU) stone = 0x7F7367;
      else if (fv < 2 * pxV) stone = mix(stone, 0xEFE7DB, 0.5);  // lit front edge of each stone
      // Shade near the houses and a light haze far away.
      double depth = (y - GROUND_Y) / double(VIEW_H - GROUND_Y);
      // The six rows nearest the houses are scaled from 0.82 up to 0.97.
      if (y < GROUND_Y + 6) stone = scale(stone, 0.82 + 0.03 * (y - GROUND_Y));
      stone = mix(stone, 0xC7C3CB, 0.25 * (1 - depth));
      c.set(x, y, stone);
    }
}

void drawFountain(Canvas& c) {
  const double cx = 256, cy = 206;  // centre of the basin's rim ellipse
  // Shadow on the paving to the lower right.
  forEllipse(c.width(), c.height(), cx + 10, cy + 9, 80, 20, [&](int x, int y, double, double) {
    c.set(x, y, scale(c.get(x, y), 0.72));
  });
  // Basin wall (the front half of a short cylinder), then the rim and the water.
  for (int x = int(cx - 74); x <= int(cx + 74); ++x) {
    double u = (x + 0.5 - cx) / 74;
    if (std::abs(u) > 1) continue;
    double yEdge = cy + 18 * std::sqrt(1 - u * u);
    for (int y = int(cy); y < int(yEdge + 14); ++y) {
      uint32_t col = u < -0.4 ? 0xDBD3C7 : u < 0.3 ? 0xC7BFAF : 0xA7998B;
      if (y > yEdge + 11) col = scale(col, 0.8);
      // A mortar line falls every 7 rows. Blocks 9 columns wide are hashed, and about one in five
      // skips the line.
      if (int(y - yEdge) % 7 == 3 && hash01(x / 9, 0, 3) > 0.2) col = scale(col, 0.88);
      c.set(x, y, col);
    }
  }
  // The stone rim first, then a darker inner lip, then the water on top.
  fillEllipse(c, cx, cy, 74, 18, 0xEBE3D7);
  fillEllipse(c, cx, cy + 1, 68, 15, 0x8F8B83);
  forEllipse(c.width(), c.height(), cx, cy + 2, 66, 13.5, [&](int x, int y, double u, double v) {
    double r = std::sqrt(u * u + v * v);
    // Concentric ripples come from sin(26r − 1). Crests above 0.85 are pale, and the upper left of
    // the water gets extra highlights.
    double ripple = std::sin(r * 26.0 - 1.0);
    uint32_t col = ripple > 0.85 ? 0x87B7D7 : (v < -0.5 ? 0x3F77A7 : 0x4F87B7);
    if (u < -0.5 && v < 0 && ripple > 0.6) col = 0xA7CFE7;
    c.set(x, y, col);
  });
  // The column and the upper bowl.
  for (int y = 150; y < int(cy + 4); ++y)
    for (int x = 249; x < 263; ++x) c.set(x, y, x < 253 ? 0xE3DBCF : x < 259 ? 0xCFC7B7 : 0xAFA393);
  // The upper bowl's side is a half-cylinder of radius 30 below row 150. It is shallower toward
  // its ends (the 3u² term) and shaded in three bands.
  for (int x = 226; x <= 286; ++x) {
    double u = (x + 0.5 - 256) / 30;
    if (std::abs(u) > 1) continue;
    double yEdge = 152 + 6 * std::sqrt(1 - u * u);
    for (int y = 150; y < int(yEdge + 5 - 3 * u * u); ++y) c.set(x, y, u < -0.3 ? 0xDBD3C7 : u < 0.4 ? 0xC3BBAB : 0xA39787);
  }
  fillEllipse(c, 256, 150, 30, 6, 0xEBE3D7);
  fillEllipse(c, 256, 150.5, 26, 4.5, 0x5F97C7);
  fillRect(c, 253, 128, 259, 150, 0xCFC7B7);
  fillEllipse(c, 256, 128, 5, 3, 0xE3DBCF);
  // Water: a jet from the top falling into the bowl, and sheets falling from the bowl's lip.
  for (int i = 0; i < 40; ++i) {
    double t = i / 39.0;
    for (int side = -1; side <= 1; side += 2) {
      double x = 256 + side * t * 24, y = 124 - 14 * std::sin(t * M_PI * 0.8) + t * t * 24;
      c.set(int(x), int(y), t < 0.5 ? 0xF7FBFF : 0xCBE3F7);
      c.set(int(x), int(y) + 1, 0x97C7EB);
    }
  }
  // Streams arcing out of the bowl's lip and down into the basin.
  for (int k = -4; k <= 4; ++k) {
    double u = k / 4.5;
    double x0 = 256 + 29 * u, y0 = 152 + 5 * std::sqrt(1 - u * u);
    for (int i = 0; i < 60; ++i) {
      double t = i / 59.0;
      double x = x0 + u * 14 * t, y = y0 + 2 * t + 44 * t * t;
      if (y > cy + 2 + 10 * std::sqrt(std::max(0.0, 1 - std::pow((x - cx) / 66, 2)))) break;
      c.set(int(x), int(y), i % 7 < 2 ? 0xF7FBFF : 0xA7CFEB);
    }
  }
  // Splashes where the sheets meet the basin.
  for (int i = 0; i < 60; ++i) {
    // Sixty splash points sit at hashed angles on an ellipse scaled to 45–55% of the water's
    // radii.
    double a = hash01(i, 1, 77) * 2 * M_PI;
    double rr = 0.45 + 0.1 * hash01(i, 2, 77);
    c.set(int(cx + std::cos(a) * 66 * rr), int(cy + 2 + std::sin(a) * 13 * rr), 0xF7FBFF);
  }
}

void drawLampPost(Canvas& c, int x, int baseY) {
  fillRect(c, x - 4, baseY - 4, x + 5, baseY, 0x2F2F37);
  fillRect(c, x - 1, baseY - 70, x + 2, baseY - 4, 0x37373F);
  fillRect(c, x, baseY - 70, x + 1, baseY - 4, 0x5F5F6B);
  fillPolygon(c, {{x - 7.0, baseY - 72.0}, {x + 8.0, baseY - 72.0}, {x + 5.0, baseY - 88.0}, {x - 4.0, baseY - 88.0}}, 0x2F2F37);
  fillPolygon(c, {{x - 5.0, baseY - 73.0}, {x + 6.0, baseY - 73.0}, {x + 4.0, baseY - 86.0}, {x - 3.0, baseY - 86.0}}, 0xF7F397);
  fillRect(c, x, baseY - 86, x + 1, baseY - 73, 0x2F2F37);
  fillPolygon(c, {{x - 8.0, baseY - 88.0}, {x + 9.0, baseY - 88.0}, {x + 0.5, baseY - 96.0}}, 0x2F2F37);
  // Its shadow on the paving.
  for (int i = 0; i < 40; ++i) c.set(x + 2 + i, baseY - 1 + i / 8, scale(c.get(x + 2 + i, baseY - 1 + i / 8), 0.75));
}

void drawPlanter(Canvas& c, int x0, int y0, int w, uint32_t seed) {
  const int h = 18;
  // The shadow is drawn first so the box covers its left part. The box has a lit left edge 3
  // columns wide and a shaded right edge.
  fillRect(c, x0 + 4, y0 + h, x0 + w + 8, y0 + h + 4, 0x8F8377);  // shadow
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) c.set(x, y, x < x0 + 3 ? 0xAF6733 : x > x0 + w - 4 ? 0x733307 : 0x8F4313);
  fillRect(c, x0 - 2, y0 - 2, x0 + w + 2, y0 + 2, 0xBF7B4B);
  fillRect(c, x0 - 2, y0 + 1, x0 + w + 2, y0 + 2, 0x833307);
  // Foliage and flowers.
  for (int y = y0 - 16; y < y0; ++y)
    for (int x = x0 - 2; x < x0 + w + 2; ++x) {
      double n = noise(x / 4.0, y / 4.0, seed);
      // top is 0 sixteen rows above the rim and 1 at the rim. Foliage appears where 0.8n + 0.6·top
      // exceeds 0.75, so it thickens toward the rim.
      double top = 1.0 - double(y0 - y) / 16.0;
      if (n * 0.8 + top * 0.6 > 0.75) c.set(x, y, n > 0.7 ? 0x6FAF47 : n > 0.5 ? 0x3F8B37 : 0x2B6B2F);
    }
  const uint32_t flowers[] = {0xFF5B5B, 0xFFDF2B, 0xFBEFE3, 0xD77BD7};
  // One flower per 3 columns of width, at hashed positions up to 13 rows above the rim, each a 2 ×
  // 2 block in one of four colours.
  for (int i = 0; i < w / 3; ++i) {
    int fx = x0 + int(hash01(i, 0, seed) * w), fy = y0 - 3 - int(hash01(i, 1, seed) * 11);
    if (c.get(fx, fy) == TRANSPARENT) continue;
    uint32_t col = flowers[i % 4];
    c.set(fx, fy, col);
    c.set(fx + 1, fy, col);
    c.set(fx, fy - 1, col);
    c.set(fx + 1, fy - 1, scale(col, 0.8));
  }
}

// Layers are painted back to front and each one overwrites the last. The final pass snaps every
// pixel to the palette, because shadows, mixes and scaled colours fall between palette entries.
Canvas drawPlaza() {
  Canvas c(VIEW_W, VIEW_H);
  drawSky(c);
  drawHills(c);
  drawTree(c, 20, GROUND_Y, 22, 31);
  drawTree(c, 492, GROUND_Y, 24, 32);
  const House houses[] = {
      {-6, 64, 66, 0xE3BFA3, 0xA75313, true, 0x2F674B},   {64, 128, 58, 0xF3DFCB, 0x8F3B2B, false, 0x1F477F},
      {128, 196, 72, 0xDBB38F, 0xB75F1F, true, 0x7F2B1F}, {196, 232, 80, 0xEBCFB7, 0x733307, true, 0},
      {280, 316, 80, 0xEBCFB7, 0x733307, true, 0},        {316, 384, 68, 0xC3D7AB, 0x8F3B2B, true, 0x7F2B1F},
      {384, 446, 60, 0xFBDFCB, 0xA75313, false, 0x2F674B}, {446, 520, 70, 0xE3BFA3, 0x8F4313, true, 0x1F477F},
  };
  // Houses get seeds 100 to 107 in order, so each has its own plaster pattern and lit windows.
  uint32_t seed = 100;
  for (const House& h : houses) drawHouse(c, h, seed++);
  // These two smaller trees stand two rows in front of the house line, beside the tower houses.
  drawTree(c, 194, GROUND_Y + 2, 14, 33);
  drawTree(c, 318, GROUND_Y + 2, 14, 34);
  drawClockTower(c);
  drawPaving(c);
  drawFountain(c);
  drawLampPost(c, 118, 232);
  drawLampPost(c, 394, 232);
  drawPlanter(c, 6, 254, 52, 41);
  drawPlanter(c, 454, 254, 52, 42);
  for (int y = 0; y < VIEW_H; ++y)
    for (int x = 0; x < VIEW_W; ++x) c.set(x, y, snap(c.get(x, y)));
  return c;
}

// ---------------------------------------------------------------------------------------------
// The avatar: a small jointed figure drawn from part shapes, in three facings (front, right,
// back; left is the right one mirrored), with custom colours for skin, hair and clothes.

constexpr int AV_CELL_W = 48, AV_CELL_H = 64;
// The figure's ground point in its 48 × 64 cell. This is the anchor written into avatar.desc.
constexpr int AV_GROUND_X = 24, AV_GROUND_Y = 62;
constexpr uint32_t OUTLINE = 0x2B2327;

enum class Facing { FRONT, RIGHT, BACK };

enum class Face { NEUTRAL, BLINK, SMILE, FROWN, ANGRY, OPEN, WINK, FLAT };

struct Pt {
  double x = 0, y = 0;
};
// Angle 0 gives (0, len), which points down because y grows downward. Angle 90 points toward +x
// and 180 points up.
Pt operator+(Pt a, Pt b) { return {a.x + b.x, a.y + b.y}; }
Pt dirDeg(double deg, double len) { return {std::sin(deg * M_PI / 180) * len, std::cos(deg * M_PI / 180) * len}; }

// A figure pose. Angles are in degrees in the picture plane: 0 points straight down and positive
// angles turn towards +x. Limb 0 is the one on the picture's left (front and back views) or the
// far one (side view); limb 1 the right or near one.
struct FigurePose {
  double bob = 0;       // the body above the hips moves down by this much (negative: up)
  double lean = 0;      // the torso's angle from upright, about the hips
  double headDrop = 0;  // the head sinks towards the chest
  double shoulderUp = 0;
  double arm[2] = {-8, 8}, fore[2] = {-4, 4};
  // Front and back views: how far each foot is lifted and spread; side view: leg angles.
  double lift[2] = {0, 0}, spread[2] = {-3, 3};
  double thigh[2] = {0, 0}, shin[2] = {0, 0};
  double crouch = 0;  // knees bend and the hips sink by this much
  Face face = Face::NEUTRAL;
};

// Light comes from the upper left; a point of a part whose offset from the part's axis points
// away from it lies in shade.
bool inShade(double dx, double dy, double r) { return (dx * -0.72 + dy * -0.69) < -0.3 * r; }

struct Part {
  Canvas& c;
  // Covers every pixel within r of segment ab. The first pass paints OUTLINE out to r + 1 and the
  // second fills to r, leaving a one-pixel ring. When a = b, len2 is 0 and the shape is a disc.
  void capsule(Pt a, Pt b, double r, uint32_t lit, uint32_t shade, bool outline = true) {
    double vx = b.x - a.x, vy = b.y - a.y, len2 = vx * vx + vy * vy;
    int x0 = int(std::min(a.x, b.x) - r - 2), x1 = int(std::max(a.x, b.x) + r + 2);
    int y0 = int(std::min(a.y, b.y) - r - 2), y1 = int(std::max(a.y, b.y) + r + 2);
    for (int pass = outline ? 0 : 1; pass < 2; ++pass)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          double px = x + 0.5 - a.x, py = y + 0.5 - a.y;
          // t is the projection of the pixel onto the segment, clamped to its ends, so the caps
          // are round.
          double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
          double dx = px - t * vx, dy = py - t * vy;
          double d = std::sqrt(dx * dx + dy * dy);
          if (pass == 0 && d <= r + 1.0) c.set(x, y, OUTLINE);
          if (pass == 1 && d <= r) c.set(x, y, inShade(dx, dy, r) ? shade : lit);
        }
  }
  void ellipse(Pt o, double rx, double ry, uint32_t lit, uint32_t shade, bool outline = true) {
    // The outline is drawn one pixel larger before the fill, as in capsule.
    if (outline) fillEllipse(c, o.x, o.y, rx + 1, ry + 1, OUTLINE);
    forEllipse(c.width(), c.height(), o.x, o.y, rx, ry, [&](int x, int y, double u, double v) {
      c.set(x, y, inShade(u, v, 1.0) ? shade : lit);
    });
  }
};

// Hand positions and the top of the head in cell coordinates. avatarDescription turns them into
// slot offsets.
struct Figure {
  Pt hand[2];
  Pt head;
};

// Draws a figure standing at (gx, gy) (the point between its feet on the ground) and reports
// where its hands and head ended up, for the slot markers.
Figure drawFigure(Canvas& c, double gx, double gy, Facing facing, const FigurePose& p) {
  Part part{c};
  const uint32_t skin = marker(CC_SKIN), skinS = marker(CC_SKIN_SHADE), hair = marker(CC_HAIR),
                 hairS = marker(CC_HAIR_SHADE), shirt = marker(CC_SHIRT), shirtS = marker(CC_SHIRT_SHADE),
                 trousers = marker(CC_TROUSERS), trousersS = marker(CC_TROUSERS_SHADE), shoes = marker(CC_SHOES);
  const bool side = facing == Facing::RIGHT;
  // The hips sit 23 rows above the ground, lowered by crouch. The neck is 14 above them along the
  // lean, shortened when the shoulders rise.
  const double hipY = gy - 23 + p.crouch;
  Pt hips{gx, hipY};
  Pt neck = hips + dirDeg(180 + p.lean, 14 - p.shoulderUp * 0.3);
  neck.y += p.bob;
  // The head leans 1.2 times as far as the torso, so a bow tips it further forward.
  Pt headC = neck + dirDeg(180 + p.lean * 1.2, 8.5 - p.headDrop);
  headC.y += p.headDrop * 0.4;
  // In the side view both shoulders sit at the neck, so both arms hang from one point.
  const double shoulderDx = side ? 0 : 6;
  Pt shoulder[2] = {neck + Pt{-shoulderDx, 1.5 - p.shoulderUp}, neck + Pt{shoulderDx, 1.5 - p.shoulderUp}};
  Figure fig;

  // Legs: front and back views place knees and feet directly, the side view swings them.
  Pt knee[2], ankle[2];
  for (int i = 0; i < 2; ++i) {
    Pt hip = hips + Pt{side ? 0.0 : (i ? 3.0 : -3.0), 0};
    if (side) {
      knee[i] = hip + dirDeg(p.thigh[i], 10 - p.crouch * 0.3);
      ankle[i] = knee[i] + dirDeg(p.shin[i], 10 - p.crouch * 0.3);
    } else {
      // In front and back views each ankle is placed directly: spread across and lifted. The knee
      // sits midway and is pushed outward by the lift and the crouch.
      ankle[i] = {gx + p.spread[i], gy - 3 - p.lift[i]};
      double bend = p.lift[i] * 0.6 + p.crouch * 0.8;
      knee[i] = {(hip.x + ankle[i].x) / 2 + (i ? bend : -bend), (hip.y + ankle[i].y) / 2};
    }
  }
  auto leg = [&](int i, bool far) {
    // A far limb uses its shade colour as its lit colour, so it reads as behind the body.
    uint32_t lit = far ? trousersS : trousers;
    part.capsule(hips + Pt{side ? 0.0 : (i ? 3.0 : -3.0), 0}, knee[i], 2.6, lit, trousersS);
    part.capsule(knee[i], ankle[i], 2.3, lit, trousersS);
    if (side) {
      Pt toe = ankle[i] + dirDeg(90 + p.shin[i] * 0.5, 4);
      // The far foot is drawn in a fixed brown instead of the shoe marker.
      part.capsule(ankle[i] + Pt{0, 0.6}, toe + Pt{0, 0.6}, 1.8, far ? scale(0x3F2F27, 1) : shoes, shoes);
    } else {
      part.ellipse(ankle[i] + Pt{i ? 0.6 : -0.6, 1.2}, 2.6, 1.7, shoes, shoes);
    }
  };
  auto arm = [&](int i, bool far) {
    // fore is an absolute angle, not one relative to the upper arm. Each hand ends 8 + 7.5 pixels
    // from its shoulder along the two angles.
    Pt elbow = shoulder[i] + dirDeg(p.arm[i], 8);
    Pt hand = elbow + dirDeg(p.fore[i], 7.5);
    part.capsule(shoulder[i], elbow, 2.2, far ? shirtS : shirt, shirtS);
    part.capsule(elbow, hand, 1.9, far ? skinS : skin, skinS);
    part.ellipse(hand, 2.1, 2.1, far ? skinS : skin, skinS);
    fig.hand[i] = hand;
  };
  auto torso = [&]() {
    double r = side ? 4.2 : 5.6;
    // Trousers over the hips, then the shirt over their top, so that the belt line is the
    // shirt's hem.
    part.capsule(hips + Pt{side ? -0.5 : -2.5, 0.5}, hips + Pt{side ? 0.5 : 2.5, 0.5}, 3.4, trousers, trousersS);
    part.capsule(hips + Pt{0, -2.5}, neck + Pt{0, 3}, r, shirt, shirtS);
    part.capsule(neck + Pt{0, 0.5}, neck + Pt{0, -2}, 2.0, skin, skinS);
  };
  auto head = [&]() {
    const double hx = headC.x, hy = headC.y;
    part.ellipse(headC, 7.0, 7.4, skin, skinS);
    if (facing == Facing::BACK) {
      // Hair over the whole back of the head, with a parting of shade.
      forEllipse(c.width(), c.height(), hx, hy - 0.5, 7.0, 7.0, [&](int x, int y, double u, double v) {
        c.set(x, y, inShade(u, v, 1.0) || std::abs(u) < 0.08 ? hairS : hair);
      });
      fig.head = {hx, hy - 7.5};
      return;
    }
    // Hair: a cap over the top, longer at the back of the side view.
    forEllipse(c.width(), c.height(), hx + (side ? -1.5 : 0), hy - 2.5, 7.2, 5.6, [&](int x, int y, double u, double v) {
      double fy = y + 0.5 - hy, fx = x + 0.5 - hx;
      // In the side view the hair skips the face to the right of the centre and below the brow. In
      // the front view it skips a central band 10.4 pixels wide.
      bool face = side ? (fx > -1.0 && fy > -3.5) : (fy > -3.5 && std::abs(fx) < 5.2);
      if (!face) c.set(x, y, inShade(u, v, 1.0) ? hairS : hair);
    });
    if (side) {
      // In the side view, skin pixels in the five columns behind the centre are repainted as hair,
      // with the bottom two rows shaded.
      for (int y = int(hy - 3); y < int(hy + 4); ++y)
        for (int x = int(hx - 7); x < int(hx - 2); ++x)
          if (c.get(x, y) == skin || c.get(x, y) == skinS) c.set(x, y, y > hy + 2 ? hairS : hair);
    }
    fig.head = {hx, hy - 7.5};
    const uint32_t eye = 0x1B1B23, mouth = 0x8F2B2B, brow = 0x3F2B23;
    int ex[2] = {int(std::floor(hx - 3)), int(std::floor(hx + 2))};
    int ey = int(std::floor(hy - 0.5));
    if (side) {
      // The side view shows one eye and a two-pixel nose on the right edge of the head.
      ex[0] = ex[1] = int(std::floor(hx + 3));
      c.set(int(std::floor(hx + 7)), ey + 2, skin);  // nose
      c.set(int(std::floor(hx + 7)), ey + 1, skin);
    }
    for (int e = 0; e < (side ? 1 : 2); ++e) {
      // A wink closes only eye 0, the one on the picture's left.
      bool closed = p.face == Face::BLINK || (p.face == Face::WINK && e == 0);
      if (closed) {
        c.set(ex[e], ey + 1, eye);
        c.set(ex[e] + 1, ey + 1, eye);
      } else {
        c.set(ex[e], ey, eye);
        c.set(ex[e], ey + 1, eye);
        if (!side) c.set(ex[e] + 1, ey, 0xF7F7F7);
      }
      // Brows that tell angry (down at the middle) from sad (up at the middle).
      int inner = side ? 1 : (e == 0 ? 1 : 0), outer = 1 - inner;
      if (p.face == Face::ANGRY) {
        c.set(ex[e] + outer, ey - 3, brow);
        c.set(ex[e] + inner, ey - 2, brow);
      } else if (p.face == Face::FROWN) {
        c.set(ex[e] + outer, ey - 2, brow);
        c.set(ex[e] + inner, ey - 3, brow);
      }
    }
    int mx = side ? int(std::floor(hx + 4)) : int(std::floor(hx - 1)), my = int(std::floor(hy + 3.5));
    switch (p.face) {
      case Face::SMILE:
      case Face::WINK:
        c.set(mx - 1, my - 1, mouth);
        c.set(mx, my, mouth);
        c.set(mx + 1, my, mouth);
        if (!side) c.set(mx + 2, my - 1, mouth);
        break;
      case Face::FROWN:
      case Face::ANGRY:
        c.set(mx - 1, my + 1, mouth);
        c.set(mx, my, mouth);
        c.set(mx + 1, my, mouth);
        if (!side) c.set(mx + 2, my + 1, mouth);
        break;
      case Face::OPEN:
        c.set(mx, my, mouth);
        c.set(mx + 1, my, mouth);
        c.set(mx, my + 1, 0x5F1B1B);
        c.set(mx + 1, my + 1, 0x5F1B1B);
        break;
      default:
        c.set(mx, my, mouth);
        c.set(mx + 1, my, mouth);
        break;
    }
  };

  // The drawing order sets the overlaps. In the side view the far arm and leg go behind the torso
  // and the near ones over it. From the back the arms cover the hair. From the front the arms are
  // drawn before the head.
  if (side) {
    arm(0, true);
    leg(0, true);
    torso();
    leg(1, false);
    head();
    arm(1, false);
  } else {
    leg(0, false);
    leg(1, false);
    torso();
    if (facing == Facing::BACK) {
      head();
      arm(0, false);
      arm(1, false);
    } else {
      arm(0, false);
      arm(1, false);
      head();
      // Hands raised in front of the face stay in front of it.
      for (int i = 0; i < 2; ++i)
        if (fig.hand[i].y < headC.y + 7 && std::abs(fig.hand[i].x - headC.x) < 7)
          part.ellipse(fig.hand[i], 2.1, 2.1, skin, skinS);
    }
  }
  return fig;
}

// The frames of the avatar sheet, in column order.
struct AvatarFrame {
  // The frame name is used in the pose, view and state names. pose builds the frame's pose for
  // each of the three drawn facings.
  const char* name;
  std::function<FigurePose(Facing)> pose;
};

FigurePose standPose(Facing) { return FigurePose{}; }

// Nineteen columns are built in this order: stand, blink, walk × 4, happy, sad, angry, wink, wave
// × 2, point, bow, shrug, crouch, jump, clap × 2. Repeated names are told apart by column index.
std::vector<AvatarFrame> avatarFrames() {
  std::vector<AvatarFrame> f;
  f.push_back({"stand", standPose});
  f.push_back({"blink", [](Facing) {
                 FigurePose p;
                 p.face = Face::BLINK;
                 return p;
               }});
  for (int k = 0; k < 4; ++k) {
    // k is captured by value, so each of the four walk columns keeps its own phase.
    f.push_back({"walk", [k](Facing facing) {
                   FigurePose p;
                   if (facing == Facing::RIGHT) {
                     // Contact, passing, contact with the other foot, passing.
                     const double thighs[4][2] = {{-24, 26}, {16, -2}, {26, -24}, {-2, 16}};
                     const double shins[4][2] = {{-30, 12}, {-26, 4}, {12, -30}, {4, -26}};
                     const double arms[4][2] = {{22, -20}, {4, -4}, {-20, 22}, {-4, 4}};
                     for (int i = 0; i < 2; ++i) {
                       p.thigh[i] = thighs[k][i];
                       p.shin[i] = shins[k][i];
                       p.arm[i] = arms[k][i];
                       // The forearm swings further than the upper arm: arm 22 gives fore 38.6.
                       p.fore[i] = arms[k][i] * 1.3 + 10;
                     }
                     p.bob = k % 2 ? -1 : 0;
                   } else {
                     // The front and back views lift the left foot at k = 3 and the right foot at
                     // k = 1. The body rises a pixel on those passing frames.
                     p.lift[0] = k == 3 ? 3 : 0;
                     p.lift[1] = k == 1 ? 3 : 0;
                     p.bob = k % 2 ? -1 : 0;
                     double swing = k == 1 ? 6 : k == 3 ? -6 : 0;
                     p.arm[0] = -8 + swing;
                     p.arm[1] = 8 + swing;
                     p.fore[0] = p.arm[0] + 4;
                     p.fore[1] = p.arm[1] - 4;
                   }
                   return p;
                 }});
  }
  f.push_back({"happy", [](Facing facing) {
                 FigurePose p;
                 p.face = Face::SMILE;
                 p.bob = -1;
                 if (facing == Facing::RIGHT) {
                   p.arm[1] = 30;
                   p.fore[1] = 120;
                   p.arm[0] = -20;
                   p.fore[0] = 40;
                 } else {
                   p.arm[0] = -35;
                   p.fore[0] = -120;
                   p.arm[1] = 35;
                   p.fore[1] = 120;
                 }
                 return p;
               }});
  f.push_back({"sad", [](Facing facing) {
                 FigurePose p;
                 p.face = Face::FROWN;
                 p.headDrop = 2;
                 p.shoulderUp = -1;
                 p.bob = 1;
                 p.arm[0] = -2;
                 p.arm[1] = 2;
                 p.fore[0] = 0;
                 p.fore[1] = 0;
                 if (facing == Facing::RIGHT) p.lean = 8;
                 return p;
               }});
  f.push_back({"angry", [](Facing facing) {
                 FigurePose p;
                 p.face = Face::ANGRY;
                 if (facing == Facing::RIGHT) {
                   p.arm[1] = -35;
                   p.fore[1] = 60;
                   p.arm[0] = -35;
                   p.fore[0] = 50;
                 } else {
                   // Fists on the hips.
                   p.arm[0] = -50;
                   p.fore[0] = 45;
                   p.arm[1] = 50;
                   p.fore[1] = -45;
                 }
                 p.spread[0] = -5;
                 p.spread[1] = 5;
                 return p;
               }});
  f.push_back({"wink", [](Facing facing) {
                 FigurePose p;
                 p.face = Face::WINK;
                 if (facing != Facing::BACK) {
                   p.arm[1] = facing == Facing::RIGHT ? 40 : 40;
                   p.fore[1] = facing == Facing::RIGHT ? 150 : 140;
                 }
                 return p;
               }});
  for (int k = 0; k < 2; ++k)
    f.push_back({"wave", [k](Facing facing) {
                   FigurePose p;
                   p.face = Face::SMILE;
                   if (facing == Facing::RIGHT) {
                     p.arm[1] = 150;
                     p.fore[1] = k ? 200 : 160;
                   } else {
                     // The front view raises limb 0 and the back view limb 1. The sign s mirrors
                     // the angles for the picture's left limb.
                     int i = facing == Facing::FRONT ? 0 : 1;
                     double s = i ? 1 : -1;
                     p.arm[i] = s * 120;
                     p.fore[i] = s * (k ? 200 : 150);
                   }
                   return p;
                 }});
  f.push_back({"point", [](Facing facing) {
                 FigurePose p;
                 if (facing == Facing::RIGHT) {
                   p.arm[1] = 85;
                   p.fore[1] = 90;
                 } else {
                   int i = facing == Facing::FRONT ? 0 : 1;
                   double s = i ? 1 : -1;
                   p.arm[i] = s * 88;
                   p.fore[i] = s * 92;
                 }
                 return p;
               }});
  f.push_back({"bow", [](Facing facing) {
                 FigurePose p;
                 if (facing == Facing::RIGHT) {
                   p.lean = 38;
                   p.arm[0] = p.arm[1] = 30;
                   p.fore[0] = p.fore[1] = 20;
                 } else {
                   p.headDrop = 4;
                   p.bob = 3;
                   p.arm[0] = -4;
                   p.arm[1] = 4;
                   p.fore[0] = 10;
                   p.fore[1] = -10;
                 }
                 p.face = Face::BLINK;
                 return p;
               }});
  f.push_back({"shrug", [](Facing facing) {
                 FigurePose p;
                 p.shoulderUp = 2;
                 p.face = Face::FLAT;
                 if (facing == Facing::RIGHT) {
                   p.arm[1] = 15;
                   p.fore[1] = 100;
                   p.arm[0] = 10;
                   p.fore[0] = 80;
                 } else {
                   p.arm[0] = -20;
                   p.fore[0] = -105;
                   p.arm[1] = 20;
                   p.fore[1] = 105;
                 }
                 return p;
               }});
  f.push_back({"crouch", [](Facing facing) {
                 FigurePose p;
                 p.crouch = 4;
                 p.face = Face::OPEN;
                 if (facing == Facing::RIGHT) {
                   p.thigh[0] = p.thigh[1] = 50;
                   p.shin[0] = p.shin[1] = -20;
                   p.lean = 15;
                   p.arm[0] = p.arm[1] = -30;
                   p.fore[0] = p.fore[1] = -20;
                 } else {
                   p.arm[0] = -25;
                   p.arm[1] = 25;
                   p.fore[0] = -15;
                   p.fore[1] = 15;
                 }
                 return p;
               }});
  f.push_back({"jump", [](Facing facing) {
                 FigurePose p;
                 p.face = Face::OPEN;
                 if (facing == Facing::RIGHT) {
                   p.thigh[0] = 30;
                   p.shin[0] = -20;
                   p.thigh[1] = 10;
                   p.shin[1] = -30;
                   p.arm[0] = p.arm[1] = 160;
                   p.fore[0] = p.fore[1] = 170;
                 } else {
                   p.lift[0] = p.lift[1] = 2;
                   p.spread[0] = -4;
                   p.spread[1] = 4;
                   p.arm[0] = -150;
                   p.fore[0] = -165;
                   p.arm[1] = 150;
                   p.fore[1] = 165;
                 }
                 return p;
               }});
  for (int k = 0; k < 2; ++k)
    f.push_back({"clap", [k](Facing facing) {
                   FigurePose p;
                   p.face = Face::SMILE;
                   if (facing == Facing::RIGHT) {
                     p.arm[0] = p.arm[1] = 40;
                     p.fore[0] = k ? 125 : 110;
                     p.fore[1] = k ? 125 : 140;
                   } else {
                     p.arm[0] = -10;
                     p.arm[1] = 10;
                     p.fore[0] = k ? 118 : 135;
                     p.fore[1] = k ? -118 : -135;
                   }
                   return p;
                 }});
  return f;
}

// ---------------------------------------------------------------------------------------------
// Props: a signpost, a door, a chest, a lantern, a book and the stand-in parcel.

void drawSign(Canvas& c, int gx, int gy) {
  Part part{c};
  part.capsule({gx - 0.5, gy - 1.0}, {gx - 0.5, gy - 40.0}, 2.2, 0x8F5F3B, 0x5F3B23);
  // Board with a frame and a few lines of "writing".
  fillRect(c, gx - 23, gy - 46, gx + 23, gy - 22, OUTLINE);
  for (int y = gy - 45; y < gy - 23; ++y)
    for (int x = gx - 22; x < gx + 22; ++x) {
      // Noise stretched horizontally and banded by int(4n) % 2 gives alternating wood grain.
      bool grain = int(noise(x / 9.0, y / 1.5, 55) * 4) % 2 == 0;
      uint32_t col = grain ? 0xBF8B57 : 0xAF7B4B;
      if (y > gy - 26 || x > gx + 19) col = scale(col, 0.8);
      if (y < gy - 43) col = 0xD3A36B;
      c.set(x, y, col);
    }
  // Three hashed dashed lines of "writing", the last 12 pixels shorter.
  for (int line = 0; line < 3; ++line)
    for (int x = gx - 17; x < gx + 17 - (line == 2 ? 12 : 0); ++x)
      if (hash01(x / 2, line, 56) > 0.2) c.set(x, gy - 39 + line * 5, 0x3F2717);
  c.set(gx - 20, gy - 43, 0x5F5F5F);
  c.set(gx + 19, gy - 43, 0x5F5F5F);
  // Grass tuft at the foot.
  for (int i = -5; i <= 5; ++i)
    for (int h = 0; h < 3 + int(hash01(i, 0, 57) * 3); ++h) c.set(gx + i, gy - 1 - h, h > 2 ? 0x6FAF47 : 0x3F8B37);
}

// A door in a stone frame; `open` from 0 (closed) to 2 (wide open).
void drawDoor(Canvas& c, int gx, int gy, int open) {
  const int w = 30, h = 52;
  const int x0 = gx - w / 2;
  // Frame.
  fillRect(c, x0 - 5, gy - h - 5, x0 + w + 5, gy, 0x8F8B83);
  fillRect(c, x0 - 5, gy - h - 5, x0 + w + 5, gy - h - 2, 0xAFA89B);
  fillRect(c, x0 + w + 2, gy - h - 5, x0 + w + 5, gy, 0x6F6B63);
  for (int y = gy - h; y < gy; y += 8) fillRect(c, x0 - 5, y, x0 - 1, y + 1, 0x6F6B63);
  // The dark opening behind.
  fillRect(c, x0, gy - h, x0 + w, gy, 0x1B1717);
  fillRect(c, x0, gy - 8, x0 + w, gy, 0x2F2723);
  // The leaf, hinged on the left, seen narrower as it opens.
  int leafW = open == 0 ? w : open == 1 ? w * 3 / 5 : w / 4;
  for (int y = gy - h; y < gy; ++y)
    for (int x = x0; x < x0 + leafW; ++x) {
      // Maps columns onto five planks across whatever width the leaf has. The max guards against
      // division by zero.
      int plank = (x - x0) * 5 / std::max(1, leafW);
      uint32_t col = plank % 2 ? 0x8F4F27 : 0x9F5B2F;
      if (open) col = scale(col, open == 1 ? 0.85 : 0.7);
      if (x == x0 + leafW - 1) col = 0x5F3317;
      c.set(x, y, col);
    }
  // Iron bands and the handle.
  for (int by : {gy - h + 8, gy - 10}) fillRect(c, x0, by, x0 + leafW, by + 2, 0x3F3F47);
  if (open == 0) {
    fillEllipse(c, x0 + w - 6, gy - h / 2, 2, 2, 0xCF9F2B);
    c.set(x0 + w - 7, gy - h / 2 - 1, 0xFFEF8F);
  }
  fillRect(c, x0 - 5, gy - 2, x0 + w + 5, gy, 0x6F6B63);  // threshold
}

// A chest; `open` 0 closed, 1 ajar, 2 open. The open chest is drawn in two parts so that what it
// holds can stand between them: `part` 1 is the lid and the inside, `part` 2 the front of the body,
// 0 both.
void drawChest(Canvas& c, int gx, int gy, int open, int part = 0) {
  const int w = 40, h = 18;
  const int x0 = gx - w / 2, top = gy - h;
  // Parts 1 and 2 draw the whole chest on a scratch canvas of the same size, then copy the rows
  // above the body's top (part 1) or from it down (part 2), skipping transparent pixels.
  if (part == 1) {
    Canvas whole(c.width(), c.height());
    drawChest(whole, gx, gy, open, 0);
    for (int y = 0; y < top; ++y)
      for (int x = 0; x < c.width(); ++x)
        if (whole.get(x, y) != TRANSPARENT) c.set(x, y, whole.get(x, y));
    return;
  }
  if (part == 2) {
    Canvas whole(c.width(), c.height());
    drawChest(whole, gx, gy, open, 0);
    for (int y = top; y < c.height(); ++y)
      for (int x = 0; x < c.width(); ++x)
        if (whole.get(x, y) != TRANSPARENT) c.set(x, y, whole.get(x, y));
    return;
  }
  // Shadow, body, bands.
  fillRect(c, x0 + 3, gy - 1, x0 + w + 4, gy + 1, 0x4F4B47);
  for (int y = top; y < gy; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      uint32_t col = (y - top) % 6 == 5 ? 0x6F3F1F : 0x9F6333;
      if (x > x0 + w - 5) col = scale(col, 0.78);
      c.set(x, y, col);
    }
  fillRect(c, x0 - 1, top, x0 + w + 1, top + 1, OUTLINE);
  fillRect(c, x0 - 1, gy - 1, x0 + w + 1, gy, OUTLINE);
  for (int bx : {x0 + 4, x0 + w - 8}) fillRect(c, bx, top, bx + 4, gy, 0x8B8B93);
  if (open == 0) {
    // The lid: a rounded top.
    for (int y = top - 10; y < top; ++y)
      for (int x = x0 - 1; x < x0 + w + 1; ++x) {
        // The lid is a flattened dome: u counts only 0.15 as much as v.
        double u = (x + 0.5 - gx) / (w / 2.0 + 1), v = (top - y) / 10.0;
        if (v * v + u * u * 0.15 > 1.0) continue;
        c.set(x, y, v > 0.75 ? 0xBF7F43 : x > x0 + w - 5 ? 0x7F4B23 : 0xAF6F3B);
      }
    for (int bx : {x0 + 4, x0 + w - 8}) fillRect(c, bx, top - 9, bx + 4, top, 0x9B9BA3);
    fillRect(c, gx - 3, top - 3, gx + 3, top + 4, 0xCF9F2B);  // lock plate
    c.set(gx, top + 1, OUTLINE);
  } else {
    // Inside, then the lid tilted back (ajar) or upright (open).
    fillRect(c, x0 + 1, top - 4, x0 + w - 1, top + 1, 0x3F2317);
    // The ajar lid rises 8 rows and the open lid 16. The darker top two rows are its edge.
    int lidH = open == 1 ? 8 : 16;
    for (int y = top - 4 - lidH; y < top - 3; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        uint32_t col = open == 1 ? 0xBF7F43 : 0x8F5327;
        if (y < top - 3 - lidH + 2) col = 0x6F3F1F;
        c.set(x, y, col);
      }
    for (int bx : {x0 + 4, x0 + w - 8}) fillRect(c, bx, top - 4 - lidH, bx + 4, top - 3, 0x8B8B93);
    fillRect(c, x0 - 1, top - 5 - lidH, x0 + w + 1, top - 4 - lidH, OUTLINE);
  }
}

void drawLantern(Canvas& c, int hx, int hy) {
  // Hangs from its ring at (hx, hy).
  fillEllipse(c, hx + 0.5, hy + 1.5, 2, 2, OUTLINE);
  // The ellipse is the ring, and clearing its centre pixel leaves a hole. That pixel, (hx, hy +
  // 1), is the lantern's anchor.
  c.set(hx, hy + 1, TRANSPARENT);
  fillRect(c, hx - 4, hy + 3, hx + 5, hy + 5, 0x2F2F37);
  fillRect(c, hx - 3, hy + 5, hx + 4, hy + 14, 0x2F2F37);
  fillRect(c, hx - 2, hy + 6, hx + 3, hy + 13, 0xF7E36B);
  fillRect(c, hx - 1, hy + 8, hx + 2, hy + 12, 0xFFFFD7);
  fillRect(c, hx - 4, hy + 14, hx + 5, hy + 16, 0x2F2F37);
}

void drawBook(Canvas& c, int cx, int cy) {
  fillRect(c, cx - 6, cy - 4, cx + 6, cy + 5, OUTLINE);
  fillRect(c, cx - 5, cy - 3, cx + 5, cy + 4, 0x8F1F2F);
  fillRect(c, cx - 5, cy - 3, cx - 3, cy + 4, 0x6F1723);
  fillRect(c, cx + 4, cy - 2, cx + 5, cy + 4, 0xF3EFE3);
  fillRect(c, cx - 1, cy - 1, cx + 3, cy + 1, 0xDBB34F);
}

void drawParcel(Canvas& c, int gx, int gy) {
  fillRect(c, gx - 10, gy - 18, gx + 11, gy, OUTLINE);
  for (int y = gy - 17; y < gy - 1; ++y)
    for (int x = gx - 9; x < gx + 10; ++x) c.set(x, y, x > gx + 6 ? 0xB7935F : 0xD3AF77);
  fillRect(c, gx - 1, gy - 17, gx + 2, gy - 1, 0xBF3F3F);
  fillRect(c, gx - 9, gy - 10, gx + 10, gy - 8, 0xBF3F3F);
  // A question mark: this parcel stands in for an image the store does not have.
  const char* q[] = {".##.", "#..#", "...#", "..#.", "..#.", "....", "..#."};
  for (int r = 0; r < 7; ++r)
    for (int k = 0; k < 4; ++k)
      if (q[r][k] == '#') c.set(gx + 3 + k, gy - 16 + r, 0x1F1F1F);
}

// ---------------------------------------------------------------------------------------------
// Writing the art and the descriptions.

struct Writer {
  // The output root. errors counts failed writes, and generation carries on after each one so all
  // of them get reported.
  fs::path world;
  int errors = 0;
  void png(const Canvas& c, const std::string& name) {
    fs::path p = world / "art" / name;
    if (int r = c.save(p.string()); r != PNGIO_OK) {
      std::fprintf(stderr, "%s: %s\n", p.string().c_str(), pngResultText(r));
      ++errors;
    }
  }
  void text(const std::string& name, const std::string& body) {
    fs::path p = world / "images" / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << body;
    // Checked after writing, so this catches both a file that did not open and a write that
    // failed.
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", p.string().c_str());
      ++errors;
    }
  }
};

const char* GENERATED =
    "# Written by merewyn-artgen (tools/art/artgen.cpp); change the generator and run it again\n"
    "# rather than editing this file. The format is described in tools/art/README.md.\n";

// Builds the avatar's description: a header with custom colours, slot flags and the sheet, then
// the poses, views, states, lifted jump views, chores and chore states.
std::string avatarDescription(const std::vector<AvatarFrame>& frames,
                              const std::vector<std::array<Figure, 3>>& figures) {
  std::ostringstream d;
  d << GENERATED
    << "# The avatar. Facings: 0 front, 1 right, 2 back, 3 left (the right one mirrored).\n"
       "# Container slots: 0 the right hand (held items), 1 the head (hats; a click on a hat is a\n"
       "# click on the avatar).\n\n"
       "image avatar\n\n"
       "custom 0 #F3C7A3 skin\ncustom 1 #D39B7B skin-shade\ncustom 2 #6F3F1F hair\ncustom 3 #4B2713 hair-shade\n"
       "custom 4 #3F77B7 shirt\ncustom 5 #2B4F8B shirt-shade\ncustom 6 #474B6F trousers\n"
       "custom 7 #2F2F4F trousers-shade\ncustom 8 #5F3B23 shoes\n\n"
       "slotflags 0 4\nslotflags 1 6\n\n"
       "sheet av ../art/avatar.png "
    << AV_CELL_W << " " << AV_CELL_H << " anchor " << AV_GROUND_X << " " << AV_GROUND_Y << "\n\n";
  // Poses: one per frame and facing, with the hand and head slot markers.
  auto slotLines = [&](const Figure& f, bool mirror, bool handBehind, std::string& before, std::string& after) {
    // Turns a cell column into an offset from the anchor. When mirrored it flips about the anchor
    // with −dx − 1, so x = 30.7 gives 6, or −7 mirrored.
    auto px = [&](double x) {
      int dx = int(std::floor(x)) - AV_GROUND_X;
      return mirror ? -dx - 1 : dx;
    };
    // Turns a cell row into height above the ground row, with up positive. y = 58.2 gives 62 − 1 −
    // 58 = 3.
    auto py = [&](double y) { return AV_GROUND_Y - 1 - int(std::floor(y)); };
    // Slot 0 follows hand[1], the right or near hand. Slot 1 follows the top of the head.
    std::string hand = "  slot 0 " + std::to_string(px(f.hand[1].x)) + " " + std::to_string(py(f.hand[1].y)) + "\n";
    std::string hat = "  slot 1 " + std::to_string(px(f.head.x)) + " " + std::to_string(py(f.head.y)) + "\n";
    (handBehind ? before : after) += hand;
    after += hat;
  };
  std::vector<std::string> poseNames;
  for (size_t k = 0; k < frames.size(); ++k) {
    const char* facingName[] = {"front", "right", "back", "left"};
    for (int facing = 0; facing < 4; ++facing) {
      // The left facing has no row of its own: it uses row 1 mirrored.
      int row = facing == 3 ? 1 : facing;
      bool mirror = facing == 3;
      // Names join the frame name, its column index and the facing. The third column gives
      // "walk2-front".
      std::string name = std::string(frames[k].name) + std::to_string(k) + "-" + facingName[facing];
      std::string before, after;
      slotLines(figures[k][size_t(row)], mirror, facing == 2, before, after);
      d << "pose " << name << "\n"
        << before << "  cel av(" << k << "," << row << ")" << (mirror ? " 0 0 mirror" : "") << "\n"
        << after << "end\n";
    }
  }
  d << "\n# Views: one per frame, the pose for each facing.\n";
  for (size_t k = 0; k < frames.size(); ++k) {
    std::string base = std::string(frames[k].name) + std::to_string(k);
    d << "view " << base << " " << base << "-front " << base << "-right " << base << "-back " << base << "-left\n";
  }
  d << "\n# Graphic states. The jump is one frame lifted by pose offsets.\n";
  // Finds the nth column named frame and returns its view name. Because of &&, nth is decremented
  // only on a name match, so viewOf("walk", 1) is "walk3". An unknown name gives "?".
  auto viewOf = [&](const char* frame, int nth = 0) {
    for (size_t k = 0; k < frames.size(); ++k)
      if (std::string(frames[k].name) == frame && nth-- == 0) return std::string(frame) + std::to_string(k);
    return std::string("?");
  };
  d << "state stand " << viewOf("stand") << "\nstate blink " << viewOf("blink") << "\n";
  for (int k = 0; k < 4; ++k) d << "state walk" << k << " " << viewOf("walk", k) << "\n";
  for (const char* s : {"happy", "sad", "angry", "wink"}) d << "state " << s << " " << viewOf(s) << "\n";
  d << "state wave0 " << viewOf("wave", 0) << "\nstate wave1 " << viewOf("wave", 1) << "\n";
  for (const char* s : {"point", "bow", "shrug", "crouch"}) d << "state " << s << " " << viewOf(s) << "\n";
  d << "state clap0 " << viewOf("clap", 0) << "\nstate clap1 " << viewOf("clap", 1) << "\n";
  // Jump heights: views over lifted poses.
  const int heights[] = {5, 10, 13};
  std::string jumpView = viewOf("jump");
  size_t jumpFrame = 0;
  // jumpFrame is the last column named "jump".
  for (size_t k = 0; k < frames.size(); ++k)
    if (std::string(frames[k].name) == "jump") jumpFrame = k;
  std::string jumps;
  for (int hgt : heights) {
    const char* facingName[] = {"front", "right", "back", "left"};
    std::string views;
    for (int facing = 0; facing < 4; ++facing) {
      int row = facing == 3 ? 1 : facing;
      bool mirror = facing == 3;
      std::string name = "jump" + std::to_string(hgt) + "-" + facingName[facing];
      std::string before, after;
      Figure f = figures[jumpFrame][size_t(row)];
      // The slot markers are raised by the same height as the cel's offset "0 hgt", so held items
      // and hats rise with the figure.
      f.hand[1].y -= hgt;
      f.head.y -= hgt;
      slotLines(f, mirror, facing == 2, before, after);
      jumps += "pose " + name + "\n" + before + "  cel av(" + std::to_string(jumpFrame) + "," + std::to_string(row) +
               ") 0 " + std::to_string(hgt) + (mirror ? " mirror" : "") + "\n" + after + "end\n";
      views += " " + name;
    }
    // Each height gets a view of four lifted poses, and a state of the same name that refers to
    // it.
    jumps += "view jump" + std::to_string(hgt) + views + "\n";
    d << "state jump" << hgt << " jump" << hgt << "\n";
  }
  (void)jumpView;
  d << "\n" << jumps;
  d << "\n# Chores. Every gesture ends in the chore state \"stand\"; the moods are chore states of\n"
       "# their own whose default chore holds the mood's pose.\n"
       "chore stand endstate stand\n  play stand\nend\n"
       "chore blink endstate stand\n  play blink times 2\nend\n"
       "chore walk endstate stand\n  play walk0\n  play walk1\n  play walk2\n  play walk3\nend\n"
       "chore walk-right endstate stand\n  play walk0 move 4 0 0\n  play walk1 move 4 0 0\n"
       "  play walk2 move 4 0 0\n  play walk3 move 4 0 0\nend\n"
       "chore walk-left endstate stand\n  play walk0 move -4 0 0\n  play walk1 move -4 0 0\n"
       "  play walk2 move -4 0 0\n  play walk3 move -4 0 0\nend\n"
       "chore walk-away endstate stand\n  play walk0 move 0 3 0\n  play walk1 move 0 3 0\n"
       "  play walk2 move 0 3 0\n  play walk3 move 0 3 0\nend\n"
       "chore walk-toward endstate stand\n  play walk0 move 0 -3 0\n  play walk1 move 0 -3 0\n"
       "  play walk2 move 0 -3 0\n  play walk3 move 0 -3 0\nend\n"
       "chore wave endstate stand\n  play wave0 times 2\n  play wave1 times 2\n  play wave0 times 2\n"
       "  play wave1 times 2\nend\n"
       "chore point endstate stand\n  play point times 10\nend\n"
       "chore bow endstate stand\n  play bow times 8\nend\n"
       "chore shrug endstate stand\n  play shrug times 8\nend\n"
       "chore jump endstate stand\n  play crouch times 2\n  play jump5\n  play jump10\n  play jump13 times 2\n"
       "  play jump10\n  play jump5\n  play crouch\nend\n"
       "chore clap endstate stand\n  play clap0\n  play clap1\n  play clap0\n  play clap1\n  play clap0\n"
       "  play clap1\nend\n"
       "chore wink endstate stand\n  play wink times 6\nend\n"
       "chore happy endstate happy\n  play happy\nend\n"
       "chore sad endstate sad\n  play sad\nend\n"
       "chore angry endstate angry\n  play angry\nend\n"
       "chore calm endstate stand\n  play stand\nend\n\n";
  // Every chore except stand. It is appended to each chore state's list after that state's default
  // chore.
  const std::string all =
      " blink walk walk-right walk-left walk-away walk-toward wave point bow shrug jump clap wink happy sad angry calm";
  // The mood states also list stand, so a mood can fall back to standing.
  d << "# Chore states; the first chore is the one the avatar runs while nothing else is queued.\n"
    << "chorestate stand stand" << all << "\n"
    << "chorestate happy happy" << all << " stand\n"
    << "chorestate sad sad" << all << " stand\n"
    << "chorestate angry angry" << all << " stand\n";
  return d.str();
}

int generate(const fs::path& world) {
  std::error_code ec;
  // Directory errors are ignored here. A failed directory shows up when the file writes fail.
  fs::create_directories(world / "art", ec);
  fs::create_directories(world / "images", ec);
  Writer w{world};

  w.png(drawPlaza(), "plaza.png");
  w.text("plaza.desc", std::string(GENERATED) +
                           "# The demo plaza's backdrop: one 512 x 288 picture whose bottom-left corner is the\n"
                           "# hot spot, for a background object standing at (0, 0).\n\n"
                           "image plaza\n\n"
                           "cel backdrop ../art/plaza.png anchor 0 288\n"
                           "pose backdrop backdrop\n"
                           "view backdrop backdrop\n"
                           "state backdrop backdrop\n"
                           "chore still endstate still\n  play backdrop\nend\n"
                           "chorestate still still\n");

  std::vector<AvatarFrame> frames = avatarFrames();
  // One 48-pixel column per frame, and three 64-pixel rows for front, right and back.
  Canvas sheet(AV_CELL_W * int(frames.size()), AV_CELL_H * 3);
  std::vector<std::array<Figure, 3>> figures;
  for (size_t k = 0; k < frames.size(); ++k) {
    std::array<Figure, 3> f;
    for (int row = 0; row < 3; ++row) {
      Canvas cell(AV_CELL_W, AV_CELL_H);
      Facing facing = row == 0 ? Facing::FRONT : row == 1 ? Facing::RIGHT : Facing::BACK;
      f[size_t(row)] = drawFigure(cell, AV_GROUND_X, AV_GROUND_Y, facing, frames[k].pose(facing));
      // Only drawn pixels are copied, so the sheet keeps its transparency.
      for (int y = 0; y < AV_CELL_H; ++y)
        for (int x = 0; x < AV_CELL_W; ++x) {
          uint32_t col = cell.get(x, y);
          if (col != TRANSPARENT) sheet.set(int(k) * AV_CELL_W + x, row * AV_CELL_H + y, col);
        }
    }
    figures.push_back(f);
  }
  w.png(sheet, "avatar.png");
  w.text("avatar.desc", avatarDescription(frames, figures));

  // Props share one sheet of 64 x 64 cells, each standing on the cell's bottom middle.
  Canvas props(64 * 9, 64);
  drawSign(props, 32, 63);
  for (int open = 0; open < 3; ++open) drawDoor(props, 64 + 32 + open * 64, 63, open);
  for (int open = 0; open < 2; ++open) drawChest(props, 256 + 32 + open * 64, 63, open);
  drawChest(props, 384 + 32, 63, 2, 1);
  drawParcel(props, 448 + 32, 63);
  drawChest(props, 512 + 32, 63, 2, 2);
  w.png(props, "props.png");
  // Two 32-pixel cells: the lantern hanging from (16, 2) and the book centred on (48, 16).
  Canvas items(32 * 2, 32);
  drawLantern(items, 16, 2);
  drawBook(items, 48, 16);
  w.png(items, "items.png");

  // The anchor (32, 63) is the point each prop was drawn standing on inside its cell.
  const std::string propSheet = "sheet props ../art/props.png 64 64 anchor 32 63\n\n";
  w.text("sign.desc", std::string(GENERATED) +
                          "# A signpost with a board.\n\nimage sign\n\n" + propSheet +
                          "pose sign props(0,0)\nview sign sign\nstate sign sign\n"
                          "chore still endstate still\n  play sign\nend\nchorestate still still\n");
  w.text("door.desc", std::string(GENERATED) +
                          "# A door in a stone frame. Chore states \"closed\" and \"open\"; the chores \"open\" and\n"
                          "# \"close\" swing it through the half-open frame.\n\nimage door\n\n" + propSheet +
                          "pose closed props(1,0)\npose ajar props(2,0)\npose open props(3,0)\n"
                          "view closed closed\nview ajar ajar\nview open open\n"
                          "state closed closed\nstate ajar ajar\nstate open open\n"
                          "chore shut endstate closed\n  play closed\nend\n"
                          "chore wide endstate open\n  play open\nend\n"
                          "chore open endstate open\n  play ajar times 2\n  play open\nend\n"
                          "chore close endstate closed\n  play ajar times 2\n  play closed\nend\n"
                          "chorestate closed shut open close wide\n"
                          "chorestate open wide close open shut\n");
  w.text("chest.desc", std::string(GENERATED) +
                           "# A chest. Closed it shows nothing of what it holds; open, the items in slots 0 to 2\n"
                           "# stand inside it, between its lid and the front of its body.\n\nimage chest\n\n" + propSheet +
                           "slotflags 0 4\nslotflags 1 4\nslotflags 2 4\n\n"
                           "pose closed props(4,0)\npose ajar props(5,0)\n"
                           "pose open\n  cel props(6,0)\n  slot 0 -11 20\n  slot 1 0 20\n  slot 2 11 20\n  cel props(8,0)\nend\n"
                           "view closed closed\nview ajar ajar\nview open open\n"
                           "state closed closed\nstate ajar ajar\nstate open open\n"
                           "chore shut endstate closed\n  play closed\nend\n"
                           "chore wide endstate open\n  play open\nend\n"
                           "chore open endstate open\n  play ajar times 2\n  play open\nend\n"
                           "chore close endstate closed\n  play ajar times 2\n  play closed\nend\n"
                           "chorestate closed shut open close wide\n"
                           "chorestate open wide close open shut\n");
  w.text("lantern.desc", std::string(GENERATED) +
                             "# A lantern that hangs from its ring: the hot spot is the ring, so that it hangs\n"
                             "# below a hand's slot marker.\n\nimage lantern\n\n"
                             "cel lantern ../art/items.png 0 0 32 32 anchor 16 3\n"
                             "pose lantern lantern\nview lantern lantern\nstate lantern lantern\n"
                             "chore still endstate still\n  play lantern\nend\nchorestate still still\n");
  w.text("book.desc", std::string(GENERATED) +
                          "# A red book, held by its middle.\n\nimage book\n\n"
                          "cel book ../art/items.png 32 0 32 32 anchor 16 16\n"
                          "pose book book\nview book book\nstate book book\n"
                          "chore still endstate still\n  play book\nend\nchorestate still still\n");
  w.text("parcel.desc", std::string(GENERATED) +
                            "# The stand-in parcel: the client shows image 5 for any object whose image is\n"
                            "# missing from its store.\n\nimage parcel\n\n" + propSheet +
                            "pose parcel props(7,0)\nview parcel parcel\nstate parcel parcel\n"
                            "chore still endstate still\n  play parcel\nend\nchorestate still still\n");
  return w.errors ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Previews read back from the built resources.

int buildDecoded(const std::string& desc, DecodedImage& image) {
  // Builds the image from its description, decodes the stored block, and checks that every cel
  // decodes to the pixels that were encoded. Returns 1 after printing the first failure.
  BuiltImage built;
  if (buildImageFromFile(desc, ImageBuildOptions{}, built) != IMGB_OK) {
    for (const std::string& e : built.errors) std::fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  if (int r = decodeStoredImage(built.block, image); r != SIMG_OK) {
    std::fprintf(stderr, "%s: the built image does not read back (%d)\n", desc.c_str(), r);
    return 1;
  }
  for (size_t i = 0; i < built.cels.size(); ++i)
    if (image.cels[i].pixels != built.cels[i].pixels) {
      std::fprintf(stderr, "%s: cel %zu decodes to other pixels than were encoded\n", desc.c_str(), i);
      return 1;
    }
  std::printf("%s: %zu bytes, %zu cels, %zu poses, %zu views, %zu states, %zu chores\n", desc.c_str(),
              built.block.size(), built.cels.size(), built.poses.size(), built.views.size(), built.states.size(),
              built.chores.size());
  return 0;
}

int preview(const std::string& out, const std::vector<std::string>& descs) {
  // One row of views per image, every view's four facings side by side.
  std::vector<DecodedImage> images(descs.size());
  int rows = 0;
  for (size_t i = 0; i < descs.size(); ++i) {
    if (buildDecoded(descs[i], images[i])) return 1;
    // Four view cells per row, so an image needs ceil(views / 4) rows. The avatar's 19 frame views
    // plus 3 jump views take 6 rows.
    rows += int((images[i].views.size() + 3) / 4);
  }
  const int cellW = 56 * 4 + 8, cellH = 76;
  PreviewCanvas canvas(cellW * 4, std::max(1, rows) * cellH, 0x7F8B7F);
  int row = 0;
  for (const DecodedImage& img : images) {
    for (size_t v = 0; v < img.views.size(); ++v) {
      int x0 = int(v % 4) * cellW, y0 = (row + int(v / 4)) * cellH;
      for (int f = 0; f < 4; ++f) {
        for (int x = 0; x < 56; ++x) canvas.put(x0 + f * 56 + x, y0 + cellH - 8, 0x5F6B5F);
        // Each facing is drawn with its ground point centred in its 56-pixel slot on the ground
        // line.
        previewDrawPose(img, img.views[v][size_t(f)], canvas, x0 + f * 56 + 28, y0 + cellH - 8, {}, true);
      }
    }
    row += int((img.views.size() + 3) / 4);
  }
  int r = writePngRgba(out, canvas.width, canvas.height, canvas.rgba.data());
  if (r != PNGIO_OK) std::fprintf(stderr, "%s: %s\n", out.c_str(), pngResultText(r));
  return r == PNGIO_OK ? 0 : 1;
}

// The plaza as the demo could show it: the backdrop, avatars in several poses and colours, and
// the props, drawn back to front the way the client orders its foreground band.
int scene(const std::string& out, const fs::path& world) {
  DecodedImage plaza, avatar, sign, door, chest, lantern, book;
  const std::pair<DecodedImage*, const char*> all[] = {{&plaza, "plaza"}, {&avatar, "avatar"}, {&sign, "sign"},
                                                       {&door, "door"},   {&chest, "chest"},   {&lantern, "lantern"},
                                                       {&book, "book"}};
  for (auto& [img, name] : all)
    if (buildDecoded((world / "images" / (std::string(name) + ".desc")).string(), *img)) return 1;
  PreviewCanvas canvas(VIEW_W, VIEW_H, 0);
  const std::array<uint8_t, 16> none{};
  // The backdrop's hot spot is its bottom-left corner, so drawing it at (0, VIEW_H) covers the
  // whole canvas.
  previewDrawPose(plaza, 0, canvas, 0, VIEW_H, none, false);
  // Returns the pose of facing for the first view whose name starts with view, or pose 0 if none
  // does. "walk" matches "walk2", the first walk column.
  auto posePoint = [](const DecodedImage& img, const std::string& view, int facing) {
    for (size_t v = 0; v < img.viewNames.size(); ++v)
      if (img.viewNames[v].rfind(view, 0) == 0) return int(img.views[v][size_t(facing)]);
    return 0;
  };
  // Held items are drawn at their holder's slot markers, in the holder's entry order.
  auto holding = [&](int slot, const DecodedImage& item) {
    // Gives a callback that draws item wherever the holder reports the given slot, and ignores
    // other slots. It keeps references to canvas, none and item, which live until scene returns.
    return [&canvas, &none, slot, &item](int s, int x, int y) {
      if (s == slot) previewDrawPose(item, 0, canvas, x, y, none, false);
    };
  };
  previewDrawPose(door, posePoint(door, "closed", 0), canvas, 60, 190, none, false);
  previewDrawPose(sign, 0, canvas, 150, 200, none, false);
  int chestPose = posePoint(chest, "open", 0);
  previewDrawPose(chest, chestPose, canvas, 410, 214, none, false, holding(1, book));
  struct Who {
    const char* view;
    int facing, x, y;
    std::array<uint8_t, 16> colours;
  };
  // Maps a colour to its nearest world palette index for the custom colour arrays.
  auto col = [](uint32_t c) { return artNearestWorldColour(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); };
  // Entries are indexed by custom slot: 0 and 1 are skin, 2 and 3 hair, 4 and 5 shirt. Entries
  // left unset stay zero.
  std::array<uint8_t, 16> red{}, green{};
  red[4] = col(0xCB3F3F);
  red[5] = col(0x8F1F1F);
  red[2] = col(0xEBCF73);
  red[3] = col(0xC39B43);
  green[4] = col(0x4FA74F);
  green[5] = col(0x2F6F3F);
  green[0] = col(0xA3734B);
  green[1] = col(0x7F5333);
  green[2] = col(0x2B2B2B);
  green[3] = col(0x1B1B1B);
  // Facing 3 is the mirrored left view.
  const Who people[] = {{"wave", 0, 190, 238, {}},    {"walk", 1, 320, 250, red}, {"happy", 3, 460, 230, green},
                        {"point", 1, 95, 268, green}, {"sad", 2, 360, 276, {}}};
  for (const Who& p : people) {
    int pose = posePoint(avatar, p.view, p.facing);
    previewDrawPose(avatar, pose, canvas, p.x, p.y, p.colours, false, holding(0, lantern));
  }
  int r = writePngRgba(out, canvas.width, canvas.height, canvas.rgba.data());
  if (r != PNGIO_OK) std::fprintf(stderr, "%s: %s\n", out.c_str(), pngResultText(r));
  return r == PNGIO_OK ? 0 : 1;
}

}  // namespace
}  // namespace mw

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --preview needs an output file and at least one description. A lone argument is taken as the
  // world directory unless it starts with "-". Anything else prints the usage and returns 2.
  if (args.size() >= 3 && args[0] == "--preview")
    return mw::preview(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
  if (args.size() == 3 && args[0] == "--scene") return mw::scene(args[1], args[2]);
  if (args.size() == 2 && args[0] == "--client") return mw::writeClientArt(args[1]);
  if (args.size() == 1 && args[0][0] != '-') return mw::generate(args[0]);
  std::fputs("usage: merewyn-artgen WORLD_DIR\n"
             "       merewyn-artgen --preview OUT.png DESCRIPTION...\n"
             "       merewyn-artgen --scene OUT.png WORLD_DIR\n"
             "       merewyn-artgen --client DIR\n",
             stderr);
  return 2;
}
