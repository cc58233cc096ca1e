/*
 * Tests the region's object list and the region notices. ObjectList keeps three bands: foreground
 * by falling y, then background by falling z, then invisible objects in arrival order, with
 * markers at the start of the last two. Region unpacks contents vectors into objects, skipping bad
 * ones. It handles the new-contents and here-is notices that make up a region change, including
 * block bits, header values, the palette, image release and containment. The fixture's dispatcher
 * and script host are then used for held messages, flag-bit waiters, resorting and slot lookup.
 */
#include "world/region.h"

#include <gtest/gtest.h>

#include "core/compress.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::packObject;
using test::Wire;
using test::WorldFixture;

// ---- bands ----

struct Put {
  // One object to insert, carrying only what the bands depend on.
  uint16_t noid;
  int16_t y;
  int16_t z;
  uint32_t displayFlags;
};
constexpr uint32_t BG = DISPLAY_BACKGROUND;
constexpr uint32_t INV = DISPLAY_INVISIBLE;

// The block is sized to OBJ_CONTENTS so the header setters have room. Only noid, y, z and display
// flags are set.
ObjectPtr makeObject(const Put& p) {
  auto o = std::make_unique<RegionObject>();
  o->block.resize(OBJ_CONTENTS);
  o->setU16(OBJ_NOID, p.noid);
  o->setU16(OBJ_Y, uint16_t(p.y));
  o->setU16(OBJ_Z, uint16_t(p.z));
  o->setU32(OBJ_DISPLAY_FLAGS, p.displayFlags);
  return o;
}

// The noids in list order, separated by spaces.
std::string order(const ObjectList& list) {
  std::string s;
  for (const auto& p : list.items()) s += (s.empty() ? "" : " ") + std::to_string(p->noid());
  return s;
}

// -1 stands for a band marker with no object.
int markerNoid(const RegionObject* o) { return o ? o->noid() : -1; }

TEST(ObjectBands, InsertAndRemoveKeepBandsAndMarkers) {
  struct Case {
    const char* name;
    std::vector<Put> puts;
    int removeNoid;  // -1: none
    const char* order;
    int background;  // noid of the band's first element, -1 when empty
    int invisible;
  } cases[] = {
      {"same y, higher noid goes first", {{5, 10, 0, 0}, {7, 10, 0, 0}}, -1, "7 5", -1, -1},
      {"same y, lower noid goes after", {{5, 10, 0, 0}, {3, 10, 0, 0}}, -1, "5 3", -1, -1},
      {"foreground by y from the highest", {{1, 5, 0, 0}, {2, 20, 0, 0}, {3, 10, 0, 0}}, -1, "2 3 1", -1, -1},
      {"first background object makes the band", {{1, 5, 0, 0}, {2, 0, 3, BG}}, -1, "1 2", 2, -1},
      {"higher z becomes the band start", {{2, 0, 3, BG}, {4, 0, 9, BG}, {1, 50, 0, 0}}, -1, "1 4 2", 4, -1},
      {"lower z goes behind the start", {{2, 0, 3, BG}, {4, 0, 1, BG}}, -1, "2 4", 2, -1},
      {"invisible objects in arrival order",
       {{8, 0, 0, INV}, {1, 1, 0, 0}, {9, 0, 0, INV}, {2, 0, 3, BG}}, -1, "1 2 8 9", 2, 8},
      {"background goes before the invisible band", {{8, 0, 0, INV}, {2, 0, 3, BG}}, -1, "2 8", 2, 8},
      {"removing the background start moves the marker",
       {{2, 0, 3, BG}, {4, 0, 9, BG}, {8, 0, 0, INV}}, 4, "2 8", 2, 8},
      {"removing the last background empties the band", {{2, 0, 3, BG}, {8, 0, 0, INV}}, 2, "8", -1, 8},
      {"removing the invisible start moves the marker", {{8, 0, 0, INV}, {9, 0, 0, INV}}, 8, "9", -1, 9},
  };
  for (const Case& c : cases) {
    ObjectList list;
    for (const Put& p : c.puts) list.insert(makeObject(p));
    if (c.removeNoid >= 0) {
      // unlink of a found object returns it, so a null here means the noid was never placed.
      ASSERT_NE(list.unlink(list.find(uint16_t(c.removeNoid))), nullptr) << c.name;
    }
    EXPECT_EQ(order(list), c.order) << c.name;
    EXPECT_EQ(markerNoid(list.backgroundStart()), c.background) << c.name;
    EXPECT_EQ(markerNoid(list.invisibleStart()), c.invisible) << c.name;
  }
}

TEST(ObjectBands, BackgroundAfterEmptiedBandAndFindReportsTheBand) {
  ObjectList list;
  list.insert(makeObject({2, 0, 3, BG}));
  list.insert(makeObject({8, 0, 0, INV}));
  // The background band is emptied first, so the next background object must rebuild it between
  // the foreground and the invisible band.
  list.unlink(list.find(2));
  list.insert(makeObject({3, 0, 1, BG}));
  list.insert(makeObject({1, 4, 0, 0}));
  EXPECT_EQ(order(list), "1 3 8");
  bool bg = false;
  // find's second argument reports whether the object lies in the background band.
  ASSERT_NE(list.find(3, &bg), nullptr);
  EXPECT_TRUE(bg);
  ASSERT_NE(list.find(1, &bg), nullptr);
  EXPECT_FALSE(bg);
  ASSERT_NE(list.find(8, &bg), nullptr);
  EXPECT_FALSE(bg);
  // A moved list keeps its markers.
  ObjectList moved = std::move(list);
  EXPECT_EQ(markerNoid(moved.backgroundStart()), 3);
  EXPECT_EQ(markerNoid(moved.invisibleStart()), 8);
  // An invisible object inserted after the move still goes to the end of its band.
  moved.insert(makeObject({9, 0, 0, INV}));
  EXPECT_EQ(order(moved), "1 3 8 9");
}

// ---- unpacking and the region notices ----

class RegionTest : public WorldFixture {
 protected:
  void SetUp() override {
    // Class 30 lists this method; in the region change test it shows up as {initObject 5} for the
    // box.
    putMethod(0x00050010, 52, "init");
    putClass(20, 0, {});                 // region object
    putClass(21, 0, {});                 // avatars
    putClass(30, 2, {0x00050010});       // a box with two slots and an init method
    putClass(31, 0, {});                 // a plain object
  }

  static ObjectSpec spec(uint16_t cls, uint16_t noid, const std::string& name) {
    ObjectSpec s;
    s.cls = cls;
    s.noid = noid;
    s.name = name;
    s.slots = cls == 30 ? 2 : 0;
    return s;
  }

  // A region-here-is notice (compressed contents unless told otherwise).
  Message* hereIs(const std::vector<std::vector<uint8_t>>& objects, uint16_t avatar = 7, uint16_t palette = 0,
                  bool compressed = true) {
    // Header layout as the tests read it: three 32-byte texts (helper, guide, wizard), then
    // avatar, player flags (0x0102), permission level (3), palette id, permission flags
    // (0xA0B0C0D0), the contents size and the contents.
    std::vector<uint8_t> cv = test::contentsVector(objects);
    if (compressed) cv = compress(cv);
    Wire w;
    w.text("helper", 32).text("guide", 32).text("wizard", 32);
    w.u16(avatar).u16(0x0102).u16(3).u16(palette).u32(0xA0B0C0D0).u32(uint32_t(cv.size())).bytes(cv);
    return message(0, 101, w.b);
  }

  // A region object, avatars 7 ("me") and 8 ("you"), a two-slot box 5, a coin 6 in the box whose x
  // (1) is its slot, and an object 9 whose container 40 is not in the region.
  std::vector<std::vector<uint8_t>> town() {
    ObjectSpec box = spec(30, 5, "box");
    ObjectSpec coin = spec(31, 6, "coin");
    coin.container = 5;
    coin.x = 1;
    ObjectSpec lost = spec(31, 9, "lost");
    lost.container = 40;
    return {packObject(spec(20, 0, "Town")), packObject(spec(21, 7, "me")), packObject(spec(21, 8, "you")),
            packObject(box), packObject(coin), packObject(lost)};
  }
};

TEST_F(RegionTest, UnpackContentsStopsAtAnOversizedElementAndSkipsBadObjects) {
  // Four elements: a good one, one of class 99 which has no class record, a 3-byte element too
  // short to unpack, and a second good one. Only "a" and noid 3 survive, so the count is 2.
  std::vector<uint8_t> cv =
      test::contentsVector({packObject(spec(31, 1, "a")), packObject(spec(99, 2, "no class")),
                            std::vector<uint8_t>{0, 31, 1}, packObject(spec(31, 3, "b"))});
  // An element that claims more bytes than remain ends the vector.
  Wire tail;
  tail.u16(500).bytes(packObject(spec(31, 4, "cut")));
  cv.insert(cv.end(), tail.b.begin(), tail.b.end());
  std::vector<ObjectPtr> list;
  EXPECT_EQ(region.unpackContents(cv.data(), cv.size(), list), 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "a");
  EXPECT_EQ(list[1]->noid(), 3);
  EXPECT_TRUE(logged("CV element size larger than size"));
  EXPECT_TRUE(logged("Error Resource not found 99"));
  EXPECT_TRUE(logged("failed unpacking c: 31, sz: 3"));
  list.clear();
  // Nothing at all, and a lone half size field.
  EXPECT_EQ(region.unpackContents(cv.data(), 0, list), 0u);
  // A zero length gives nothing. So does a single byte, which is too short for an element's size
  // field.
  EXPECT_EQ(region.unpackContents(cv.data(), 1, list), 0u);
}

TEST_F(RegionTest, UnpackedObjectDropsClientFieldsAndKeepsHeader) {
  std::vector<uint8_t> packed = packObject(spec(30, 5, "box"));
  ObjectPtr o = region.unpackObject(packed.data(), packed.size());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->classNumber(), 30);
  EXPECT_EQ(o->name(), "box");
  EXPECT_EQ(o->slotCount, 2);
  // Whatever the packed bytes hold, these client-side fields come out reset: display and flag
  // waiters are 0, and the chore state is -1.
  EXPECT_EQ(o->u32(OBJ_DISPLAY), 0u);
  EXPECT_EQ(o->u32(OBJ_FLAG_WAITERS), 0u);
  EXPECT_EQ(int16_t(o->u16(OBJ_CHORE_STATE)), -1);
}

TEST_F(RegionTest, ClassWithBlocksInTheHeaderIsRefused) {
  // Class 40 has a string where the name should be: the client's header writes would lose or
  // misname blocks. Class 41 has the same string after the header, which is fine.
  std::string inHeader = test::objectDescription(0);
  // Swaps the 32-byte name for a string followed by 28 bytes of padding, which puts a string
  // inside the header.
  inHeader.replace(inHeader.find("bc name,32;"), 11, "bs name; bc pad9,28;");
  std::string after = test::objectDescription(0);
  after.insert(after.size() - 1, "bs extra;");
  putText(0x000A1000 + 40, inHeader);
  putText(0x000A1000 + 41, after);
  for (uint16_t cls : {40, 41}) {
    test::Wire w;
    // Each class record ends with the id under which its description text was just stored.
    w.u16(cls).u8(0).zeros(45).u16(0).zeros(6).u32(0x000A1000u + cls);
    put(0x00010000u + cls, w.b);
  }
  std::vector<uint8_t> packed = packObject(spec(31, 3, "x"));
  std::vector<uint8_t> shortName(packed.begin(), packed.begin() + 4);
  test::Wire name;
  name.cstr("x").zeros(28);
  shortName.insert(shortName.end(), name.b.begin(), name.b.end());
  // Rebuilds the packed object with "x" plus its terminator and 28 zero bytes in place of the
  // 32-byte name. Byte 1 is where these tests write the class number.
  shortName.insert(shortName.end(), packed.begin() + 36, packed.end());
  shortName[1] = 40;
  EXPECT_EQ(region.unpackObject(shortName.data(), shortName.size()), nullptr);
  // The refused object leaves no heap block behind.
  EXPECT_EQ(heap.liveBlocks(), 0u);

  packed[1] = 41;
  test::Wire extra;
  extra.cstr("more");
  packed.insert(packed.end(), extra.b.begin(), extra.b.end());
  ObjectPtr ok = region.unpackObject(packed.data(), packed.size());
  ASSERT_NE(ok, nullptr);
  // The one live block is the class 41 object's "more" string; removing the object frees it.
  EXPECT_EQ(heap.liveBlocks(), 1u);
  region.insertObject(region.objects(), std::move(ok));
  EXPECT_TRUE(region.removeObject(3));
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(RegionTest, ObjectDroppedOutsideTheRegionReleasesItsStrings) {
  std::string withString = test::objectDescription(0);
  withString.insert(withString.size() - 1, "bs extra;");
  putText(0x000A1000 + 41, withString);
  Wire cls;
  cls.u16(41).u8(0).zeros(45).u16(0).zeros(6).u32(0x000A1000 + 41);
  put(0x00010000 + 41, cls.b);
  std::vector<std::vector<uint8_t>> packed;
  // Two class 41 objects, each carrying its trailing string, so each holds one heap block.
  for (uint16_t noid : {3, 4}) {
    packed.push_back(packObject(spec(31, noid, "x")));
    packed.back()[1] = 41;
    packed.back().insert(packed.back().end(), {'m', 'o', 'r', 'e', 0});
  }
  std::vector<uint8_t> cv = test::contentsVector(packed);
  std::vector<ObjectPtr> list;
  ASSERT_EQ(region.unpackContents(cv.data(), cv.size(), list), 2u);
  EXPECT_EQ(heap.liveBlocks(), 2u);
  // One is banded in a list of its own and unlinked from it, the other is never entered.
  ObjectList own;
  region.insertObject(own, std::move(list[0]));
  // The unlinked object is not kept, so its string block is freed here.
  EXPECT_NE(own.unlink(own.find(3)), nullptr);
  EXPECT_EQ(heap.liveBlocks(), 1u);
  list.clear();
  // The object that was never entered frees its block when the vector is cleared.
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(RegionTest, RegionChangeRunsEveryStep) {
  std::vector<std::string> steps;
  std::vector<Balloon> balloons;
  region.regionChangeStarts = [&] { steps.push_back("change"); };
  region.setUserState = [&](bool waiting) { steps.push_back(waiting ? "waiting" : "idle"); };
  region.killModalDialog = [&] { steps.push_back("dialog"); };
  region.setGuideHelperText = [&](const std::string& h, const std::string& g, const std::string& w) {
    steps.push_back(h + "/" + g + "/" + w);
  };
  region.addStranger = [&](const std::string& name) { steps.push_back("stranger " + name); };
  region.balloon = [&](const Balloon& b) { balloons.push_back(b); };
  region.playPendingSound = [&] { steps.push_back("sound"); };

  // A local message and a sleeping script are dropped by the change.
  dispatcher.postLocalMessage(message(NOID_LOCAL, 0xF001));
  eval("set t [thread {delay 100000; set ::woke 1}]");
  ASSERT_EQ(host.waiting().size(), 1u);

  dispatcher.queueIncoming(message(0, 100));
  dispatcher.pumpIncoming();
  // The new-contents notice (100) sets the region-change bit, empties the local queue, kills
  // sleeping threads and sets a horizon offset.
  EXPECT_EQ(dispatcher.blockState() & BLOCK_REGION_CHANGE, BLOCK_REGION_CHANGE);
  EXPECT_EQ(dispatcher.local()->count, 0u);
  EXPECT_EQ(host.waiting().size(), 0u);
  EXPECT_TRUE(logged("MESSAGE_regionNewCV_notice"));
  ASSERT_TRUE(region.horizonOffset.has_value());
  EXPECT_EQ(*region.horizonOffset, 144u);

  eval("set ::calls {}");
  dispatcher.queueIncoming(hereIs(town()));
  dispatcher.pumpIncoming();
  // The here-is notice (101) leaves only BLOCK_REGION_LOADED set and fills the player values from
  // the header.
  EXPECT_EQ(dispatcher.blockState(), BLOCK_REGION_LOADED);
  EXPECT_EQ(region.playerActor, 7);
  EXPECT_EQ(region.playerFlags, 0x0102);
  EXPECT_EQ(region.playerPermLevel, 3);
  EXPECT_EQ(region.playerPermFlags, 0xA0B0C0D0u);
  EXPECT_EQ(region.objects().size(), 6u);
  // Only "you" is a stranger; "me" is avatar 7, the player's own. The state is set to waiting
  // right after the change starts and back to idle last.
  EXPECT_EQ(steps, (std::vector<std::string>{"change", "waiting", "dialog", "helper/guide/wizard", "stranger you",
                                             "sound", "idle"}));
  ASSERT_EQ(balloons.size(), 1u);
  // The balloon takes its text from the name of the class 20 object, "Town".
  EXPECT_EQ(balloons[0].text, "Entering Locale: Town");
  EXPECT_EQ(balloons[0].type, 4);
  EXPECT_TRUE(balloons[0].system);

  // Containment: the coin is in slot 1 of the box; the lost object's container is missing.
  RegionObject* box = region.findObject(5);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->slot(0), SLOT_EMPTY);
  EXPECT_EQ(box->slot(1), 6);
  EXPECT_TRUE(logged("Cannot find parent noid 40 for noid 9"));
  // Balloon colours, the avatars' script and the init method of the box.
  EXPECT_EQ(region.findObject(6)->u16(OBJ_BALLOON_COLOR), BALLOON_COLOR_OBJECT);
  // Each class 21 object gets a balloon colour from the script, and the box runs its class's init
  // method.
  EXPECT_EQ(calls(), "{assignAvatarBalloonColor 7} {assignAvatarBalloonColor 8} {initObject 5}");
  EXPECT_EQ(region.avatarName(), "me");
}

TEST_F(RegionTest, HeaderWithoutAvatarKeepsTheUserValues) {
  region.regionHereIs(hereIs({packObject(spec(21, 7, "me"))}));
  region.regionNewContents(message(0, 100));
  // Avatar 0xFFFF: the earlier player and permission values stay in place, and no objects are
  // loaded.
  region.regionHereIs(hereIs({}, 0xFFFF));
  EXPECT_EQ(region.playerActor, 7);
  EXPECT_EQ(region.playerPermFlags, 0xA0B0C0D0u);
  EXPECT_TRUE(region.objects().empty());
}

TEST_F(RegionTest, ShortOrBrokenNoticesStillEndTheLoad) {
  dispatcher.setBlockBits(BLOCK_SCRIPT);
  // 50 bytes is too short for the header. The notice still returns 1 and ends the load, clearing
  // the script bit along with the rest.
  EXPECT_EQ(region.regionHereIs(message(0, 101, std::vector<uint8_t>(50))), 1);
  EXPECT_EQ(dispatcher.blockState(), BLOCK_REGION_LOADED);
  // Contents that do not decompress load no objects.
  Wire w;
  // 96 zero bytes for the three texts, avatar 7, and a 3-byte contents block that does not
  // decompress.
  w.zeros(96).u16(7).u16(0).u16(0).u16(0).u32(0).u32(3).u8(0).u8(0).u8(9);
  EXPECT_EQ(region.regionHereIs(message(0, 101, w.b)), 1);
  EXPECT_TRUE(region.objects().empty());
  // The scene tool's uncompressed mark is used once.
  region.uncompressedOnce = true;
  // Contents sent raw load while uncompressedOnce is set, and the flag is then cleared.
  region.regionHereIs(hereIs({packObject(spec(31, 3, "plain"))}, 7, 0, false));
  EXPECT_NE(region.findObject(3), nullptr);
  EXPECT_FALSE(region.uncompressedOnce);
}

TEST_F(RegionTest, PaletteChoice) {
  std::vector<int> applied;
  region.applyPalette = [&](int index) { applied.push_back(index); };
  // Only index 5 counts as not loaded.
  region.paletteLoaded = [](int index) { return index != 5; };
  struct Step {
    uint16_t id;
    std::vector<int> applied;  // what this notice applied
    int index;
  } steps[] = {
      {3, {2}, 2},       // table entry 2
      {3, {}, 2},        // the same id again: nothing
      {0, {-1}, -1},     // the default palette
      {6, {-1}, -1},     // entry 5 is not loaded: the default
      {11, {}, -1},      // out of range: kept
      {10, {9}, 9},
  };
  for (const Step& s : steps) {
    applied.clear();
    region.regionHereIs(hereIs({}, 7, s.id));
    EXPECT_EQ(applied, s.applied) << s.id;
    EXPECT_EQ(region.paletteIndex, s.index) << s.id;
  }
}

TEST_F(RegionTest, PreviousRegionSharesImagesWithTheNext) {
  std::vector<std::string> released;
  region.displayRelease = [&](RegionObject& o, bool keep) {
    released.push_back(o.name() + (keep ? " kept" : " freed"));
  };
  ObjectSpec a = spec(31, 3, "a"), b = spec(31, 4, "b"), c = spec(31, 3, "c");
  a.image = 100;
  b.image = 200;
  c.image = 100;
  // displayRelease is not called at the new-contents notice; the old objects are released only
  // when the next here-is arrives.
  region.regionHereIs(hereIs({packObject(a), packObject(b), packObject(spec(21, 7, "me"))}));
  region.regionNewContents(message(0, 100));
  EXPECT_TRUE(released.empty());
  region.regionHereIs(hereIs({packObject(c)}));
  // Sorted because the order of release calls is not what is tested.
  std::sort(released.begin(), released.end());
  // a's image 100 is used again by c, so it is kept; b's image 200 is freed.
  EXPECT_EQ(released, (std::vector<std::string>{"a kept", "b freed", "me kept"}));
  region.displayRelease = nullptr;  // `released` ends here; the fixture frees the rest
}

TEST_F(RegionTest, BusyObjectWaitsWhileOthersPass) {
  ObjectSpec busy = spec(31, 3, "busy");
  // The hold flag keeps noid 3's messages waiting.
  busy.flags = OBJECT_FLAG_HOLD;
  region.regionHereIs(hereIs({packObject(busy), packObject(spec(31, 4, "free"))}));
  eval("set ::calls {}");
  dispatcher.queueIncoming(message(3, 60));
  dispatcher.queueIncoming(message(4, 60));
  dispatcher.pumpIncoming();
  ASSERT_EQ(dispatcher.incoming()->count, 1u);
  // 4's message has passed the held 3, which is still first in the incoming queue.
  EXPECT_EQ(rmMessageGetNoid(static_cast<Message*>(dispatcher.incoming()->first)), 3);
  region.findObject(3)->setU32(OBJ_FLAGS, 0);
  // Once the hold flag is cleared, the next pump delivers it.
  dispatcher.pumpIncoming();
  EXPECT_EQ(dispatcher.incoming()->count, 0u);
}

TEST_F(RegionTest, AvatarWaitBitHoldsLocalMessages) {
  ObjectSpec me = spec(21, 7, "me");
  // The avatar's wait bit holds local messages in the queue until the flag is cleared.
  me.flags = USER_WAIT_BIT;
  region.regionHereIs(hereIs({packObject(me)}));
  EXPECT_TRUE(region.avatarWaiting());
  dispatcher.postLocalMessage(message(NOID_LOCAL, 0xF003));
  dispatcher.pumpIncoming();
  EXPECT_EQ(dispatcher.local()->count, 1u);
  region.findObject(7)->setU32(OBJ_FLAGS, 0);
  dispatcher.pumpIncoming();
  EXPECT_EQ(dispatcher.local()->count, 0u);
}

TEST_F(RegionTest, FlagBitsWakeWaitersWhenAllAreSet) {
  region.regionHereIs(hereIs({packObject(spec(31, 3, "lamp"))}));
  RegionObject* lamp = region.findObject(3);
  ASSERT_NE(lamp, nullptr);
  // The thread waits for both bits of 6 (2 and 4) on noid 3.
  eval("thread {waitBits 3 6; set ::lit 1}");
  EXPECT_EQ(region.flagWaiterCount(lamp), 1u);
  region.setObjectFlags(lamp, 2);
  EXPECT_EQ(eval("info exists ::lit"), "0");
  EXPECT_EQ(region.flagWaiterCount(lamp), 1u);
  // setObjectFlags adds bits to the ones already set: after 2 and then 4 the flags read 6, and
  // only then does the waiter wake and leave.
  region.setObjectFlags(lamp, 4);
  EXPECT_EQ(eval("info exists ::lit"), "1");
  EXPECT_EQ(region.flagWaiterCount(lamp), 0u);
  EXPECT_EQ(region.objectFlags(3), 6);
  // Bits already set: nothing to wait for.
  EXPECT_EQ(eval("waitBits 3 2"), "");
  // An unknown noid returns an error text instead of waiting.
  EXPECT_EQ(eval("waitBits 44 2"), "Unknown noid: 44\n");
}

TEST_F(RegionTest, RemovedObjectTakesItsWaitersAlong) {
  region.regionHereIs(hereIs({packObject(spec(31, 3, "lamp")), packObject(spec(31, 4, "door"))}));
  eval("thread {waitBits 3 1}");
  eval("thread {waitBits 4 1}");
  EXPECT_TRUE(region.removeObject(3));
  // A second remove finds nothing and returns false.
  EXPECT_FALSE(region.removeObject(3));
  EXPECT_EQ(region.findObject(3), nullptr);
  // Killing a thread removes its waiter from every object.
  host.killAllSleepers();
  EXPECT_EQ(region.flagWaiterCount(region.findObject(4)), 0u);
}

TEST_F(RegionTest, ResortAndEnumerate) {
  region.regionHereIs(hereIs({packObject(spec(31, 3, "a")), packObject(spec(31, 4, "b"))}));
  RegionObject* a = region.findObject(3);
  a->setU16(OBJ_Y, 50);
  // Raising a's y to 50 moves it ahead of b, since higher y comes first.
  region.resortObject(region.objects(), a);
  std::string seen;
  region.enumerateObjects([&](RegionObject& o) { seen += o.name(); return false; }, false);
  EXPECT_EQ(seen, "ab");
  seen.clear();
  // A callback that returns true stops the walk after the first object.
  region.enumerateObjects([&](RegionObject& o) { seen += o.name(); return true; }, true);
  EXPECT_EQ(seen, "a");
}

TEST_F(RegionTest, ObjectInSlotFollowsTheSlotRules) {
  ObjectSpec coin = spec(31, 6, "coin");
  coin.container = 5;
  coin.x = 1;
  region.regionHereIs(hereIs({packObject(spec(30, 5, "box")), packObject(coin)}));
  RegionObject* box = region.findObject(5);
  ASSERT_NE(box, nullptr);
  box->setU16(OBJ_SLOTS_IN_USE, 1);
  // Slot 1 holds the coin, but only indices below OBJ_SLOTS_IN_USE are looked at.
  EXPECT_EQ(region.objectInSlot(box, 1), nullptr);  // beyond the slots in use
  box->setU16(OBJ_SLOTS_IN_USE, 2);
  EXPECT_EQ(region.objectInSlot(box, 1), region.findObject(6));
  // Slot 0 is empty, and indices outside 0 to slots-1 give null.
  EXPECT_EQ(region.objectInSlot(box, 0), nullptr);
  EXPECT_EQ(region.objectInSlot(box, -1), nullptr);
  EXPECT_EQ(region.objectInSlot(box, 2), nullptr);
  // When this hook says no for a slot, objectInSlot returns null even for a filled slot.
  region.imageContentsSlot = [](const RegionObject&, int) { return false; };
  EXPECT_EQ(region.objectInSlot(box, 1), nullptr);
}

}  // namespace
}  // namespace mw
