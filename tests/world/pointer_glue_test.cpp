// The view's pointer input reaching the world: local messages posted as the view posts them are
// delivered by the dispatcher, find objects with the region view's hit test and call the
// scripts' "pointAt", "canDrag", "redraw" and "dragTo"; the block state chooses the pointer shape.
#include "world/pointer_glue.h"

#include <gtest/gtest.h>

#include "../gfx/image_fixture.h"
#include "core/compress.h"
#include "core/timer.h"
#include "gfx/image.h"
#include "input/view_keyboard.h"
#include "platform/headless.h"
#include "world/frame_pacing.h"
#include "world/local_messages.h"
#include "world/region_view.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ImageSpec;
using test::ObjectSpec;
using test::Picture;
using test::Wire;

constexpr uint16_t HORIZON = 77;  // what the fixture's records carry in their "horizon" field
// Scales a world y to a view y by HORIZON/512, truncating: y 200 gives 15400 >> 9 = 30, y 100
// gives 7700 >> 9 = 15.
int screenY(int y) { return (y * HORIZON) >> 9; }

// Every pixel holds 1, so the whole w by h rectangle is opaque and a click anywhere inside it hits
// the object.
Picture solid(int w, int h) { return Picture{w, h, std::vector<uint8_t>(size_t(w) * h, 1)}; }

// One cel, one pose, one view and one state, with the pose as large as the picture, so the
// object's drawn rectangle is exactly the picture size (the sign's 16 by 12 is checked in the
// keyboard focus test).
ImageSpec boxImage(const Picture& p, uint8_t colour) {
  ImageSpec s;
  s.colorMap = {0, colour};
  s.cels.push_back({uint16_t(p.width), uint16_t(p.height), CELFLG_8BIT, test::rawPixels(p)});
  s.poses.push_back(test::PoseSpec{uint16_t(p.width), uint16_t(p.height), 0, 0, {{0, 0, 0, 0}}});
  s.views.push_back({0, 0, 0, 0});
  s.states.push_back({0});
  return s;
}

// Words are stored in order and counted. replaceMove lets a pointer move replace a move still
// waiting in the queue, which is how a second 0xF004 leaves the queue count at 1.
ViewLocalMessage local(uint16_t number, std::initializer_list<uint16_t> words, bool replaceMove = false) {
  ViewLocalMessage m;
  m.number = number;
  for (uint16_t w : words) m.words[m.count++] = w;
  m.replaceWaitingMove = replaceMove;
  return m;
}

class PointerGlueTest : public test::WorldFixture {
 protected:
  // The view is wired before the glue because the glue keeps view.get(). The timers read the
  // fixture's own `now`, so no real clock enters the tests.
  PointerGlueTest() : display(desktop, &log, DisplayMode::Direct), renderer(display, &log), pacing(timers, log) {
    timersInit(timers, [this] { return now; });
    imageRegisterCookStage(rm);
    RegionView::Deps d;
    d.log = &log;
    d.region = &region;
    d.dispatcher = &dispatcher;
    d.pacing = &pacing;
    d.store = &rm;
    d.files = &files;
    d.enableFadeOuts = [] { return false; };
    view = std::make_unique<RegionView>(std::move(d), display, renderer);
    view->wire();

    // Local messages that the dispatcher delivers go to localMessages, which is where the glue's
    // handlers sit.
    dispatcher.localMessage = [this](uint16_t noid, uint16_t number, Message* m) {
      return localMessages.handle(noid, number, m);
    };
    PointerGlue::Deps g;
    g.log = &log;
    g.desktop = &desktop;
    g.region = &region;
    g.view = view.get();
    g.scriptHost = [this] { return &host; };
    g.classes = &classes;
    g.local = &localMessages;
    g.postLocal = [this](Message* m) { dispatcher.postLocalMessage(m); };
    // Removes every waiting local message with this number. next is saved first because e is
    // unlinked and released inside the loop.
    g.dropWaitingLocal = [this](uint16_t number) {
      for (QueueElement* e = dispatcher.local()->first; e;) {
        QueueElement* next = e->next;
        if (rmMessageGetNumber(static_cast<Message*>(e)) == number) {
          qRemove(dispatcher.local(), e);
          rmMessageRelease(&messages, static_cast<Message*>(e));
        }
        e = next;
      }
    };
    g.blockState = [this] { return dispatcher.blockState(); };
    glue = std::make_unique<PointerGlue>(std::move(g));
    glue->wire();
    // These hooks call into glue, so they are set only once glue exists.
    dispatcher.dragging = [this] { return glue->dragging(); };
    dispatcher.onBlockStateChanged = [this](uint16_t bits) { glue->blockStateChanged(bits); };

    // The world's answers: signs (class 30) may be dragged.
    for (const char* p : {"pointAt", "dragTo", "redraw"})
      eval(std::string("proc ") + p + " {args} { lappend ::calls [concat " + p + " $args] }");
    // Each script proc appends its name and arguments to ::calls. canDrag answers true only for
    // noids listed in ::draggable, which holds only the sign (3).
    eval("proc canDrag {noid} { lappend ::calls [list canDrag $noid]; expr {[lsearch $::draggable $noid] >= 0} }");
    eval("set draggable {3}");
  }
  // The glue goes first because it holds a raw pointer to the view. The region is emptied while
  // the view still exists.
  ~PointerGlueTest() override {
    glue.reset();
    region.clear();
    view.reset();
  }

  // Sets up a backdrop image (100) the width of the view and 120 tall, a 20 by 30 tree (101) for
  // noid 2 at (100, 200), and a 16 by 12 sign (102) for noid 3 at (300, 100) with z 10. Class 30
  // has two slots.
  void SetUp() override {
    putClass(20, 0, {});
    putClass(30, 2, {});
    putClass(31, 0, {});
    put(REGION_IMAGE_STORED + 100, test::buildStoredImage(boxImage(solid(VIEW_WIDTH, 120), 150)));
    put(REGION_IMAGE_STORED + 101, test::buildStoredImage(boxImage(solid(20, 30), 40)));
    put(REGION_IMAGE_STORED + 102, test::buildStoredImage(boxImage(solid(16, 12), 60)));
    ASSERT_TRUE(view->startMainView());
    ObjectSpec backdrop = object(31, 1, 100, 0, 0);
    backdrop.displayFlags = DISPLAY_BACKGROUND;
    ObjectSpec sign = object(30, 3, 102, 300, 100);
    sign.z = 10;
    std::vector<uint8_t> cv = compress(test::contentsVector(
        {test::packObject(object(20, 0, 0, 0, 0)), test::packObject(backdrop),
         test::packObject(object(31, 2, 101, 100, 200)), test::packObject(sign)}));
    Wire w;
    w.text("helper", 32).text("guide", 32).text("wizard", 32);
    // Avatar 0xFFFF means the header names no avatar. The remaining header words are zero, and
    // then comes the compressed contents' size and bytes.
    w.u16(0xFFFF).u16(0).u16(0).u16(0).u32(0).u32(uint32_t(cv.size())).bytes(cv);
    region.regionNewContents(message(0, 100));
    region.regionHereIs(message(0, 101, w.b));
    // A frame is drawn so that the hit test knows where each object is. Block bits and ::calls are
    // then cleared so each test starts unblocked and with no recorded calls.
    view->drawFrame();
    dispatcher.clearBlockBits(0xFFFF);
    eval("set calls {}");
  }

  static ObjectSpec object(uint16_t cls, uint16_t noid, uint16_t image, int x, int y) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = "o" + std::to_string(noid);
    s.image = image;
    s.x = int16_t(x);
    s.y = int16_t(y);
    // Matches the two slots that SetUp declares for class 30.
    s.slots = cls == 30 ? 2 : 0;
    return s;
  }

  // What the view does, then engine ticks until the local queue is empty.
  void post(const ViewLocalMessage& m) {
    // The glue's wire() installs this hook; without it nothing could be posted.
    ASSERT_TRUE(desktop.viewInput.post);
    desktop.viewInput.post(m);
  }
  void deliver() {
    // Pumps at most ten times while local messages wait, so a queue that never drains cannot hang
    // the test, and then pumps once more in any case.
    for (int i = 0; i < 10 && dispatcher.local()->count > 0; ++i) dispatcher.pumpIncoming();
    dispatcher.pumpIncoming();
  }

  // The sign's screen position: x, and y / 2 + z above the bottom at the fixture's horizon.
  int signY() const { return screenY(100) + 10; }

  // The clock that the timers read.
  uint32_t now = 5000;
  HeadlessDesktop desktop;
  Display display;
  Renderer renderer;
  FramePacing pacing;
  std::unique_ptr<RegionView> view;
  LocalMessages localMessages{messages};
  std::unique_ptr<PointerGlue> glue;
};

TEST_F(PointerGlueTest, AClickOnAnObjectRunsPointAt) {
  RegionObject* tree = view->objectAtPoint(105, screenY(200) + 5);
  ASSERT_NE(tree, nullptr);
  ASSERT_EQ(tree->noid(), 2);
  // 0xF001 is the press. Its words are x and y, then the flags that the later tests use as shift,
  // ctrl and double click.
  post(local(0xF001, {105, uint16_t(screenY(200) + 5), 0, 0, 0}));
  // Posting sets the pending bit before any delivery.
  EXPECT_TRUE(dispatcher.blockState() & BLOCK_LOCAL_PENDING);
  deliver();
  EXPECT_EQ(calls(), "{pointAt 2 105 " + std::to_string(screenY(200) + 5) + " 0}");
  // Methods are told where the user last pointed; the pending bit is gone with the queue.
  EXPECT_EQ(classes.pointerX, 105);
  EXPECT_EQ(classes.pointerY, screenY(200) + 5);
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_LOCAL_PENDING);
}

TEST_F(PointerGlueTest, ADoubleClickSaysSoAndAClickOnNothingDoesNothing) {
  post(local(0xF001, {105, uint16_t(screenY(200) + 5), 0, 0, 1}));
  post(local(0xF001, {10, 250, 0, 0, 0}));  // above the backdrop
  deliver();
  // Only the tree's press runs a script; the click that hits no object leaves no trace.
  EXPECT_EQ(calls(), "{pointAt 2 105 " + std::to_string(screenY(200) + 5) + " 1}");
}

TEST_F(PointerGlueTest, AShiftDragMovesTheSignAndEndsWithDragTo) {
  RegionObject* sign = region.findObject(3);
  ASSERT_NE(sign, nullptr);
  ASSERT_EQ(view->objectAtPoint(305, signY() + 3), sign);
  // A shift press on the sign at (305, 28) asks canDrag. The sign is listed in ::draggable, so a
  // drag starts.
  post(local(0xF001, {305, uint16_t(signY() + 3), 1, 0, 0}));
  deliver();
  ASSERT_TRUE(glue->dragging());
  EXPECT_TRUE(desktop.viewInput.dragging());
  // Only the latest position of the pointer is delivered.
  post(local(0xF004, {310, uint16_t(signY() + 5)}, true));
  post(local(0xF004, {325, uint16_t(signY() + 7)}, true));
  EXPECT_EQ(dispatcher.local()->count, 1);
  // While an object follows the pointer, its moves leave the block state alone.
  EXPECT_FALSE(dispatcher.blockState() & BLOCK_LOCAL_PENDING);
  deliver();
  // Not a region object: the horizontal delta moves x, the vertical one z.
  EXPECT_EQ(sign->x(), 320);
  EXPECT_EQ(sign->y(), 100);
  EXPECT_EQ(sign->z(), 14);
  // 0xF005 is the release. It ends the drag and reports the sign's final x, y and z to dragTo.
  post(local(0xF005, {305, uint16_t(signY() + 3), 1, 0, 0}));
  deliver();
  EXPECT_FALSE(glue->dragging());
  EXPECT_EQ(calls(), "{canDrag 3} {redraw 3} {dragTo 3 320 100 14}");
}

TEST_F(PointerGlueTest, CtrlDragMovesOnlyTheSecondCoordinate) {
  RegionObject* sign = region.findObject(3);
  ASSERT_NE(sign, nullptr);
  // A ctrl press instead of shift.
  post(local(0xF001, {305, uint16_t(signY() + 3), 0, 1, 0}));
  deliver();
  post(local(0xF004, {315, uint16_t(signY() + 9)}, true));
  deliver();
  EXPECT_EQ(sign->x(), 300);
  // The vertical delta of 34 - 28 = 6 goes to y, making 106; x and z keep their values.
  EXPECT_EQ(sign->y(), 106);
  EXPECT_EQ(sign->z(), 10);
}

TEST_F(PointerGlueTest, AnObjectThatMayNotBeDraggedStaysPut) {
  // A shift press on the tree, which canDrag refuses.
  post(local(0xF001, {105, uint16_t(screenY(200) + 5), 1, 0, 0}));
  deliver();
  EXPECT_FALSE(glue->dragging());
  EXPECT_FALSE(desktop.viewInput.dragging());
  post(local(0xF004, {150, 20}, true));
  post(local(0xF005, {150, 20, 1, 0, 0}));
  deliver();
  EXPECT_EQ(region.findObject(2)->x(), 100);
  // A refused shift press runs only canDrag: no pointAt, no redraw and no dragTo.
  EXPECT_EQ(calls(), "{canDrag 2}");
}

TEST_F(PointerGlueTest, ARegionChangeDropsTheDraggedObject) {
  post(local(0xF001, {305, uint16_t(signY() + 3), 1, 0, 0}));
  deliver();
  ASSERT_TRUE(glue->dragging());
  // cancelDrag is what a region change calls. After it, the release finds no drag, so no redraw
  // and no dragTo follow.
  glue->cancelDrag();
  post(local(0xF005, {305, uint16_t(signY() + 3), 1, 0, 0}));
  deliver();
  EXPECT_EQ(calls(), "{canDrag 3}");
}

TEST_F(PointerGlueTest, OnlyPointerMessagesComeFromTheView) {
  post(local(0xF002, {1}));
  post(local(0x1234, {1, 2}));
  // Neither 0xF002 nor an unknown number reaches the local queue.
  EXPECT_EQ(dispatcher.local()->count, 0);
}

TEST_F(PointerGlueTest, ThePointerShapeFollowsTheBlockState) {
  desktop.pointerShapes.clear();
  struct Case {
    uint16_t bits;
    int shape;
    bool blocked;
  };
  // Each case clears all bits and then sets its own. It checks the last shape shown and whether
  // view input is blocked. An unnamed bit (0x8000) blocks too, while BLOCK_REGION_LOADED alone is
  // the only case that leaves input open.
  const Case cases[] = {
      {BLOCK_REPLY_AWAITED | BLOCK_REGION_CHANGE, 15395, true},
      {BLOCK_REGION_CHANGE | BLOCK_SCRIPT, 15398, true},
      {BLOCK_SCRIPT, 15399, true},
      {0x8000, 15397, true},
      {BLOCK_DIALOG | BLOCK_LOCAL_PENDING, 0, true},
      {BLOCK_REGION_LOADING, 1, true},
      {BLOCK_REGION_LOADED, 0, false},
  };
  for (const Case& c : cases) {
    dispatcher.clearBlockBits(0xFFFF);
    dispatcher.setBlockBits(c.bits);
    ASSERT_FALSE(desktop.pointerShapes.empty());
    EXPECT_EQ(desktop.pointerShapes.back(), c.shape) << std::hex << c.bits;
    EXPECT_EQ(desktop.viewInput.inputBlocked(), c.blocked) << std::hex << c.bits;
  }
  // Unchanged bits change nothing.
  const size_t shown = desktop.pointerShapes.size();
  // Passing in the bits already in force shows no new shape.
  glue->blockStateChanged(dispatcher.blockState());
  EXPECT_EQ(desktop.pointerShapes.size(), shown);
}

TEST_F(PointerGlueTest, UnwiredTheDesktopPostsNothing) {
  glue->unwire();
  // After unwiring, both the view's post hook and the local handler's press hook are empty.
  EXPECT_FALSE(desktop.viewInput.post);
  EXPECT_FALSE(localMessages.pointerPressed);
}


// ---------------------------------------------------------------------------------------------
// The keyboard's object focus

// What the view queues for a keyboard click on the focused object.
void postKeyboardClick(HeadlessDesktop& desktop, const ViewObjectFocus& f, bool doubleClick) {
  // Re-posts each message that keyboardClick builds for the focus point, with the same number and
  // arguments, through the same hook the pointer uses.
  for (const LocalMouseMessage& m : keyboardClick(ViewPoint{f.x, f.y}, doubleClick)) {
    ViewLocalMessage v;
    v.number = m.number;
    v.count = m.count;
    for (int i = 0; i < m.count; ++i) v.words[i] = m.args[i];
    desktop.viewInput.post(v);
  }
}

TEST_F(PointerGlueTest, TheKeyboardCyclesThroughTheShownObjectsAndWrapsRound) {
  ASSERT_TRUE(desktop.viewInput.cycleObject);
  std::vector<uint16_t> forward;
  for (int i = 0; i < 4; ++i) {
    // An argument of 1 steps forward, -1 steps back and 0 returns the current focus. An empty
    // optional means nothing is focused.
    const std::optional<ViewObjectFocus> f = desktop.viewInput.cycleObject(1);
    ASSERT_TRUE(f);
    forward.push_back(f->noid);
    // The click point is one where a click reaches this very object.
    const RegionObject* hit = view->objectAtPoint(f->x, f->y);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->noid(), f->noid);
  }
  // The backdrop at the left edge, the tree at x 100, the sign at x 300, and round again.
  EXPECT_EQ(forward, (std::vector<uint16_t>{1, 2, 3, 1}));
  std::vector<uint16_t> backward;
  // Starting from the backdrop, stepping back wraps to the sign and then goes down by x.
  for (int i = 0; i < 3; ++i) backward.push_back(desktop.viewInput.cycleObject(-1)->noid);
  EXPECT_EQ(backward, (std::vector<uint16_t>{3, 2, 1}));

  // The sign's rectangle is where it is drawn.
  desktop.viewInput.cycleObject(-1);
  const std::optional<ViewObjectFocus> sign = desktop.viewInput.cycleObject(0);
  ASSERT_TRUE(sign);
  EXPECT_EQ(sign->noid, 3);
  EXPECT_EQ(sign->name, "o3");  // for assistive technology
  EXPECT_EQ(sign->left, 300);
  // The right edge is 300 + 16, the sign's width.
  EXPECT_EQ(sign->right, 316);
  EXPECT_EQ(sign->bottom, signY());
  // The top is 25 + 12 = 37, so in this rectangle y grows upward from the bottom.
  EXPECT_EQ(sign->top, signY() + 12);
  // Focusing runs no script and queues nothing.
  EXPECT_EQ(dispatcher.local()->count, 0);
  EXPECT_EQ(calls(), "");

  // Escape, and a region change, forget it.
  desktop.viewInput.clearObjectFocus();
  EXPECT_FALSE(desktop.viewInput.cycleObject(0));
  desktop.viewInput.cycleObject(1);
  // cancelDrag also forgets the keyboard focus.
  glue->cancelDrag();
  EXPECT_FALSE(desktop.viewInput.cycleObject(0));
}

TEST_F(PointerGlueTest, EnterOnTheFocusedObjectIsTheDoubleClickOfThePointer) {
  desktop.viewInput.cycleObject(1);
  // The first step focuses the backdrop; the second focuses the tree.
  const std::optional<ViewObjectFocus> tree = desktop.viewInput.cycleObject(1);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->noid, 2);
  postKeyboardClick(desktop, *tree, true);
  deliver();
  const std::string byKeyboard = calls();
  EXPECT_EQ(byKeyboard, "{pointAt 2 " + std::to_string(tree->x) + " " + std::to_string(tree->y) + " 1}");
  EXPECT_EQ(classes.pointerX, tree->x);
  EXPECT_EQ(classes.pointerY, tree->y);
  // The pointer's double click at the same place: the same messages, the same script.
  eval("set calls {}");
  post(local(0xF001, {uint16_t(tree->x), uint16_t(tree->y), 0, 0, 1}));
  // A press flagged double, followed by a release, as the keyboard sends.
  post(local(0xF005, {uint16_t(tree->x), uint16_t(tree->y), 0, 0, 0}));
  deliver();
  EXPECT_EQ(calls(), byKeyboard);
}

TEST_F(PointerGlueTest, TheMenuKeyIsThePlainClickWhereObjectMenusPopUp) {
  // With nothing focused, stepping back lands on the last object, the sign.
  const std::optional<ViewObjectFocus> sign = desktop.viewInput.cycleObject(-1);
  ASSERT_TRUE(sign);
  ASSERT_EQ(sign->noid, 3);
  postKeyboardClick(desktop, *sign, false);
  deliver();
  EXPECT_EQ(calls(), "{pointAt 3 " + std::to_string(sign->x) + " " + std::to_string(sign->y) + " 0}");
  // A plain click has no shift, so even the draggable sign runs pointAt and no drag starts.
  EXPECT_FALSE(glue->dragging());
}

}  // namespace
}  // namespace mw
