#include "gfx/draw.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/log.h"
#include "gfx/palette.h"
#include "image_fixture.h"

namespace mw {
namespace {

using test::ImageSpec;
using test::Picture;

constexpr int FRAME_W = 40;
constexpr int FRAME_H = 30;

// A picture with transparent holes, runs (for the run-length and coded forms) and single pixels.
Picture testPicture() {
  const int w = 15, h = 7;
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      uint8_t v = uint8_t(1 + (c / 4 + r) % 4);
      if ((c + r) % 7 == 0) v = uint8_t(5 + c % 3);
      if (c == r || (r == 3 && c > 10)) v = 0;
      p.px[size_t(r) * w + size_t(c)] = v;
    }
  return p;
}

// Image colour i shows as world colour 10 + i; image colour 0 is transparent.
std::vector<uint8_t> testColorMap() {
  std::vector<uint8_t> m(8);
  for (int i = 1; i < 8; ++i) m[size_t(i)] = uint8_t(10 + i);
  return m;
}

// The same picture as cels 0 (raw), 1 (run-length) and 2 (coded).
ImageSpec threeFormsSpec(const Picture& p) {
  ImageSpec s;
  s.colorMap = testColorMap();
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT, test::rawPixels(p)});
  auto rle = test::rlePixels(p);
  EXPECT_FALSE(rle.empty());
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT | CELFLG_RLE, rle});
  CodecTable table;
  const CelPicture pics[] = {test::celPicture(p)};
  EXPECT_EQ(celBuildCodeTable(pics, table), CELENC_OK);
  s.codeSection = codecPackSection(table);
  std::vector<uint8_t> coded;
  EXPECT_EQ(celEncode(table, test::celPicture(p), coded), CELENC_OK);
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT | CELFLG_CODED, coded});
  return s;
}

ImageSetPtr cook(const ImageSpec& spec) {
  const auto stored = test::buildStoredImage(spec);
  ImageSetPtr image;
  EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  return image;
}

// A frame with its own draw context; the world map is the identity, so frames hold world colours.
struct Frame {
  explicit Frame(bool userData = true, uint8_t background = 1) {
    cel = celNew(Rect{FRAME_H, 0, 0, FRAME_W}, CELFLG_8BIT, userData);
    for (auto* row : cel->rows) std::memset(row, background, FRAME_W);
    world = colorMapNew(239);
    target.dest = cel.get();
    target.clip = Rect{FRAME_H, 0, 0, FRAME_W};
    target.worldMap = &world;
    target.scratch = &scratch;
    target.log = &log;
  }
  uint8_t at(int x, int y) const { return cel->rows[size_t(y)][x]; }
  std::vector<uint8_t> pixels() const {
    std::vector<uint8_t> v;
    for (int y = 0; y < FRAME_H; ++y) v.insert(v.end(), cel->rows[size_t(y)], cel->rows[size_t(y)] + FRAME_W);
    return v;
  }

  CelPtr cel;
  ColorMap world;
  CodecScratch scratch;
  Log log;
  DrawTarget target;
};

// Plain geometric placement: image column c of stored row r lands at x + c (x + w - 1 - c when
// mirrored) and row y + (h - 1 - r) (y + r when flipped), inside the clip and the frame.
std::vector<uint8_t> reference(const Picture& p, const uint8_t* map, int x, int y, uint16_t flags, Rect clip,
                               uint8_t background = 1) {
  std::vector<uint8_t> v(size_t(FRAME_W) * FRAME_H, background);
  if (rectEmpty(clip)) return v;
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      const int dx = (flags & DRAW_MIRROR) ? x + p.width - 1 - c : x + c;
      const int dy = (flags & DRAW_FLIP) ? y + r : y + p.height - 1 - r;
      if (dx < 0 || dy < 0 || dx >= FRAME_W || dy >= FRAME_H || !rectContains(clip, dx, dy)) continue;
      const uint8_t m = map[p.at(c, r)];
      if (m) v[size_t(dy) * FRAME_W + size_t(dx)] = m;
    }
  return v;
}

TEST(DrawCel, ThreeFormsDrawTheSameAsPlainPlacement) {
  const Picture p = testPicture();
  ImageSetPtr image = cook(threeFormsSpec(p));
  ASSERT_NE(image, nullptr);
  const ColorMap world = colorMapNew(239);
  const std::array<uint8_t, 16> custom{};
  const DrawColorMap map = drawColorMap(*image, custom, world);
  struct Case {
    const char* name;
    int x, y;
    Rect clip;
  } cases[] = {
      {"inside", 5, 4, Rect{FRAME_H, 0, 0, FRAME_W}},
      {"clipped left", 5, 4, Rect{FRAME_H, 8, 0, FRAME_W}},
      {"clipped right", 5, 4, Rect{FRAME_H, 0, 0, 12}},
      {"clipped both sides", 5, 4, Rect{FRAME_H, 7, 0, 13}},
      {"clipped top and bottom", 5, 4, Rect{9, 0, 6, FRAME_W}},
      {"clipped every side", 5, 4, Rect{9, 7, 6, 13}},
      {"off the frame's left and bottom", -4, -3, Rect{FRAME_H, 0, 0, FRAME_W}},
      {"off the frame's right and top", FRAME_W - 6, FRAME_H - 2, Rect{FRAME_H, 0, 0, FRAME_W}},
      {"clip larger than the frame", -2, 25, Rect{100, -50, -50, 100}},
      {"outside the clip", 5, 4, Rect{30, 20, 20, 30}},
      {"empty clip", 5, 4, Rect{10, 5, 10, 15}},
      {"far outside", 30000, -30000, Rect{FRAME_H, 0, 0, FRAME_W}},
  };
  for (const auto& c : cases) {
    for (uint16_t flags : {uint16_t(0), DRAW_MIRROR, DRAW_FLIP, uint16_t(DRAW_MIRROR | DRAW_FLIP)}) {
      const auto expect = reference(p, map.data(), c.x, c.y, flags, c.clip);
      for (uint32_t form = 0; form < 3; ++form) {
        for (bool userData : {true, false}) {
          SCOPED_TRACE(::testing::Message() << c.name << " flags " << flags << " form " << form << " userData "
                                            << userData);
          Frame f(userData);
          f.target.clip = c.clip;
          drawCel(f.target, image.get(), imageGetCel(*image, form), map.data(), c.x, c.y, flags);
          EXPECT_EQ(f.pixels(), expect);
        }
      }
    }
  }
}

TEST(DrawCel, PerDrawMapTakesCustomColours) {
  ImageSpec spec;
  spec.colorMap = {0, 3, 239, 240, 254, 255, 1};
  ImageSetPtr image = cook(spec);
  ColorMap world = buildWorldColorMap(DisplayMode::Direct);
  std::array<uint8_t, 16> custom{};
  custom[0] = 50;
  custom[1] = 0;  // an unset custom colour is looked up as world colour 0
  custom[15] = 250;  // beyond the world map's count: transparent
  const DrawColorMap m = drawColorMap(*image, custom, world);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(m[1], world.map[3]);
  EXPECT_EQ(m[2], world.map[50]);
  EXPECT_EQ(m[3], world.map[0]);
  EXPECT_EQ(m[4], 0);
  EXPECT_EQ(m[5], 0);  // 255 is no custom colour
  EXPECT_EQ(m[6], 0);  // world colour 1 (black) maps to 0 and is not drawn
  EXPECT_EQ(m[7], 0);  // beyond the image map's count
}

// Run-length rows from a hostile image: packets longer than the width or the row's stride stop
// there; nothing is read or written outside.
TEST(DrawCel, RunLengthRowsStopAtWidthAndStride) {
  ImageSpec spec;
  spec.colorMap = testColorMap();
  // Width 5, stride 8, two rows (top row first).
  spec.cels.push_back({5, 2, CELFLG_8BIT | CELFLG_RLE,
                       {0x7F, 2, 0x81, 3, 4, 0xDD, 0xDD, 0xDD,  // a run of 128 cut to 5
                        0x83, 1, 2, 3, 4, 0x85, 5, 6}});       // 4 literals, then 6 literals past the stride
  ImageSetPtr image = cook(spec);
  Frame f;
  const DrawColorMap map = drawColorMap(*image, {}, f.world);
  drawCel(f.target, image.get(), imageGetCel(*image, 0), map.data(), 2, 3, 0);
  const uint8_t top[] = {12, 12, 12, 12, 12};
  const uint8_t bottom[] = {11, 12, 13, 14, 15};  // the last packet gives the one literal that fits
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(f.at(2 + c, 4), top[c]) << c;
    EXPECT_EQ(f.at(2 + c, 3), bottom[c]) << c;
  }
  EXPECT_EQ(f.at(7, 4), 1);
  EXPECT_EQ(f.at(7, 3), 1);
}

TEST(DrawCel, NonEightBitCelsAreNotDrawn) {
  ImageSpec spec;
  spec.colorMap = testColorMap();
  spec.cels.push_back({4, 1, CELFLG_4BIT, {0x11, 0x11, 0, 0}});
  ImageSetPtr image = cook(spec);
  Frame f;
  const DrawColorMap map = drawColorMap(*image, {}, f.world);
  drawCel(f.target, image.get(), imageGetCel(*image, 0), map.data(), 0, 0, 0);
  EXPECT_EQ(f.log.assertCount(), 1u);
  EXPECT_EQ(f.at(0, 0), 1);
}

// ---- objects ----

Picture solid(int w, int h, uint8_t v) { return Picture{w, h, std::vector<uint8_t>(size_t(w) * h, v)}; }

// An avatar: body (raw 4 × 6, colour 1), head (coded 4 × 3, colour 2 with a transparent corner),
// hand (run-length 2 × 2, colour 3). Pose 0: origin (2, 0); body at (0, 0), head at (0, 6), slot
// marker 0 at (4, 3), the hand over it at (5, 3), slot marker 1 at (-3, 8). Pose 1 (variant 1):
// the body only, mirrored. Pose 2 (facing 1): slot marker 0 first, then the body.
ImageSpec avatarSpec() {
  ImageSpec s;
  s.colorMap = {0, 20, 21, 22, 239};
  s.hasDefaults = true;
  s.defaults = {7, 8};
  s.hasSlotFlags = true;
  s.slotFlags[1] = SLOT_FLAG_CLICK_CONTAINER;
  Picture head = solid(4, 3, 2);
  head.px[0] = 0;  // top-left pixel transparent
  s.cels.push_back({4, 6, CELFLG_8BIT, test::rawPixels(solid(4, 6, 1))});
  CodecTable table;
  const CelPicture pics[] = {test::celPicture(head)};
  EXPECT_EQ(celBuildCodeTable(pics, table), CELENC_OK);
  s.codeSection = codecPackSection(table);
  std::vector<uint8_t> coded;
  EXPECT_EQ(celEncode(table, test::celPicture(head), coded), CELENC_OK);
  s.cels.push_back({4, 3, CELFLG_8BIT | CELFLG_CODED, coded});
  s.cels.push_back({2, 2, CELFLG_8BIT | CELFLG_RLE, {0x01, 3, 0, 0, 0x01, 3, 0, 0}});
  s.poses.push_back({10, 12, 2, 0,
                     {{0, 0, 0, 0}, {1, 0, 6, 0}, {0, 4, 3, 0x8000 | 0}, {2, 5, 3, 0}, {0, -3, 8, 0x8000 | 1}}});
  s.poses.push_back({4, 6, 2, 0, {{0, 0, 0, DRAW_MIRROR}}});
  s.poses.push_back({4, 6, 2, 0, {{0, 4, 3, 0x8000 | 0}, {0, 0, 0, 0}}});
  s.views.push_back({0, 2, 0, 0});
  s.views.push_back({1, 2, 1, 1});
  s.states.push_back({0, 1});
  return s;
}

// A ball: one raw 3 × 3 cel of colour 1 with a transparent centre; pose origin (1, 1). View 1
// (variant 1) shows the ball in colour 2.
ImageSpec ballSpec() {
  ImageSpec s;
  s.colorMap = {0, 30, 31};
  Picture ball = solid(3, 3, 1);
  ball.px[4] = 0;
  Picture ball2 = solid(3, 3, 2);
  s.cels.push_back({3, 3, CELFLG_8BIT, test::rawPixels(ball)});
  s.cels.push_back({3, 3, CELFLG_8BIT, test::rawPixels(ball2)});
  s.poses.push_back({3, 3, 1, 1, {{0, 0, 0, 0}}});
  s.poses.push_back({3, 3, 1, 1, {{1, 0, 0, 0}}});
  s.views.push_back({0, 0, 0, 0});
  s.views.push_back({1, 1, 1, 1});
  s.states.push_back({0, 1});
  return s;
}

struct AvatarScene {
  AvatarScene() : avatarImage(cook(avatarSpec())), ballImage(cook(ballSpec())) {
    avatar.image = avatarImage.get();
    avatar.x = 10;
    avatar.y = 5;
    ball.image = ballImage.get();
    ball2.image = ballImage.get();
  }
  ImageSetPtr avatarImage;
  ImageSetPtr ballImage;
  DrawableObject avatar;
  DrawableObject ball;
  DrawableObject ball2;
};

TEST(DrawObject, CelsAndHeldObjectsAtTheirPlaces) {
  AvatarScene s;
  s.avatar.held[0] = &s.ball;
  Frame f;
  drawObject(s.avatar, f.target);
  // Body: origin (10, 5) minus pose origin (2, 0): columns 8-11, rows 5-10.
  for (int y = 5; y <= 10; ++y)
    for (int x = 8; x <= 11; ++x)
      if (!(x >= 11 && y >= 7 && y <= 9)) {
        EXPECT_EQ(f.at(x, y), 20) << x << "," << y;
      }
  EXPECT_EQ(f.at(7, 5), 1);
  EXPECT_EQ(f.at(12, 5), 1);
  // Head: rows 11-13, its top-left pixel transparent.
  EXPECT_EQ(f.at(8, 13), 1);
  EXPECT_EQ(f.at(9, 13), 21);
  EXPECT_EQ(f.at(11, 11), 21);
  // The ball's origin lands on slot marker 0: (10 + 4 - 2, 5 + 3) = (12, 8); its box is 11-13 × 7-9.
  EXPECT_EQ(s.ball.x, 12);
  EXPECT_EQ(s.ball.y, 8);
  EXPECT_EQ(f.at(13, 7), 30);
  EXPECT_EQ(f.at(12, 8), 1);  // the ball's transparent centre shows the background
  // The hand (run-length, drawn after the marker) covers the ball at (13-14, 8-9).
  EXPECT_EQ(f.at(13, 8), 22);
  EXPECT_EQ(f.at(14, 9), 22);
  EXPECT_EQ(f.at(11, 7), 30);
  // Slot 1 is empty: nothing drawn there.
  EXPECT_EQ(f.at(5, 13), 1);
}

TEST(DrawObject, PoseFollowsStateVariantAndFacing) {
  AvatarScene s;
  Pose pose;
  ASSERT_TRUE(objectPose(s.avatar, 0, &pose));
  EXPECT_EQ(pose.count, 5);
  ASSERT_TRUE(objectPose(s.avatar, 1, &pose));
  EXPECT_EQ(pose.count, 1);
  ASSERT_TRUE(objectPose(s.avatar, 9, &pose));  // beyond the list: its first view
  EXPECT_EQ(pose.count, 5);
  s.avatar.facing = 5;  // low two bits: facing 1
  ASSERT_TRUE(objectPose(s.avatar, 0, &pose));
  EXPECT_EQ(pose.count, 2);
  s.avatar.facing = 0;
  s.avatar.graphicState = 1;
  EXPECT_FALSE(objectPose(s.avatar, 0, &pose));
  s.avatar.graphicState = -1;
  EXPECT_FALSE(objectPose(s.avatar, 0, &pose));

  // Without a pose, cel 0 is drawn with its bottom-left corner at the object's position.
  s.avatar.graphicState = 5;
  Frame f;
  drawObject(s.avatar, f.target);
  EXPECT_EQ(f.at(10, 5), 20);
  EXPECT_EQ(f.at(13, 10), 20);
  EXPECT_EQ(f.at(9, 5), 1);
  EXPECT_EQ(f.at(14, 5), 1);
  const Rect b = objectBounds(s.avatar);
  EXPECT_EQ(b.top, 6);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.right, 4);
}

TEST(DrawObject, HeldObjectsTakeTheContainersVariantUnlessTheirOwn) {
  AvatarScene s;
  s.avatar.held[0] = &s.ball;
  s.avatar.variant = 1;  // view 1, facing 1: pose 2
  s.avatar.facing = 1;
  {
    Frame f;
    drawObject(s.avatar, f.target);
    ASSERT_EQ(s.ball.x, 12);
    ASSERT_EQ(s.ball.y, 8);
    EXPECT_EQ(f.at(s.ball.x + 1, s.ball.y - 1), 31);  // the ball drawn in variant 1
  }
  s.avatar.variant = 0;
  s.ball.variant = 1;
  {
    Frame f;
    drawObject(s.avatar, f.target);
    EXPECT_EQ(f.at(s.ball.x + 1, s.ball.y - 1), 31);
  }
  s.ball.variant = 0;
  {
    Frame f;
    drawObject(s.avatar, f.target);
    EXPECT_EQ(f.at(s.ball.x + 1, s.ball.y - 1), 30);
  }
}

TEST(DrawObject, SlotAlignedOrigin) {
  AvatarScene s;
  s.avatar.slotInContainer = 1;  // the object's own slot marker 1 at (-3, 8) is its origin
  Frame f;
  drawObject(s.avatar, f.target);
  // Body at (10 + 3, 5 - 8) = (13, -3): rows -3 to 2 of columns 13-16.
  EXPECT_EQ(f.at(13, 0), 20);
  EXPECT_EQ(f.at(16, 2), 20);
  EXPECT_EQ(f.at(12, 0), 1);
  EXPECT_EQ(f.at(13, 3), 21);  // the head starts above the body
  s.avatar.slotInContainer = 7;  // no such marker: origin (0, 0)
  const Rect b = objectBounds(s.avatar);
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.bottom, 0);
}

TEST(ObjectBounds, PoseBoxExtendedByHeldObjects) {
  AvatarScene s;
  Rect b = objectBounds(s.avatar);
  EXPECT_EQ(b.top, 12);
  EXPECT_EQ(b.left, -2);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.right, 8);
  s.avatar.held[1] = &s.ball;  // marker 1 at (-3, 8) - origin (2, 0) = (-5, 8); ball box -1..2
  b = objectBounds(s.avatar);
  EXPECT_EQ(b.top, 12);
  EXPECT_EQ(b.left, -6);
  EXPECT_EQ(b.bottom, 0);
  EXPECT_EQ(b.right, 8);
  DrawableObject nothing;
  EXPECT_TRUE(rectEmpty(objectBounds(nothing)));
}

TEST(HitTest, PixelsHeldObjectsAndSlotFlags) {
  AvatarScene s;
  s.avatar.held[0] = &s.ball;
  s.avatar.held[1] = &s.ball2;
  Frame f;
  drawObject(s.avatar, f.target);
  struct Case {
    const char* name;
    int x, y;
    DrawableObject* expect;
    int slot;
  } cases[] = {
      {"body", 9, 6, &s.avatar, -1},
      {"transparent head corner", 8, 13, nullptr, -1},
      {"drawn head pixel", 9, 13, &s.avatar, -1},
      {"outside every box", 0, 0, nullptr, -1},
      {"held ball", 13, 7, &s.ball, 0},
      {"ball's transparent centre", 12, 8, nullptr, -1},
      {"hand drawn after the marker covers the ball", 13, 8, &s.avatar, -1},
      {"slot flag 2 answers the container", 4, 12, &s.avatar, -1},
      {"slot flag 2's transparent centre", 5, 13, nullptr, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectHit hit = objectHitTest(s.avatar, c.x, c.y);
    EXPECT_EQ(hit.object, c.expect);
    if (c.expect) {
      EXPECT_EQ(hit.slot, c.slot);
    }
  }
  // The run-length hand counts as hit anywhere in its box, even where a ball pixel is under it.
  DrawableObject none;
  EXPECT_EQ(objectHitTest(none, 0, 0).object, nullptr);
}

TEST(HitTest, DeepestHeldObjectAnswers) {
  AvatarScene s;
  AvatarScene inner;
  s.avatar.held[0] = &inner.avatar;
  inner.avatar.held[0] = &inner.ball;
  inner.avatar.slotInContainer = 0;
  Frame f;
  drawObject(s.avatar, f.target);
  // The inner avatar's origin is its own marker 0 at (4, 3), placed on the outer marker (12, 8):
  // its ball's origin lands on (12, 8) too.
  EXPECT_EQ(inner.ball.x, 12);
  EXPECT_EQ(inner.ball.y, 8);
  const ObjectHit hit = objectHitTest(s.avatar, 11, 9);
  EXPECT_EQ(hit.object, &inner.ball);
  EXPECT_EQ(hit.slot, 0);
}

TEST(HitTest, ContainmentLoopsEndAtTheNestingLimit) {
  AvatarScene s;
  s.avatar.held[0] = &s.avatar;
  Frame f;
  drawObject(s.avatar, f.target);
  (void)objectHitTest(s.avatar, 12, 8);
  (void)objectBounds(s.avatar);
  SUCCEED();
}

// A coded cel with a hidden row: no pixels drawn there, but clicks hit it.
TEST(HitTest, HiddenCodedPixelsAreSolid) {
  ImageSpec spec;
  spec.colorMap = {0, 5};
  CodecTable table;
  table.setEntry(0, codecWord(CODEC_OP_HIDDEN, 8, false, 3), 0);
  table.setEntry(1, codecWord(CODEC_OP_TRANSPARENT, 8, false, 3), 0);
  spec.codeSection = codecPackSection(table);
  spec.cels.push_back({4, 2, CELFLG_8BIT | CELFLG_CODED, {0x00, 0x01}});  // top row hidden
  ImageSetPtr image = cook(spec);
  DrawableObject o;
  o.image = image.get();
  o.x = 3;
  o.y = 2;
  Frame f;
  drawObject(o, f.target);
  EXPECT_EQ(f.at(3, 3), 1);
  EXPECT_EQ(objectHitTest(o, 3, 3).object, &o);
  EXPECT_EQ(objectHitTest(o, 6, 3).object, &o);
  EXPECT_EQ(objectHitTest(o, 3, 2).object, nullptr);
  EXPECT_EQ(objectHitTest(o, 7, 3).object, nullptr);
  EXPECT_EQ(celPixelClear(image.get(), imageGetCel(*image, 0), &image->imageColors, celPoint(0, 0), DRAW_FLIP), 0);
}

TEST(DefaultColors, OnlyBelowTheImagesCount) {
  AvatarScene s;
  s.avatar.customColors[1] = 99;
  setDefaultColors(s.avatar);
  EXPECT_EQ(s.avatar.customColors[0], 7);
  EXPECT_EQ(s.avatar.customColors[1], 99);
  EXPECT_EQ(s.avatar.customColors[2], 0);
  EXPECT_EQ(s.avatar.defaultColorMask, 1);
  clearDefaultColors(s.avatar);
  EXPECT_EQ(s.avatar.customColors[0], 0);
  EXPECT_EQ(s.avatar.customColors[1], 99);
  EXPECT_EQ(s.avatar.defaultColorMask, 0);
  // An image without defaults changes nothing.
  setDefaultColors(s.ball);
  EXPECT_EQ(s.ball.defaultColorMask, 0);
}

}  // namespace
}  // namespace mw
