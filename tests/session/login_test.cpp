/*
 * Tests the login step against a headless desktop and a real message layer. Reply bytes built by
 * hand go in through connectionNotice. The test then reads back three things: avatar selections
 * queued on the layer's outgoing queue, texts passed to exitWithNotice, and choice dialogs the
 * desktop recorded. Free-standing tests check the request and selection byte layouts and the reply
 * parser. The fixture's fresh() rebuilds the layer and the Login, so each table case starts with
 * an empty queue and no dialogs.
 */
#include "session/login.h"

#include <gtest/gtest.h>

#include "core/bytes.h"
#include "core/log.h"
#include "core/timer.h"
#include "core/world_ids.h"
#include "platform/headless.h"
#include "wire/message.h"
#include "wire/struct_heap.h"

using namespace mw;

namespace {

// One avatar slot of a reply; loggedIn sets that slot's bit in the logged-in mask.
struct Slot {
  std::string name;
  bool loggedIn = false;
};

// Layout written: a zero u16, the create flag as u16, avatar count, slot count, logged-in mask, a
// zero u16, eight 32-byte names and the scope. That is 2+2+4+4+4+2+256+2 = 276 bytes, which is why
// ShortReplyIsRefused cuts it to 275.
std::vector<uint8_t> loginReplyBytes(bool mayCreate, uint32_t avatars, std::vector<Slot> slots, uint16_t scope = 0) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.u16be(0);
  w.u16be(mayCreate ? 1 : 0);
  w.u32be(avatars);
  w.u32be(uint32_t(slots.size()));
  uint32_t mask = 0;
  // Bit i marks slot i, so {{"Ann", true}, {"Bob"}, {"Cy"}, {""}} gives mask 1.
  for (size_t i = 0; i < slots.size(); ++i) mask |= slots[i].loggedIn ? 1u << i : 0;
  w.u32be(mask);
  w.u16be(0);
  // Exactly eight names are written whatever the slot count, with empty strings for slots not
  // given.
  for (size_t i = 0; i < 8; ++i) w.fixedString(i < slots.size() ? slots[i].name : "", 32);
  w.u16be(scope);
  return out;
}

// The message is sized to the data; empty data skips the append, as the login-error test needs.
Message* makeMessage(uint16_t noid, uint16_t number, const std::vector<uint8_t>& data) {
  Message* m = rmMessageNew(uint32_t(data.size()));
  rmMessageSetNoid(m, noid);
  rmMessageSetNumber(m, number);
  if (!data.empty()) rmMessageAppend(m, data.data(), uint32_t(data.size()));
  return m;
}

class LoginFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    timersInit(timers_, [this] { return now_; });
    fresh();
  }
  void fresh() {
    // Shutdown before init drops whatever an earlier case queued, so selections() sees only this
    // case's messages.
    layer_.shutdown();
    layer_.init();
    notices_.clear();
    desk_.choiceDialogs.clear();
    desk_.choiceOpen = false;
    Login::Deps d;
    d.log = &log_;
    d.desktop = &desk_;
    d.messages = &layer_;
    // A null notice is kept as "(none)" so it still counts as an ending.
    d.exitWithNotice = [this](const char* text, bool) { notices_.push_back(text ? text : "(none)"); };
    d.clearInRegion = [this] { inRegionCleared_ = true; };
    login_ = std::make_unique<Login>(d);
  }
  void TearDown() override { layer_.shutdown(); }

  void reply(std::vector<uint8_t> bytes) {
    // Login receives the connection noid and MSG_LOGIN_REPLY as notice arguments; the message's
    // own noid and number are separate values.
    login_->connectionNotice(NOID_CONNECTION, MSG_LOGIN_REPLY, makeMessage(10, 12, bytes));
  }
  // The avatar names of the selections queued so far.
  std::vector<std::string> selections() {
    std::vector<std::string> out;
    // Walks the whole outgoing queue and treats each element as a Message, skipping any that is
    // not an avatar selection.
    for (QueueElement* e = layer_.outgoing()->first; e; e = e->next) {
      auto* m = static_cast<Message*>(e);
      if (rmMessageGetNumber(m) != MSG_AVATAR_SELECTION) continue;
      ByteReader r(rmMessageGetData(m), rmMessageGetDataSize(m));
      // The avatar name is the first 32-byte field of a selection.
      out.push_back(r.fixedString(32));
    }
    return out;
  }

  Log log_;
  uint32_t now_ = 1000;
  Timers timers_{&log_};
  StructHeap heap_;
  // Given the timers, so keep-alive due times are computed from the fake clock at 1000.
  MessageLayer layer_{log_, heap_, &timers_};
  HeadlessDesktop desk_;
  std::unique_ptr<Login> login_;
  std::vector<std::string> notices_;
  bool inRegionCleared_ = false;
};

}  // namespace

TEST(LoginRecords, RequestAndSelectionLayouts) {
  // The id and the final number are passed through as they are; the reader below finds them right
  // after the two fixed strings.
  auto req = buildLoginRequest("acct", "pass", 0x01020304, 325);
  ASSERT_EQ(req.size(), LOGIN_REQUEST_SIZE);
  ByteReader r(req.data(), req.size());
  EXPECT_EQ(r.fixedString(256), "acct");
  EXPECT_EQ(r.fixedString(16), "pass");
  EXPECT_EQ(r.u32be(), 0x01020304u);
  EXPECT_EQ(r.u16be(), 0);
  EXPECT_EQ(r.u16be(), CLIENT_ARCH);
  EXPECT_EQ(r.u16be(), 325);

  // Over-long fields keep their NUL.
  auto longer = buildLoginRequest(std::string(300, 'a'), std::string(20, 'p'), 0, 325);
  // Byte 255 is the last of the 256-byte account field and 271 (256 + 16 - 1) the last of the
  // password field.
  EXPECT_EQ(longer[255], 0);
  EXPECT_EQ(longer[271], 0);

  DisplayCaps caps;
  caps.screenWidth = 1920;
  caps.bitsPerPixel = 24;
  auto sel = buildAvatarSelection("Zed", -1, caps);
  ASSERT_EQ(sel.size(), AVATAR_SELECTION_SIZE);
  ByteReader s(sel.data(), sel.size());
  EXPECT_EQ(s.fixedString(32), "Zed");
  EXPECT_EQ(s.s32be(), -1);
  s.skip(2);
  EXPECT_EQ(s.u8(), 0);
  EXPECT_EQ(s.u8(), 2);
  s.u8();
  EXPECT_EQ(s.u8(), 192);
  EXPECT_EQ(s.u8(), 24);
}

TEST(LoginRecords, ShortReplyIsRefused) {
  auto bytes = loginReplyBytes(false, 1, {{"A"}});
  // The full 276-byte reply parses; one byte short is refused.
  EXPECT_TRUE(parseLoginReply(bytes.data(), bytes.size()));
  EXPECT_FALSE(parseLoginReply(bytes.data(), 275));
  // A slot count beyond the eight names is held to eight.
  ByteWriter w(bytes.data() + 8, 4);
  w.u32be(1000);
  EXPECT_EQ(parseLoginReply(bytes.data(), bytes.size())->slotCount, 8u);
}

TEST_F(LoginFixture, AvatarChoiceBranches) {
  struct Case {
    const char* what;
    bool mayCreate;
    uint32_t avatars;
    std::vector<Slot> slots;
    std::vector<std::string> chosen;
    std::string notice;
    bool dialog;
  } cases[] = {
      {"no avatar, may not create", false, 0, {{""}}, {}, NOTICE_MUST_CREATE, false},
      {"no avatar, may create", true, 0, {{""}, {""}}, {""}, "", false},
      {"one avatar, logged in elsewhere", false, 1, {{"Solo", true}}, {}, NOTICE_LOGGED_IN, false},
      {"one avatar, free", false, 1, {{""}, {"Solo"}}, {"Solo"}, "", false},
      {"one avatar, all slots empty", false, 1, {{""}, {""}}, {}, NOTICE_AVATAR_MISSING, false},
      {"two avatars: the list", false, 2, {{"Ann"}, {"Bob"}}, {}, "", true},
      {"no slots: typed name", false, 0, {}, {}, "", true},
  };
  for (const auto& c : cases) {
    fresh();
    // Each case sends one reply to a fresh Login; only the first notice is compared, and an empty
    // list stands for "".
    reply(loginReplyBytes(c.mayCreate, c.avatars, c.slots));
    EXPECT_EQ(selections(), c.chosen) << c.what;
    EXPECT_EQ(notices_.empty() ? "" : notices_[0], c.notice) << c.what;
    EXPECT_EQ(desk_.choiceOpen, c.dialog) << c.what;
  }
}

TEST_F(LoginFixture, ListDialogSelectsTheFirstFreeNameAndAnswers) {
  // Ann is logged in elsewhere, so the dialog must preselect index 1, the first free name; the
  // trailing 7 is the scope read back by ignoreScope.
  reply(loginReplyBytes(true, 3, {{"Ann", true}, {"Bob"}, {"Cy"}, {""}}, 7));
  ASSERT_EQ(desk_.choiceDialogs.size(), 1u);
  const ChoiceDialog& d = desk_.choiceDialogs[0];
  EXPECT_EQ(d.title, "Corvane Login");
  EXPECT_EQ(d.prompt, "Select your avatar name:");
  EXPECT_EQ(d.entries, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  EXPECT_EQ(d.selectable, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(d.selected, 1);
  ASSERT_EQ(d.buttons.size(), 3u);
  EXPECT_EQ(d.buttons[2].text, "&New");
  EXPECT_TRUE(d.buttons[2].enabled);  // 3 avatars in 4 slots
  EXPECT_EQ(login_->ignoreScope(), 7);

  // A logged-in entry cannot be chosen; the free one can.
  desk_.answerChoice({LOGIN_ACTION_LIST_OK, 0, ""});
  // Answering with a logged-in entry queues nothing.
  EXPECT_TRUE(selections().empty());
  // The reply is sent again before the second answer, which picks the free entry Cy.
  reply(loginReplyBytes(true, 3, {{"Ann", true}, {"Bob"}, {"Cy"}, {""}}));
  desk_.answerChoice({LOGIN_ACTION_LIST_OK, 2, ""});
  EXPECT_EQ(selections(), std::vector<std::string>{"Cy"});
  EXPECT_EQ(login_->avatarName(), "Cy");
}

TEST_F(LoginFixture, NamedAvatarIsChosenWithoutADialog) {
  ConnectInfo info;
  info.avatarName = "Bob";
  info.loginRegion = 9;
  login_->setConnectInfo(info);
  // Bob is named in the connect info and free, so he is selected without opening the list.
  reply(loginReplyBytes(false, 2, {{"Ann"}, {"Bob"}}));
  EXPECT_FALSE(desk_.choiceOpen);
  EXPECT_EQ(selections(), std::vector<std::string>{"Bob"});

  // A named avatar that is logged in elsewhere falls through to the list.
  fresh();
  login_->setConnectInfo(info);
  reply(loginReplyBytes(false, 2, {{"Ann"}, {"Bob", true}}));
  EXPECT_TRUE(desk_.choiceOpen);
  EXPECT_TRUE(selections().empty());
}

TEST_F(LoginFixture, CancelAndNewActions) {
  reply(loginReplyBytes(true, 1, {{"Ann"}, {""}}));
  ASSERT_TRUE(desk_.choiceOpen);
  // New queues a selection with an empty name.
  desk_.answerChoice({LOGIN_ACTION_NEW, -1, ""});
  EXPECT_EQ(selections(), std::vector<std::string>{""});

  reply(loginReplyBytes(true, 1, {{"Ann"}, {""}}));
  // Cancel ends the login with the cancellation notice instead of queuing a selection.
  desk_.answerChoice({LOGIN_ACTION_CANCEL, 0, ""});
  EXPECT_EQ(notices_, std::vector<std::string>{NOTICE_LOGIN_CANCELLED});

  // No avatars and no slots lead to the typed-name prompt, whose edit text becomes the selection.
  reply(loginReplyBytes(false, 0, {}));
  EXPECT_EQ(desk_.choiceDialogs.back().prompt, "Please type your avatar name:");
  desk_.answerChoice({LOGIN_ACTION_TYPED_OK, -1, "Typed"});
  EXPECT_EQ(selections().back(), "Typed");
}

TEST_F(LoginFixture, LoginErrorTexts) {
  // An error with no data gives the unknown-error notice; with data, the text stops at the first
  // NUL, so the 'x' after it is dropped.
  login_->connectionNotice(10, MSG_LOGIN_ERROR, makeMessage(10, 15, {}));
  std::vector<uint8_t> raw = {'N', 'o', ' ', 'w', 'a', 'y', 0, 'x'};
  login_->connectionNotice(10, MSG_LOGIN_ERROR, makeMessage(10, 15, raw));
  EXPECT_EQ(notices_, (std::vector<std::string>{NOTICE_UNKNOWN_LOGIN_ERROR, "No way"}));
  // A login error also clears the in-region state through its dependency.
  EXPECT_TRUE(inRegionCleared_);
}

TEST_F(LoginFixture, KeepAliveSettingArmsTheTimer) {
  std::vector<uint8_t> data;
  ByteWriter w(data);
  // Only the first u32 matters here: 5 seconds becomes a 5000 ms interval, due at 1000 + 5000.
  for (uint32_t v : {5u, 0u, 0u, 0u}) w.u32be(v);
  login_->connectionNotice(10, MSG_KEEPALIVE_SETTING, makeMessage(10, 10, data));
  EXPECT_EQ(layer_.keepAliveInterval(), 5000u);
  EXPECT_EQ(layer_.keepAliveDue(), now_ + 5000);
}

TEST_F(LoginFixture, KeepAliveSettingOfZeroTurnsThemOffAndHugeOnesAreClamped) {
  auto setting = [&](uint32_t seconds) {
    std::vector<uint8_t> data;
    ByteWriter w(data);
    for (uint32_t v : {seconds, 0u, 0u, 0u}) w.u32be(v);
    login_->connectionNotice(10, MSG_KEEPALIVE_SETTING, makeMessage(10, 10, data));
  };
  setting(5);
  // A nonzero interval is established first, so the zero setting shows a real change.
  ASSERT_EQ(layer_.keepAliveInterval(), 5000u);
  setting(0);
  // Zero clears both the interval and the due time.
  EXPECT_EQ(layer_.keepAliveInterval(), 0u);
  EXPECT_EQ(layer_.keepAliveDue(), 0u);
  layer_.restartKeepAlive();  // a later send must not bring them back
  EXPECT_EQ(layer_.keepAliveDue(), 0u);
  // 4294968 seconds would wrap to a 704 ms interval.
  setting(4294968u);
  // The interval is clamped to 0x7FFFFFFF instead of being multiplied out and wrapped.
  EXPECT_EQ(layer_.keepAliveInterval(), 0x7FFFFFFFu);
}

TEST_F(LoginFixture, TypedNameStartsWithTheFirstSlotsText) {
  std::vector<uint8_t> bytes = loginReplyBytes(false, 0, {{"Pat"}});
  bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0;  // no slots, but the first slot holds a text
  reply(bytes);
  ASSERT_FALSE(desk_.choiceDialogs.empty());
  EXPECT_EQ(desk_.choiceDialogs.back().prompt, "Please type your avatar name:");
  EXPECT_TRUE(desk_.choiceDialogs.back().hasEdit);
  // The edit box is prefilled from the first slot's name even though the slot count was zeroed.
  EXPECT_EQ(desk_.choiceDialogs.back().editText, "Pat");
}

TEST_F(LoginFixture, TeleportAndLogoutMessages) {
  login_->teleportRequest(4242);
  login_->sendLogout();
  // The teleport request is queued before the logout, with noid 0 and the region as a 32-bit value
  // at offset 0.
  auto* t = static_cast<Message*>(layer_.outgoing()->first);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(rmMessageGetNoid(t), 0);
  EXPECT_EQ(rmMessageGetNumber(t), MSG_TELEPORT_REQUEST);
  uint32_t region = 0;
  EXPECT_TRUE(rmMessageRead32(t, 0, &region));
  EXPECT_EQ(region, 4242u);
  auto* l = static_cast<Message*>(t->next);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(rmMessageGetNumber(l), MSG_LOGOUT);
  // The logout carries exactly one data byte.
  EXPECT_EQ(rmMessageGetDataSize(l), 1u);
}
