// The region view end to end: a region loaded by the real Region from a region-here-is notice, its
// objects' images cooked from the store, drawn by the renderer and handed to the headless desktop.
#include "world/dialog_pictures.h"
#include "world/region_view.h"

#include <gtest/gtest.h>

#include "../gfx/image_fixture.h"
#include "core/compress.h"
#include "core/timer.h"
#include "gfx/image.h"
#include "platform/headless.h"
#include "world/chore_commands.h"
#include "world/frame_pacing.h"
#include "world/spot_commands.h"
#include "world/view_script_seams.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ImageSpec;
using test::ObjectSpec;
using test::Picture;
using test::Wire;

Picture box(int w, int h, int hole = 0) {
  Picture p{w, h, std::vector<uint8_t>(size_t(w) * h, 1)};
  const int x0 = (w - hole) / 2, y0 = (h - hole) / 2;
  for (int r = y0; r < y0 + hole; ++r)
    for (int c = x0; c < x0 + hole; ++c) p.px[size_t(r) * w + size_t(c)] = 0;
  return p;
}

// One raw cel in world colour `colour` (pose origin at the bottom-left corner); `slot` >= 0 adds
// a slot marker at (4, 4) after the cel, with slot flags `slotFlags`.
ImageSpec boxImage(const Picture& p, uint8_t colour, int slot = -1, uint32_t slotFlags = 0) {
  ImageSpec s;
  s.colorMap = {0, colour};
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT, test::rawPixels(p)});
  test::PoseSpec pose{uint16_t(p.width), uint16_t(p.height), 0, 0, {{0, 0, 0, 0}}};
  if (slot >= 0) {
    pose.entries.push_back({0, 4, 4, uint16_t(0x8000 | slot)});
    s.hasSlotFlags = true;
    s.slotFlags[size_t(slot)] = slotFlags;
  }
  s.poses.push_back(pose);
  s.views.push_back({0, 0, 0, 0});
  s.states.push_back({0});
  return s;
}

constexpr uint16_t HORIZON = 77;  // what the fixture's records carry in their "horizon" field

class RegionViewTest : public test::WorldFixture {
 protected:
  RegionViewTest()
      : display(desktop, &log, DisplayMode::Direct), renderer(display, &log), pacing(timers, log) {
    timersInit(timers, [this] { return now; });
    imageRegisterCookStage(rm);
    RegionView::Deps d;
    d.log = &log;
    d.region = &region;
    d.dispatcher = &dispatcher;
    d.pacing = &pacing;
    d.store = &rm;
    d.files = &files;
    d.enableFadeOuts = [this] { return fadeOuts; };
    view = std::make_unique<RegionView>(std::move(d), display, renderer);
    view->wire();
  }
  ~RegionViewTest() override {
    region.clear();
    view.reset();
  }

  void SetUp() override {
    putClass(20, 0, {});
    putClass(30, 2, {});  // a chest with two slots
    putClass(31, 0, {});
    putImage(100, boxImage(backdrop, 150));
    putImage(101, boxImage(tree, 40));
    putImage(102, boxImage(chest, 60, 0, SLOT_FLAG_CONTENTS | SLOT_FLAG_CLICK_CONTAINER));
    putImage(103, boxImage(coin, 90));
    putImage(REGION_IMAGE_FALLBACK, boxImage(coin, 20));
  }

  void putImage(uint16_t number, const ImageSpec& spec) {
    put(REGION_IMAGE_STORED + number, test::buildStoredImage(spec));
  }

  static ObjectSpec object(uint16_t cls, uint16_t noid, uint16_t image, int x, int y,
                           uint32_t displayFlags = 0) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = "o" + std::to_string(noid);
    s.image = image;
    s.x = int16_t(x);
    s.y = int16_t(y);
    s.displayFlags = displayFlags;
    s.slots = cls == 30 ? 2 : 0;
    return s;
  }

  Message* hereIs(const std::vector<std::vector<uint8_t>>& objects) {
    std::vector<uint8_t> cv = compress(test::contentsVector(objects));
    Wire w;
    w.text("helper", 32).text("guide", 32).text("wizard", 32);
    w.u16(0xFFFF).u16(0).u16(0).u16(0).u32(0).u32(uint32_t(cv.size())).bytes(cv);
    return message(0, 101, w.b);
  }

  // The demo region: a backdrop, a tree with a hole, a chest holding a coin in slot 0, and an
  // object whose image is not in the store.
  void enterTown() {
    ObjectSpec coinSpec = object(31, 6, 103, 0, 0);
    coinSpec.container = 5;
    region.regionNewContents(message(0, 100));
    region.regionHereIs(hereIs({test::packObject(object(20, 0, 0, 0, 0)),
                                test::packObject(object(31, 1, 100, 0, 0, DISPLAY_BACKGROUND)),
                                test::packObject(object(31, 2, 101, 100, 200)),
                                test::packObject(object(30, 5, 102, 300, 400)), test::packObject(coinSpec),
                                test::packObject(object(31, 7, 4000, 450, 0))}));
  }

  static int screenY(int y) { return (y * HORIZON) >> 9; }

  std::vector<uint8_t> reference() const {
    const auto& map = display.worldMap().map;
    std::vector<uint8_t> v(size_t(VIEW_WIDTH) * VIEW_HEIGHT, map[WORLD_COLOR_BACKGROUND]);
    auto place = [&](const Picture& p, uint8_t colour, int x, int y) {
      for (int r = 0; r < p.height; ++r)
        for (int c = 0; c < p.width; ++c) {
          const int dx = x + c, dy = y + p.height - 1 - r;
          if (dx < 0 || dy < 0 || dx >= VIEW_WIDTH || dy >= VIEW_HEIGHT || !p.at(c, r)) continue;
          v[size_t(dy) * VIEW_WIDTH + size_t(dx)] = map[colour];
        }
    };
    place(backdrop, 150, 0, 0);
    // Foreground, in list order: highest y first.
    place(chest, 60, 300, screenY(400));
    place(coin, 90, 304, screenY(400) + 4);
    place(tree, 40, 100, screenY(200));
    place(coin, 20, 450, 0);  // the missing image 4000 shows image 5
    return v;
  }

  uint32_t now = 5000;
  bool fadeOuts = false;
  HeadlessDesktop desktop;
  Picture backdrop = box(VIEW_WIDTH, 120);
  Picture tree = box(20, 30, 6);
  Picture chest = box(16, 12);
  Picture coin = box(4, 4);
  Display display;
  Renderer renderer;
  FramePacing pacing;
  std::unique_ptr<RegionView> view;
};

TEST_F(RegionViewTest, RegionIsDrawnWhereThePlainReferencePutsIt) {
  ASSERT_TRUE(view->startMainView());
  pacing.framePacingStart();
  enterTown();
  EXPECT_EQ(region.objects().size(), 6u);
  // Objects appear while they are entered.
  EXPECT_FALSE(desktop.frames.empty());
  // The frame timer draws the next frame a full period after the region was entered.
  EXPECT_NE(dispatcher.blockState() & BLOCK_REGION_LOADED, 0);
  desktop.frames.clear();
  now += pacing.period() + 1;
  timersRun(timers);
  EXPECT_EQ(dispatcher.blockState() & BLOCK_REGION_LOADED, 0);
  if (!desktop.frames.empty()) {
    // Whatever the first paced frame redrew, it draws no differently from the reference.
    EXPECT_TRUE(desktop.frames.back().pixels == reference());
  }
  // Redraw everything once and compare the whole view.
  renderer.renderEnvClear(0);
  view->drawFrame();
  ASSERT_FALSE(desktop.frames.empty());
  EXPECT_TRUE(desktop.frames.back().pixels == reference());

  // The missing image was replaced in the record itself.
  EXPECT_EQ(region.findObject(7)->imageNumber(), REGION_IMAGE_FALLBACK);
  // The region object has no display state; every other object has one.
  EXPECT_EQ(view->stateOf(*region.findObject(0)), nullptr);
  EXPECT_EQ(view->displayStateCount(), 5u);

  // Nothing moves: the next paced frame hands nothing over.
  desktop.frames.clear();
  now += pacing.period() + 1;
  timersRun(timers);
  EXPECT_TRUE(desktop.frames.empty());
}

TEST_F(RegionViewTest, SpotAndChoreCommandsReachTheDisplayStates) {
  registerSpotCommands(host, region, &log);
  registerChoreCommands(host, region, &log);
  connectViewToScripts(host, *view);
  ASSERT_TRUE(view->startMainView());
  enterTown();
  // The chest (noid 5) holds the coin (6) in slot 0; a spot table replaces what is drawn there.
  EXPECT_EQ(eval("spot-init 5; spot-set 5 0 2; spot-get 5 0"), "2");
  const DisplayState* chest = view->stateOf(*region.findObject(5));
  ASSERT_NE(chest, nullptr);
  ASSERT_TRUE(chest->slotOverride.has_value());
  EXPECT_EQ((*chest->slotOverride)[0], 2);
  EXPECT_EQ(eval("spot-get 5 1"), "65535");
  // The slot markers of the chest's pose are found through its image.
  EXPECT_EQ(eval("spot-find 5 0 all"), "0");
  EXPECT_EQ(eval("spot-tab 6 0"), "");
  EXPECT_EQ(view->stateOf(*region.findObject(6))->draw.slotInContainer, 0);
  // An object without a display state (the region object) changes nothing and succeeds.
  EXPECT_EQ(eval("spot-init 0; spot-get 0 0"), "");
  // Chores see the object's own player and image.
  ChoreCommandContext* chores = choreCommandContext(host.masterInterp());
  ASSERT_NE(chores, nullptr);
  ChoreBinding b = chores->binding(*region.findObject(2));
  EXPECT_EQ(b.player, &view->stateOf(*region.findObject(2))->chores);
  EXPECT_EQ(b.image, view->stateOf(*region.findObject(2))->draw.image);
  EXPECT_EQ(chores->binding(*region.findObject(0)).player, nullptr);
}

TEST_F(RegionViewTest, ClicksFindTheObjectsOfTheRegion) {
  ASSERT_TRUE(view->startMainView());
  enterTown();
  view->drawFrame();
  struct Case {
    int x, y;
    int noid;  // -1: nothing
  };
  const Case cases[] = {
      {101, screenY(200) + 1, 2},   // the tree
      {110, screenY(200) + 15, 1},  // the tree's hole shows the backdrop
      {305, screenY(400) + 5, 5},   // the coin in a click-container slot answers the chest
      {310, screenY(400) + 10, 5},  // the chest
      {10, 200, -1},                // above the backdrop: nothing
  };
  for (const Case& c : cases) {
    RegionObject* o = view->objectAtPoint(c.x, c.y);
    if (c.noid < 0)
      EXPECT_EQ(o, nullptr) << c.x << "," << c.y;
    else {
      ASSERT_NE(o, nullptr) << c.x << "," << c.y;
      EXPECT_EQ(o->noid(), c.noid) << c.x << "," << c.y;
    }
  }
}

TEST_F(RegionViewTest, MovedObjectAndRemovedObjectAreRedrawn) {
  ASSERT_TRUE(view->startMainView());
  enterTown();
  view->drawFrame();
  desktop.frames.clear();
  // A script moves the tree.
  RegionObject* t = region.findObject(2);
  t->setU16(OBJ_X, 20);
  view->drawFrame();
  ASSERT_EQ(desktop.frames.size(), 1u);
  const auto& f = desktop.frames.back().frame;
  EXPECT_EQ(f.dirtyLeft, 20);
  EXPECT_EQ(f.dirtyRight, 120);
  EXPECT_EQ(f.dirtyBottom, screenY(200));
  EXPECT_EQ(f.dirtyTop, screenY(200) + 30);
  // The coin goes: its chest is redrawn without it.
  ASSERT_TRUE(region.removeObject(6));
  region.findObject(5)->setSlot(0, SLOT_EMPTY);
  view->drawFrame();
  ASSERT_EQ(desktop.frames.size(), 2u);
  EXPECT_EQ(desktop.frames.back().pixels[size_t(screenY(400) + 5) * VIEW_WIDTH + 305],
            display.worldMap().map[60]);
}

TEST_F(RegionViewTest, RegionChangeFadesOutAndStartsFromAClearView) {
  ASSERT_TRUE(view->startMainView());
  pacing.framePacingStart();
  enterTown();
  view->drawFrame();
  fadeOuts = true;
  desktop.frames.clear();
  region.regionNewContents(message(0, 100));
  EXPECT_EQ(desktop.frames.size(), 1u);  // the first step at once
  for (int i = 0; i < 30; ++i) {
    now += FADE_STEP_MS + 1;  // a timer fires on the first pass after its due time
    timersRun(timers);
  }
  EXPECT_EQ(desktop.frames.size(), size_t(FADE_STEP_COUNT));
  // The new region starts from a clear view, drawn while its objects are entered.
  region.regionHereIs(
      hereIs({test::packObject(object(20, 0, 0, 0, 0)), test::packObject(object(31, 2, 101, 100, 200))}));
  ASSERT_GT(desktop.frames.size(), size_t(FADE_STEP_COUNT));
  std::vector<uint8_t> want(size_t(VIEW_WIDTH) * VIEW_HEIGHT, display.worldMap().map[WORLD_COLOR_BACKGROUND]);
  for (int r = 0; r < tree.height; ++r)
    for (int c = 0; c < tree.width; ++c)
      if (tree.at(c, r))
        want[size_t(screenY(200) + tree.height - 1 - r) * VIEW_WIDTH + size_t(100 + c)] =
            display.worldMap().map[40];
  EXPECT_TRUE(desktop.frames.back().pixels == want);
  // The first frame of the new region covers the whole view.
  const auto& first = desktop.frames[size_t(FADE_STEP_COUNT)].frame;
  EXPECT_EQ(first.dirtyLeft, 0);
  EXPECT_EQ(first.dirtyRight, VIEW_WIDTH);
  EXPECT_EQ(first.dirtyTop, VIEW_HEIGHT);
  // The frame timer belongs to the frames again.
  desktop.frames.clear();
  region.findObject(2)->setU16(OBJ_X, 120);
  now += pacing.period() + 1;
  timersRun(timers);
  EXPECT_EQ(desktop.frames.size(), 1u);
}

}  // namespace
}  // namespace mw

namespace mw {
namespace {

// A graphic control's picture is the cel as the view draws it, top row first, in the master
// palette's indexes; a missing image or cel gives none.
TEST_F(RegionViewTest, DialogPictureIsTheCelAsTheViewDrawsIt) {
  ScriptDialogPicture pic;
  ASSERT_TRUE(renderDialogPicture(rm, display, &log, celHandleValue(101, 0), pic));
  ASSERT_EQ(pic.width, tree.width);
  ASSERT_EQ(pic.height, tree.height);
  const uint8_t colour = display.worldMap().map[40];
  size_t mismatches = 0;
  for (int r = 0; r < tree.height; ++r)
    for (int c = 0; c < tree.width; ++c)
      mismatches += pic.pixels[size_t(r) * size_t(pic.width) + size_t(c)] != (tree.at(c, r) ? colour : 0);
  EXPECT_EQ(mismatches, 0u);
  ASSERT_EQ(pic.palette.size(), 256u);
  const Rgb& rgb = display.palette().master[colour];
  EXPECT_EQ(pic.palette[colour], uint32_t(rgb.r) << 16 | uint32_t(rgb.g) << 8 | rgb.b);

  EXPECT_FALSE(renderDialogPicture(rm, display, &log, celHandleValue(4000, 0), pic));
  EXPECT_FALSE(renderDialogPicture(rm, display, &log, celHandleValue(101, 7), pic));
}

}  // namespace
}  // namespace mw
