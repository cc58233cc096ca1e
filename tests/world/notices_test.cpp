/*
 * Tests the notice handling by sending raw messages through the dispatcher and checking what comes
 * out. The fixture registers the wire layouts of the notice numbers and points every notices
 * callback at a member vector or counter. It then enters a region that holds only the region
 * object and the user's avatar. Each test dispatches messages and compares the recorded balloons,
 * script calls, sounds, warnings and recent ESP names with the expected ones.
 */
#include "world/notices.h"

#include <gtest/gtest.h>

#include "chat/chat.h"
#include "core/compress.h"
#include "world_fixture.h"

namespace mw {
namespace {

using test::ObjectSpec;
using test::packObject;
using test::Wire;
using test::WorldFixture;

// Flattens a balloon into one string so expectations stay short: type, name, text and noid joined
// by "|", plus "|sys" for system balloons. For example, "3||oops|65535|sys" is type 3 with an
// empty name and noid 65535.
std::string show(const Balloon& b) {
  return std::to_string(b.type) + "|" + b.name + "|" + b.text + "|" + std::to_string(b.noid) + (b.system ? "|sys" : "");
}

class NoticesTest : public WorldFixture {
 protected:
  void SetUp() override {
    // Each layout must match the bytes that the helpers below write: 70 is a u16 status, two pad
    // bytes and a string, like the failure wires in NoticeTable. 111 puts padding where 110
    // carries ignoreTest.
    descriptions.add(70, "bu2 status; bc pad,2; bs text;;");
    descriptions.add(110, "bu2 kind; bu2 ignoreTest; bs sender; bs text;;");
    descriptions.add(111, "bu2 kind; bc pad,2; bs sender; bs text;;");
    descriptions.add(115, "bs program; bu4 code;;");
    descriptions.add(116, "bs program; bs sender; bu4 length; bs data;;");
    // The region class 20 owns methods 81 and 999, so those notice numbers can be handed to the
    // region object. Class 21, used for the avatar, has none, so 998 finds no method.
    putMethod(0x00050020, 81, "m81");
    putMethod(0x00050021, 999, "m999");
    putClass(20, 0, {0x00050020, 0x00050021});
    putClass(21, 0, {});
    notices.balloon = [this](const Balloon& b) { balloons.push_back(show(b)); };
    notices.refreshIndicators = [this] { ++indicatorRefreshes; };
    notices.startNoticeProgram = [this](const std::string& t) { noticeTexts.push_back(t); };
    notices.showWarning = [this](const RegionWarning& w) { warnings.push_back(w); };
    notices.pageDialogsEnabled = [this] { return pageDialogs; };
    notices.espSoundsEnabled = [] { return true; };
    notices.espSoundNumber = [] { return 4; };
    // Records the sound id plus the volume as a single number, so at volume 0 the entry equals the
    // id.
    notices.playSound = [this](uint32_t id, int volume) { sounds.push_back(id + uint32_t(volume)); };
    // The recent ESP partners are the chat part's, which knows the helpers from the region.
    chat.world().avatarName = [this] { return region.avatarName(); };
    // Passing the region's helper text on to the chat part is what lets it leave "helper" out of
    // the ESP names.
    region.setGuideHelperText = [this](const std::string& h, const std::string& g, const std::string& w) {
      chat.setHelperNames(h, g, w);
    };
    // The toFront flag decides where a new name goes: RecentEspNames shows speech going to the
    // front and pages going to the back.
    notices.addEspName = [this](const std::string& name, bool toFront) { chat.esp_names_add(name, toFront); };
    notices.refreshEspNameBox = [this] { ++espNameBoxRefreshes; };
    enter({});
  }
  // The balloon callback captures this fixture, so it is cleared before the fixture goes away.
  void TearDown() override { notices.balloon = nullptr; }

  // Enters a region holding the region object, the user's avatar "me" (noid 7) and `others`.
  void enter(std::vector<std::vector<uint8_t>> others) {
    // The region object must be noid 0 and class 20 so that the numbered methods resolve against
    // it.
    ObjectSpec town;
    town.cls = 20;
    town.noid = 0;
    town.name = "Town";
    ObjectSpec me;
    me.cls = 21;
    me.noid = 7;
    me.name = "me";
    // The town and the avatar are put ahead of the caller's objects, so the region object comes
    // first in the contents.
    others.insert(others.begin(), {packObject(town), packObject(me)});
    std::vector<uint8_t> cv = compress(test::contentsVector(others));
    Wire w;
    // The compressed size is written just before the compressed bytes. The first 32-byte text is
    // the helper name, and the 7 matches the avatar's noid.
    w.text("helper", 32).text("", 32).text("", 32).u16(7).u16(0).u16(0).u16(0).u32(0).u32(uint32_t(cv.size())).bytes(cv);
    region.regionHereIs(message(0, 101, w.b));
    // Clears the balloons and script calls that entering produced, so each test starts with
    // nothing recorded.
    balloons.clear();
    eval("set ::calls {}");
  }

  // Returns the dispatcher's result: 1 when some handler claimed the message, 0 when none did.
  int notice(uint16_t number, const std::vector<uint8_t>& data) {
    return dispatcher.dispatchMessage(message(0, number, data));
  }
  static std::vector<uint8_t> page(uint16_t kind, uint16_t ignoreTest, const std::string& sender, const std::string& text) {
    Wire w;
    w.u16(kind).u16(ignoreTest).cstr(sender).cstr(text);
    return w.b;
  }
  static std::vector<uint8_t> speech(uint16_t kind, const std::string& sender, const std::string& text) {
    Wire w;
    w.u16(kind).zeros(2).cstr(sender).cstr(text);
    return w.b;
  }

  std::vector<std::string> balloons;
  std::vector<std::string> noticeTexts;
  std::vector<RegionWarning> warnings;
  std::vector<uint32_t> sounds;
  int indicatorRefreshes = 0;
  int espNameBoxRefreshes = 0;
  bool pageDialogs = false;
  // A chat part of the test's own, fed with the avatar's name and the helper names from the region
  // in SetUp.
  Chat chat{ChatWorld{}};
};

TEST_F(NoticesTest, NoticeTable) {
  Wire failure1, failure0, failureEmpty;
  // Status 1 gives a type-3 balloon and status 0 a type-4 balloon. Empty text gives no balloon at
  // all.
  failure1.u16(1).zeros(2).cstr("oops");
  failure0.u16(0).zeros(2).cstr("fine");
  failureEmpty.u16(1).zeros(2).cstr("");
  struct Case {
    const char* name;
    uint16_t number;
    std::vector<uint8_t> data;
    int handled;
    std::vector<std::string> balloons;
    const char* calls;
    int refreshes;
  } cases[] = {
      {"52 is dropped", 52, {}, 1, {}, "", 0},
      {"failure with a status", 70, failure1.b, 1, {"3||oops|65535|sys"}, "", 0},
      {"failure with status 0", 70, failure0.b, 1, {"4||fine|65535|sys"}, "", 0},
      {"failure without text", 70, failureEmpty.b, 1, {}, "", 0},
      {"81 goes to the region object", 81, {}, 1, {}, "{executeMethod 0 0 0 81 none}", 1},
      {"others go to the region object", 999, {}, 1, {}, "{executeMethod 0 0 0 999 none}", 0},
      {"unclaimed without a method", 998, {}, 0, {}, "", 0},
      {"speech from the system", 111, speech(1, "Oracle", "hear"), 1, {"4|Oracle|hear|10"}, "eraseQuip", 0},
      {"undecodable page", 110, {0, 0}, 1, {}, "", 0},
  };
  // The recorded executeMethod leaves out the two handle texts, which change from call to call.
  eval("proc executeMethod {x y noid msg mth number var} { lappend ::calls [list executeMethod $x $y $noid $number $var] }");
  // Resetting the balloons, the refresh count and the calls before each case keeps every case's
  // output apart from the others.
  for (Case& c : cases) {
    balloons.clear();
    indicatorRefreshes = 0;
    eval("set ::calls {}");
    EXPECT_EQ(notice(c.number, c.data), c.handled) << c.name;
    EXPECT_EQ(balloons, c.balloons) << c.name;
    EXPECT_EQ(calls(), c.calls) << c.name;
    EXPECT_EQ(indicatorRefreshes, c.refreshes) << c.name;
  }
}

TEST_F(NoticesTest, ScriptBuiltNoticesAreReleasedExceptFailures) {
  // A script-built failure notice: the data is the record, its text a handle of the layer's heap.
  std::vector<uint8_t> record(8);
  // The record holds the u16 status at offset 0 and a heap handle to the text at offset 4.
  storeU16(record.data(), 2);
  storeU32(record.data() + 4, heap.allocString("built"));
  Message* m = message(0, 70, record);
  // MSG_STRUCT marks the data as an already built record rather than wire bytes to decode.
  rmMessageAddFlags(m, MSG_STRUCT);
  EXPECT_EQ(dispatcher.dispatchMessage(m), 1);
  EXPECT_EQ(balloons, (std::vector<std::string>{"3||built|65535|sys"}));

  balloons.clear();
  // Structured notices of other numbers, each with 16 zero bytes, are still claimed but show
  // nothing.
  for (uint16_t number : {110, 111, 146, 101, 100}) {
    Message* s = message(0, number, std::vector<uint8_t>(16));
    rmMessageAddFlags(s, MSG_STRUCT);
    EXPECT_EQ(dispatcher.dispatchMessage(s), 1) << number;
  }
  EXPECT_TRUE(balloons.empty());
  EXPECT_TRUE(warnings.empty());
  // Structured 101 and 100 notices leave the block state as it was after entering the region.
  EXPECT_EQ(dispatcher.blockState(), BLOCK_REGION_LOADED);
  // No heap block remains after all of the above, including the failure text's string.
  EXPECT_EQ(heap.liveBlocks(), 0u);
}

TEST_F(NoticesTest, IgnoredSenderIsDroppedOnlyWhenTheTestIsAsked) {
  std::vector<std::string> shown;
  notices.messageShown = [&](const std::string& sender, const std::string& text, bool page) {
    shown.push_back((page ? "page " : "esp ") + sender + ": " + text);
  };
  // The ignore list lives in the script array Ignored, which is keyed by sender name.
  eval("set Ignored(pest) 1");
  EXPECT_TRUE(notices.isIgnored("pest"));
  EXPECT_FALSE(notices.isIgnored("friend"));
  // With ignoreTest set, an ignored sender produces no balloon, no calls and no change to
  // lastPager.
  EXPECT_EQ(notice(110, page(0, 1, "pest", "hi")), 1);
  EXPECT_TRUE(balloons.empty());
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(notices.lastPager.empty());

  // With ignoreTest at 0, the same sender is shown, alerted and remembered as both pager and ESP
  // sender.
  EXPECT_EQ(notice(110, page(0, 0, "pest", "hi")), 1);
  EXPECT_EQ(balloons, (std::vector<std::string>{"2|pest|hi|65535"}));
  EXPECT_EQ(calls(), "pageAlert espSound eraseQuip");
  EXPECT_EQ(notices.lastPager, "pest");
  EXPECT_EQ(notices.lastEspSender, "pest");
  // Only the message shown reaches the desktop (for its notification).
  EXPECT_EQ(shown, std::vector<std::string>{"page pest: hi"});
  // A name that looks like an array reference is only a name.
  EXPECT_FALSE(notices.isIgnored("x) (pest"));
}

TEST_F(NoticesTest, PageToTheNoticeProgramOrABalloon) {
  pageDialogs = true;
  // With page dialogs on, a kind-1 page goes to the notice program as "From:" plus the sender and
  // text. It still plays the ESP sound but leaves lastPager empty.
  notice(110, page(1, 0, "ann", "<urgent"));
  EXPECT_EQ(noticeTexts, (std::vector<std::string>{"From:ann <urgent"}));
  EXPECT_TRUE(balloons.empty());
  EXPECT_EQ(sounds, (std::vector<uint32_t>{0x80030004}));  // ESP: the configured sound at volume 0
  EXPECT_TRUE(notices.lastPager.empty());

  pageDialogs = false;
  notice(110, page(1, 0, "ann", "<urgent"));
  EXPECT_EQ(balloons, (std::vector<std::string>{"2|ann|<urgent|65535"}));

  // At most 110 characters reach the notice program.
  pageDialogs = true;
  noticeTexts.clear();
  // The text here is 201 characters long.
  notice(110, page(0, 0, "ann", "<" + std::string(200, 'x')));
  ASSERT_EQ(noticeTexts.size(), 1u);
  EXPECT_EQ(noticeTexts[0].size(), NOTICE_PROGRAM_TEXT_MAX);
}

// Six names fill the list. Each later test line shows how a page, a speech or a repeat name
// changes it.
TEST_F(NoticesTest, RecentEspNamesKeepSix) {
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) notice(110, page(1, 0, n, "x"));
  using Names = std::deque<std::string>;
  EXPECT_EQ(chat.espNames(), (Names{"a", "b", "c", "d", "e", "f"}));
  notice(110, page(1, 0, "g", "x"));  // a page goes to the back: the last entry is replaced
  EXPECT_EQ(chat.espNames(), (Names{"a", "b", "c", "d", "e", "g"}));
  notice(111, speech(0, "h", "x"));  // speech goes to the front: the last entry is dropped
  EXPECT_EQ(chat.espNames(), (Names{"h", "a", "b", "c", "d", "e"}));
  notice(111, speech(0, "c", "x"));  // a known name moves to the front
  EXPECT_EQ(chat.espNames(), (Names{"c", "h", "a", "b", "d", "e"}));
  notice(110, page(1, 0, "d", "x"));  // and stays where it is for a page
  notice(110, page(1, 0, "helper", "x"));  // the helper and the user are never listed
  notice(111, speech(0, "me", "x"));
  EXPECT_EQ(chat.espNames(), (Names{"c", "h", "a", "b", "d", "e"}));
  // Every page and every speech from a user refreshes the recipient box.
  EXPECT_EQ(espNameBoxRefreshes, 12);
}

TEST_F(NoticesTest, EspNamesWaitForTheAvatar) {
  // A playerActor of -1 means there is no avatar yet, so the page records no name.
  region.playerActor = -1;
  notice(110, page(1, 0, "a", "x"));
  EXPECT_TRUE(chat.espNames().empty());
}

TEST_F(NoticesTest, TextInterfaceNotices) {
  std::vector<std::string> seen;
  notices.textInterfaceAck = [&](const std::string& p, uint32_t code) { seen.push_back(p + ":" + std::to_string(code)); };
  notices.textInterfaceReceive = [&](const std::string& p, const std::string& s, uint32_t n,
                                     const std::vector<uint8_t>& d) {
    seen.push_back(p + ":" + s + ":" + std::to_string(n) + ":" + std::string(d.begin(), d.end()));
  };
  Wire ack, mine, theirs, lying;
  ack.cstr("bot").u32(5);
  mine.cstr("bot").cstr("me").u32(2).cstr("hi");
  theirs.cstr("bot").cstr("ann").u32(2).cstr("hi");
  // The callback still receives n = 1000, but its data is only the three bytes "hi" plus the
  // terminating zero.
  lying.cstr("bot").cstr("ann").u32(1000).cstr("hi");  // a length beyond the data gives only the data
  for (auto* w : {&ack}) notice(115, w->b);
  // The message from "me" reaches no callback, so only ann's two messages appear after the ack.
  for (auto* w : {&mine, &theirs, &lying}) notice(116, w->b);
  EXPECT_EQ(seen, (std::vector<std::string>{"bot:5", "bot:ann:2:hi", std::string("bot:ann:1000:hi\0", 16)}));
  // Both callbacks capture `seen` by reference, so they are cleared before it goes out of scope.
  notices.textInterfaceAck = nullptr;
  notices.textInterfaceReceive = nullptr;
}

TEST_F(NoticesTest, RegionWarningsStepAcrossTheScreen) {
  int beeps = 0;
  notices.beep = [&] { ++beeps; };
  std::string text = "Closing soon";
  // Every warning beeps and carries the same title and a 400 by 200 size. Only its offset changes.
  for (int i = 0; i < 11; ++i) notice(146, std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(warnings.size(), 11u);
  EXPECT_EQ(beeps, 11);
  EXPECT_EQ(warnings[0].text, "Closing soon");
  EXPECT_EQ(warnings[0].title, "Merewyn System Message");
  EXPECT_EQ(warnings[0].width, 400);
  EXPECT_EQ(warnings[0].height, 200);
  // The offset grows by 10 up to 100, then wraps to 10 on the eleventh warning. dy is always dx
  // plus 50, for example 60 for the first.
  int expected[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 10};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(warnings[size_t(i)].dx, expected[i]) << i;
    EXPECT_EQ(warnings[size_t(i)].dy, expected[i] + 50) << i;
  }
  // The beep callback captures the local counter, so it is cleared before the counter goes out of
  // scope.
  notices.beep = nullptr;
}

}  // namespace
}  // namespace mw
