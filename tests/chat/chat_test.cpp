#include "chat/chat.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chat/balloons.h"

namespace mw {
namespace {

// Copies the characters into a byte vector so expected wire data can be written as literals;
// literals with embedded NULs are built with an explicit length, as below.
std::vector<uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Each pair is checked both ways: escaping the plain form must give the escaped form, and
// unescaping must give it back. For example, "a [b] $c" becomes "a `<b`> `Sc", because [ maps to
// `<, ] to `> and $ to `S.
TEST(ChatEscape, Table) {
  struct Case {
    const char* plain;
    const char* escaped;
  } cases[] = {
      {"a [b] $c", "a `<b`> `Sc"},
      {"\"", "`'"},
      {"$", "`S"},
      {"[", "`<"},
      {"\\", "`/"},
      {"]", "`>"},
      {"{", "`("},
      {"}", "`)"},
      {"`", "``"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The streamed value names the failing case in the test output.
    EXPECT_EQ(chatEscape(c.plain), c.escaped) << c.plain;
    EXPECT_EQ(chatUnescape(c.escaped), c.plain) << c.escaped;
  }
}

// Byte 0 is left out because a NUL ends the text when unescaping (see OddInputs). Every other byte
// value must come back unchanged, and none of the seven special characters may remain after
// escaping.
TEST(ChatEscape, EveryByteRoundTrips) {
  std::string all;
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string escaped = chatEscape(all);
  // Backquote is not in this list because it still leads each escape pair.
  for (char c : std::string_view("\"$[\\]{}")) EXPECT_EQ(escaped.find(c), std::string::npos) << c;
  EXPECT_EQ(chatUnescape(escaped), all);
}

// Unescaping is lenient rather than failing: a backquote before any other character yields that
// character, and a NUL or a dangling backquote ends the result. In the last case "```S" reads as
// ``, then `S, giving "`$".
TEST(ChatUnescape, OddInputs) {
  struct Case {
    std::string escaped;
    std::string plain;
  } cases[] = {
      {"`x", "x"},                     // any other character stands for itself
      {"ab`", "ab"},                   // a trailing backquote ends the text
      {std::string("a`\0b", 4), "a"},  // a backquote before a NUL ends it
      {std::string("a\0`S", 4), "a"},  // and so does a NUL
      {"```S", "`$"},
  };
  // Each case's trailing comment states the rule being checked.
  for (const Case& c : cases) EXPECT_EQ(chatUnescape(c.escaped), c.plain);
}

// chatStripName drops the escapable characters instead of escaping them, and it stops at a NUL, so
// "Al\0ice" gives "Al".
TEST(ChatStripName, DropsTheEscapedCharacters) {
  EXPECT_EQ(chatStripName("Bo{b}"), "Bob");
  EXPECT_EQ(chatStripName("\"$[\\]{}`Ann"), "Ann");
  EXPECT_EQ(chatStripName(std::string("Al\0ice", 6)), "Al");
}

// For every index the glyph, the menu name and the three command ranges must agree. Index i maps
// to glyphs[i] and back, commands 4880+i and 5895+i select it, command 4896+i inserts its glyph,
// and slot i+2 holds it. For index 8 that is glyph 180, "Jump", commands 4888 and 5903, insert
// command 4904 and slot 10.
TEST(ChatFunkeys, GlyphsMenuNamesAndCommands) {
  const uint8_t glyphs[] = {176, 179, 177, 178, 181, 183, 184, 185, 180, 182};
  const char* names[] = {"Normal", "Happy", "Sad", "Mad", "Wave", "Bow", "Shrug", "Present", "Jump", "React"};
  for (int i = 0; i < CHAT_FUNKEYS; ++i) {
    EXPECT_EQ(funkeyGlyph(i), glyphs[i]);
    EXPECT_EQ(funkeyForGlyph(glyphs[i]), i);
    EXPECT_EQ(funkeyMenuName(i), names[i]);
    EXPECT_EQ(funkeyForCommand(4880 + i), i);
    EXPECT_EQ(funkeyForCommand(5895 + i), i);
    EXPECT_EQ(insertGlyphForCommand(4896 + i), glyphs[i]);
    EXPECT_EQ(funkeyIndexForSlot(i + 2), i);
  }
  // The glyph characters agree with the history words.
  EXPECT_EQ(balloonGlyphWord(funkeyGlyph(1)), "grin");
  EXPECT_EQ(balloonGlyphWord(funkeyGlyph(8)), "jump");
  // Outside the ten keys the tables give fixed answers: a bad index gives glyph 0, a non-glyph
  // byte gives -1, and a command or slot past the end gives nullopt. Here 4890 is 4880+10, 4906 is
  // 4896+10, and the slots run from 2 to 11.
  EXPECT_EQ(funkeyGlyph(10), 0);
  EXPECT_EQ(funkeyGlyph(-1), 0);
  EXPECT_EQ(funkeyForGlyph('a'), -1);
  EXPECT_EQ(funkeyForGlyph(186), -1);
  EXPECT_EQ(funkeyForCommand(4890), std::nullopt);
  EXPECT_EQ(insertGlyphForCommand(4906), std::nullopt);
  EXPECT_EQ(funkeyIndexForSlot(1), std::nullopt);
  EXPECT_EQ(funkeyIndexForSlot(12), std::nullopt);
}

// Speech is message 71 addressed to the noid. Its data is the noid big-endian, a zero byte, the
// think flag, the escaped text and a NUL: 4+7+1 = 12 bytes here. ESP is message 109 to noid 0,
// with data of a zero byte, a kind byte, the stripped name with NUL and the escaped text with NUL.
// A kind argument of 0 writes byte 1 and an argument of 1 writes byte 0. Web follow is message 182
// with the escaped URL and a NUL.
TEST(ChatMessages, WireForms) {
  EXPECT_EQ(speechMessage(0x1234, "a [b]", true), (ChatMessage{0x1234, 71,
                                                               bytes(std::string("\x12\x34\x00\x01"
                                                                                 "a `<b`>\0",
                                                                                 12))}));
  EXPECT_EQ(speechMessage(7, "hi", false)->data, bytes(std::string("\x00\x07\x00\x00hi\0", 7)));
  EXPECT_EQ(espMessage("$5", "Bo{b}", 0), (ChatMessage{0, 109,
                                                       bytes(std::string("\x00\x01"
                                                                         "Bob\0`S5\0",
                                                                         10))}));
  EXPECT_EQ(espMessage("x", "Bob", 1)->data, bytes(std::string("\x00\x00"
                                                               "Bob\0x\0",
                                                               8)));
  EXPECT_EQ(webFollowMessage("http://a/{b}"),
            (ChatMessage{0, 182, bytes(std::string("http://a/`(b`)\0", 15))}));
}

TEST(ChatMessages, TooLongIsDropped) {
  // Speech has 5 bytes of overhead (a 4-byte header and the final NUL), so MAX-5 text bytes
  // exactly fill the data and one more drops the message. Each $ doubles when escaped, so MAX/2+1
  // of them overflow. MAX bytes of ESP text cannot fit beside the header and the name.
  std::string fits(CHAT_MESSAGE_DATA_MAX - 5, 'a');
  EXPECT_TRUE(speechMessage(1, fits, false).has_value());
  EXPECT_FALSE(speechMessage(1, fits + "a", false).has_value());
  // Escaping doubles these.
  EXPECT_FALSE(webFollowMessage(std::string(CHAT_MESSAGE_DATA_MAX / 2 + 1, '$')).has_value());
  EXPECT_FALSE(espMessage(std::string(CHAT_MESSAGE_DATA_MAX, 'a'), "Bob", 0).has_value());
}

TEST(ChatMessages, HelperPageText) {
  EXPECT_EQ(helperPageText("Quill"), "Quill paged from the Help menu.");
}

// A world that records what chat asks of it.
class ChatTest : public ::testing::Test {
 protected:
  // chat is declared last, so every field its world refers to already holds its initial value when
  // it is built.
  ChatTest() : chat(makeWorld()) {}

  // Every callback that reads state captures this, so it reads the fixture fields at call time. A
  // test can therefore change block, avatar or level after chat exists and Chat sees the new
  // value.
  ChatWorld makeWorld() {
    ChatWorld w;
    w.blockState = [this] { return block; };
    w.avatarNoid = [this] { return avatar; };
    w.avatarName = [] { return std::string("Me"); };
    w.permissionLevel = [this] { return level; };
    // postLocal returns postResult, which lets a test make local posting fail; sendToServer always
    // reports 1.
    w.postLocal = [this](const ChatMessage& m) {
      posted.push_back(m);
      return postResult;
    };
    w.sendToServer = [this](const ChatMessage& m) {
      sent.push_back(m);
      return 1;
    };
    // A script with no canned result returns nullopt, which the tests treat as a failed script.
    w.evalScript = [this](const std::string& s) -> std::optional<std::string> {
      scripts.push_back(s);
      auto it = scriptResults.find(s);
      if (it == scriptResults.end()) return std::nullopt;
      return it->second;
    };
    // A missing index is an empty slot. A present one gives the key's target, where CHAT_NO_NOID
    // means the avatar (see SendFunkeyRules).
    w.funkeyTarget = [this](int index) -> std::optional<uint16_t> {
      auto it = funkeySlots.find(index);
      if (it == funkeySlots.end()) return std::nullopt;
      return it->second;
    };
    w.postFunkey = [this](int index, uint16_t noid) {
      funkeysPosted.push_back({index, noid});
      return 1;
    };
    w.markMood = [this](int mood) { moods.push_back(mood); };
    // Adding 100 shows which palette index was mapped: the fallback colours arrive as 101 for the
    // foreground and 102 for the background.
    w.worldColour = [](int c) { return static_cast<uint8_t>(c + 100); };
    w.addBalloon = [this](const ChatBalloon& b) {
      balloons.push_back({b.noid, b.name, b.text, b.foreground, b.background, b.anchorX, b.anchorY, b.type});
    };
    return w;
  }

  // A flattened copy of each ChatBalloon handed to addBalloon, holding only the fields the tests
  // compare.
  struct Added {
    uint16_t noid;
    std::string name;
    std::string text;
    uint8_t fg;
    uint8_t bg;
    int16_t ax;
    int16_t ay;
    uint16_t type;
  };

  // Any nonzero block makes chat_send refuse; avatar 42 is the noid that speech and funkeys are
  // addressed to; level is the permission level that paging checks.
  uint16_t block = 0;
  uint16_t avatar = 42;
  int level = 0;
  int postResult = 1;
  std::vector<ChatMessage> posted;
  std::vector<ChatMessage> sent;
  std::vector<std::string> scripts;
  std::map<std::string, std::string> scriptResults;
  std::map<int, uint16_t> funkeySlots;
  std::vector<std::pair<int, uint16_t>> funkeysPosted;
  std::vector<int> moods;
  std::vector<Added> balloons;
  Chat chat;
};

// Speech goes only to postLocal, as the avatar's speechMessage with the think flag clear; nothing
// is sent to the server.
TEST_F(ChatTest, SpeakSendsTheEscapedTextToTheAvatar) {
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_SPEAK, "a [b] $c", "", {}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], *speechMessage(42, "a [b] $c", false));
  EXPECT_TRUE(sent.empty());
}

TEST_F(ChatTest, ThinkSetsTheFlag) {
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_THINK, "hmm", "", {}));
  ASSERT_EQ(posted.size(), 1u);
  // data[3] is the think flag byte of the speech header.
  EXPECT_EQ(posted[0].data[3], 1);
}

// chat_send returns false, so the line is kept, when blocked, when the text is empty, or when ESP
// has no recipient. In none of these cases is anything posted or sent.
TEST_F(ChatTest, NothingHappensWhileBlockedOrEmpty) {
  block = 0x0001;
  EXPECT_FALSE(chat.chat_send(CHAT_MODE_SPEAK, "hi", "", {}));
  EXPECT_FALSE(chat.chat_send(CHAT_MODE_ESP, "hi", "Bob", {}));
  block = 0;
  EXPECT_FALSE(chat.chat_send(CHAT_MODE_SPEAK, "", "", {}));
  EXPECT_FALSE(chat.chat_send(CHAT_MODE_ESP, "hi", "", {}));  // no recipient: the text stays
  EXPECT_TRUE(posted.empty());
  EXPECT_TRUE(sent.empty());
}

// chat_send still returns true, so the line clears, but with no avatar to speak through nothing is
// posted.
TEST_F(ChatTest, WithoutAnAvatarSpeechIsNotPostedButTheLineClears) {
  avatar = CHAT_NO_NOID;
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_SPEAK, "hi", "", {}));
  EXPECT_TRUE(posted.empty());
}

TEST_F(ChatTest, EspKindComesFromTheRecipientBox) {
  // The kind byte comes from the recipient's entry in this box. A name not in the box is stripped
  // and sent with kind 0, so "Bo{b}" goes to "Bob" with flag 1. Choosing the separator entry sends
  // nothing but still returns true.
  const std::vector<RecipientItem> box = {{"Ann", RECIPIENT_NAME},
                                          {std::string(RECIPIENT_FRIENDS_SEPARATOR), RECIPIENT_SEPARATOR},
                                          {"Guide", RECIPIENT_PAGE}};
  struct Case {
    const char* recipient;
    bool sends;
    uint8_t flag;
    const char* target;
  } cases[] = {
      {"Ann", true, 1, "Ann"},
      {"Bo{b}", true, 1, "Bob"},  // not in the box: kind 0
      {"Guide", true, 0, "Guide"},
      {" \xAB Friends \xBB ", false, 0, ""},  // the separator: nothing sent, the line clears
  };
  for (const Case& c : cases) {
    // Cleared on each pass so size checks count only the current case.
    sent.clear();
    EXPECT_TRUE(chat.chat_send(CHAT_MODE_ESP, "hello", c.recipient, box)) << c.recipient;
    if (!c.sends) {
      EXPECT_TRUE(sent.empty()) << c.recipient;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.recipient;
    EXPECT_EQ(sent[0].noid, 0);
    EXPECT_EQ(sent[0].number, 109);
    EXPECT_EQ(sent[0].data[1], c.flag) << c.recipient;
    // Reads the target as a C string starting after the two leading bytes; it ends at the name's
    // own NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent[0].data.data() + 2)), c.target);
  }
  EXPECT_TRUE(posted.empty());
}

// Every slot holds CHAT_NO_NOID, so each glyph's key goes to avatar 42, in text order. \xB4 is
// glyph 180 (index 8, Jump) and \xB1 is 177 (index 2, Sad). Only Sad reaches markMood.
TEST_F(ChatTest, GlyphsInSpeechSendTheirFunctionKeys) {
  for (int i = 0; i < CHAT_FUNKEYS; ++i) funkeySlots[i] = CHAT_NO_NOID;
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_SPEAK, std::string("up \xB4 and \xB1"), "", {}));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(funkeysPosted, (std::vector<std::pair<int, uint16_t>>{{8, 42}, {2, 42}}));
  EXPECT_EQ(moods, std::vector<int>{2});  // Sad is a mood; Jump is a gesture
}

TEST_F(ChatTest, GlyphsInEspDoNotTriggerKeys) {
  funkeySlots[8] = CHAT_NO_NOID;
  // ESP text carries the glyph but triggers no key.
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_ESP, std::string("\xB4"), "Bob", {}));
  EXPECT_TRUE(funkeysPosted.empty());
}

TEST_F(ChatTest, HeldByAContainerOfClass53OnlyKeysBelowFiveWork) {
  for (int i = 0; i < CHAT_FUNKEYS; ++i) funkeySlots[i] = CHAT_NO_NOID;
  scriptResults["@obj [@obj 42 container_noid] classNumber"] = "53";
  // With the container's class reported as 53, Jump (8) is held back while Wave (4) is posted. The
  // container query is evaluated once for the whole message.
  EXPECT_TRUE(chat.chat_send(CHAT_MODE_SPEAK, std::string("\xB4\xB5"), "", {}));  // Jump (8), Wave (4)
  EXPECT_EQ(funkeysPosted, (std::vector<std::pair<int, uint16_t>>{{4, 42}}));
  EXPECT_EQ(scripts, std::vector<std::string>{"@obj [@obj 42 container_noid] classNumber"});
}

TEST_F(ChatTest, SendFunkeyRules) {
  funkeySlots[0] = CHAT_NO_NOID;
  funkeySlots[6] = 300;
  // send_funkey returns 1 only when a key is posted. A CHAT_NO_NOID slot goes to the avatar, and a
  // mood such as index 0 is also marked.
  EXPECT_EQ(chat.send_funkey(0), 1);  // addressed to the avatar; a mood: marked
  EXPECT_EQ(chat.send_funkey(6), 1);  // its own target
  EXPECT_EQ(chat.send_funkey(3), 0);  // empty slot: nothing, not even the mark
  // Indexes 10 and -1 fall outside the ten keys.
  EXPECT_EQ(chat.send_funkey(10), 0);
  EXPECT_EQ(chat.send_funkey(-1), 0);
  EXPECT_EQ(funkeysPosted, (std::vector<std::pair<int, uint16_t>>{{0, 42}, {6, 300}}));
  EXPECT_EQ(moods, std::vector<int>{0});
  scriptResults["@obj [@obj 42 container_noid] classNumber"] = "12";
  EXPECT_EQ(chat.send_funkey(6), 1);  // another container class does not hold gestures back
  // Without an avatar, a key whose slot is CHAT_NO_NOID has no target and returns 0, while key 6
  // still reaches noid 300.
  avatar = CHAT_NO_NOID;
  EXPECT_EQ(chat.send_funkey(0), 0);  // nobody to address it to
  EXPECT_EQ(chat.send_funkey(6), 1);
}

TEST_F(ChatTest, RecentEspNames) {
  // The list holds the newest name first. Adding with the flag set moves a repeat to the front;
  // adding without it leaves a repeat in place and puts a new name in the last place instead of at
  // the front.
  chat.setHelperNames("Helper1", "Guide1", "Wizard1");
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) chat.esp_names_add(n, true);
  EXPECT_EQ(chat.espNames(), (std::deque<std::string>{"f", "e", "d", "c", "b", "a"}));
  chat.esp_names_add("g", true);  // a seventh pushes out the oldest
  EXPECT_EQ(chat.espNames(), (std::deque<std::string>{"g", "f", "e", "d", "c", "b"}));
  chat.esp_names_add("c", true);  // a repeat with the flag moves to the top
  EXPECT_EQ(chat.espNames(), (std::deque<std::string>{"c", "g", "f", "e", "d", "b"}));
  chat.esp_names_add("e", false);  // without it stays
  EXPECT_EQ(chat.espNames(), (std::deque<std::string>{"c", "g", "f", "e", "d", "b"}));
  chat.esp_names_add("h", false);  // a new one at the back replaces the last
  EXPECT_EQ(chat.espNames(), (std::deque<std::string>{"c", "g", "f", "e", "d", "h"}));
  // The front stays "c", so none of these five names was added: the three helper names, the user's
  // own name "Me" and the empty name.
  for (const char* n : {"Helper1", "Guide1", "Wizard1", "Me", ""}) chat.esp_names_add(n, true);
  EXPECT_EQ(chat.espNames().front(), "c");
  EXPECT_LE(chat.espNames().size(), limESPUsers);
}

TEST_F(ChatTest, RecipientBoxEntries) {
  // Refresh lists recent names as kind 0, then, only if friends exist, a separator of kind 2
  // followed by the friends in the given order. Clear empties the recent names and friends and
  // also forgets the helper and guide names.
  chat.esp_names_add("Ann", true);
  EXPECT_EQ(chat.esp_names_refresh(), (std::vector<RecipientItem>{{"Ann", 0}}));
  chat.setFriends({"Zed", "Yul"});
  EXPECT_EQ(chat.esp_names_refresh(),
            (std::vector<RecipientItem>{{"Ann", 0}, {" \xAB Friends \xBB ", 2}, {"Zed", 0}, {"Yul", 0}}));
  chat.setHelperNames("H", "G", "W");
  chat.esp_names_clear();
  EXPECT_TRUE(chat.esp_names_refresh().empty());
  EXPECT_EQ(chat.helper(), "");
  EXPECT_EQ(chat.guide(), "");
}

// Colours come from two scripts run for the noid, each mapped through worldColour. If both
// succeed, 30 and 40 become 130 and 140. If either result fails, is 0, is negative or lies past
// the map, both colours fall back to 102 background and 101 foreground. With no object, no script
// runs.
TEST_F(ChatTest, BalloonColours) {
  struct Case {
    const char* name;
    uint16_t noid;
    const char* back;
    const char* fore;
    uint8_t bg;
    uint8_t fg;
  } cases[] = {
      {"the scripts' colours through the map", 12, "30", "40", 130, 140},
      {"a script returning 0 gives black on white", 12, "0", "40", 102, 101},
      {"an index past the map", 12, "239", "40", 102, 101},
      {"a negative index", 12, "30", "-3", 102, 101},
      {"a failed script", 12, nullptr, "40", 102, 101},
      {"no object: no scripts", CHAT_NO_NOID, "30", "40", 102, 101},
  };
  for (const Case& c : cases) {
    scripts.clear();
    scriptResults.clear();
    balloons.clear();
    // A null back colour leaves no canned result, so that script fails.
    if (c.back) scriptResults["getBalloonBackColor 12 1"] = c.back;
    scriptResults["getBalloonForeColor 12 1"] = c.fore;
    // The name and text are unescaped: "A`<n`>" becomes "A[n]". The anchor and type pass through
    // unchanged.
    chat.balloon_colours(c.noid, "A`<n`>", "x `S y", 3, -4, BALLOON_THOUGHT);
    ASSERT_EQ(balloons.size(), 1u) << c.name;
    EXPECT_EQ(balloons[0].bg, c.bg) << c.name;
    EXPECT_EQ(balloons[0].fg, c.fg) << c.name;
    EXPECT_EQ(balloons[0].name, "A[n]");
    EXPECT_EQ(balloons[0].text, "x $ y");
    EXPECT_EQ(balloons[0].ax, 3);
    EXPECT_EQ(balloons[0].ay, -4);
    EXPECT_EQ(balloons[0].type, BALLOON_THOUGHT);
    if (c.noid == CHAT_NO_NOID) {
      EXPECT_TRUE(scripts.empty()) << c.name;
    }
  }
}

TEST_F(ChatTest, BalloonColoursReachTheBalloonList) {
  BalloonList list;
  list.create();
  // world() exposes Chat's own ChatWorld, so replacing addBalloon here redirects every later
  // balloon.
  chat.world().addBalloon = [&](const ChatBalloon& b) {
    list.afAddBalloon(b.noid, b.name, b.text, b.foreground, b.background, b.anchorX, b.anchorY, b.type);
  };
  chat.balloon_colours(CHAT_NO_NOID, "", "Welcome `<here`>", 0, 0, BALLOON_SYSTEM);
  // A system balloon with no noid is shown as "<system>: " followed by the unescaped text and two
  // CRLFs.
  EXPECT_EQ(*list.afGetBalloonText(), "<system>: Welcome [here]\r\n\r\n");
}

TEST_F(ChatTest, PagingHelpers) {
  // With no helper named, nothing is paged. Once named, the helper gets helperPageText as an ESP
  // page.
  EXPECT_EQ(chat.page_help_menu_helper(), 0);  // no helper set
  chat.setHelperNames("Quill", "Oracle", "Dog");
  EXPECT_EQ(chat.page_help_menu_helper(), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], *espMessage("Quill paged from the Help menu.", "Quill", RECIPIENT_PAGE));

  // The dialog prefills the page text for the named guide; its OK button carries argument 11 and
  // its Cancel button argument 13.
  PageHelperDialog d = chat.page_helper_dialog("Oracle", CHAT_PAGE_GUIDE_ARGUMENT);
  EXPECT_EQ(d.width, 180);
  EXPECT_EQ(d.height, 58);
  EXPECT_EQ(d.caption, "Page Oracle");
  EXPECT_EQ(d.label, "Enter message to send:");
  EXPECT_EQ(d.editText, "Oracle paged from the Help menu.");
  EXPECT_EQ(d.ok.text, "OK");
  EXPECT_EQ(d.ok.noid, 11);
  EXPECT_EQ(d.ok.number, 0xF002);
  EXPECT_EQ(d.ok.argument, 11);
  EXPECT_EQ(d.cancel.text, "Cancel");
  EXPECT_EQ(d.cancel.argument, 13);

  // Command 5383 opens the wizard ("Dog") dialog with argument 12. Command 5381 opens no dialog
  // and pages the helper at once, which is the second send.
  EXPECT_EQ(chat.page_command(5383)->ok.argument, 12);
  EXPECT_EQ(chat.page_command(5383)->caption, "Page Dog");
  EXPECT_FALSE(chat.page_command(5381).has_value());
  EXPECT_EQ(sent.size(), 2u);  // 5381 paged the helper at once

  sent.clear();
  level = 999;
  // Paging the guide with custom text needs permission level 1000; at 999 nothing is sent.
  EXPECT_EQ(chat.page_helper_with_text("help me", "Oracle"), 0);
  level = 1000;
  EXPECT_EQ(chat.page_helper_with_text("help me", "Oracle"), 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], *espMessage("help me", "Oracle", RECIPIENT_PAGE));
}

TEST_F(ChatTest, PageItemsWithoutADialog) {
  // page_helper pages the helper (0) at any level, the guide (1) from level 1000 and the wizard
  // (2) from level 2000. Index 3 and -1 page nobody, even at 5000, and a guide with an empty name
  // is never paged.
  chat.setHelperNames("Quill", "Oracle", "Dog");
  struct Case {
    int which;
    int level;
    const char* paged;  // null: nobody
  } cases[] = {
      {0, 0, "Quill"},     {1, 999, nullptr}, {1, 1000, "Oracle"}, {2, 1999, nullptr},
      {2, 2000, "Dog"},    {3, 5000, nullptr}, {-1, 5000, nullptr},
  };
  for (const Case& c : cases) {
    sent.clear();
    level = c.level;
    EXPECT_EQ(chat.page_helper(c.which), c.paged ? 1 : 0) << c.which << " at " << c.level;
    if (!c.paged) {
      EXPECT_TRUE(sent.empty()) << c.which << " at " << c.level;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], *espMessage(helperPageText(c.paged), c.paged, RECIPIENT_PAGE)) << c.which;
  }
  chat.setHelperNames("Quill", "", "");
  level = 5000;
  EXPECT_EQ(chat.page_helper(1), 0);  // no guide named
}

// The ChatBalloon overload keeps the balloon's own system and anchored flags and its anchor, and
// it unescapes the text. Noid 12 has no canned colour scripts here, so it falls back to the
// default colours.
TEST_F(ChatTest, BalloonColoursKeepTheBalloonsOwnFlags) {
  std::vector<ChatBalloon> got;
  chat.world().addBalloon = [&](const ChatBalloon& b) { got.push_back(b); };
  ChatBalloon system;
  system.text = "Entering Locale: `<Plaza`>";
  system.type = 3;
  system.system = true;
  ChatBalloon speech;
  speech.noid = 12;
  speech.name = "Ann";
  speech.text = "hi";
  speech.anchorX = 140;
  speech.anchorY = 30;
  speech.anchored = true;
  chat.balloon_colours(system);
  chat.balloon_colours(speech);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].system);
  EXPECT_FALSE(got[0].anchored);
  EXPECT_EQ(got[0].text, "Entering Locale: [Plaza]");
  EXPECT_FALSE(got[1].system);
  EXPECT_TRUE(got[1].anchored);
  EXPECT_EQ(got[1].anchorX, 140);
  EXPECT_EQ(got[1].anchorY, 30);
  EXPECT_EQ(got[1].foreground, 101);  // no colour scripts: black on white through the map
  EXPECT_EQ(got[1].background, 102);
}

TEST_F(ChatTest, WebFollow) {
  // The follow message is posted locally, and afSendWebFollowMessage returns postLocal's result.
  EXPECT_EQ(chat.afSendWebFollowMessage("http://x/$"), 1);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0], *webFollowMessage("http://x/$"));
  postResult = 0;
  EXPECT_EQ(chat.afSendWebFollowMessage("again"), 0);
  // MAX '{' characters double on escaping and overflow, so nothing is posted and the call returns
  // 0.
  EXPECT_EQ(chat.afSendWebFollowMessage(std::string(CHAT_MESSAGE_DATA_MAX, '{')), 0);
}

}  // namespace
}  // namespace mw
