// The view's keyboard paths: which keys act, the focus order through the shown objects with its
// wrap-around, the click point that the hit test must agree with, and the clicks queued.
#include "input/view_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace mw;

namespace {

ShownObject box(uint16_t noid, int left, int bottom, int right, int top) { return {noid, left, bottom, right, top}; }

// A small region: objects drawn as boxes, later ones over earlier ones (as the hit test sees them).
struct Scene {
  std::vector<ShownObject> objects;
  // Points inside an object where it is transparent (they hit what lies under).
  std::vector<std::pair<uint16_t, ViewPoint>> holes;
  int probes = 0;

  uint16_t hit(int x, int y) {
    ++probes;
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
      const ShownObject& o = *it;
      if (x < o.left || x >= o.right || y < o.bottom || y >= o.top) continue;
      bool hole = false;
      for (const auto& [noid, p] : holes) hole = hole || (noid == o.noid && p.x == x && p.y == y);
      if (!hole) return o.noid;
    }
    return NOID_NONE;
  }
  ObjectFocus focus() {
    ObjectFocus::Seams s;
    s.shownObjects = [this] { return objects; };
    s.objectAtPoint = [this](int x, int y) { return hit(x, y); };
    return ObjectFocus(std::move(s));
  }
};

std::vector<uint16_t> noids(const std::vector<ShownObject>& v) {
  std::vector<uint16_t> out;
  for (const ShownObject& o : v) out.push_back(o.noid);
  return out;
}

}  // namespace

TEST(ViewKeys, Table) {
  struct Case {
    const char* name;
    ViewKey key;
    uint8_t mods;
    bool repeat;
    bool focus;
    ViewKeyAction want;
  } cases[] = {
      {"N: next", ViewKey::N, 0, false, false, ViewKeyAction::Next},
      {"Shift+N too", ViewKey::N, VIEWKEY_SHIFT, false, true, ViewKeyAction::Next},
      {"P: previous", ViewKey::P, 0, false, true, ViewKeyAction::Previous},
      {"Ctrl+Right: next", ViewKey::Right, VIEWKEY_CTRL, false, false, ViewKeyAction::Next},
      {"Ctrl+Left: previous", ViewKey::Left, VIEWKEY_CTRL, false, false, ViewKeyAction::Previous},
      {"held N keeps cycling", ViewKey::N, 0, true, true, ViewKeyAction::Next},
      {"plain Right is not the view's", ViewKey::Right, 0, false, true, ViewKeyAction::None},
      {"Ctrl+N is not the view's", ViewKey::N, VIEWKEY_CTRL, false, true, ViewKeyAction::None},
      {"Alt+P belongs to the menus", ViewKey::P, VIEWKEY_ALT, false, true, ViewKeyAction::None},
      {"Enter opens", ViewKey::Enter, 0, false, true, ViewKeyAction::Open},
      {"Enter without a focus does nothing", ViewKey::Enter, 0, false, false, ViewKeyAction::None},
      {"a held Enter opens once", ViewKey::Enter, 0, true, true, ViewKeyAction::None},
      {"Shift+Enter is not the view's", ViewKey::Enter, VIEWKEY_SHIFT, false, true, ViewKeyAction::None},
      {"Space clicks", ViewKey::Space, 0, false, true, ViewKeyAction::Point},
      {"the Menu key clicks", ViewKey::Menu, 0, false, true, ViewKeyAction::Point},
      {"the Menu key without a focus", ViewKey::Menu, 0, false, false, ViewKeyAction::None},
      {"Escape clears", ViewKey::Escape, 0, false, true, ViewKeyAction::Clear},
      {"Escape without a focus goes on", ViewKey::Escape, 0, false, false, ViewKeyAction::None},
      {"other keys go on", ViewKey::Other, 0, false, true, ViewKeyAction::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewKeyAction(ViewKeyPress{c.key, c.mods, c.repeat}, c.focus), c.want) << c.name;
}

TEST(ObjectFocusOrder, LeftToRightThenTopDownThenNoid) {
  const std::vector<ShownObject> order = objectFocusOrder({
      box(7, 300, 0, 320, 40),
      box(3, 10, 0, 50, 30),     // left 10, lower
      box(4, 10, 50, 50, 90),    // left 10, higher: before 3
      box(9, 100, 0, 110, 10),
      box(2, 100, 0, 110, 10),   // the same box as 9: the lower noid first
      box(5, 0, 0, 0, 10),       // no area: dropped
      box(NOID_NONE, 0, 0, 5, 5),
      box(3, 400, 0, 410, 10),   // a second entry of 3: dropped
  });
  EXPECT_EQ(noids(order), (std::vector<uint16_t>{4, 3, 2, 9, 7}));
}

TEST(ObjectFocusCycle, WrapsRoundBothWays) {
  Scene scene;
  scene.objects = {box(1, 0, 0, 512, 100), box(2, 100, 120, 140, 160), box(3, 300, 40, 330, 70)};
  ObjectFocus focus = scene.focus();
  std::vector<uint16_t> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(focus.cycle(1)->object.noid);
  EXPECT_EQ(seen, (std::vector<uint16_t>{1, 2, 3, 1}));
  seen.clear();
  for (int i = 0; i < 4; ++i) seen.push_back(focus.cycle(-1)->object.noid);
  EXPECT_EQ(seen, (std::vector<uint16_t>{3, 2, 1, 3}));
  // From nothing, backwards starts at the last.
  focus.clear();
  EXPECT_EQ(focus.cycle(-1)->object.noid, 3);
}

TEST(ObjectFocusCycle, TheClickPointReachesTheObjectItself) {
  Scene scene;
  // The backdrop lies under a sign whose middle is transparent; the sign's centre hits the backdrop.
  scene.objects = {box(1, 0, 0, 512, 100), box(5, 200, 20, 203, 23)};
  scene.holes = {{5, {201, 21}}};
  ObjectFocus focus = scene.focus();
  focus.cycle(1);
  const std::optional<FocusedObject> sign = focus.cycle(1);
  ASSERT_TRUE(sign);
  EXPECT_EQ(sign->object.noid, 5);
  EXPECT_EQ(scene.hit(sign->click.x, sign->click.y), 5);
  EXPECT_FALSE(sign->click.x == 201 && sign->click.y == 21);
  // Re-reading keeps the point while it still works.
  const ViewPoint kept = sign->click;
  scene.probes = 0;
  EXPECT_EQ(focus.cycle(0)->click.x, kept.x);
  EXPECT_EQ(scene.probes, 1);
}

TEST(ObjectFocusCycle, ObjectsNoClickReachesArePassedOver) {
  Scene scene;
  // 2 lies wholly under 3.
  scene.objects = {box(2, 50, 50, 60, 60), box(3, 40, 40, 80, 80), box(4, 100, 0, 120, 20)};
  ObjectFocus focus = scene.focus();
  std::vector<uint16_t> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(focus.cycle(1)->object.noid);
  EXPECT_EQ(seen, (std::vector<uint16_t>{3, 4, 3}));
  // The search gives up after its probes.
  scene.probes = 0;
  EXPECT_FALSE(objectClickPoint(box(2, 50, 50, 60, 60), [&](int x, int y) { return scene.hit(x, y); }));
  EXPECT_LE(scene.probes, VIEW_FOCUS_MAX_PROBES);
  scene.probes = 0;
  EXPECT_FALSE(objectClickPoint(box(9, 0, 0, 30000, 30000), [&](int x, int y) { return scene.hit(x, y); }));
  EXPECT_EQ(scene.probes, VIEW_FOCUS_MAX_PROBES);
}

TEST(ObjectFocusCycle, AGoneObjectDropsTheFocusAndTheNextStepStartsAfresh) {
  Scene scene;
  scene.objects = {box(1, 0, 0, 10, 10), box(2, 20, 0, 30, 10), box(3, 40, 0, 50, 10)};
  ObjectFocus focus = scene.focus();
  focus.cycle(1);
  EXPECT_EQ(focus.cycle(1)->object.noid, 2);
  // It moved: re-reading follows it.
  scene.objects[1] = box(2, 60, 0, 70, 10);
  const std::optional<FocusedObject> moved = focus.cycle(0);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->object.left, 60);
  EXPECT_EQ(scene.hit(moved->click.x, moved->click.y), 2);
  // It went (a region change, say).
  scene.objects.erase(scene.objects.begin() + 1);
  EXPECT_FALSE(focus.cycle(0));
  EXPECT_EQ(focus.focused(), NOID_NONE);
  EXPECT_EQ(focus.cycle(1)->object.noid, 1);
  // Nothing shown: no focus at all.
  scene.objects.clear();
  EXPECT_FALSE(focus.cycle(1));
  EXPECT_FALSE(focus.cycle(-1));
  EXPECT_EQ(focus.focused(), NOID_NONE);
}

TEST(ObjectFocusCycle, WithoutSeamsNothingIsFocused) {
  ObjectFocus focus{ObjectFocus::Seams{}};
  EXPECT_FALSE(focus.cycle(1));
  EXPECT_FALSE(focus.cycle(0));
}

TEST(KeyboardClick, IsTheDoubleClickOrClickThePointerQueues) {
  const ViewPoint at{120, 33};
  EXPECT_EQ(keyboardClick(at, true),
            (std::vector<LocalMouseMessage>{makeMouseDown(at, false, false, true), makeMouseUp(at, false, false)}));
  EXPECT_EQ(keyboardClick(at, false),
            (std::vector<LocalMouseMessage>{makeMouseDown(at, false, false, false), makeMouseUp(at, false, false)}));
  // The pointer's double click: press, the held-back click dropped by the second press, release.
  ViewPointer pointer(500);
  ViewPointer::Press p;
  p.at = at;
  p.nowMs = 1000;
  EXPECT_TRUE(pointer.buttonDown(p).empty());
  pointer.buttonUp(false, false, false);
  p.nowMs = 1100;
  const std::vector<ViewEffect> second = pointer.doubleClick(p);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].message, keyboardClick(at, true)[0]);
  EXPECT_EQ(pointer.buttonUp(false, false, false).message, keyboardClick(at, true)[1]);
}
