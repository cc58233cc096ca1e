/*
 * Tests TextApi, which takes form-feed separated requests from registered programs, checks them
 * against a host and answers through a peers interface. It also tests the free helpers for
 * splitting fields, comparing names, checking bus names and building wire formats. FakeHost
 * records what would be spoken or communicated, and lets each test set the connection, blocked
 * input, ghost state and history text. FakePeers records every Ack code and every Receive payload
 * it is given. Each test builds a fresh TextApi over new fakes, so the registered list always
 * starts empty. The refusal cases are a parameterised suite in the order in which Send and
 * Communicate run their checks.
 */
#include "textapi/text_api.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace mw {
namespace {

struct FakeHost : TextApiHost {
  bool isConnected = true;
  bool blocked = false;
  bool ghost = false;
  // getAllText returns this text unchanged when connected. Resetting it to nullopt stands for a
  // host with no balloon list.
  std::optional<std::string> history = std::string("Ann: hi\r\n\r\n");
  struct Said {
    int mode;
    std::string target, text;
    bool operator==(const Said&) const = default;
  };
  std::vector<Said> said;
  struct Sent {
    std::string program, target;
    std::vector<uint8_t> data;
  };
  std::vector<Sent> communicated;

  bool connected() const override { return isConnected; }
  bool inputBlocked() const override { return blocked; }
  bool isGhost() const override { return ghost; }
  void sendTyped(int mode, const std::string& target, const std::string& text) override {
    said.push_back({mode, target, text});
  }
  void sendCommunicate(const std::string& program, const std::string& target,
                       const std::vector<uint8_t>& data) override {
    communicated.push_back({program, target, data});
  }
  std::optional<std::string> allText() const override { return history; }
};

struct FakePeers : TextApiPeers {
  std::vector<std::pair<std::string, uint32_t>> acks;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> received;
  void ack(const std::string& program, uint32_t code) override { acks.emplace_back(program, code); }
  void receive(const std::string& program, const std::vector<uint8_t>& data) override {
    received.emplace_back(program, data);
  }
};

class TextApiTest : public ::testing::Test {
 protected:
  FakeHost host;
  FakePeers peers;
  // Members are built in declaration order, so host and peers already exist when api is
  // constructed with references to them.
  TextApi api{host, peers};

  // The code of the last Ack, or -1 when none was sent.
  long lastCode() const { return peers.acks.empty() ? -1 : long(peers.acks.back().second); }
};

// Joins the parts with form feeds and adds none at the end: {"a", "b"} gives "a\fb", and {} gives
// "".
std::string fields(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const std::string& p : parts) {
    if (!first) out += '\f';
    out += p;
    first = false;
  }
  return out;
}

TEST(TextApiFields, SplitOnFormFeed) {
  // There is always one more field than there are separators, so "" gives one empty field and
  // "a\f\f" gives three.
  EXPECT_EQ(splitTextApiFields(""), (std::vector<std::string_view>{""}));
  EXPECT_EQ(splitTextApiFields("a\fb"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(splitTextApiFields("a\f\f"), (std::vector<std::string_view>{"a", "", ""}));
  EXPECT_EQ(splitTextApiFields("\fx"), (std::vector<std::string_view>{"", "x"}));
}

TEST(TextApiNames, CaseFoldingCoversTheCodePage) {
  EXPECT_TRUE(textApiSameName("Bot.One", "bOT.oNE"));
  // Case folding covers the upper half of the code page: 0xC9 and 0xE9 differ by 0x20, 0x8A pairs
  // with 0x9A, and 0x9F pairs with 0xFF.
  EXPECT_TRUE(textApiSameName("\xC9t\xE9", "\xE9T\xC9"));  // accented e
  EXPECT_TRUE(textApiSameName("\x8A\x8C\x8E\x9F", "\x9A\x9C\x9E\xFF"));
  // These two also differ by 0x20 but are not folded.
  EXPECT_FALSE(textApiSameName("\xD7", "\xF7"));  // multiplication and division signs
  EXPECT_FALSE(textApiSameName("abc", "abcd"));
}

TEST(TextApiNames, BusNames) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"org.example.Bot", true}, {"a.b", true},       {":1.42", true},   {"a-b.c_d", true},
               {"nodot", false},         {"a..b", false},     {".a.b", false},   {"a.b.", false},
               {"org.1x", false},        {"org.ex ample", false}, {"", false}, {"org.\xE9t\xE9", false}};
  for (const Case& c : cases) EXPECT_EQ(textApiBusName(c.name), c.valid) << c.name;
  // A 302-character name is rejected for its length alone.
  EXPECT_FALSE(textApiBusName("a." + std::string(300, 'b')));
}

TEST(TextApiFormats, AckTextAndReceiveDataAndMessage114) {
  EXPECT_EQ(textApiAckText(0), "0");
  EXPECT_EQ(textApiAckText(17), "17");
  // Codes print as signed 32-bit values, so 0xFFFFFFFF prints as -1.
  EXPECT_EQ(textApiAckText(0xFFFFFFFFu), "-1");

  const uint8_t data[] = {'a', 0, 12, 'b'};
  // The Receive payload is the sender, a form feed, the decimal length, a form feed, the raw bytes
  // and a closing 0. Bytes 0 and 12 in the data pass through unescaped.
  const std::vector<uint8_t> expected = {'A', 'n', 'n', 12, '4', 12, 'a', 0, 12, 'b', 0};
  EXPECT_EQ(textApiReceiveData("Ann", data), expected);

  const std::vector<uint8_t> packed = packCommunicate("p.q", "Bo", data);
  // The wire format is the program and target each ending in NUL, then the length as 4 big-endian
  // bytes, then the data.
  const std::vector<uint8_t> wire = {'p', '.', 'q', 0, 'B', 'o', 0, 0, 0, 0, 4, 'a', 0, 12, 'b'};
  EXPECT_EQ(packed, wire);
}

TEST_F(TextApiTest, RegisterSameNameInOtherCaseGives9) {
  EXPECT_EQ(api.registerProgram("org.example.Bot"), (TextApiResult{true, 0}));
  // A duplicate is found without regard to case and refused with code 9. The Ack goes to the name
  // as asked, while the list keeps the first spelling.
  EXPECT_EQ(api.registerProgram("ORG.EXAMPLE.BOT"), (TextApiResult{false, 9}));
  EXPECT_EQ(peers.acks.back().first, "ORG.EXAMPLE.BOT");
  EXPECT_EQ(api.programs(), std::vector<std::string>{"org.example.Bot"});
}

TEST_F(TextApiTest, EmptyNamesDoNothing) {
  // An empty program name returns the default result and sends no Ack.
  EXPECT_EQ(api.registerProgram(""), TextApiResult{});
  EXPECT_EQ(api.unregisterProgram(""), TextApiResult{});
  EXPECT_EQ(api.send(fields({"", "0", "", "hi"})), TextApiResult{});
  EXPECT_EQ(api.communicate(fields({"", "Bo", "1", "x"})), TextApiResult{});
  EXPECT_EQ(api.getAllText(""), std::nullopt);
  EXPECT_TRUE(peers.acks.empty());
  EXPECT_TRUE(api.programs().empty());
}

TEST_F(TextApiTest, TwentyFiveNamesThenCode8) {
  // Twenty-five names fill the list, and the 26th is refused with code 8.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(api.registerProgram("p.n" + std::to_string(i)).code, 0u);
  EXPECT_EQ(api.registerProgram("p.late"), (TextApiResult{false, 8}));
  EXPECT_EQ(api.programs().size(), 25u);
  // A name already there still reads as registered, not as a full list.
  EXPECT_EQ(api.registerProgram("P.N3").code, 9u);
}

TEST_F(TextApiTest, NamesAreCutTo50) {
  // This 62-character name is stored cut to its first 50 characters. Any later name with those
  // same 50 characters then counts as a duplicate.
  const std::string longName = "a." + std::string(60, 'x');
  EXPECT_EQ(api.registerProgram(longName).code, 0u);
  EXPECT_EQ(api.programs().front(), longName.substr(0, 50));
  EXPECT_EQ(api.registerProgram(longName.substr(0, 50) + "yyy").code, 9u);
  EXPECT_TRUE(api.isRegistered(longName.substr(0, 50)));
}

TEST_F(TextApiTest, UnregisterMovesLaterNamesUp) {
  for (const char* n : {"a.one", "a.two", "a.three"}) api.registerProgram(n);
  // Unregistering ignores case. A second try finds nothing and gets code 10.
  EXPECT_EQ(api.unregisterProgram("A.TWO"), (TextApiResult{true, 0}));
  EXPECT_EQ(api.programs(), (std::vector<std::string>{"a.one", "a.three"}));
  EXPECT_EQ(api.unregisterProgram("a.two"), (TextApiResult{false, 10}));
  // The freed place can be taken again, at the end.
  api.registerProgram("a.four");
  EXPECT_EQ(api.programs(), (std::vector<std::string>{"a.one", "a.three", "a.four"}));
}

// Every refusal of Send and Communicate, in the order the checks run: each case sets up a state
// in which the earlier checks pass.
struct RefusalCase {
  const char* what;
  bool communicate;
  std::string data;
  bool connected = true, blocked = false, ghost = false;
  // The Ack code the refused call is expected to send.
  long code;
};

// Gives each parameterised case the TextApiTest fixture, with fresh fakes.
class TextApiRefusals : public TextApiTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TextApiRefusals, SendsTheCodeAndNothingElse) {
  const RefusalCase& c = GetParam();
  api.registerProgram("a.bot");
  // Drops the Ack from registering, so the single Ack counted below comes from the refused call.
  peers.acks.clear();
  host.isConnected = c.connected;
  host.blocked = c.blocked;
  host.ghost = c.ghost;
  const TextApiResult r = c.communicate ? api.communicate(c.data) : api.send(c.data);
  EXPECT_FALSE(r.acknowledged);
  ASSERT_EQ(peers.acks.size(), 1u);
  EXPECT_EQ(lastCode(), c.code);
  EXPECT_TRUE(host.said.empty());
  EXPECT_TRUE(host.communicated.empty());
}

// Send checks, in order: unregistered (10), fewer than four fields (14), not connected (17), empty
// text (11), ESP without target (12), a ghost speaking or thinking (13), blocked input (6).
// Communicate checks: unregistered (10), not connected (17), too few fields (14), a length that is
// empty or not positive (15), fewer data bytes than the length (16), blocked input (6). Each test
// is named after its what field.
INSTANTIATE_TEST_SUITE_P(
    Codes, TextApiRefusals,
    ::testing::Values(
        RefusalCase{"send_unregistered", false, fields({"a.other", "0", "", "hi"}), true, false, false, 10},
        // Unregistered is checked before the field count and the connection.
        RefusalCase{"send_unregistered_short", false, "a.other", false, false, false, 10},
        RefusalCase{"send_three_fields", false, fields({"a.bot", "0", "hi"}), false, false, false, 14},
        RefusalCase{"send_not_connected", false, fields({"a.bot", "0", "", "hi"}), false, true, true, 17},
        RefusalCase{"send_empty_text", false, fields({"a.bot", "0", "", ""}), true, true, true, 11},
        RefusalCase{"send_esp_no_target", false, fields({"a.bot", "2", "", "hi"}), true, true, true, 12},
        RefusalCase{"send_speak_ghost", false, fields({"a.bot", "0", "", "hi"}), true, true, true, 13},
        RefusalCase{"send_think_ghost", false, fields({"a.bot", "1", "", "hi"}), true, true, true, 13},
        RefusalCase{"send_blocked", false, fields({"a.bot", "0", "", "hi"}), true, true, false, 6},
        RefusalCase{"send_esp_ghost_blocked", false, fields({"a.bot", "2", "Bo", "hi"}), true, true, true, 6},
        RefusalCase{"comm_unregistered", true, fields({"a.other", "Bo", "1", "x"}), false, false, false, 10},
        // Communicate checks the connection before the field count.
        RefusalCase{"comm_not_connected", true, "a.bot", false, false, false, 17},
        RefusalCase{"comm_three_fields", true, fields({"a.bot", "Bo", "1"}), true, true, false, 14},
        RefusalCase{"comm_no_length", true, fields({"a.bot", "Bo", "", "x"}), true, true, false, 15},
        RefusalCase{"comm_length_0", true, fields({"a.bot", "Bo", "0", "x"}), true, true, false, 15},
        RefusalCase{"comm_length_negative", true, fields({"a.bot", "Bo", "-3", "x"}), true, true, false, 15},
        RefusalCase{"comm_short_data", true, fields({"a.bot", "Bo", "3", "xy"}), true, true, false, 16},
        // The data field ends at the next separator, so a form feed inside it shortens it.
        RefusalCase{"comm_form_feed_in_data", true, fields({"a.bot", "Bo", "3", "x", "y"}), true, false, false, 16},
        RefusalCase{"comm_blocked", true, fields({"a.bot", "Bo", "1", "x"}), true, true, false, 6}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.what); });

TEST_F(TextApiTest, SendSaysTheTextInItsMode) {
  api.registerProgram("a.bot");
  const std::string longText(300, 't');
  // The program name matches without regard to case, and the target is ignored outside mode 2.
  EXPECT_EQ(api.send(fields({"A.BOT", "0", "ignored", "hello"})), (TextApiResult{true, 0}));
  EXPECT_EQ(api.send(fields({"a.bot", "1", "", "hmm"})), (TextApiResult{true, 0}));
  // In ESP the target is cut to 31 characters and the text to 255.
  EXPECT_EQ(api.send(fields({"a.bot", "2", std::string(40, 'B'), longText})), (TextApiResult{true, 0}));
  // An unknown mode speaks.
  EXPECT_EQ(api.send(fields({"a.bot", "7", "", "x"})), (TextApiResult{true, 0}));
  const std::vector<FakeHost::Said> expected = {
      {0, "", "hello"}, {1, "", "hmm"}, {2, std::string(31, 'B'), std::string(255, 't')}, {0, "", "x"}};
  EXPECT_EQ(host.said, expected);
}

TEST_F(TextApiTest, EspWithoutTargetSaysNothingEvenForAGhost) {
  api.registerProgram("a.bot");
  host.ghost = true;
  // A ghost is refused only for modes 0 and 1, so ESP with a target gets through.
  EXPECT_EQ(api.send(fields({"a.bot", "2", "", "psst"})).code, 12u);
  EXPECT_EQ(api.send(fields({"a.bot", "2", "Bo", "psst"})).code, 0u);  // ESP is allowed to a ghost
  EXPECT_EQ(host.said, (std::vector<FakeHost::Said>{{2, "Bo", "psst"}}));
}

TEST_F(TextApiTest, CommunicateSendsAtMost4000Bytes) {
  api.registerProgram("a.bot");
  peers.acks.clear();
  // 5000 bytes are declared, but only the first 4000 are passed on. 'L' at index 3999 is the last
  // byte sent, and 'X' at 4000 is dropped.
  std::string data(5000, 'd');
  data[3999] = 'L';
  data[4000] = 'X';
  const TextApiResult r = api.communicate(fields({"a.bot", "Bo", "5000", data}));
  // A successful Communicate is acknowledged with no code, and no Ack is sent to peers.
  EXPECT_EQ(r, (TextApiResult{true, std::nullopt}));
  EXPECT_TRUE(peers.acks.empty());  // the server's notice 115 answers
  ASSERT_EQ(host.communicated.size(), 1u);
  ASSERT_EQ(host.communicated[0].data.size(), 4000u);
  EXPECT_EQ(host.communicated[0].data.back(), 'L');
}

TEST_F(TextApiTest, CommunicateTakesLengthBytesWithZerosAndCutsNames) {
  const std::string name51 = "a." + std::string(49, 'n');  // 51 characters: never a registered name
  api.registerProgram("a.bot");
  // The length " 5" with a leading space is accepted, and exactly five bytes, "a\0b\0c", are taken
  // despite the embedded zeros. The 300-character target is cut to 255.
  const std::string data("a\0b\0c-rest", 10);
  EXPECT_TRUE(api.communicate(fields({"a.bot", std::string(300, 'T'), " 5", data})).acknowledged);
  ASSERT_EQ(host.communicated.size(), 1u);
  EXPECT_EQ(host.communicated[0].program, "a.bot");
  EXPECT_EQ(host.communicated[0].target, std::string(255, 'T'));
  EXPECT_EQ(host.communicated[0].data, (std::vector<uint8_t>{'a', 0, 'b', 0, 'c'}));
  EXPECT_EQ(api.communicate(fields({name51, "Bo", "1", "x"})).code, 10u);
  // The refusal's Ack goes to the full 51-character name as given.
  EXPECT_EQ(peers.acks.back().first, name51);
}

TEST_F(TextApiTest, GetAllText) {
  // The failure codes are 10 when unregistered and 17 when not connected, each with nullopt.
  // Success gives the history and code 0, and with no history it gives an empty string.
  EXPECT_EQ(api.getAllText("a.bot"), std::nullopt);
  EXPECT_EQ(lastCode(), 10);
  api.registerProgram("a.bot");
  host.isConnected = false;
  EXPECT_EQ(api.getAllText("A.Bot"), std::nullopt);
  EXPECT_EQ(lastCode(), 17);
  host.isConnected = true;
  EXPECT_EQ(api.getAllText("a.bot"), "Ann: hi\r\n\r\n");
  EXPECT_EQ(lastCode(), 0);
  host.history.reset();  // no balloon list yet
  EXPECT_EQ(api.getAllText("a.bot"), "");
}

TEST_F(TextApiTest, AckNoticeIsPassedOnUnchangedEvenAfterUnregistering) {
  api.registerProgram("a.bot");
  api.unregisterProgram("a.bot");
  peers.acks.clear();
  // Ack notices are passed on whether or not the name is registered. One with an empty name is
  // dropped.
  api.onAckNotice("a.bot", 0x12345678);
  api.onAckNotice("", 1);
  EXPECT_EQ(peers.acks, (std::vector<std::pair<std::string, uint32_t>>{{"a.bot", 0x12345678}}));
}

TEST_F(TextApiTest, DataNoticeGoesOnlyToRegisteredNames) {
  const uint8_t data[] = {1, 0, 2};
  // Data for an unregistered name is dropped. Once the name is registered, it matches in any case
  // and is delivered under its registered spelling.
  api.onDataNotice("a.bot", "Bo", 3, data);
  EXPECT_TRUE(peers.received.empty());
  api.registerProgram("a.Bot");
  api.onDataNotice("A.BOT", "Bo", 3, data);
  ASSERT_EQ(peers.received.size(), 1u);
  EXPECT_EQ(peers.received[0].first, "a.Bot");  // the name as it registered
  EXPECT_EQ(peers.received[0].second, (std::vector<uint8_t>{'B', 'o', 12, '3', 12, 1, 0, 2, 0}));
}

TEST_F(TextApiTest, DataNoticeLengthAndBytesDisagree) {
  api.registerProgram("a.bot");
  const uint8_t data[] = {0, 0, 0, 0};
  struct Case {
    uint32_t length;
    size_t bytes;
    std::vector<uint8_t> expected;
  } cases[] = {
      {4, 4, {'S', 12, '4', 12, 0, 0, 0, 0, 0}},
      {9, 2, {'S', 12, '2', 12, 0, 0, 0}},  // never read past what the notice carries
      {1, 4, {'S', 12, '1', 12, 0, 0}},
      {0, 4, {'S', 12, '0', 12, 0}},
  };
  for (const Case& c : cases) {
    peers.received.clear();
    api.onDataNotice("a.bot", "S", c.length, std::span<const uint8_t>(data, c.bytes));
    ASSERT_EQ(peers.received.size(), 1u);
    EXPECT_EQ(peers.received[0].second, c.expected) << c.length << " " << c.bytes;
  }
}

}  // namespace
}  // namespace mw
