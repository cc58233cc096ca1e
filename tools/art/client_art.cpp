// The client's interface art: button strips, block cursors and the window icon.
//
// Everything here is pixel art drawn at 1:1 from a handful of shape primitives on integer pixel
// centres (pixel (x, y) is the point (x, y)), so the pictures are crisp and the same on every run.
// Small pictures are built in layers: a layer's shapes are filled, then `outline` rings them in
// black, then the layer is stamped onto the picture, so a later part keeps its own outline where
// it overlaps an earlier one.
#include "art/client_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "art/png_io.h"

namespace mw {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Pixels and primitives.

// 0xAARRGGBB; alpha 0 is transparent.
using Argb = uint32_t;
constexpr Argb CLEAR = 0;
constexpr Argb opaque(uint32_t rgb) { return 0xFF000000u | rgb; }
constexpr bool isOpaque(Argb c) { return (c >> 24) != 0; }

constexpr Argb BLACK = opaque(0x000000);
constexpr Argb WHITE = opaque(0xFFFFFF);
constexpr Argb FACE = opaque(0xC0C0C0);    // the light grey of button faces
constexpr Argb SHADOW = opaque(0x808080);  // the dark grey of their shadows

// Icon colours: few and bold, so each picture reads at a glance at 1:1.
constexpr Argb SKIN = opaque(0xFFC890);
constexpr Argb SHIRT = opaque(0x2070E0);
constexpr Argb TROUSERS = opaque(0x384068);
constexpr Argb MOVE_BLUE = opaque(0x1C64E0);
constexpr Argb MOVE_LIGHT = opaque(0x78B4FF);
constexpr Argb MOVE_DARK = opaque(0x0C3890);
constexpr Argb SMILEY = opaque(0xFFE030);
constexpr Argb SMILEY_SHADE = opaque(0xE0A800);
constexpr Argb SMILEY_LIGHT = opaque(0xFFF8B0);
constexpr Argb ANGRY = opaque(0xFF5030);
constexpr Argb ANGRY_SHADE = opaque(0xC02810);
constexpr Argb ANGRY_LIGHT = opaque(0xFFA080);
constexpr Argb TEAR = opaque(0x30A0FF);
constexpr Argb RED = opaque(0xE01818);
constexpr Argb GOLD = opaque(0xFFD820);
constexpr Argb PAPER = opaque(0xFFFFF0);
constexpr Argb GHOST_SHADE = opaque(0xC8D8F0);

class Pixmap {
 public:
  Pixmap(int w, int h) : w_(w), h_(h), px_(size_t(w) * size_t(h), CLEAR) {}
  int width() const { return w_; }
  int height() const { return h_; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w_ && y < h_; }
  void set(int x, int y, Argb c) {
    if (inside(x, y)) px_[size_t(y) * size_t(w_) + size_t(x)] = c;
  }
  Argb get(int x, int y) const { return inside(x, y) ? px_[size_t(y) * size_t(w_) + size_t(x)] : CLEAR; }
  bool solid(int x, int y) const { return isOpaque(get(x, y)); }

  // Copies the opaque pixels of `src` with its top-left corner at (x, y).
  void stamp(const Pixmap& src, int x, int y) {
    for (int sy = 0; sy < src.h_; ++sy)
      for (int sx = 0; sx < src.w_; ++sx)
        if (Argb c = src.get(sx, sy); isOpaque(c)) set(x + sx, y + sy, c);
  }

  int save(const fs::path& path) const {
    std::vector<uint8_t> rgba(px_.size() * 4);
    for (size_t i = 0; i < px_.size(); ++i) {
      Argb c = px_[i];
      bool clear = (c >> 24) == 0;  // a transparent pixel is stored as all zeros
      rgba[i * 4] = clear ? 0 : uint8_t(c >> 16);
      rgba[i * 4 + 1] = clear ? 0 : uint8_t(c >> 8);
      rgba[i * 4 + 2] = clear ? 0 : uint8_t(c);
      rgba[i * 4 + 3] = uint8_t(c >> 24);
    }
    return writePngRgba(path.string(), w_, h_, rgba.data());
  }

 private:
  int w_, h_;
  std::vector<Argb> px_;
};

// A filled rectangle, both corners included.
void box(Pixmap& p, int x0, int y0, int x1, int y1, Argb c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p.set(x, y, c);
}

// Every pixel whose centre lies within the ellipse.
void ellipse(Pixmap& p, double cx, double cy, double rx, double ry, Argb c) {
  for (int y = int(std::floor(cy - ry)); y <= int(std::ceil(cy + ry)); ++y)
    for (int x = int(std::floor(cx - rx)); x <= int(std::ceil(cx + rx)); ++x) {
      double u = (x - cx) / rx, v = (y - cy) / ry;
      if (u * u + v * v <= 1.0) p.set(x, y, c);
    }
}

void disc(Pixmap& p, double cx, double cy, double r, Argb c) { ellipse(p, cx, cy, r, r, c); }

// Every pixel whose centre lies between radius r0 and r1 of the centre and passes `keep`.
template <typename Keep>
void ring(Pixmap& p, double cx, double cy, double r0, double r1, Argb c, Keep keep) {
  for (int y = int(std::floor(cy - r1)); y <= int(std::ceil(cy + r1)); ++y)
    for (int x = int(std::floor(cx - r1)); x <= int(std::ceil(cx + r1)); ++x) {
      double d = std::hypot(x - cx, y - cy);
      if (d >= r0 && d <= r1 && keep(x, y)) p.set(x, y, c);
    }
}

// Every pixel whose centre lies within r of the segment a-b: a limb, a stroke.
void capsule(Pixmap& p, double ax, double ay, double bx, double by, double r, Argb c) {
  double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
  for (int y = int(std::floor(std::min(ay, by) - r)); y <= int(std::ceil(std::max(ay, by) + r)); ++y)
    for (int x = int(std::floor(std::min(ax, bx) - r)); x <= int(std::ceil(std::max(ax, bx) + r)); ++x) {
      double t = len2 > 0 ? std::clamp(((x - ax) * vx + (y - ay) * vy) / len2, 0.0, 1.0) : 0.0;
      if (std::hypot(x - ax - t * vx, y - ay - t * vy) <= r) p.set(x, y, c);
    }
}

// A one-pixel line from end to end (Bresenham).
void line(Pixmap& p, int x0, int y0, int x1, int y1, Argb c) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  for (int err = dx + dy;;) {
    p.set(x0, y0, c);
    if (x0 == x1 && y0 == y1) return;
    int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Every pixel whose centre lies inside the polygon (even-odd rule).
void polygon(Pixmap& p, const std::vector<std::pair<double, double>>& pts, Argb c) {
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      bool in = false;
      for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        auto [xi, yi] = pts[i];
        auto [xj, yj] = pts[j];
        if ((yi > y) != (yj > y) && x < xi + (y - yi) / (yj - yi) * (xj - xi)) in = !in;
      }
      if (in) p.set(x, y, c);
    }
}

// Pixels drawn from a picture in characters, one string per row, through a small key of
// character and colour; any other character is left alone.
void pattern(Pixmap& p, int x0, int y0, const std::vector<const char*>& rows,
             const std::vector<std::pair<char, Argb>>& key) {
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t k = 0; rows[r][k]; ++k)
      for (auto [ch, c] : key)
        if (rows[r][k] == ch) p.set(x0 + int(k), y0 + int(r), c);
}

// Rings the layer's opaque pixels with colour c: every clear pixel beside one (and, with
// `corners`, diagonally beside one) takes it.
void outline(Pixmap& p, Argb c = BLACK, bool corners = false) {
  Pixmap before = p;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      if (before.solid(x, y)) continue;
      bool edge = before.solid(x - 1, y) || before.solid(x + 1, y) || before.solid(x, y - 1) || before.solid(x, y + 1);
      if (corners)
        edge = edge || before.solid(x - 1, y - 1) || before.solid(x + 1, y - 1) || before.solid(x - 1, y + 1) ||
               before.solid(x + 1, y + 1);
      if (edge) p.set(x, y, c);
    }
}

// Light from the upper left on a solid of colour `fill`: its pixels just inside the outline on
// the top and left take `light`, those on the bottom and right `dark`.
void shadeSolid(Pixmap& p, Argb fill, Argb light, Argb dark) {
  Pixmap before = p;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      if (before.get(x, y) != fill) continue;
      auto edge = [&](int dx, int dy) { return !before.solid(x + dx, y + dy) || before.get(x + dx, y + dy) == BLACK; };
      if (edge(1, 0) || edge(0, 1)) p.set(x, y, dark);
      else if (edge(-1, 0) || edge(0, -1)) p.set(x, y, light);
    }
}

Pixmap mirrored(const Pixmap& p) {
  Pixmap m(p.width(), p.height());
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) m.set(p.width() - 1 - x, y, p.get(x, y));
  return m;
}

Pixmap flipped(const Pixmap& p) {
  Pixmap m(p.width(), p.height());
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) m.set(x, p.height() - 1 - y, p.get(x, y));
  return m;
}

Pixmap transposed(const Pixmap& p) {
  Pixmap m(p.height(), p.width());
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) m.set(y, x, p.get(x, y));
  return m;
}

// ---------------------------------------------------------------------------------------------
// Button icons: 18 x 18, drawn in the middle of a 29 x 28 face.

constexpr int ICON = 18;

Pixmap layer() { return Pixmap(ICON, ICON); }

// A small person from the front: a limb is given by its bend (elbow or knee) and end (hand or
// foot) points; the right limbs are usually the left ones' mirror images.
struct Limb {
  double bendX, bendY, endX, endY;
};

constexpr Limb STANDING_LEG = {7.5, 13, 7, 15.5};

Limb mirrorLimb(Limb a) { return {17 - a.bendX, a.bendY, 17 - a.endX, a.endY}; }

void person(Pixmap& icon, Limb leftArm, Limb rightArm, Limb leftLeg = STANDING_LEG,
            Limb rightLeg = mirrorLimb(STANDING_LEG)) {
  Pixmap body = layer();
  auto limb = [&](double fromX, double fromY, Limb a, double r, Argb c) {
    capsule(body, fromX, fromY, a.bendX, a.bendY, r, c);
    capsule(body, a.bendX, a.bendY, a.endX, a.endY, r, c);
  };
  limb(7, 7, leftArm, 0.9, SHIRT);
  limb(10, 7, rightArm, 0.9, SHIRT);
  limb(7.5, 11, leftLeg, 1.0, TROUSERS);
  limb(9.5, 11, rightLeg, 1.0, TROUSERS);
  box(body, 7, 6, 10, 11, SHIRT);
  disc(body, leftArm.endX, leftArm.endY, 0.9, SKIN);
  disc(body, rightArm.endX, rightArm.endY, 0.9, SKIN);
  outline(body);
  Pixmap head = layer();
  disc(head, 8.5, 2.5, 2.2, SKIN);
  outline(head);
  body.stamp(head, 0, 0);
  icon.stamp(body, 0, 0);
}

// The exits: a bold arrow, drawn pointing left and turned for the other directions.
Pixmap arrowLeft() {
  Pixmap a = layer();
  for (int c = 2; c <= 8; ++c) box(a, c, 9 - (c - 1), c, 8 + (c - 1), MOVE_BLUE);
  box(a, 9, 6, 15, 11, MOVE_BLUE);
  outline(a);
  return a;
}

Pixmap shadedArrow(Pixmap a) {
  shadeSolid(a, MOVE_BLUE, MOVE_LIGHT, MOVE_DARK);
  return a;
}

Pixmap iconExitLeft() { return shadedArrow(arrowLeft()); }
Pixmap iconExitAway() { return shadedArrow(transposed(arrowLeft())); }
Pixmap iconExitToward() { return shadedArrow(flipped(transposed(arrowLeft()))); }
Pixmap iconExitRight() { return shadedArrow(mirrored(arrowLeft())); }

Pixmap iconGhost() {
  Pixmap g = layer();
  // A dome over a body whose hem hangs in three points.
  disc(g, 8.5, 7, 6.5, WHITE);
  box(g, 2, 7, 15, 13, WHITE);
  polygon(g, {{1.5, 13}, {5.6, 13}, {3.5, 16.4}}, WHITE);
  polygon(g, {{6.4, 13}, {10.6, 13}, {8.5, 16.4}}, WHITE);
  polygon(g, {{11.4, 13}, {15.5, 13}, {13.5, 16.4}}, WHITE);
  // Shade on the right, away from the light.
  for (int y = 0; y < ICON; ++y)
    for (int x = 12; x < ICON; ++x)
      if (g.get(x, y) == WHITE && !g.solid(x + 2, y)) g.set(x, y, GHOST_SHADE);
  outline(g);
  box(g, 5, 6, 6, 8, BLACK);
  box(g, 10, 6, 11, 8, BLACK);
  box(g, 8, 10, 9, 11, BLACK);
  return g;
}

Pixmap iconComeBack() {
  Pixmap p = layer();
  // Standing on their own two feet again, arms at the sides.
  person(p, {5.5, 9.5, 5, 12}, mirrorLimb({5.5, 9.5, 5, 12}));
  return p;
}

// The moods: one face, with its own eyes, brows and mouth.
enum class Mood { NORMAL, HAPPY, SAD, MAD };

Pixmap iconMood(Mood mood) {
  const bool mad = mood == Mood::MAD;
  const Argb fill = mad ? ANGRY : SMILEY, shade = mad ? ANGRY_SHADE : SMILEY_SHADE,
             light = mad ? ANGRY_LIGHT : SMILEY_LIGHT;
  Pixmap f = layer();
  disc(f, 8.5, 8.5, 6.9, fill);
  // A rim of shade at the lower right and a glint at the upper left give the face some roundness.
  ring(f, 8.5, 8.5, 5.6, 6.9, shade, [](int x, int y) { return x + y > 18; });
  box(f, 5, 5, 6, 5, light);
  box(f, 5, 6, 5, 6, light);
  outline(f);
  const std::vector<std::pair<char, Argb>> key = {{'#', BLACK}, {'t', TEAR}, {'w', WHITE}};
  switch (mood) {
    case Mood::NORMAL:
      pattern(f, 6, 6, {"#....#", "#....#", "......", "......", "......", ".####."}, key);
      break;
    case Mood::HAPPY:
      pattern(f, 5, 6, {".#....#.", ".#....#.", "........", "#......#", ".#....#.", "..####.."}, key);
      break;
    case Mood::SAD:
      pattern(f, 5, 6, {".#....#.", ".#....#.", "......t.", "......t.", "..####..", ".#....#.", "#......#"}, key);
      break;
    case Mood::MAD:
      pattern(f, 4, 4, {"##......##", "..#....#..", "...#..#...", "..##..##..", "..........", "..........",
                        "...####...", "..#wwww#..", "...####..."},
              key);
      break;
  }
  return f;
}

Pixmap iconNormal() { return iconMood(Mood::NORMAL); }
Pixmap iconHappy() { return iconMood(Mood::HAPPY); }
Pixmap iconSad() { return iconMood(Mood::SAD); }
Pixmap iconMad() { return iconMood(Mood::MAD); }

Pixmap iconWave() {
  // An open hand raised with its fingers spread, and the swing marks of a wave beside it. The
  // pixel left between two fingers becomes the line that parts them when the hand is outlined.
  Pixmap h = layer();
  const int fingers[][3] = {{4, 3, 5}, {7, 1, 8}, {10, 2, 11}, {13, 4, 14}};  // left, top, right
  for (auto [l, t, r] : fingers) box(h, l, t, r, 9, SKIN);
  box(h, 4, 8, 14, 13, SKIN);
  box(h, 5, 14, 13, 14, SKIN);
  capsule(h, 4, 12, 1.5, 8, 0.9, SKIN);  // thumb
  box(h, 5, 15, 13, 16, SHIRT);          // cuff
  outline(h);
  pattern(h, 0, 0, {".#..............#.", "#................#", "#................#", ".#..............#."},
          {{'#', BLACK}});
  return h;
}

// A person seen from the side, facing right, bowing from the hips.
Pixmap iconBow() {
  Pixmap p = layer();
  Pixmap body = layer();
  capsule(body, 5, 9, 5.5, 16, 1.2, TROUSERS);  // legs
  capsule(body, 5, 8, 11.5, 5, 1.6, SHIRT);     // the torso bent forward
  capsule(body, 10.5, 6, 11, 11, 0.9, SHIRT);   // the arm hanging down
  disc(body, 11, 11.5, 0.9, SKIN);
  outline(body);
  Pixmap head = layer();
  disc(head, 14.5, 7, 2.2, SKIN);
  outline(head);
  body.stamp(head, 0, 0);
  p.stamp(body, 0, 0);
  return p;
}

Pixmap iconShrug() {
  Pixmap p = layer();
  // Elbows out and down, forearms up and out, palms up.
  person(p, {4, 9.5, 1.5, 6.5}, mirrorLimb({4, 9.5, 1.5, 6.5}));
  // Raised shoulders: the head sinks between them.
  Pixmap marks = layer();
  pattern(marks, 0, 0, {"#..............#", ".#............#.", "................"}, {{'#', BLACK}});
  p.stamp(marks, 1, 1);
  return p;
}

Pixmap iconPresent() {
  // A person from the side, holding a wrapped gift out in front.
  Pixmap p = layer();
  Pixmap body = layer();
  capsule(body, 4.5, 11, 3.5, 16, 1.0, TROUSERS);
  capsule(body, 5.5, 11, 6.5, 16, 1.0, TROUSERS);
  box(body, 3, 6, 6, 11, SHIRT);
  capsule(body, 5.5, 7, 9, 9, 0.9, SHIRT);
  outline(body);
  Pixmap head = layer();
  disc(head, 5, 2.5, 2.2, SKIN);
  outline(head);
  Pixmap gift = layer();
  box(gift, 10, 6, 16, 12, RED);
  box(gift, 13, 6, 13, 12, GOLD);
  box(gift, 10, 9, 16, 9, GOLD);
  outline(gift);
  pattern(gift, 11, 3, {"#...#", ".#.#.", "..#.."}, {{'#', GOLD}});
  p.stamp(body, 0, 0);
  p.stamp(head, 0, 0);
  p.stamp(gift, 0, 0);
  return p;
}

Pixmap iconJump() {
  Pixmap p = layer();
  // Arms flung up and knees tucked, clear of the motion lines below.
  const Limb arm = {4.5, 4.5, 2.5, 2.5}, leg = {5.5, 12.5, 6.5, 14.5};
  person(p, arm, mirrorLimb(arm), leg, mirrorLimb(leg));
  Pixmap lines = layer();
  box(lines, 3, 16, 5, 16, SHADOW);
  box(lines, 12, 16, 14, 16, SHADOW);
  box(lines, 6, 17, 11, 17, SHADOW);
  p.stamp(lines, 0, 0);
  return p;
}

Pixmap iconReact() {
  // A startled face: wide eyes, an open mouth, and an exclamation mark.
  Pixmap f = layer();
  disc(f, 7, 9.5, 6.4, SMILEY);
  ring(f, 7, 9.5, 5.0, 6.4, SMILEY_SHADE, [](int x, int y) { return x + y > 17; });
  disc(f, 4, 6.5, 1.0, SMILEY_LIGHT);
  outline(f);
  const std::vector<std::pair<char, Argb>> key = {{'#', BLACK}, {'w', WHITE}, {'r', RED}};
  pattern(f, 3, 6, {"##..##", "##..##", "......", "..##..", ".#rr#.", ".#rr#.", "..##.."}, key);
  Pixmap mark = layer();
  box(mark, 15, 1, 16, 10, RED);
  box(mark, 15, 13, 16, 14, RED);
  outline(mark);
  f.stamp(mark, 0, 0);
  return f;
}

// Turning: a bold arrow curving over the top and coming down on the left.
Pixmap iconTurnLeft() {
  Pixmap a = layer();
  ring(a, 9.5, 10, 3, 6.2, MOVE_BLUE, [](int, int y) { return y <= 10; });
  box(a, 13, 10, 15, 14, MOVE_BLUE);
  polygon(a, {{0.5, 9.6}, {9.5, 9.6}, {5, 15.5}}, MOVE_BLUE);
  outline(a);
  shadeSolid(a, MOVE_BLUE, MOVE_LIGHT, MOVE_DARK);
  return a;
}

Pixmap iconTurnRight() { return mirrored(iconTurnLeft()); }

Pixmap iconStepForward() {
  // Two footprints, the right one a step ahead of the left.
  Pixmap f = layer();
  // Each print: toes, the ball of the foot and the heel, read top to bottom.
  const std::vector<const char*> print = {"#.#.#", ".....", ".###.", "#####", "#####", "#####", ".###.",
                                          ".....", ".###.", ".###.", "..#.."};
  pattern(f, 2, 6, print, {{'#', MOVE_DARK}});
  pattern(f, 10, 1, print, {{'#', MOVE_DARK}});
  return f;
}

Pixmap iconCompass() {
  Pixmap c = layer();
  disc(c, 8.5, 8.5, 7.6, GOLD);
  disc(c, 8.5, 8.5, 6.0, WHITE);
  outline(c);
  const int ticks[][2] = {{8, 3}, {9, 3}, {8, 14}, {9, 14}, {3, 8}, {3, 9}, {14, 8}, {14, 9}};
  for (auto [x, y] : ticks) c.set(x, y, SHADOW);
  // The needle: north in red, south in dark blue, pivoting in the middle.
  polygon(c, {{8.5, 2.6}, {10.6, 8.5}, {6.4, 8.5}}, RED);
  polygon(c, {{6.4, 8.5}, {10.6, 8.5}, {8.5, 14.4}}, MOVE_DARK);
  box(c, 8, 8, 9, 9, BLACK);
  return c;
}

Pixmap iconHelp() {
  Pixmap c = layer();
  disc(c, 8.5, 8.5, 7.6, MOVE_BLUE);
  outline(c);
  shadeSolid(c, MOVE_BLUE, MOVE_LIGHT, MOVE_DARK);
  pattern(c, 6, 3,
          {".####.", "##..##", "##..##", "...##.", "..##..", "..##..", "......", "..##..", "..##.."},
          {{'#', WHITE}});
  return c;
}

// The chat modes.
Pixmap iconSpeak() {
  Pixmap b = layer();
  box(b, 2, 2, 15, 11, WHITE);
  box(b, 1, 3, 16, 10, WHITE);
  polygon(b, {{3.5, 11}, {8.5, 11}, {2.5, 16.5}}, WHITE);
  outline(b);
  box(b, 4, 5, 13, 5, SHIRT);
  box(b, 4, 8, 10, 8, SHIRT);
  return b;
}

Pixmap iconThink() {
  Pixmap c = layer();
  // A cloud of overlapping puffs, and two bubbles trailing down to the thinker.
  const double puffs[][3] = {{5.0, 6.5, 3.4}, {9.0, 4.5, 3.6}, {12.8, 6.5, 3.4}, {10.5, 9.5, 3.0}, {6.5, 9.5, 3.0}};
  for (auto [x, y, r] : puffs) disc(c, x, y, r, WHITE);
  outline(c);
  Pixmap bubbles = layer();
  disc(bubbles, 4.5, 13.5, 1.3, WHITE);
  disc(bubbles, 1.5, 16, 0.7, WHITE);
  outline(bubbles);
  c.stamp(bubbles, 0, 0);
  for (int x = 6; x <= 11; x += 2) c.set(x, 7, SHIRT);
  return c;
}

Pixmap iconEsp() {
  Pixmap e = layer();
  box(e, 1, 6, 13, 15, PAPER);
  outline(e);
  // The flap.
  line(e, 1, 6, 7, 11, BLACK);
  line(e, 13, 6, 7, 11, BLACK);
  Pixmap bolt = layer();
  polygon(bolt, {{12.5, 0.5}, {16.6, 0.5}, {14.6, 4}, {16.6, 4}, {11.5, 10.6}, {13.2, 5.6}, {11, 5.6}}, GOLD);
  outline(bolt);
  e.stamp(bolt, 0, 0);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Button faces: 29 x 28 cells, three state bits.

constexpr int CELL_W = 29, CELL_H = 28;
constexpr int STATE_PRESSED = 1, STATE_FOCUSED = 2, STATE_CHECKED = 4;

// What a checked button shows: the Speak, Think and ESP buttons are checked while their chat
// mode is on, so their icon stays in colour; a toolbar button is checked while it is the current
// mood or cannot be used, so its icon is greyed.
enum class CheckedLook { LATCHED, UNAVAILABLE };

// A raised button: white highlight on the top and left, dark grey and black shadow at the bottom
// and right.
void raisedEdges(Pixmap& p, int x0, int y0) {
  box(p, x0, y0, x0 + CELL_W - 1, y0, WHITE);
  box(p, x0, y0, x0, y0 + CELL_H - 2, WHITE);
  box(p, x0 + 1, y0 + CELL_H - 2, x0 + CELL_W - 2, y0 + CELL_H - 2, SHADOW);
  box(p, x0 + CELL_W - 2, y0 + 1, x0 + CELL_W - 2, y0 + CELL_H - 2, SHADOW);
  box(p, x0, y0 + CELL_H - 1, x0 + CELL_W - 1, y0 + CELL_H - 1, BLACK);
  box(p, x0 + CELL_W - 1, y0, x0 + CELL_W - 1, y0 + CELL_H - 1, BLACK);
}

// A pushed-in button: dark grey and black on the top and left, white at the bottom and right.
void sunkenEdges(Pixmap& p, int x0, int y0) {
  box(p, x0, y0, x0 + CELL_W - 1, y0, SHADOW);
  box(p, x0, y0, x0, y0 + CELL_H - 1, SHADOW);
  box(p, x0 + 1, y0 + 1, x0 + CELL_W - 2, y0 + 1, BLACK);
  box(p, x0 + 1, y0 + 1, x0 + 1, y0 + CELL_H - 2, BLACK);
  box(p, x0 + 1, y0 + CELL_H - 1, x0 + CELL_W - 1, y0 + CELL_H - 1, WHITE);
  box(p, x0 + CELL_W - 1, y0 + 1, x0 + CELL_W - 1, y0 + CELL_H - 1, WHITE);
}

// The face of a checked button: a fine checker of white and light grey inside the edges.
void ditherFace(Pixmap& p, int x0, int y0) {
  for (int y = 2; y < CELL_H - 1; ++y)
    for (int x = 2; x < CELL_W - 1; ++x) p.set(x0 + x, y0 + y, (x + y) % 2 ? WHITE : FACE);
}

// The keyboard focus: a dotted rectangle three pixels inside the edge.
void focusRect(Pixmap& p, int x0, int y0) {
  const int l = 3, t = 3, r = CELL_W - 4, b = CELL_H - 4;
  for (int x = l; x <= r; ++x)
    for (int y : {t, b})
      if ((x + y) % 2 == 0) p.set(x0 + x, y0 + y, BLACK);
  for (int y = t; y <= b; ++y)
    for (int x : {l, r})
      if ((x + y) % 2 == 0) p.set(x0 + x, y0 + y, BLACK);
}

// An unavailable icon, embossed: its black lines in dark grey over a white copy one pixel down
// and to the right, its darker colours in a middle grey; its light colours vanish into the face.
void greyedIcon(Pixmap& p, const Pixmap& icon, int x0, int y0) {
  constexpr Argb MIDDLE = opaque(0xA0A0A0);
  auto grey = [&](int x, int y) {
    Argb c = icon.get(x, y);
    if (!isOpaque(c)) return CLEAR;
    if (c == BLACK) return SHADOW;
    int lum = (299 * int(c >> 16 & 255) + 587 * int(c >> 8 & 255) + 114 * int(c & 255)) / 1000;
    return lum < 190 ? MIDDLE : CLEAR;
  };
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      if (grey(x, y) == SHADOW) p.set(x0 + x + 1, y0 + y + 1, WHITE);
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      if (Argb g = grey(x, y); isOpaque(g)) p.set(x0 + x, y0 + y, g);
}

void buttonFace(Pixmap& p, int x0, int y0, int state, const Pixmap& icon, CheckedLook checkedLook) {
  const bool checked = state & STATE_CHECKED, down = checked || (state & STATE_PRESSED);
  box(p, x0, y0, x0 + CELL_W - 1, y0 + CELL_H - 1, FACE);
  if (down) sunkenEdges(p, x0, y0);
  else raisedEdges(p, x0, y0);
  if (checked) ditherFace(p, x0, y0);
  // The icon sits in the middle and moves one pixel down and right when the button is down.
  const int ix = x0 + (CELL_W - ICON) / 2 + (down ? 1 : 0), iy = y0 + (CELL_H - ICON) / 2 + (down ? 1 : 0);
  if (checked && checkedLook == CheckedLook::UNAVAILABLE) greyedIcon(p, icon, ix, iy);
  else p.stamp(icon, ix, iy);
  if (state & STATE_FOCUSED) focusRect(p, x0, y0);
}

using IconPainter = Pixmap (*)();

// The Speak, Think and ESP buttons, rows in id order from 4865; the column is the state value.
constexpr IconPainter LOCAL_ICONS[] = {iconSpeak, iconThink, iconEsp};
constexpr int LOCAL_COLUMNS = 8;

// The toolbar, rows in id order from 5889. Row 5 is what button 5893 shows while the user is a
// ghost.
struct ToolIcon {
  int id;
  IconPainter paint;
};
constexpr ToolIcon TOOL_ICONS[] = {
    {5889, iconExitLeft},  {5890, iconExitAway},   {5891, iconExitToward}, {5892, iconExitRight},
    {5893, iconGhost},     {5894, iconComeBack},   {5895, iconNormal},     {5896, iconHappy},
    {5897, iconSad},       {5898, iconMad},        {5899, iconWave},       {5900, iconBow},
    {5901, iconShrug},     {5902, iconPresent},    {5903, iconJump},       {5904, iconReact},
    {5905, iconTurnLeft},  {5906, iconStepForward}, {5907, iconTurnRight}, {5908, iconCompass},
    {5909, iconHelp},
};
// A toolbar button shows pressed + focused (columns 0 to 3), or checked (4, 5 with the focus).
constexpr int TOOL_COLUMN_STATE[] = {0, STATE_PRESSED, STATE_FOCUSED, STATE_PRESSED | STATE_FOCUSED, STATE_CHECKED,
                                     STATE_CHECKED | STATE_FOCUSED};

Pixmap localButtons() {
  Pixmap strip(CELL_W * LOCAL_COLUMNS, CELL_H * int(std::size(LOCAL_ICONS)));
  for (int row = 0; row < int(std::size(LOCAL_ICONS)); ++row) {
    Pixmap icon = LOCAL_ICONS[row]();
    for (int state = 0; state < LOCAL_COLUMNS; ++state)
      buttonFace(strip, state * CELL_W, row * CELL_H, state, icon, CheckedLook::LATCHED);
  }
  return strip;
}

Pixmap toolButtons() {
  Pixmap strip(CELL_W * int(std::size(TOOL_COLUMN_STATE)), CELL_H * int(std::size(TOOL_ICONS)));
  for (int row = 0; row < int(std::size(TOOL_ICONS)); ++row) {
    Pixmap icon = TOOL_ICONS[row].paint();
    for (int col = 0; col < int(std::size(TOOL_COLUMN_STATE)); ++col)
      buttonFace(strip, col * CELL_W, row * CELL_H, TOOL_COLUMN_STATE[col], icon, CheckedLook::UNAVAILABLE);
  }
  return strip;
}

// ---------------------------------------------------------------------------------------------
// Block cursors: 32 x 32, white shapes ringed in black so they show on any colour.

constexpr int CURSOR = 32;

Pixmap cursorLayer() { return Pixmap(CURSOR, CURSOR); }

// An hourglass on the left of the cursor, sand running from the upper bulb into the lower one;
// the lower right is left for a badge that says what is awaited.
void hourglass(Pixmap& p) {
  Pixmap g = cursorLayer();
  const double cx = 11.5;
  // The glass: two bulbs meeting at a narrow neck.
  for (int y = 5; y <= 26; ++y) {
    double t = std::abs(y - 15.5) / 10.5;  // 0 at the neck, 1 at the caps
    double half = 1.5 + 6.0 * std::pow(t, 0.8);
    box(g, int(std::ceil(cx - half)), y, int(std::floor(cx + half)), y, WHITE);
  }
  // The sand: the rest of it in the upper bulb, a thin stream, a heap in the lower one.
  for (int y = 10; y <= 14; ++y) {
    double half = 1.5 + 6.0 * std::pow(std::abs(y - 15.5) / 10.5, 0.8) - 1.6;
    box(g, int(std::ceil(cx - half)), y, int(std::floor(cx + half)), y, SHADOW);
  }
  box(g, 11, 15, 12, 21, SHADOW);
  polygon(g, {{5.5, 26.5}, {17.5, 26.5}, {13.5, 22}, {9.5, 22}}, SHADOW);
  outline(g);
  // The caps.
  Pixmap caps = cursorLayer();
  box(caps, 3, 2, 20, 4, WHITE);
  box(caps, 3, 27, 20, 29, WHITE);
  outline(caps);
  g.stamp(caps, 0, 0);
  p.stamp(g, 0, 0);
}

// Badges, about 13 x 13, drawn into the lower right corner.
void envelopeBadge(Pixmap& p) {
  Pixmap e = cursorLayer();
  box(e, 17, 19, 30, 28, WHITE);
  outline(e);
  line(e, 17, 19, 23, 24, BLACK);
  line(e, 30, 19, 24, 24, BLACK);
  p.stamp(e, 0, 0);
}

void doorBadge(Pixmap& p) {
  Pixmap d = cursorLayer();
  // An open doorway with the door swung in against it, and a step.
  box(d, 18, 15, 29, 29, WHITE);
  outline(d);
  box(d, 20, 17, 27, 29, BLACK);
  Pixmap door = cursorLayer();
  polygon(door, {{20.5, 17.5}, {25.5, 19.5}, {25.5, 30.5}, {20.5, 29.5}}, WHITE);
  outline(door);
  door.set(24, 24, BLACK);
  d.stamp(door, 0, 0);
  p.stamp(d, 0, 0);
}

void gearBadge(Pixmap& p) {
  Pixmap g = cursorLayer();
  const double cx = 23.5, cy = 23.5;
  disc(g, cx, cy, 4.8, WHITE);
  for (int k = 0; k < 8; ++k) {
    double a = k * M_PI / 4;
    capsule(g, cx + std::cos(a) * 4.5, cy + std::sin(a) * 4.5, cx + std::cos(a) * 6.0, cy + std::sin(a) * 6.0, 1.0, WHITE);
  }
  outline(g);
  disc(g, cx, cy, 1.6, BLACK);
  p.stamp(g, 0, 0);
}

Pixmap cursorReplyWait() {
  Pixmap p = cursorLayer();
  hourglass(p);
  envelopeBadge(p);
  return p;
}

Pixmap cursorRegionChange() {
  Pixmap p = cursorLayer();
  hourglass(p);
  doorBadge(p);
  return p;
}

Pixmap cursorScriptBlock() {
  Pixmap p = cursorLayer();
  hourglass(p);
  gearBadge(p);
  return p;
}

Pixmap cursorStop() {
  // A raised open hand, palm out: stop.
  Pixmap h = cursorLayer();
  // Four fingers with a pixel between them, which the outline turns into the lines that part
  // them, a broad palm, the thumb held out to the side and the wrist.
  const int fingers[][3] = {{9, 5, 12}, {14, 2, 17}, {19, 3, 22}, {24, 7, 26}};  // left, top, right
  for (auto [l, t, r] : fingers) {
    box(h, l, t + 1, r, 15, WHITE);
    box(h, l + 1, t, r - 1, t, WHITE);
  }
  box(h, 9, 14, 26, 22, WHITE);
  ellipse(h, 17.5, 22, 8.6, 4.6, WHITE);
  capsule(h, 9.5, 21, 4.5, 13.5, 2.0, WHITE);
  box(h, 12, 25, 23, 30, WHITE);
  outline(h);
  return h;
}

struct CursorArt {
  int id;
  Pixmap (*paint)();
  int hotX, hotY;
};
// The hot spot is the middle: a block cursor points at nothing in particular.
constexpr CursorArt CURSORS[] = {
    {15395, cursorReplyWait, 16, 16},
    {15397, cursorStop, 16, 16},
    {15398, cursorRegionChange, 16, 16},
    {15399, cursorScriptBlock, 16, 16},
};

// ---------------------------------------------------------------------------------------------
// The window icon: 64 x 64, a blue speech balloon with a white M, smoothed at its edges by
// sampling every pixel 4 x 4 times.

constexpr int WINDOW_ICON = 64;

double sdRoundRect(double x, double y, double cx, double cy, double hw, double hh, double r) {
  double qx = std::abs(x - cx) - hw + r, qy = std::abs(y - cy) - hh + r;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// Signed distance to a triangle (negative inside).
double sdTriangle(double px, double py, std::array<std::pair<double, double>, 3> v) {
  double best = 1e9;
  int inside = 0;
  for (int i = 0; i < 3; ++i) {
    auto [ax, ay] = v[size_t(i)];
    auto [bx, by] = v[size_t((i + 1) % 3)];
    double ex = bx - ax, ey = by - ay, wx = px - ax, wy = py - ay;
    double t = std::clamp((wx * ex + wy * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    best = std::min(best, std::hypot(wx - ex * t, wy - ey * t));
    inside += (ex * wy - ey * wx) > 0 ? 1 : -1;
  }
  return std::abs(inside) == 3 ? -best : best;
}

bool insidePolygon(double x, double y, const std::vector<std::pair<double, double>>& pts) {
  bool in = false;
  for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
    auto [xi, yi] = pts[i];
    auto [xj, yj] = pts[j];
    if ((yi > y) != (yj > y) && x < xi + (y - yi) / (yj - yi) * (xj - xi)) in = !in;
  }
  return in;
}

Pixmap windowIcon() {
  const std::vector<std::pair<double, double>> letterM = {{18, 38}, {18, 15}, {24.5, 15}, {32, 26.5}, {39.5, 15},
                                                          {46, 15}, {46, 38}, {40, 38}, {40, 25.5}, {33.6, 34.5},
                                                          {30.4, 34.5}, {24, 25.5}, {24, 38}};
  auto shadowM = letterM;
  for (auto& [x, y] : shadowM) x += 1.5, y += 1.5;
  const double edge = 2.6;
  auto sample = [&](double x, double y, double& r, double& g, double& b) {
    double balloon = std::min(sdRoundRect(x, y, 32, 27, 29, 21, 13),
                              sdTriangle(x, y, {{{13, 38}, {30, 45}, {8, 60}}}));
    if (balloon > 0) return false;
    uint32_t c;
    if (balloon > -edge) c = 0x183C78;
    else if (insidePolygon(x, y, letterM)) c = 0xFFFFFF;
    else if (insidePolygon(x, y, shadowM)) c = 0x1F4F98;
    else {
      // Sky blue, darker towards the bottom, with a gloss across the top.
      double t = std::clamp((y - 6) / 44.0, 0.0, 1.0);
      double gr = 0x78 + (0x2C - 0x78) * t, gg = 0xC8 + (0x78 - 0xC8) * t, gb = 0xFF + (0xE0 - 0xFF) * t;
      double gloss = std::pow((x - 28) / 22, 2) + std::pow((y - 14) / 7, 2) < 1 ? 0.35 : 0.0;
      c = uint32_t(gr + (255 - gr) * gloss) << 16 | uint32_t(gg + (255 - gg) * gloss) << 8 |
          uint32_t(gb + (255 - gb) * gloss);
    }
    r += c >> 16 & 255, g += c >> 8 & 255, b += c & 255;
    return true;
  };
  Pixmap icon(WINDOW_ICON, WINDOW_ICON);
  constexpr int SS = 4;
  for (int y = 0; y < WINDOW_ICON; ++y)
    for (int x = 0; x < WINDOW_ICON; ++x) {
      double r = 0, g = 0, b = 0;
      int hits = 0;
      for (int sy = 0; sy < SS; ++sy)
        for (int sx = 0; sx < SS; ++sx)
          hits += sample(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS, r, g, b) ? 1 : 0;
      if (!hits) continue;
      uint32_t a = uint32_t(std::lround(255.0 * hits / (SS * SS)));
      icon.set(x, y, a << 24 | uint32_t(std::lround(r / hits)) << 16 | uint32_t(std::lround(g / hits)) << 8 |
                         uint32_t(std::lround(b / hits)));
    }
  return icon;
}

// ---------------------------------------------------------------------------------------------
// Writing.

struct Output {
  fs::path dir;
  int errors = 0;
  void png(const Pixmap& p, const std::string& name) {
    fs::path path = dir / name;
    if (int r = p.save(path); r != PNGIO_OK) {
      std::fprintf(stderr, "%s: %s\n", path.string().c_str(), pngResultText(r));
      ++errors;
    }
  }
  void text(const std::string& name, const std::string& body) {
    fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << body;
    if (!out) {
      std::fprintf(stderr, "%s: cannot write\n", path.string().c_str());
      ++errors;
    }
  }
};

}  // namespace

int writeClientArt(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  Output out{dir};
  out.png(localButtons(), "buttons-local.png");
  out.png(toolButtons(), "buttons-tool.png");
  std::string hotSpots =
      "# Written by merewyn-artgen --client (tools/art/client_art.cpp).\n"
      "# cursor hot-x hot-y: the cursor's number, then its hot spot in pixels from the top-left corner\n";
  for (const CursorArt& c : CURSORS) {
    out.png(c.paint(), "cursor-" + std::to_string(c.id) + ".png");
    hotSpots += std::to_string(c.id) + " " + std::to_string(c.hotX) + " " + std::to_string(c.hotY) + "\n";
  }
  out.text("cursors.txt", hotSpots);
  out.png(windowIcon(), "merewyn-icon.png");
  return out.errors ? 1 : 0;
}

}  // namespace mw
