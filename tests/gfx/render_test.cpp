// The frame pipeline against a scene of plain display states: what is drawn, what is handed to the
// desktop and when, the hit test over the drawing order, and the fade-out.
#include "gfx/render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "core/log.h"
#include "gfx/display.h"
#include "gfx/palette.h"
#include "image_fixture.h"
#include "platform/headless.h"

namespace mw {
namespace {

using test::ImageSpec;
using test::Picture;

// Builds the stored bytes for the spec and cooks them. A cook failure is only a non-fatal
// expectation, so the function still returns whatever `image` holds and the calling test goes on.
ImageSetPtr cook(const ImageSpec& spec) {
  const auto stored = test::buildStoredImage(spec);
  ImageSetPtr image;
  EXPECT_EQ(imageCook(stored.data(), stored.size(), &image, nullptr), IMAGE_OK);
  return image;
}

// A w × h picture of image colour 1 with an optional transparent square in the middle.
Picture box(int w, int h, int hole = 0) {
  // Every pixel starts as image colour 1. Rows are stored top first, `w` bytes each, so `px[r * w
  // + c]` is row r from the top.
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h, 1)};
  // Centres the hole. For example, box(20, 20, 8) gives x0 = y0 = 6, so rows and columns 6 to 13
  // become transparent. With hole = 0 both loops are empty.
  const int x0 = (w - hole) / 2, y0 = (h - hole) / 2;
  for (int r = y0; r < y0 + hole; ++r)
    for (int c = x0; c < x0 + hole; ++c) p.px[size_t(r) * w + size_t(c)] = 0;
  return p;
}

// One raw cel in world colour `colour`, shown by pose 0 (origin at the bottom-left corner), view
// 0, state 0. `heldSlot` >= 0 adds a slot marker for that slot at (2, 2), drawn after the cel, with
// the given slot flags. `moveX` != 0 gives the image a default chore that moves the object that
// far in x every frame.
ImageSpec boxSpec(const Picture& p, uint8_t colour, int heldSlot = -1, uint32_t slotFlags = 0,
                  int16_t moveX = 0) {
  // colorMap sends image colour 0 to world colour 0 and image colour 1, the opaque pixels from
  // box, to `colour`.
  ImageSpec s;
  s.colorMap = {0, colour};
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT, test::rawPixels(p)});
  // The pose is as big as the picture and has a single entry for cel 0 at (0, 0).
  test::PoseSpec pose{uint16_t(p.width), uint16_t(p.height), 0, 0, {{0, 0, 0, 0}}};
  if (heldSlot >= 0) {
    // The slot marker entry goes after the cel entry. That order is what lets the held object
    // cover the body.
    pose.entries.push_back({0, 2, 2, uint16_t(0x8000 | heldSlot)});
    s.hasSlotFlags = true;
    s.slotFlags[size_t(heldSlot)] = slotFlags;
  }
  s.poses.push_back(pose);
  s.views.push_back({0, 0, 0, 0});
  s.states.push_back({0});
  // A play step and a restart step both carry moveX, and the "stand" state names the "walk" chore.
  // A negative moveX is stored as its 16-bit two's complement.
  if (moveX) {
    s.chores.push_back(
        {"walk",
         "",
         "",
         0,
         {{CHORE_PLAY, 0, uint16_t(moveX), 0, 0, 0}, {CHORE_RESTART, 0, uint16_t(moveX), 0, 0, 0}}});
    s.choreStates.push_back({"stand", 0, {{"", "walk", 0}}});
  }
  return s;
}

// The world side, in memory: objects standing in region 0 in list order.
struct TestScene : RenderScene {
  // The order of each list is the drawing order within its band: a later entry is drawn over an
  // earlier one.
  std::vector<DisplayState*> fg, bg;
  // This value is returned by horizon(). HorizonScalesForegroundRows sets it to 256 to switch
  // scaling on.
  uint16_t horizonValue = HORIZON_UNSCALED;
  int updates = 0, resorts = 0;
  // Both output lists are cleared first, so entries left over from an earlier region never carry
  // across. Only states whose `container` equals the region are kept, in list order.
  void sceneObjects(uint16_t region, SceneLists& out) override {
    out.foreground.clear();
    out.background.clear();
    for (auto* s : fg)
      if (s->container == region) out.foreground.push_back(s);
    for (auto* s : bg)
      if (s->container == region) out.background.push_back(s);
  }
  // Counts the calls, and counts separately the calls that asked for a resort.
  void objectUpdated(DisplayState&, bool resort) override {
    ++updates;
    resorts += resort ? 1 : 0;
  }
  // Returns true for every region.
  bool regionMoves(uint16_t) override { return true; }
  uint16_t horizon() override { return horizonValue; }
};

// Members are built in declaration order: desktop, log, display, scene, renderer. That order
// matches what the initialiser list passes, since display needs desktop and log, and renderer
// needs display.
struct Rig {
  Rig() : display(desktop, &log, DisplayMode::Direct), renderer(display, &log) {
    renderer.setScene(&scene);
    int slot = -1;
    // The tests address the render environment as env(0) and call renderFrame(0, ...), so the
    // first environment must land in slot 0.
    renderer.renderEnvNew(VIEW_WIDTH, VIEW_HEIGHT, 0, &slot);
    EXPECT_EQ(slot, 0);
    // The target has to be shown before any frame is presented. HiddenTargetIsNotRendered shows
    // that a hidden target gets none.
    display.afShowTarget(MAINWINDOW, VIEW_WIDTH, VIEW_HEIGHT);
  }
  // Places an object (world position; the screen position follows at the next frame).
  DisplayState& add(const ImageSet* image, int x, int y, SceneBand band = SceneBand::Foreground) {
    // Each state gets its own heap allocation, so its address stays fixed when `states` grows. The
    // scene lists and the tests keep raw pointers and references to it.
    states.push_back(std::make_unique<DisplayState>());
    DisplayState& s = *states.back();
    // draw.image takes a non-const pointer, while the caller hands over a const image.
    s.draw.image = const_cast<ImageSet*>(image);
    s.worldX = int16_t(x);
    s.worldY = int16_t(y);
    s.band = band;
    // Marks the new state changed so that the next frame handles it.
    s.setChanged(true);
    s.draw.graphicState = NO_STATE;
    (band == SceneBand::Background ? scene.bg : scene.fg).push_back(&s);
    return s;
  }
  // Renders environment 0. The result is true only when a frame was drawn and handed to the
  // desktop, as the skip and no-change tests check.
  bool frame(bool late = false) { return renderer.renderFrame(0, false, late); }
  // Valid only after at least one frame has been presented.
  const HeadlessDesktop::PresentedFrame& last() const { return desktop.frames.back(); }

  HeadlessDesktop desktop;
  Log log;
  Display display;
  TestScene scene;
  Renderer renderer;
  std::vector<std::unique_ptr<DisplayState>> states;
};

// The plain reference: the view filled with the background colour, then each object's picture
// placed pixel by pixel at its position in the order given (no clipping beyond the view).
struct Placement {
  // Points into a Picture the caller keeps alive while the placement is used.
  const Picture* picture;
  uint8_t colour;  // world colour
  int x, y;
};
// Rows of the result run bottom first: index dy * VIEW_WIDTH + dx puts dy = 0 at the start. This
// matches the frames read back, whose top row starts at (VIEW_HEIGHT - 1) * VIEW_WIDTH.
std::vector<uint8_t> referenceFrame(const Display& display, const std::vector<Placement>& placements) {
  const auto& map = display.worldMap().map;
  // Every pixel starts as the display index of WORLD_COLOR_BACKGROUND, so an empty placement list
  // gives the plain cleared view.
  std::vector<uint8_t> v(size_t(VIEW_WIDTH) * VIEW_HEIGHT, map[WORLD_COLOR_BACKGROUND]);
  for (const auto& p : placements)
    for (int r = 0; r < p.picture->height; ++r)
      for (int c = 0; c < p.picture->width; ++c) {
        // Flips the picture so its bottom row sits at y. An 8-row ball at y = 60 puts row 7 at dy
        // = 60 and row 0 at dy = 67.
        const int dx = p.x + c, dy = p.y + p.picture->height - 1 - r;
        // Skips transparent pixels and pixels outside the view, so a later placement covers an
        // earlier one only where it is opaque.
        if (dx < 0 || dy < 0 || dx >= VIEW_WIDTH || dy >= VIEW_HEIGHT || !p.picture->at(c, r)) continue;
        v[size_t(dy) * VIEW_WIDTH + size_t(dx)] = map[p.colour];
      }
  return v;
}

// The desktop reports the dirty edges as separate fields; this gathers them into a Rect. Rects
// here have top above bottom, as in Rect{VIEW_HEIGHT, 0, 0, VIEW_WIDTH} for the whole view.
Rect dirtyOf(const HeadlessDesktop::PresentedFrame& f) {
  return Rect{int16_t(f.frame.dirtyTop), int16_t(f.frame.dirtyLeft), int16_t(f.frame.dirtyBottom),
              int16_t(f.frame.dirtyRight)};
}

// Compares the four edges one field at a time.
bool sameRect(const Rect& a, const Rect& b) {
  return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

TEST(RenderFrame, FirstFrameIsWholeAndMatchesThePlainReference) {
  const Picture backdrop = box(VIEW_WIDTH, 100);
  const Picture tree = box(20, 30, 6);
  const Picture ball = box(8, 8);
  ImageSetPtr backdropImage = cook(boxSpec(backdrop, 150));
  ImageSetPtr treeImage = cook(boxSpec(tree, 40));
  ImageSetPtr ballImage = cook(boxSpec(ball, 90));
  Rig rig;
  rig.add(treeImage.get(), 100, 50);
  rig.add(ballImage.get(), 110, 60);
  rig.add(backdropImage.get(), 0, 0, SceneBand::Background);
  // Nothing has been drawn before this call, so the first frame must report true.
  ASSERT_TRUE(rig.frame());
  ASSERT_EQ(rig.desktop.frames.size(), 1u);
  const auto& f = rig.last();
  EXPECT_EQ(f.frame.width, VIEW_WIDTH);
  EXPECT_EQ(f.frame.height, VIEW_HEIGHT);
  // The first frame is dirty over the whole view, from the top at VIEW_HEIGHT to the bottom at 0
  // and from the left at 0 to the right at VIEW_WIDTH.
  EXPECT_TRUE(sameRect(dirtyOf(f), Rect{VIEW_HEIGHT, 0, 0, VIEW_WIDTH}));
  const auto want =
      referenceFrame(rig.display, {{&backdrop, 150, 0, 0}, {&tree, 40, 100, 50}, {&ball, 90, 110, 60}});
  EXPECT_TRUE(f.pixels == want);
  // The palette handed over is the master palette as true colours.
  ASSERT_EQ(f.palette.size(), 256u);
  const Rgb c = rig.display.palette().master[rig.display.worldMap().map[40]];
  // Each palette entry is packed as 0xRRGGBB from the master palette colour at the same index.
  EXPECT_EQ(f.palette[rig.display.worldMap().map[40]], uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
}

TEST(RenderFrame, NothingChangedDrawsAndPresentsNothing) {
  const Picture tree = box(20, 30);
  ImageSetPtr image = cook(boxSpec(tree, 40));
  Rig rig;
  rig.add(image.get(), 10, 10);
  ASSERT_TRUE(rig.frame());
  // Snapshots the first byte of the composed frame, to show the idle frames leave it untouched.
  const auto before = rig.renderer.env(0)->final->cel->bits[0];
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(rig.frame()) << i;
  EXPECT_EQ(rig.desktop.frames.size(), 1u);
  // Idle calls do not count as drawn frames.
  EXPECT_EQ(rig.renderer.env(0)->framesDrawn, 1u);
  EXPECT_EQ(rig.renderer.env(0)->final->cel->bits[0], before);
}

TEST(RenderFrame, MovedObjectRedrawsTheUnionOfItsOldAndNewAreas) {
  const Picture tree = box(20, 30);
  const Picture rock = box(10, 10);
  ImageSetPtr treeImage = cook(boxSpec(tree, 40));
  ImageSetPtr rockImage = cook(boxSpec(rock, 60));
  Rig rig;
  DisplayState& t = rig.add(treeImage.get(), 100, 50);
  rig.add(rockImage.get(), 300, 200);
  ASSERT_TRUE(rig.frame());
  t.worldX = 130;
  t.worldY = 40;
  ASSERT_TRUE(rig.frame());
  ASSERT_EQ(rig.desktop.frames.size(), 2u);
  // Old area (100..120 × 50..80) and new area (130..150 × 40..70).
  EXPECT_TRUE(sameRect(dirtyOf(rig.last()), Rect{80, 100, 40, 150}));
  EXPECT_TRUE(rig.last().pixels ==
              referenceFrame(rig.display, {{&tree, 40, 130, 40}, {&rock, 60, 300, 200}}));
}

TEST(RenderFrame, ChoreMovementMovesForegroundObjectsEveryFrame) {
  const Picture ball = box(8, 8);
  // moveX = 3 gives the image a chore that moves the object 3 in x each frame.
  ImageSetPtr image = cook(boxSpec(ball, 90, -1, 0, 3));
  Rig rig;
  DisplayState& s = rig.add(image.get(), 10, 20);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(rig.frame()) << i;
  // Movement runs one step ahead of the pictures: the first frame already moves.
  EXPECT_EQ(s.worldX, 10 + 4 * 3);
  // The screen position matches the world position because HORIZON_UNSCALED leaves rows alone.
  EXPECT_EQ(s.draw.x, 10 + 4 * 3);
  // After four steps the ball has gone from x = 19 to x = 22. Being 8 wide, it spans 19 to 30
  // across the two frames, with y 20 to 28.
  EXPECT_TRUE(sameRect(dirtyOf(rig.last()), Rect{28, 19, 20, 30}));
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {{&ball, 90, 22, 20}}));
}

TEST(RenderFrame, HorizonScalesForegroundRows) {
  const Picture ball = box(4, 4);
  ImageSetPtr image = cook(boxSpec(ball, 90));
  Rig rig;
  rig.scene.horizonValue = 256;
  DisplayState& s = rig.add(image.get(), 10, 100);
  s.worldZ = 7;
  DisplayState& b = rig.add(image.get(), 10, 100, SceneBand::Background);
  rig.frame();
  // With horizon 256, the row is 100 * 256 >> 9 = 50, and worldZ adds 7 to give 57.
  EXPECT_EQ(s.draw.y, (100 * 256 >> 9) + 7);
  EXPECT_EQ(b.draw.y, 100);  // the background band is not scaled
}

// Late frames with "FrameSkip" on: of every four late frames the fourth is drawn; frames on time
// are always drawn and leave the count alone.
TEST(RenderFrame, FrameSkipDrawsEveryFourthLateFrame) {
  struct Case {
    const char* name;
    bool frameSkip;
    std::vector<bool> late;
    std::vector<bool> drawn;
  };
  const Case cases[] = {
      {"late run",
       true,
       {true, true, true, true, true, true, true, true},
       {false, false, false, true, false, false, false, true}},
      {"on time between",
       true,
       {true, false, true, true, true, false},
       {false, true, false, false, true, true}},
      {"skip off", false, {true, true, true, true}, {true, true, true, true}},
  };
  const Picture ball = box(4, 4);
  ImageSetPtr image = cook(boxSpec(ball, 90));
  for (const Case& c : cases) {
    Rig rig;
    // frameSkip is set before any frame, so it applies to every late frame in the case.
    rig.renderer.options.frameSkip = c.frameSkip;
    DisplayState& s = rig.add(image.get(), 0, 0);
    // This first frame is passed as on time, so it leaves the late count at zero.
    rig.frame();  // the first, whole frame
    for (size_t i = 0; i < c.late.size(); ++i) {
      // Moving the ball each time keeps "nothing changed" from hiding a skip.
      s.worldX = int16_t(s.worldX + 10);  // something changes in every frame
      // In "on time between", the late, on-time, late, late, late, on-time sequence counts lates
      // 1, (unchanged), 2, 3, 4. Only the fourth late frame and the on-time frames are drawn.
      EXPECT_EQ(rig.frame(c.late[i]), c.drawn[i]) << c.name << " frame " << i;
    }
  }
}

TEST(RenderFrame, MovementDuringSkippedFramesReachesTheNextDrawnFrame) {
  const Picture ball = box(4, 4);
  ImageSetPtr image = cook(boxSpec(ball, 90));
  Rig rig;
  DisplayState& s = rig.add(image.get(), 0, 0);
  rig.frame();
  for (int i = 1; i <= 4; ++i) {
    s.worldX = int16_t(10 * i);
    // All four frames are late, so only the fourth, with the ball at x = 40, is drawn.
    rig.frame(true);
  }
  ASSERT_EQ(rig.desktop.frames.size(), 2u);
  // Every place the ball was at since the last drawn frame: 0 .. 44.
  EXPECT_TRUE(sameRect(dirtyOf(rig.last()), Rect{4, 0, 0, 44}));
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {{&ball, 90, 40, 0}}));
}

TEST(RenderFrame, HiddenTargetIsNotRendered) {
  const Picture ball = box(4, 4);
  ImageSetPtr image = cook(boxSpec(ball, 90));
  Rig rig;
  rig.add(image.get(), 0, 0);
  rig.display.afHideTarget(MAINWINDOW);
  // While the target is hidden, the frame is neither drawn nor presented.
  EXPECT_FALSE(rig.frame());
  EXPECT_TRUE(rig.desktop.frames.empty());
  rig.display.afShowTarget(MAINWINDOW, VIEW_WIDTH, VIEW_HEIGHT);
  // The object's change is still pending, so showing the target again lets the next frame draw it.
  EXPECT_TRUE(rig.frame());
}

TEST(RenderFrame, BackgroundObjectMovedLeavesNoTrace) {
  const Picture rock = box(10, 10);
  ImageSetPtr image = cook(boxSpec(rock, 60));
  Rig rig;
  DisplayState& r = rig.add(image.get(), 50, 50, SceneBand::Background);
  rig.frame();
  r.worldX = 200;
  ASSERT_TRUE(rig.frame());
  // The old place at x = 50 shows the background colour again.
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {{&rock, 60, 200, 50}}));
}

TEST(RenderFrame, GoneObjectIsErasedByTheNextFrame) {
  const Picture rock = box(10, 10);
  ImageSetPtr image = cook(boxSpec(rock, 60));
  Rig rig;
  DisplayState& r = rig.add(image.get(), 50, 50);
  rig.frame();
  // markGone comes before the object leaves the scene list. The next frame still erases its old
  // area, 50 to 60 on both axes.
  rig.renderer.markGone(r);
  rig.scene.fg.clear();
  ASSERT_TRUE(rig.frame());
  EXPECT_TRUE(sameRect(dirtyOf(rig.last()), Rect{60, 50, 50, 60}));
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {}));
}

TEST(RenderFrame, StateBeyondTheImagesStatesIsDrawnAsStateZero) {
  const Picture ball = box(4, 4);
  ImageSetPtr image = cook(boxSpec(ball, 90));
  Rig rig;
  DisplayState& s = rig.add(image.get(), 5, 5);
  // State 7 is past the single state the image defines. The chore state is set to the same value.
  s.draw.graphicState = 7;
  s.chore.choreState = 7;
  rig.frame();
  // After the frame the state has been set back to 0.
  EXPECT_EQ(s.draw.graphicState, 0);
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {{&ball, 90, 5, 5}}));
}

// ---- drawing order and the hit test ----

TEST(ObjectAtPoint, LaterObjectCoversAndWins) {
  const Picture a = box(20, 20);
  const Picture b = box(20, 20);
  ImageSetPtr aImage = cook(boxSpec(a, 40));
  ImageSetPtr bImage = cook(boxSpec(b, 60));
  Rig rig;
  DisplayState& first = rig.add(aImage.get(), 100, 100);
  DisplayState& second = rig.add(bImage.get(), 110, 110);
  DisplayState& ground = rig.add(aImage.get(), 0, 0, SceneBand::Background);
  rig.frame();
  EXPECT_TRUE(rig.last().pixels ==
              referenceFrame(rig.display, {{&a, 40, 0, 0}, {&a, 40, 100, 100}, {&b, 60, 110, 110}}));
  struct Case {
    int x, y;
    DisplayState* want;
  };
  // a spans 100 to 120 and b spans 110 to 130, so (115, 115) lies in both. (5, 5) is covered only
  // by the background object, and (300, 200) by nothing, which gives nullptr.
  const Case cases[] = {
      {115, 115, &second},                                        // the overlap: the later object
      {105, 105, &first},  {125, 125, &second}, {5, 5, &ground},  // only the background band there
      {300, 200, nullptr},                                        // nothing
  };
  // The hit test walks the drawing order from the last drawn object back, so the background band
  // answers only where no foreground object covers the point.
  for (const Case& c : cases) EXPECT_EQ(rig.renderer.objectAtPoint(c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST(ObjectAtPoint, TransparentPixelFallsThrough) {
  // The hole spans picture rows and columns 6 to 13. Placed at (100, 100), (110, 110) falls inside
  // it and (101, 101) outside.
  const Picture ring = box(20, 20, 8);  // a transparent 8 × 8 hole in the middle
  const Picture under = box(20, 20);
  ImageSetPtr ringImage = cook(boxSpec(ring, 60));
  ImageSetPtr underImage = cook(boxSpec(under, 40));
  Rig rig;
  DisplayState& below = rig.add(underImage.get(), 100, 100);
  DisplayState& above = rig.add(ringImage.get(), 100, 100);
  rig.frame();
  // A transparent pixel of the ring does not count as a hit, so the object drawn before it
  // answers.
  EXPECT_EQ(rig.renderer.objectAtPoint(110, 110), &below);  // the hole
  EXPECT_EQ(rig.renderer.objectAtPoint(101, 101), &above);
  // The hole shows the object below.
  EXPECT_EQ(rig.last().pixels[110 * VIEW_WIDTH + 110], rig.display.worldMap().map[40]);
}

TEST(ObjectAtPoint, HeldObjectAnswersPerSlotFlag) {
  const Picture body = box(20, 20);
  const Picture gem = box(4, 4);
  ImageSetPtr gemImage = cook(boxSpec(gem, 90));
  struct Case {
    uint32_t flags;
    bool containerAnswers;
  };
  for (const Case c : {Case{SLOT_FLAG_CLICK_CONTAINER, true}, Case{SLOT_FLAG_CONTENTS, false}}) {
    // The held object's marker comes after the body, so it is drawn over the body.
    ImageSetPtr bodyImage = cook(boxSpec(body, 40, 3, c.flags));
    Rig rig;
    DisplayState& container = rig.add(bodyImage.get(), 100, 100);
    DisplayState gemState;
    gemState.draw.image = gemImage.get();
    gemState.container = 0xFFF0;  // held, not standing in the region
    // The gem is reached only through the container's held slot. It is never in a scene list.
    container.draw.held[3] = &gemState.draw;
    rig.frame();
    // The gem's colour at (103, 103) shows it is drawn over the body.
    EXPECT_EQ(rig.last().pixels[103 * VIEW_WIDTH + 103], rig.display.worldMap().map[90]);
    // The slot flag decides who answers a hit on the gem: with SLOT_FLAG_CLICK_CONTAINER the
    // container answers, with SLOT_FLAG_CONTENTS the gem's own state does.
    EXPECT_EQ(rig.renderer.objectAtPoint(103, 103), c.containerAnswers ? &container : &gemState) << c.flags;
    // A point on the body away from the gem always answers the container.
    EXPECT_EQ(rig.renderer.objectAtPoint(115, 115), &container);
  }
}

TEST(RenderFrame, HeldObjectChangeRedrawsItsContainer) {
  const Picture body = box(20, 20);
  const Picture gem = box(4, 4);
  ImageSetPtr gemImage = cook(boxSpec(gem, 90));
  ImageSetPtr otherGem = cook(boxSpec(gem, 60));
  ImageSetPtr bodyImage = cook(boxSpec(body, 40, 0, 0));
  Rig rig;
  DisplayState& container = rig.add(bodyImage.get(), 100, 100);
  DisplayState gemState;
  gemState.draw.image = gemImage.get();
  gemState.container = 0xFFF0;
  container.draw.held[0] = &gemState.draw;
  rig.frame();
  // With nothing changed, the second frame draws nothing.
  EXPECT_FALSE(rig.frame());
  gemState.draw.image = otherGem.get();
  // Changing the held gem's image and marking it changed is enough to redraw the container, even
  // though the gem is in no scene list.
  gemState.setChanged(true);
  ASSERT_TRUE(rig.frame());
  EXPECT_EQ(rig.last().pixels[103 * VIEW_WIDTH + 103], rig.display.worldMap().map[60]);
}

// ---- fade-out ----

TEST(FadeOut, TwentyStepsThroughTheFadeTables) {
  const Picture tree = box(20, 30);
  ImageSetPtr image = cook(boxSpec(tree, 40));
  Rig rig;
  rig.add(image.get(), 10, 10);
  rig.frame();
  std::vector<uint8_t> expect = rig.last().pixels;
  // Starting the fade already runs and presents the first of the FADE_STEP_COUNT steps.
  rig.renderer.startFadeOut();
  EXPECT_EQ(rig.renderer.fadeStepsRun(), 1);
  while (rig.renderer.fadeStep()) {
  }
  EXPECT_EQ(rig.renderer.fadeStepsRun(), FADE_STEP_COUNT);
  EXPECT_FALSE(rig.renderer.fadeStep());
  // One frame before the fade, then one frame for each step.
  ASSERT_EQ(rig.desktop.frames.size(), size_t(1 + FADE_STEP_COUNT));
  for (int step = 1; step <= FADE_STEP_COUNT; ++step) {
    // Each step applies the fade tables again to the previous expected frame, so step n has been
    // through the tables n times.
    fadeFrame(expect.data(), VIEW_WIDTH, VIEW_HEIGHT, VIEW_WIDTH, rig.display.fadeTables());
    const auto& f = rig.desktop.frames[size_t(step)];
    EXPECT_TRUE(f.pixels == expect) << "step " << step;
    EXPECT_TRUE(sameRect(dirtyOf(f), Rect{VIEW_HEIGHT, 0, 0, VIEW_WIDTH}));
  }
  // The checkerboard: neighbours of one colour take different tables.
  const uint8_t c = rig.display.worldMap().map[WORLD_COLOR_BACKGROUND];
  // The top row of memory is row 0 from the top, which is even. Column 300 is background there,
  // since the tree only reaches y = 40, so it takes table a and column 301 takes b. The row below
  // swaps the tables.
  const auto& first = rig.desktop.frames[1].pixels;
  const size_t top = size_t(VIEW_HEIGHT - 1) * VIEW_WIDTH;
  EXPECT_EQ(first[top + 300], rig.display.fadeTables().a[c]);
  EXPECT_EQ(first[top + 301], rig.display.fadeTables().b[c]);
  EXPECT_EQ(first[top - VIEW_WIDTH + 300], rig.display.fadeTables().b[c]);
}

TEST(FadeOut, ClearAfterTheFadeRedrawsTheWholeView) {
  Rig rig;
  rig.frame();
  rig.renderer.startFadeOut();
  // Clearing environment 0 after a fade has started lets the next frame draw the whole view
  // afresh.
  rig.renderer.renderEnvClear(0);
  ASSERT_TRUE(rig.frame());
  // The view is back to the plain background colour.
  EXPECT_TRUE(rig.last().pixels == referenceFrame(rig.display, {}));
}

// ---- display ----

TEST(Display, RegionPalettesAndSixteenColours) {
  HeadlessDesktop desktop;
  Log log;
  Display d(desktop, &log, DisplayMode::Direct);
  const uint8_t w3 = d.worldMap().map[3];
  // World colour 3 shows the first default palette entry.
  EXPECT_EQ(d.palette().master[w3], defaultWorldPalette()[0]);
  d.applyRegionPalette(1);  // id 2: the grey palette
  const Rgb grey = d.palette().master[w3];
  // All three channels are equal, which is the grey entry.
  EXPECT_EQ(grey.r, grey.g);
  EXPECT_EQ(grey.g, grey.b);
  // Only the first two palette table entries are loaded, so index 2 falls back to the default.
  EXPECT_FALSE(d.paletteLoaded(2));
  d.applyRegionPalette(2);  // never loaded: the default
  EXPECT_EQ(d.palette().master[w3], defaultWorldPalette()[0]);
  d.applyRegionPalette(0);  // half brightness
  // Half brightness shifts each channel right by one.
  EXPECT_EQ(d.palette().master[w3].r, defaultWorldPalette()[0].r >> 1);

  HeadlessDesktop desktop16;
  Display d16(desktop16, &log, DisplayMode::SixteenColor);
  d16.afShowTarget(MAINWINDOW, 4, 2);
  // A 4 × 2 cel, matching the 4 × 2 target shown just above.
  CelPtr frame = celNew(Rect{2, 0, 0, 4}, CELFLG_8BIT, true);
  // Bottom row: index 3 then 7; top row: index 1 then 8 (odd columns are not read).
  const uint8_t rows[2][4] = {{3, 0, 7, 0}, {1, 0, 8, 0}};
  for (int r = 0; r < 2; ++r) std::memcpy(frame->rows[size_t(r)], rows[r], 4);
  // The scale is passed through to the presented frame unchanged.
  d16.setScale(3);
  d16.afPavoDisplayFrame(*frame, Rect{}, MAINWINDOW);
  ASSERT_EQ(desktop16.frames.size(), 1u);
  const auto& f = desktop16.frames[0];
  EXPECT_EQ(f.frame.scale, 3);
  const auto& dt = ditherTable();
  // Each even-column pixel becomes two output bytes. The row first in memory, holding 3 and 7,
  // takes pattern entries 0 and 1; the other row, holding 1 and 8, takes entries 2 and 3. The 4 ×
  // 2 frame therefore gives 8 bytes.
  const std::vector<uint8_t> want = {dt[3][0], dt[3][1], dt[7][0], dt[7][1],
                                     dt[1][2], dt[1][3], dt[8][2], dt[8][3]};
  EXPECT_EQ(f.pixels, want);
  // Palette index 15 of the sixteen-colour output is white.
  EXPECT_EQ(f.palette[15], 0xFFFFFFu);
  EXPECT_TRUE(d16.target(MAINWINDOW)->shown);
  // Only the target that was shown reports shown.
  EXPECT_FALSE(d16.target(CONTENTSWINDOW)->shown);
}

TEST(Display, UnknownTargetIsRefused) {
  HeadlessDesktop desktop;
  Log log;
  Display d(desktop, &log, DisplayMode::Direct);
  // Target 2 is refused, and the refusal logs exactly one assert.
  EXPECT_FALSE(d.afShowTarget(2, 10, 10));
  EXPECT_EQ(log.assertCount(), 1u);
  CelPtr frame = celNew(Rect{2, 0, 0, 4}, CELFLG_8BIT, true);
  // A frame sent to unknown target 5 is not presented.
  d.afPavoDisplayFrame(*frame, Rect{}, 5);
  EXPECT_TRUE(desktop.frames.empty());
}

}  // namespace
}  // namespace mw
