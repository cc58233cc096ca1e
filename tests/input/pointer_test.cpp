/*
 * Covers the pointer path from widget event to engine. ViewPointer holds back a plain press until
 * the double-click time has passed, so that a double click can replace it. It reports modifier
 * presses at once so a drag can begin, and returns ViewEffects that are queued as mouse messages
 * or routed to the scene tool. PointerEngine then reads those messages and works through
 * PointerSeams to find objects, ask scripts and move dragged objects by deltas. The file also
 * tests the coordinate mapping between widget pixels and a bottom-up view of 512 by 288, the
 * object menu builder with its id and depth limits, and the pointer shape chosen from the block
 * state bits.
 */
#include "input/pointer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace mw {
namespace {

// Double-click time given to each ViewPointer; a press at 1000 gets the deadline 1500.
constexpr uint32_t DCLICK_MS = 500;

// Sets only the fields the tests vary; inputBlocked and sceneToolActive keep their defaults unless
// a test sets them on the result.
ViewPointer::Press press(int x, int y, uint32_t now, bool shift = false, bool ctrl = false) {
  ViewPointer::Press p;
  p.at = {x, y};
  p.shift = shift;
  p.ctrl = ctrl;
  p.nowMs = now;
  return p;
}

// Keeps only effects whose queue flag is set, so effects routed to the scene tool or marked not to
// queue drop out.
std::vector<LocalMouseMessage> queued(const std::vector<ViewEffect>& effects) {
  std::vector<LocalMouseMessage> out;
  for (const ViewEffect& e : effects)
    if (e.queue) out.push_back(e.message);
  return out;
}

// A plain press queues nothing at first. Its click is held until press time plus DCLICK_MS, here
// 1000 + 500 = 1500. A poll at 1499 gives nothing, the poll at 1500 gives the held mouse-down, and
// the click is never given again.
TEST(ViewPointer, SingleClickIsReportedOnlyAfterTheDoubleClickTime) {
  ViewPointer v(DCLICK_MS);
  EXPECT_TRUE(queued(v.buttonDown(press(10, 20, 1000))).empty());
  EXPECT_EQ(v.nextDeadline(), 1500u);
  EXPECT_FALSE(v.poll(1499).has_value());
  auto e = v.poll(1500);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->message, makeMouseDown({10, 20}, false, false, false));
  EXPECT_FALSE(v.poll(3000).has_value()) << "reported once";
  EXPECT_FALSE(v.clickPending());
}

// Press at 1000, release, double click 200 ms later, release, then a late poll at 5000 that would
// still surface a held single click. Counting every MOUSE_DOWN across all of them proves that the
// double click replaced the first click rather than following it.
TEST(ViewPointer, TwoClicksWithinTheTimeYieldOneDoubleClickAndNoSingleClick) {
  ViewPointer v(DCLICK_MS);
  std::vector<LocalMouseMessage> all;
  auto take = [&all](std::vector<ViewEffect> es) {
    for (auto& m : queued(es)) all.push_back(m);
  };
  take(v.buttonDown(press(10, 20, 1000)));
  take({v.buttonUp(false, false, false)});
  take(v.doubleClick(press(11, 21, 1200, true, true)));
  take({v.buttonUp(false, false, false)});
  if (auto e = v.poll(5000)) take({*e});
  std::vector<LocalMouseMessage> downs;
  for (auto& m : all)
    if (m.number == MOUSE_DOWN) downs.push_back(m);
  ASSERT_EQ(downs.size(), 1u);
  // The first click's point, and no Shift or Ctrl for a double click.
  EXPECT_EQ(downs[0], makeMouseDown({10, 20}, false, false, true));
}

// The press time is near the top of the 32-bit counter, so 0xFFFFFF00 + 500 wraps to 0xF4.
// Compared as raw values, 0x200 would fall before the press; the click is still due, so the
// deadline test must use the wrapped difference.
TEST(ViewPointer, TimerWrapAroundStillReportsTheClick) {
  ViewPointer v(DCLICK_MS);
  v.buttonDown(press(1, 2, 0xFFFFFF00u));
  EXPECT_FALSE(v.poll(0xFFFFFFF0u).has_value());
  EXPECT_TRUE(v.poll(0x00000200u).has_value());
}

// A second plain press 100 ms later goes through buttonDown, not doubleClick. It first queues the
// earlier held click with its own point (1, 2), then starts a new held click, which lastClick
// reports at x 300.
TEST(ViewPointer, ANewPressReportsTheEarlierPendingClickFirst) {
  ViewPointer v(DCLICK_MS);
  v.buttonDown(press(1, 2, 0));
  v.buttonUp(false, false, false);
  auto msgs = queued(v.buttonDown(press(300, 100, 100)));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], makeMouseDown({1, 2}, false, false, false));
  EXPECT_EQ(v.lastClick().x, 300);
}

// A Shift press is queued at once and leaves nothing pending. A move with the button held is
// queued as a drag and tells the caller to drop a waiting drag. The release reports the press
// point (5, 6), not the last move point (8, 9).
TEST(ViewPointer, ModifierPressIsReportedAtOnceSoTheDragStartsBeforeItsRelease) {
  ViewPointer v(DCLICK_MS);
  auto msgs = queued(v.buttonDown(press(5, 6, 0, true, false)));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], makeMouseDown({5, 6}, true, false, false));
  EXPECT_FALSE(v.clickPending());
  ViewEffect move = v.pointerMoved({8, 9}, true, false);
  EXPECT_TRUE(move.queue);
  EXPECT_TRUE(move.dropWaitingDrag);
  EXPECT_EQ(move.message, makeMouseDrag({8, 9}));
  ViewEffect upE = v.buttonUp(true, false, false);
  EXPECT_EQ(upE.message, makeMouseUp({5, 6}, true, false));
  // Once the button is up a leftover drag on the engine side does not follow the pointer.
  EXPECT_FALSE(v.pointerMoved({20, 20}, true, false).queue);
}

// Only zero versus non-zero is fixed for the Ctrl argument (args[3]), with Shift (args[2]) zero;
// the exact non-zero value is left open.
TEST(ViewPointer, CtrlIsReportedAsNonZero) {
  ViewPointer v(DCLICK_MS);
  auto msgs = queued(v.buttonDown(press(5, 6, 0, false, true)));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].args[2], 0);
  EXPECT_NE(msgs[0].args[3], 0);
}

// A press made while input is blocked yields no effects and no held click, and the release that
// follows queues nothing either.
TEST(ViewPointer, BlockedPressIsIgnoredAndItsReleaseQueuesNothing) {
  ViewPointer v(DCLICK_MS);
  auto p = press(5, 6, 0);
  p.inputBlocked = true;
  EXPECT_TRUE(v.buttonDown(p).empty());
  EXPECT_FALSE(v.clickPending());
  EXPECT_FALSE(v.buttonUp(false, false, false).queue);
}

// After a Shift press, a move with the second flag false queues nothing.
TEST(ViewPointer, MovesWithoutADraggedObjectQueueNothing) {
  ViewPointer v(DCLICK_MS);
  v.buttonDown(press(5, 6, 0, true));
  EXPECT_FALSE(v.pointerMoved({7, 7}, false, false).queue);
}

// With the scene tool active, a Shift press yields one effect, routed to the tool and not queued.
// Later moves and the release that carry the third flag also go to the tool.
TEST(ViewPointer, SceneToolTakesModifierClicksAndItsDrag) {
  ViewPointer v(DCLICK_MS);
  auto p = press(5, 6, 0, true);
  p.sceneToolActive = true;
  auto es = v.buttonDown(p);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_TRUE(es[0].toSceneTool);
  EXPECT_FALSE(es[0].queue);
  EXPECT_TRUE(v.pointerMoved({1, 1}, true, true).toSceneTool);
  ViewEffect u = v.buttonUp(true, false, true);
  EXPECT_TRUE(u.toSceneTool);
  EXPECT_FALSE(u.queue);
}

// The view is 512 by 288 and y counts from the bottom. At scale 1, (511, 143) gives y = 287 − 143
// = 144. At scale 2, (101, 301) gives x = 101 / 2 = 50 and y = 287 − 301 / 2 = 137. At scale 3,
// (303, 3) gives x 101 and y 287 − 1 = 286. Points off the widget clamp to the edges, and scale 0
// behaves as scale 1: (10, 10) gives (10, 277).
TEST(ViewCoordinates, WidgetPixelsBecomeViewPixelsFromTheBottom) {
  struct Case {
    int px, py;
    int scale;
    int x, y;
  } cases[] = {
      {0, 0, 1, 0, 287},     {0, 287, 1, 0, 0},        {511, 143, 1, 511, 144},
      {0, 575, 2, 0, 0},     {1023, 0, 2, 511, 287},   {101, 301, 2, 50, 137},
      {0, 863, 3, 0, 0},     {1535, 0, 3, 511, 287},   {302, 2, 3, 100, 287},
      {303, 3, 3, 101, 286}, {305, 5, 3, 101, 286},    {-5, 900, 1, 0, 0},
      {600, -3, 1, 511, 287}, {2000, 900, 3, 511, 0},  {10, 10, 0, 10, 277},
  };
  for (const Case& c : cases) {
    ViewPoint p = widgetToView(c.px, c.py, 512, 288, c.scale);
    EXPECT_EQ(p.x, c.x) << c.px << "," << c.py << " at " << c.scale;
    EXPECT_EQ(p.y, c.y) << c.px << "," << c.py << " at " << c.scale;
  }
}

TEST(ViewCoordinates, ViewPointsRoundTripThroughTheWidgetAtEveryScale) {
  for (int scale = 1; scale <= 3; ++scale) {
    for (ViewPoint v : {ViewPoint{0, 0}, ViewPoint{511, 287}, ViewPoint{100, 88}, ViewPoint{255, 1}}) {
      int px = -1, py = -1;
      // Only the height is passed, since the flip applies to y alone. The result is one corner of
      // the view pixel's block, and the loops below check every pixel of that block.
      viewToWidget(v, 288, scale, &px, &py);
      // Every widget pixel of the view pixel's block maps back to it.
      for (int dx = 0; dx < scale; ++dx) {
        for (int dy = 0; dy < scale; ++dy) {
          const ViewPoint back = widgetToView(px + dx, py + dy, 512, 288, scale);
          EXPECT_EQ(back.x, v.x) << "scale " << scale;
          EXPECT_EQ(back.y, v.y) << "scale " << scale;
        }
      }
    }
  }
  int px = 0, py = 0;
  viewToWidget({100, 88}, 288, 3, &px, &py);
  EXPECT_EQ(px, 300);
  EXPECT_EQ(py, 597);  // (288 − 1 − 88) × 3: the top row of the block
}

// ---------------------------------------------------------------------------------------------

TEST(DragArithmetic, EachClassMovesItsOwnCoordinates) {
  // Each case starts from (10, 20, 30) with deltas 3 and −3. Classes 20 and 25 add the first delta
  // to x and the second to y. Other classes add the first to x and the second to z. With Ctrl, the
  // first delta is dropped and the second goes to the other axis: z for classes 20 and 25, y for
  // the rest.
  struct Case {
    const char* name;
    uint16_t cls;
    bool ctrl;
    int16_t x, y, z;
  } cases[] = {
      {"region-like 20 moves x and y", 20, false, 13, 17, 30},
      {"region-like 25 moves x and y", 25, false, 13, 17, 30},
      {"region-like with Ctrl moves z", 20, true, 10, 20, 27},
      {"others move x and z", 7, false, 13, 20, 27},
      {"others with Ctrl move only y", 7, true, 10, 17, 30},
  };
  for (const Case& c : cases) {
    ObjectPlace p = applyDragDelta(ObjectPlace{c.cls, 10, 20, 30}, 3, -3, c.ctrl);
    EXPECT_EQ(p.x, c.x) << c.name;
    EXPECT_EQ(p.y, c.y) << c.name;
    EXPECT_EQ(p.z, c.z) << c.name;
  }
}

// Class 1 moves x and z: 32760 + 100 clamps to 32767 and −32760 − 100 clamps to −32768, the
// int16_t limits of the stored coordinates.
TEST(DragArithmetic, ClampsToTheRecordRange) {
  ObjectPlace p = applyDragDelta(ObjectPlace{1, 32760, 0, -32760}, 100, -100, false);
  EXPECT_EQ(p.x, 32767);
  EXPECT_EQ(p.z, -32768);
}

// Any non-zero number is true and "0x0" is false. Words are read case-insensitively ("On") and
// surrounding spaces are ignored. Empty and unknown text are false.
TEST(ScriptResultTrue, ReadsTclBooleans) {
  const std::pair<const char*, bool> cases[] = {{"1", true},   {"0", false},   {"", false},     {"2", true},
                                                {"true", true}, {"no", false}, {"On", true},    {" 1 ", true},
                                                {"0x0", false}, {"junk", false}, {"yes", true}};
  for (auto [t, v] : cases) EXPECT_EQ(scriptResultTrue(t), v) << t;
}

// Backs PointerSeams with maps: objects are found only at the exact point stored, places by noid,
// and script answers by exact text. Every evaluated script and every thread started is recorded in
// order.
struct FakeWorld {
  std::map<std::pair<int, int>, uint16_t> objects;  // point -> noid
  std::map<uint16_t, ObjectPlace> places;
  std::map<std::string, std::string> answers;
  std::vector<std::string> evals;
  std::vector<std::string> threads;

  // The lambdas capture this, so the FakeWorld must outlive any engine built from these seams.
  PointerSeams seams() {
    PointerSeams s;
    s.objectAtPoint = [this](int x, int y) {
      auto it = objects.find({x, y});
      return it == objects.end() ? NOID_NONE : it->second;
    };
    s.evalScript = [this](const std::string& t) -> std::optional<std::string> {
      evals.push_back(t);
      auto it = answers.find(t);
      // A script with no stored answer gives an empty string rather than nullopt, and an empty
      // result reads as false.
      return it == answers.end() ? std::string("") : it->second;
    };
    s.runScriptThread = [this](const std::string& t) { threads.push_back(t); };
    s.readObject = [this](uint16_t noid, ObjectPlace* p) {
      auto it = places.find(noid);
      if (it == places.end()) return false;
      *p = it->second;
      return true;
    };
    s.writeObject = [this](uint16_t noid, const ObjectPlace& p) { places[noid] = p; };
    return s;
  }
};

// A plain click on an object starts a pointAt thread carrying the noid and the click point; the
// last word is 1 because this down is marked as a double click.
TEST(PointerEngine, PlainClickOnAnObjectRunsPointAt) {
  FakeWorld w;
  w.objects[{40, 50}] = 123;
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({40, 50}, false, false, true));
  ASSERT_EQ(w.threads.size(), 1u);
  EXPECT_EQ(w.threads[0], "pointAt 123 40 50 1");
  e.pavoProcessMouseDown(makeMouseDown({1, 1}, false, false, false));
  EXPECT_EQ(w.threads.size(), 1u) << "a click on nothing does nothing";
}

// canDrag answering "0" starts no drag. The later step and end then evaluate no further scripts
// and leave the object at x 10.
TEST(PointerEngine, ShiftClickWhoseCanDragAnswersZeroStartsNoDrag) {
  FakeWorld w;
  w.objects[{40, 50}] = 123;
  w.places[123] = ObjectPlace{7, 10, 20, 30};
  w.answers["canDrag 123"] = "0";
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({40, 50}, true, false, false));
  EXPECT_FALSE(e.dragging());
  e.dragStep(makeMouseDrag({45, 55}));
  e.dragEnd(makeMouseUp({40, 50}, true, false));
  EXPECT_EQ(w.evals, std::vector<std::string>{"canDrag 123"});
  EXPECT_EQ(w.places[123].x, 10);
}

// A Ctrl click on empty space finds no noid, so neither canDrag nor any thread is run.
TEST(PointerEngine, ModifierClickOnNothingAsksNoScript) {
  FakeWorld w;
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({4, 5}, false, true, false));
  EXPECT_FALSE(e.dragging());
  EXPECT_TRUE(w.evals.empty());
  EXPECT_TRUE(w.threads.empty());
}

// Steps move by the change from the previous point, and class 7 moves x and z. The first step is
// (+5, −2), giving x 15 and z 28. The repeated point changes nothing and triggers no redraw. The
// third step is (−1, +4), giving x 14 and z 32, with y left at 20. Each moving step evaluates a
// redraw and the end reports dragTo with the final place, even though the release has Shift clear.
TEST(PointerEngine, DragMovesByDeltasRedrawsAndReportsDragTo) {
  FakeWorld w;
  w.objects[{40, 50}] = 123;
  w.places[123] = ObjectPlace{7, 10, 20, 30};
  w.answers["canDrag 123"] = "1";
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({40, 50}, true, false, false));
  ASSERT_TRUE(e.dragging());
  e.dragStep(makeMouseDrag({45, 48}));
  e.dragStep(makeMouseDrag({45, 48}));  // no movement: no redraw
  e.dragStep(makeMouseDrag({44, 52}));
  EXPECT_EQ(w.places[123].x, 14);
  EXPECT_EQ(w.places[123].y, 20);
  EXPECT_EQ(w.places[123].z, 32);
  e.dragEnd(makeMouseUp({40, 50}, false, false));
  EXPECT_FALSE(e.dragging());
  const std::vector<std::string> expected = {"canDrag 123", "redraw 123", "redraw 123", "dragTo 123 14 20 32"};
  EXPECT_EQ(w.evals, expected);
}

// With Ctrl, class 4 takes only the second delta into y: 55 − 50 = 5 gives y 25, while x and z are
// unchanged.
TEST(PointerEngine, CtrlDragOfANonRegionObjectChangesOnlyY) {
  FakeWorld w;
  w.objects[{40, 50}] = 9;
  w.places[9] = ObjectPlace{4, 10, 20, 30};
  w.answers["canDrag 9"] = "1";
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({40, 50}, false, true, false));
  e.dragStep(makeMouseDrag({50, 55}));
  EXPECT_EQ(w.places[9].x, 10);
  EXPECT_EQ(w.places[9].y, 25);
  EXPECT_EQ(w.places[9].z, 30);
}

// Once readObject fails for the dragged noid, the next step ends the drag instead of writing the
// object back.
TEST(PointerEngine, AnObjectThatLeftEndsTheDrag) {
  FakeWorld w;
  w.objects[{40, 50}] = 9;
  w.places[9] = ObjectPlace{4, 10, 20, 30};
  w.answers["canDrag 9"] = "yes";
  PointerEngine e(w.seams());
  e.pavoProcessMouseDown(makeMouseDown({40, 50}, true, false, false));
  w.places.erase(9);
  e.dragStep(makeMouseDrag({50, 55}));
  EXPECT_FALSE(e.dragging());
}

// ---------------------------------------------------------------------------------------------

TEST(MenuEscapes, TranslateThroughTheSymbolTable) {
  // A backtick followed by two decimal digits is replaced by that entry of the symbol table. An
  // empty entry or an index past the table is dropped, while a single digit, non-digits or a
  // trailing backtick are kept as written.
  const std::pair<std::string, std::string> cases[] = {
      {"Wave `06", "Wave \xB4"},
      {"`02`11", "\xB0\xB9"},
      {"`12`13`14`21", "\x81\x80\x82\x89"},
      {"`28`29", "\xFE\xFF"},
      {"`32x`33", "\"x\""},
      {"`36`37`40`41`44`45", "()[]<>"},
      {"a`00b", "ab"},           // empty symbol left out, not a text end
      {"a`99b", "ab"},           // outside the table
      {"a`4", "a`4"},            // too short
      {"a`x1b", "a`x1b"},        // not digits
      {"end`", "end`"},
      {"Go\tF1", "Go\tF1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(translateMenuEscapes(in), out) << in;
}

// The top menu starts with a title item, followed by one item per entry. Choice ids run from 8193
// in depth-first order: the submenu's "Deep" gets 8194 before "Close" gets 8195, because a submenu
// is built when its link is met. The submenu item refers to menu 1 by index. objectMenuChoice
// finds the entry behind an id and returns null for 8192, for 8196 just past the last id, and for
// 8293.
TEST(ObjectMenu, TitleThenEntriesWithIdsAcrossSubmenus) {
  auto sub = std::make_shared<ObjectMenu>();
  sub->title = "more";
  sub->entries.push_back({"Deep", 5, 300, {"a", "1"}, nullptr});
  ObjectMenu m;
  m.title = "Box";
  m.entries.push_back({"Open `06", 5, 100, {"how", "fast"}, nullptr});
  m.entries.push_back({"More", NOID_NONE, 0, {}, sub});
  m.entries.push_back({"Close", 6, 101, {}, nullptr});
  BuiltObjectMenu b = buildObjectMenu(m);
  ASSERT_EQ(b.menus.size(), 2u);
  ASSERT_EQ(b.menus[0].size(), 4u);
  EXPECT_EQ(b.menus[0][0].kind, BuiltMenuItem::Kind::Title);
  EXPECT_EQ(b.menus[0][0].commandId, OBJMENU_TITLE_ID);
  EXPECT_EQ(b.menus[0][0].text, "Box");
  EXPECT_EQ(b.menus[0][1].commandId, 8193);
  EXPECT_EQ(b.menus[0][1].text, "Open \xB4");
  EXPECT_EQ(b.menus[0][2].kind, BuiltMenuItem::Kind::Submenu);
  EXPECT_EQ(b.menus[0][2].submenu, 1);
  ASSERT_EQ(b.menus[1].size(), 1u);  // submenus have no title item
  EXPECT_EQ(b.menus[1][0].commandId, 8194);
  EXPECT_EQ(b.menus[0][3].commandId, 8195);
  const MenuChoice* c = objectMenuChoice(b, 8194);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->noid, 5);
  EXPECT_EQ(c->messageNumber, 300);
  EXPECT_EQ(c->words, (std::vector<std::string>{"a", "1"}));
  EXPECT_EQ(objectMenuChoice(b, 8192), nullptr);
  EXPECT_EQ(objectMenuChoice(b, 8196), nullptr);
  EXPECT_EQ(objectMenuChoice(b, 8293), nullptr);
}

// Only 100 entries get choice ids. Item 100, after the title, takes OBJMENU_LAST_ID and can still
// be chosen, while later items are inert.
TEST(ObjectMenu, EntriesBeyondTheLastIdAreInert) {
  ObjectMenu m;
  for (int i = 0; i < 105; ++i) m.entries.push_back({"e", 1, uint16_t(i), {}, nullptr});
  BuiltObjectMenu b = buildObjectMenu(m);
  EXPECT_EQ(b.choices.size(), 100u);
  EXPECT_EQ(b.menus[0][100].commandId, OBJMENU_LAST_ID);
  EXPECT_EQ(b.menus[0][101].kind, BuiltMenuItem::Kind::Inert);
  EXPECT_NE(objectMenuChoice(b, OBJMENU_LAST_ID), nullptr);
}

// The same submenu is linked 22 times and built anew for each link until 20 submenus exist, giving
// 21 menus with the top one. The 21st link, item 21, is inert.
TEST(ObjectMenu, AtMostTwentySubmenusPerMenu) {
  auto sub = std::make_shared<ObjectMenu>();
  ObjectMenu m;
  for (int i = 0; i < 22; ++i) m.entries.push_back({"s", NOID_NONE, 0, {}, sub});
  BuiltObjectMenu b = buildObjectMenu(m);
  EXPECT_EQ(b.menus.size(), 21u);
  EXPECT_EQ(b.menus[0][20].kind, BuiltMenuItem::Kind::Submenu);
  EXPECT_EQ(b.menus[0][21].kind, BuiltMenuItem::Kind::Inert);
}

// A link back to a menu already being built becomes inert, so only the one menu is built.
TEST(ObjectMenu, AMenuLinkedIntoItselfDoesNotRecurse) {
  auto self = std::make_shared<ObjectMenu>();
  self->title = "loop";
  self->entries.push_back({"again", NOID_NONE, 0, {}, nullptr});
  self->entries.push_back({"x", 2, 3, {}, nullptr});
  self->entries[0].pullRight = self;  // a cycle, as `menu link` can make
  BuiltObjectMenu b = buildObjectMenu(*self);
  EXPECT_EQ(b.menus.size(), 1u);
  EXPECT_EQ(b.menus[0][1].kind, BuiltMenuItem::Kind::Inert);
  self->entries[0].pullRight.reset();  // break the cycle so the test does not leak
}

// An entry built with the trailing true flag is inert: its submenu is not built and it takes no
// choice id, yet its escapes are still translated. The first live entry therefore takes
// OBJMENU_FIRST_ID.
TEST(ObjectMenu, InertEntriesAreNeitherChosenNorOpened) {
  auto sub = std::make_shared<ObjectMenu>();
  sub->entries.push_back({"deep", 5, 300, {}, nullptr});
  ObjectMenu m;
  m.entries.push_back({"gone", NOID_NONE, 0, {}, sub, true});
  m.entries.push_back({"dead `02", 5, 300, {}, nullptr, true});
  m.entries.push_back({"live", 5, 301, {}, nullptr});
  BuiltObjectMenu b = buildObjectMenu(m);
  ASSERT_EQ(b.menus.size(), 1u);
  EXPECT_EQ(b.menus[0][1].kind, BuiltMenuItem::Kind::Inert);
  EXPECT_EQ(b.menus[0][2].kind, BuiltMenuItem::Kind::Inert);
  EXPECT_EQ(b.menus[0][2].text, "dead \xB0");  // still shown as written
  EXPECT_EQ(b.menus[0][3].commandId, OBJMENU_FIRST_ID);
  ASSERT_EQ(b.choices.size(), 1u);
  EXPECT_EQ(b.choices[0].messageNumber, 301);
}

// Twenty links over a leaf make a chain of 21 menus, but building stops at OBJMENU_MAX_DEPTH
// menus.
TEST(ObjectMenu, DeepChainsStopAtTheDepthLimit) {
  auto leaf = std::make_shared<ObjectMenu>();
  std::shared_ptr<ObjectMenu> top = leaf;
  for (int i = 0; i < 20; ++i) {
    auto m = std::make_shared<ObjectMenu>();
    m->entries.push_back({"down", NOID_NONE, 0, {}, top});
    top = m;
  }
  BuiltObjectMenu b = buildObjectMenu(*top);
  EXPECT_EQ(int(b.menus.size()), OBJMENU_MAX_DEPTH);
}

// ---------------------------------------------------------------------------------------------

TEST(BlockPointer, ShapeForEachBlockState) {
  // The rows fix which bits win when several are set. 0x8000 wins over everything, and 0x0001 over
  // 0x0004 and 0x0008 (0x000D). 0x0004 wins over 0x0008 and 0x0080 (0x008C), and 0x0008 over
  // 0x0020 (0x0028). 0x0020 turns 0x0002 back to the arrow (0x0022), while 0x0040 leaves its
  // hourglass (0x0042).
  const std::pair<uint16_t, PointerShape> cases[] = {
      {0x0000, PointerShape::Arrow},
      {0x0040, PointerShape::Arrow},  // a loaded region is no reason to wait
      {0x0020, PointerShape::Arrow},
      {0x0022, PointerShape::Arrow},
      {0x0002, PointerShape::Hourglass},
      {0x0042, PointerShape::Hourglass},
      {0x0080, PointerShape::Hourglass},
      {0x0001, PointerShape::ReplyWait},
      {0x000D, PointerShape::ReplyWait},
      {0x0004, PointerShape::RegionChange},
      {0x008C, PointerShape::RegionChange},
      {0x0008, PointerShape::ScriptBlock},
      {0x0028, PointerShape::ScriptBlock},
      {0x8000, PointerShape::TopBit},
      {0x8020, PointerShape::TopBit},
  };
  for (auto [bits, shape] : cases) EXPECT_EQ(pointerShapeForBlockState(bits), shape) << std::hex << bits;
}

// A shape is returned only when the bits differ from the last call, starting from 0. Setting
// 0x0040 after 0x0001 returns the arrow because the bits changed.
TEST(BlockPointer, UnchangedBitsDoNothing) {
  BlockPointer p;
  EXPECT_FALSE(p.afSetBlockState(0).has_value());
  EXPECT_EQ(p.afSetBlockState(0x0001), PointerShape::ReplyWait);
  EXPECT_FALSE(p.afSetBlockState(0x0001).has_value());
  EXPECT_EQ(p.afSetBlockState(0x0040), PointerShape::Arrow);
}

// The region-loaded bit alone blocks nothing, but together with the reply-awaited bit input is
// blocked, and the dialog bit alone blocks it.
TEST(InputBlocked, RegionLoadedAloneBlocksNothing) {
  EXPECT_FALSE(inputBlocked(0));
  EXPECT_FALSE(inputBlocked(BLOCK_REGION_LOADED));
  EXPECT_TRUE(inputBlocked(BLOCK_REGION_LOADED | BLOCK_REPLY_AWAITED));
  EXPECT_TRUE(inputBlocked(BLOCK_DIALOG));
}

}  // namespace
}  // namespace mw
