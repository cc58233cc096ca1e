/*
 * Tests the spot, container and colour-map script commands against a fake renderer. The fixture's
 * SpotCommandContext gets three seams (display, currentPose, slotFlags), each looking up a
 * per-noid FakeDisplay in `displays`; a noid with no entry acts as an object without display
 * state. Records go through the real pack/unpack path into the region, and Region::displayChanged
 * records each noid so tests can see which objects were marked for redrawing. Scripts run on the
 * host's master interpreter; table-driven cases compare both the Tcl return code and the result
 * text.
 */
#include "world/spot_commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::packObject;
using test::WorldFixture;

// What the renderer would keep for one object, as far as the spot commands reach it.
struct FakeDisplay {
  // Stays unset until a command asks the display seam to create it. Its absence is what makes the
  // table commands fail with "spot-init must be invoked".
  std::optional<SpotTable> table;
  // Alignment marker; -1 aligns the object by its origin, and any other value by that slot's
  // marker, as the position test shows.
  int16_t tab = -1;
  // Without a pose, currentPose fails, so spot-pos reports the spot as unavailable.
  std::optional<SpotPose> pose;
  // Without flags, slotFlags fails. spot-find then matches only the mask 0 and logs an assert.
  std::optional<std::array<uint32_t, SPOT_COUNT>> flags;
};

class SpotCommandsTest : public WorldFixture {
 protected:
  void SetUp() override {
    putClass(20, 0, {});
    putClass(21, 0, {});
    putClass(30, 2, {});
    // Returns false for noids with no FakeDisplay entry, so commands treat them as having no
    // display state. The table is created only when the command passes create, and slotOverride
    // stays null until then.
    ctx.display = [this](RegionObject& o, bool create, SpotDisplay* out) {
      auto it = displays.find(o.noid());
      if (it == displays.end()) return false;
      if (create && !it->second.table) it->second.table = SpotTable{};
      out->slotOverride = it->second.table ? &*it->second.table : nullptr;
      out->slotInContainer = &it->second.tab;
      return true;
    };
    ctx.currentPose = [this](const RegionObject& o, SpotPose* out) {
      auto it = displays.find(o.noid());
      if (it == displays.end() || !it->second.pose) return false;
      *out = *it->second.pose;
      return true;
    };
    ctx.slotFlags = [this](const RegionObject& o, std::array<uint32_t, SPOT_COUNT>* out) {
      auto it = displays.find(o.noid());
      if (it == displays.end() || !it->second.flags) return false;
      *out = *it->second.flags;
      return true;
    };
    // insertObject also fires this hook, so tests clear the list after adding objects.
    region.displayChanged = [this](RegionObject& o) { changedNoids.push_back(o.noid()); };
    // Registers against the fixture-owned ctx, so tests can change its fields (isShownRegion,
    // colorMapsMax) after registration and still reach the commands.
    registerSpotCommands(host, ctx);
  }

  // Builds a record, packs it and unpacks it through the region, then inserts it in the top-level
  // list. For a contained object, the position test shows x acting as its slot in the container.
  // Class 30 gets two slots to match putClass(30, 2). Returns null after a failed expectation if
  // unpacking fails.
  RegionObject* add(uint16_t cls, uint16_t noid, uint16_t container = 0, int16_t x = 0) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = "o" + std::to_string(noid);
    s.container = container;
    s.x = x;
    s.slots = cls == 30 ? 2 : 0;
    std::vector<uint8_t> packed = packObject(s);
    ObjectPtr o = region.unpackObject(packed.data(), packed.size());
    EXPECT_NE(o, nullptr);
    return o ? region.insertObject(region.objects(), std::move(o)) : nullptr;
  }

  // The result string is read even on TCL_ERROR, so error texts can be compared like results.
  std::pair<int, std::string> run(const std::string& script) {
    Tcl_Interp* in = host.masterInterp();
    int code = Tcl_Eval(in, script.c_str());
    return {code, Tcl_GetStringResult(in)};
  }

  // A pose with origin (10, 5) and markers for slots 2, 0 and 5, in that order.
  static SpotPose pose() {
    // Markers are listed out of slot order, so spot-find results show that markers are reported in
    // pose order.
    SpotPose p;
    p.originX = 10;
    p.originY = 5;
    p.markers = {{2, 30, 40}, {0, 12, 8}, {5, 50, 60}};
    return p;
  }

  // Built at member initialisation, before SetUp installs its seams and registers the commands.
  SpotCommandContext ctx{region, &log};
  std::map<uint16_t, FakeDisplay> displays;
  std::vector<uint16_t> changedNoids;
};

struct Case {
  const char* script;
  int code;
  const char* result;
};

// Streams the script into each failure message, so a failing row names itself.
void runCases(const std::vector<Case>& cases,
              const std::function<std::pair<int, std::string>(const std::string&)>& run) {
  for (const Case& c : cases) {
    auto [code, result] = run(c.script);
    EXPECT_EQ(code, c.code) << c.script;
    EXPECT_EQ(result, c.result) << c.script;
  }
}

TEST_F(SpotCommandsTest, UsageAndErrorTexts) {
  add(30, 7);
  displays[7].pose = pose();
  auto r = [this](const std::string& s) { return run(s); };
  // Before spot-init the commands that need the spot table say so.
  runCases(
           {
               {"spot-get 7 0", TCL_ERROR, "spot-init must be invoked before invoking spot-get"},
               {"spot-set 7 0 3", TCL_ERROR, "spot-init must be invoked before invoking spot-set"},
               {"spot-clear 7", TCL_ERROR, "spot-init must be invoked before invoking spot-clear"},
               {"spot-fill 7 {1 2}", TCL_ERROR, "spot-init must be invoked before invoking spot-fill"},
               {"spot-find 7 0 all", TCL_ERROR, "spot-init must be invoked before invoking spot-find"},
           },
           r);
  // None of the failing calls asked the seam to create a table.
  EXPECT_FALSE(displays[7].table.has_value());
  ASSERT_EQ(run("spot-init 7").first, TCL_OK);
  // Noid 99 has no record, and 70000 and -1 are outside the noid range. Slot 3 is unavailable
  // because the pose has markers only for 2, 0 and 5. Parse errors from Tcl lists and integers
  // come through unchanged.
  runCases(
           {
               {"spot-init 99", TCL_ERROR, "first spot arg must be a valid noid"},
               {"spot-init x", TCL_ERROR, "first spot arg must be a valid noid"},
               {"spot-get 70000 0", TCL_ERROR, "first spot arg must be a valid noid"},
               {"spot-get -1 0", TCL_ERROR, "first spot arg must be a valid noid"},
               {"spot-pos 8 0", TCL_ERROR, "first spot arg must be a valid noid"},
               {"spot-init", TCL_ERROR, "Usage: spot-init <noid>"},
               {"spot-get 7", TCL_ERROR, "Usage: spot-get <noid> <spot #>"},
               {"spot-get 7 1 2", TCL_ERROR, "Usage: spot-get <noid> <spot #>"},
               {"spot-get 7 16", TCL_ERROR, "spot-get: spot # (16) invalid"},
               {"spot-get 7 two", TCL_ERROR, "spot-get: spot # (two) invalid"},
               {"spot-tab 7", TCL_ERROR, "Usage: spot-tab <noid> <spot #>"},
               {"spot-tab 7 17", TCL_ERROR, "spot-tab: spot # (17) invalid"},
               {"spot-tab 7 -2", TCL_ERROR, "spot-tab: spot # (-2) invalid"},
               {"spot-set 7 0", TCL_ERROR, "Usage: spot-set <noid> <spot #> <value>"},
               {"spot-set 7 0 abc", TCL_ERROR, "spot-set: value (abc) or index (0) invalid"},
               {"spot-set 7 x 4", TCL_ERROR, "spot-set: value (4) or index (x) invalid"},
               {"spot-set 7 0 65536", TCL_ERROR, "spot-set: value (65536) or index (0) invalid"},
               {"spot-clear 7 1 2", TCL_ERROR, "Usage: spot-clear <noid> ?<spot #>?"},
               {"spot-clear 7 most", TCL_ERROR, "spot-clear: spot # (most) invalid"},
               {"spot-fill 7", TCL_ERROR, "Usage: spot-fill <noid> { <noid list> }"},
               {"spot-fill 7 \"{1\"", TCL_ERROR, "unmatched open brace in list"},
               {"spot-find 7 0", TCL_ERROR, "Usage: spot-find <noid> <flags> <empty,full,all>"},
               {"spot-find 7 0 some", TCL_ERROR, "Usage: spot-find <noid> <flags> <empty,full,all>"},
               {"spot-find 7 4x all", TCL_ERROR, "spot-find: invalid flags (4x)"},
               {"spot-find 7 -1 all", TCL_ERROR, "spot-find: invalid flags (-1)"},
               {"spot-pos 7", TCL_ERROR, "Usage: spot-pos <noid> <spot #>"},
               {"spot-pos 7 17", TCL_ERROR, "spot-pos: invalid spot # (17)"},
               {"spot-pos 7 -2", TCL_ERROR, "spot-pos: invalid spot # (-2)"},
               {"spot-pos 7 x", TCL_ERROR, "expected integer but got \"x\""},
               {"spot-pos 7 3", TCL_ERROR, "spot-pos: unavailable spot # (3)"},
               {"map-new", TCL_ERROR, "usage: map-new { <value list> }"},
               {"map-new {1 2} 3", TCL_ERROR, "usage: map-new { <value list> }"},
               {"map-copy", TCL_ERROR, "usage: map-copy <map>"},
               {"map-copy MAP1MAP2", TCL_ERROR, "map-copy: invalid map (MAP1MAP2)"},
               {"map-free", TCL_ERROR, "usage: map-free <map>"},
               {"map-free STR1STR1", TCL_ERROR, "map-free: invalid map (STR1STR1)"},
               {"GetAvatarContainer", TCL_ERROR, "invalid noid spec"},
               {"GetAvatarContainer 1 2", TCL_ERROR, "invalid noid spec"},
               {"GetOuterContainer x", TCL_ERROR, "invalid noid spec"},
               {"GetOuterContainer 99", TCL_ERROR, "invalid noid"},
               {"GetAvatarContainer 70000", TCL_ERROR, "invalid noid"},
           },
           r);
  // No failure changed the spot table or the alignment.
  SpotTable empty;
  // An empty spot reads back through spot-get as 65535.
  empty.fill(SPOT_EMPTY);
  EXPECT_EQ(*displays[7].table, empty);
  EXPECT_EQ(displays[7].tab, -1);
}

TEST_F(SpotCommandsTest, SpotTableCommandsInSequence) {
  add(30, 7);
  // operator[] creates a default entry: the object has display state but no table, pose or flags.
  displays[7];
  // Hex and decimal both parse, and a leading zero stays decimal. spot-set ignores an out-of-range
  // index, whereas spot-get rejects one. A value of -1 empties a spot, a non-integer entry in
  // spot-fill leaves that spot empty, and "all" or no index clears the whole table.
  runCases(
           {
               {"spot-init 7", TCL_OK, ""},
               {"spot-get 7 0", TCL_OK, "65535"},
               {"spot-set 7 3 12", TCL_OK, ""},
               {"spot-get 7 3", TCL_OK, "12"},
               {"spot-set 7 0x4 0x20", TCL_OK, ""},
               {"spot-get 7 4", TCL_OK, "32"},
               // A leading zero is decimal, as in every noid argument.
               {"spot-set 7 09 010", TCL_OK, ""},
               {"spot-get 7 9", TCL_OK, "10"},
               // Other spot numbers change nothing.
               {"spot-set 7 16 5", TCL_OK, ""},
               {"spot-set 7 -1 5", TCL_OK, ""},
               // -1 empties a spot.
               {"spot-set 7 9 -1", TCL_OK, ""},
               {"spot-get 7 9", TCL_OK, "65535"},
               {"spot-clear 7 3", TCL_OK, ""},
               {"spot-get 7 3", TCL_OK, "65535"},
               {"spot-get 7 4", TCL_OK, "32"},
               {"spot-clear 7 all", TCL_OK, ""},
               {"spot-get 7 4", TCL_OK, "65535"},
               {"spot-set 7 15 1", TCL_OK, ""},
               {"spot-clear 7", TCL_OK, ""},
               {"spot-get 7 15", TCL_OK, "65535"},
               {"spot-fill 7 {1 x 3}", TCL_OK, ""},
               {"list [spot-get 7 0] [spot-get 7 1] [spot-get 7 2]", TCL_OK, "1 65535 3"},
               {"spot-tab 7 2", TCL_OK, ""},
               {"spot-tab 7 16", TCL_OK, ""},
               {"spot-tab 7 -1", TCL_OK, ""},
           },
           [this](const std::string& s) { return run(s); });
  // The final "spot-tab 7 -1" leaves the object aligned by its origin again.
  EXPECT_EQ(displays[7].tab, -1);
}

// Every change of a spot or of the alignment has the object redrawn.
TEST_F(SpotCommandsTest, ChangesMarkTheObject) {
  add(30, 7);
  displays[7];
  // Each successful command marks noid 7 exactly once, and spot-init counts as a change.
  for (const char* s : {"spot-init 7", "spot-set 7 1 2", "spot-clear 7 1", "spot-fill 7 {4}", "spot-tab 7 1"}) {
    changedNoids.clear();
    EXPECT_EQ(run(s).first, TCL_OK) << s;
    EXPECT_EQ(changedNoids, std::vector<uint16_t>{7}) << s;
  }
}

TEST_F(SpotCommandsTest, InitEmptiesAnExistingTable) {
  add(30, 7);
  // Slot 5 holds 44 before spot-init, so the test can see spot-init empty a table it did not
  // create.
  displays[7].table = SpotTable{};
  (*displays[7].table)[5] = 44;
  EXPECT_EQ(run("spot-init 7"), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(run("spot-get 7 5"), std::make_pair(TCL_OK, std::string("65535")));
}

TEST_F(SpotCommandsTest, FillTakesAtMostSixteenEntries) {
  add(30, 7);
  displays[7];
  ASSERT_EQ(run("spot-init 7").first, TCL_OK);
  // Twenty values are given; the first SPOT_COUNT are stored and the rest are dropped without an
  // error.
  ASSERT_EQ(run("spot-fill 7 {100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 118 119}").first,
            TCL_OK);
  for (int i = 0; i < SPOT_COUNT; ++i) EXPECT_EQ((*displays[7].table)[size_t(i)], 100 + i) << i;
}

// An object without a display state (the region object, or before display set-up) takes every
// spot command without effect.
TEST_F(SpotCommandsTest, ObjectWithoutDisplayStateIsLeftAlone) {
  add(30, 7);
  changedNoids.clear();  // entering the object marked it
  // Every command answers TCL_OK with an empty result, even those that would otherwise fail before
  // spot-init.
  for (const char* s : {"spot-init 7", "spot-get 7 0", "spot-set 7 0 1", "spot-find 7 0 all", "spot-tab 7 3",
                        "spot-pos 7 0", "spot-fill 7 {1 2}", "spot-clear 7"}) {
    EXPECT_EQ(run(s), std::make_pair(TCL_OK, std::string())) << s;
  }
  // No command marked the object, since none had a display to change.
  EXPECT_TRUE(changedNoids.empty());
}

TEST_F(SpotCommandsTest, FindSelectsMarkersByOccupancyAndFlags) {
  add(30, 7);
  displays[7].pose = pose();  // markers 2, 0, 5 in pose order
  std::array<uint32_t, SPOT_COUNT> flags{};
  // A marker matches when its flags contain every bit of the mask. Mask 4 selects slots 2 and 0,
  // while mask 5 selects only slot 2 (4|1). Mask 8 selects nothing.
  flags[2] = 4 | 1;
  flags[0] = 4;
  flags[5] = 1;
  displays[7].flags = flags;
  ASSERT_EQ(run("spot-init 7").first, TCL_OK);
  // Filling slot 0 makes it the only "full" marker; slots 2 and 5 count as "empty".
  ASSERT_EQ(run("spot-set 7 0 9").first, TCL_OK);
  runCases(
           {
               {"spot-find 7 0 all", TCL_OK, "2 0 5"},
               {"spot-find 7 0 full", TCL_OK, "0"},
               {"spot-find 7 0 empty", TCL_OK, "2 5"},
               {"spot-find 7 4 all", TCL_OK, "2 0"},
               {"spot-find 7 5 all", TCL_OK, "2"},
               {"spot-find 7 4 empty", TCL_OK, "2"},
               {"spot-find 7 8 all", TCL_OK, ""},
               {"spot-find 7 0 visible", TCL_OK, ""},
           },
           [this](const std::string& s) { return run(s); });
}

TEST_F(SpotCommandsTest, FindWithoutSlotFlagsReportsAndMatchesOnlyNoFlags) {
  add(30, 7);
  displays[7].pose = pose();
  ASSERT_EQ(run("spot-init 7").first, TCL_OK);
  // The missing flags are reported through the log. Mask 0 still matches all three markers, while
  // mask 4 matches none.
  const unsigned before = log.assertCount();
  EXPECT_EQ(run("spot-find 7 0 all"), std::make_pair(TCL_OK, std::string("2 0 5")));
  EXPECT_EQ(run("spot-find 7 4 all"), std::make_pair(TCL_OK, std::string()));
  EXPECT_GT(log.assertCount(), before);
}

TEST_F(SpotCommandsTest, PositionSumsUpTheContainerChain) {
  add(21, 3);          // an avatar standing in the region
  add(30, 7, 3, 2);    // a box in the avatar's slot 2
  add(30, 8, 7, 5);    // a thing in the box's slot 5
  SpotPose avatar;
  avatar.originX = 20;
  avatar.originY = 0;
  // The avatar's slot 2 lies at marker minus origin: (35-20, 40-0) = (15, 40), which is the "15
  // 40" result below.
  avatar.markers = {{2, 35, 40}};
  displays[3].pose = avatar;
  displays[7].pose = pose();
  SpotPose thing;
  thing.originX = 4;
  thing.originY = 4;
  displays[8].pose = thing;
  runCases(
           {
               // Spot -1 of an object in the region: its own origin.
               {"spot-pos 3 -1", TCL_OK, "0 0"},
               {"spot-pos 3 2", TCL_OK, "15 40"},
               // Box slot 0 (12, 8) - origin (10, 5), then the avatar's slot 2.
               {"spot-pos 7 0", TCL_OK, "17 43"},
               {"spot-pos 7 -1", TCL_OK, "15 40"},
               // The thing's origin, then the box's slot 5 (50, 60) - (10, 5), then the avatar.
               {"spot-pos 8 -1", TCL_OK, "55 95"},
               {"spot-pos 8 0", TCL_OK, "spot-pos: unavailable spot # (0)"},
           },
           [this](const std::string& s) {
             auto r = run(s);
             // Unavailable positions are errors; the table lists their texts as results.
             if (r.first == TCL_ERROR) r.first = TCL_OK;
             return r;
           });
  // Aligned by its own slot 0 marker instead of its origin, the box moves by (10, 5) - (12, 8).
  ASSERT_EQ(run("spot-tab 7 0").first, TCL_OK);
  // That is (15-2, 40-3): the box's slot 0 marker is 2 right of and 3 above its origin, so
  // aligning by it shifts the box by (-2, -3).
  EXPECT_EQ(run("spot-pos 7 -1"), std::make_pair(TCL_OK, std::string("13 37")));
  // Aligned by a marker the pose lacks: the origin counts as (0, 0).
  ASSERT_EQ(run("spot-tab 7 9").first, TCL_OK);
  // With no marker for slot 9, the shift is (10-0, 5-0), giving (15+10, 40+5).
  EXPECT_EQ(run("spot-pos 7 -1"), std::make_pair(TCL_OK, std::string("25 45")));
  // A level without a pose makes the position unavailable.
  displays[3].pose.reset();
  // The avatar now has no pose, so the chain from the thing through the box to the avatar cannot
  // be summed.
  EXPECT_EQ(run("spot-pos 8 -1"), std::make_pair(TCL_ERROR, std::string("spot-pos: unavailable spot # (-1)")));
}

TEST_F(SpotCommandsTest, PositionAndWalksEndOnAContainerCycle) {
  // Two records that name each other as container: the commands must still answer.
  add(30, 7, 8, 0);
  add(30, 8, 7, 0);
  displays[7].pose = pose();
  displays[8].pose = pose();
  EXPECT_EQ(run("spot-pos 7 0").first, TCL_ERROR);
  EXPECT_EQ(run("GetOuterContainer 7").first, TCL_OK);
  EXPECT_EQ(run("GetAvatarContainer 8").first, TCL_OK);
}

TEST_F(SpotCommandsTest, ContainerQueries) {
  // Class 20 has no slots and sits in the region like the other top-level records.
  add(20, 0);
  add(21, 3);
  add(30, 7, 3, 1);    // in the avatar
  add(30, 8, 7, 0);    // in the box in the avatar
  add(30, 9);          // standing in the region
  add(30, 10, 9, 0);   // in the box on the floor
  add(30, 11, 55, 0);  // its container is missing
  add(30, 12, 12, 0);  // claims to hold itself
  runCases(
           {
               {"GetAvatarContainer 8", TCL_OK, "3"},
               {"GetAvatarContainer 7", TCL_OK, "3"},
               {"GetAvatarContainer 3", TCL_OK, "3"},
               {"GetAvatarContainer 10", TCL_OK, "9"},
               {"GetAvatarContainer 9", TCL_OK, "9"},
               {"GetOuterContainer 8", TCL_OK, "3"},
               {"GetOuterContainer 10", TCL_OK, "9"},
               {"GetOuterContainer 9", TCL_OK, "9"},
               {"GetOuterContainer 0x0a", TCL_OK, "9"},
               {"GetOuterContainer 11", TCL_OK, "11"},
               {"GetOuterContainer 12", TCL_OK, "12"},
           },
           [this](const std::string& s) { return run(s); });
  // A contents window showing the box on the floor: the walk stops at the box.
  ctx.isShownRegion = [](uint16_t noid) { return noid == 7; };
  // Box 7 is treated as a shown region, so both walks from noid 8 stop at it instead of reaching
  // the avatar.
  EXPECT_EQ(run("GetOuterContainer 8"), std::make_pair(TCL_OK, std::string("7")));
  EXPECT_EQ(run("GetAvatarContainer 8"), std::make_pair(TCL_OK, std::string("7")));
}

TEST_F(SpotCommandsTest, ColourMaps) {
  // The non-integer "x" becomes 0, 300 keeps its low byte, and 0x10 parses as hex. Entries past
  // count read 0.
  auto [code, handle] = run("map-new {1 2 x 300 0x10}");
  ASSERT_EQ(code, TCL_OK);
  const ColorMap* m = ctx.colorMap(handle);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 5);
  EXPECT_EQ(m->map[0], 1);
  EXPECT_EQ(m->map[1], 2);
  EXPECT_EQ(m->map[2], 0);         // not an integer
  EXPECT_EQ(m->map[3], 300 & 0xFF);  // an 8-bit entry keeps the low byte
  EXPECT_EQ(m->map[4], 16);
  EXPECT_EQ(m->map[5], 0);
  EXPECT_EQ(handle.rfind("MAP", 0), 0u);

  auto [code2, copy] = run("map-copy " + handle);
  ASSERT_EQ(code2, TCL_OK);
  // The copy gets its own handle with the same count and entries.
  EXPECT_NE(copy, handle);
  ASSERT_NE(ctx.colorMap(copy), nullptr);
  EXPECT_EQ(ctx.colorMap(copy)->count, 5);
  EXPECT_EQ(ctx.colorMap(copy)->map, m->map);

  EXPECT_EQ(run("map-free " + handle), std::make_pair(TCL_OK, std::string()));
  EXPECT_EQ(ctx.colorMap(handle), nullptr);
  // A freed map's handle stays dead; the copy lives on.
  EXPECT_EQ(run("map-free " + handle).first, TCL_ERROR);
  EXPECT_EQ(run("map-copy " + handle).first, TCL_ERROR);
  EXPECT_NE(ctx.colorMap(copy), nullptr);
  // Only the copy remains among the live maps.
  EXPECT_EQ(ctx.colorMapCount(), 1u);

  // An empty list is accepted as a map.
  EXPECT_EQ(run("map-new {}").first, TCL_OK);
  // 238 values are the most; 239 fail.
  std::string values;
  // Exactly 238 values are accepted. One more is rejected, and the message gives the count.
  for (int i = 0; i < 238; ++i) values += std::to_string(i % 200) + " ";
  EXPECT_EQ(run("map-new {" + values + "}").first, TCL_OK);
  EXPECT_EQ(run("map-new {" + values + "7}"),
            std::make_pair(TCL_ERROR, std::string("map-new: too many values (239), at most 238")));
  // An unmatched quote fails as a Tcl list parse error.
  EXPECT_EQ(run("map-new {1 \"2}").first, TCL_ERROR);
}

TEST_F(SpotCommandsTest, ColourMapsStopAtTheirLimit) {
  // Caps the number of live maps at two. map-new and map-copy both hit the cap, and freeing a map
  // makes room again.
  ctx.colorMapsMax = 2;
  EXPECT_EQ(run("map-new {1}").first, TCL_OK);
  auto [code, second] = run("map-new {2}");
  EXPECT_EQ(code, TCL_OK);
  EXPECT_EQ(run("map-new {3}"), std::make_pair(TCL_ERROR, std::string("map-new: no room for another map")));
  EXPECT_EQ(run("map-copy " + second), std::make_pair(TCL_ERROR, std::string("map-copy: no room for another map")));
  EXPECT_EQ(run("map-free " + second).first, TCL_OK);
  EXPECT_EQ(run("map-new {3}").first, TCL_OK);
}

// The client's own registration: the interpreter owns the context, and the renderer wiring finds it
// to fill the seams.
TEST_F(SpotCommandsTest, InterpreterOwnedContext) {
  // This overload gives the interpreter ownership of a new context, and spotCommandContext finds
  // it from the interpreter. The fixture's host was registered with an outside context, so the
  // lookup there returns null.
  ScriptHost other(log, timers, ScriptLimits{});
  SpotCommandContext& owned = registerSpotCommands(other, region, &log);
  EXPECT_EQ(spotCommandContext(other.masterInterp()), &owned);
  EXPECT_EQ(spotCommandContext(host.masterInterp()), nullptr);
  add(30, 7);
  SpotTable table{};
  int16_t tab = -1;
  // Every object is pointed at the same local table and alignment, so the script's spot-set shows
  // up directly in `table`.
  owned.display = [&](RegionObject&, bool, SpotDisplay* out) {
    out->slotOverride = &table;
    out->slotInContainer = &tab;
    return true;
  };
  Tcl_Interp* in = other.masterInterp();
  EXPECT_EQ(Tcl_Eval(in, "spot-init 7; spot-set 7 1 5; spot-get 7 1"), TCL_OK);
  EXPECT_STREQ(Tcl_GetStringResult(in), "5");
  EXPECT_EQ(table[1], 5);
  // A second registration keeps the same context.
  EXPECT_EQ(&registerSpotCommands(other, region, &log), &owned);
}

// A context that goes before the interpreter takes its commands with it.
TEST_F(SpotCommandsTest, ContextGoingFirstRemovesItsCommands) {
  // The context is registered by reference and destroyed while the interpreter lives; afterwards
  // its commands are no longer defined.
  auto scoped = std::make_unique<SpotCommandContext>(region, &log);
  ScriptHost other(log, timers, ScriptLimits{});
  registerSpotCommands(other, *scoped);
  Tcl_Interp* in = other.masterInterp();
  EXPECT_EQ(Tcl_Eval(in, "map-new {1}"), TCL_OK);
  scoped.reset();
  EXPECT_EQ(Tcl_Eval(in, "map-new {1}"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(in), "invalid command name \"map-new\"");
}

}  // namespace
}  // namespace mw
