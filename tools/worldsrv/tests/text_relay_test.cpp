// The text interface's relay plan: message 114 from one user's client becomes notice 116 for the
// named user's client with the sender's avatar name, and notice 115 tells the sender the outcome.
// Between real clients of a running server: multi_user_test.
#include "worldsrv/text_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "worldsrv/frame.h"

namespace mw::worldsrv {
namespace {

const std::vector<uint8_t> kData = {'a', 0, 12, 'b', 0};

TEST(TextRelayPlan, OutcomesByTarget) {
  const std::vector<uint8_t> send = buildTextSend({"org.example.Bot", "bob", kData});
  struct Case {
    const char* what;
    bool present;
    size_t noticeMax;
    bool deliver;
    uint32_t code;
  } cases[] = {
      {"delivered", true, FRAME_CLIENT_DATA_MAX, true, TEXT_RELAY_DELIVERED},
      {"not here", false, FRAME_CLIENT_DATA_MAX, false, TEXT_RELAY_NOT_HERE},
      // The sender's name takes the target's place and may make the notice larger than a message.
      {"too large", true, 10, false, TEXT_RELAY_TOO_LARGE},
  };
  for (const Case& c : cases) {
    std::string asked;
    const TextRelay r = relayText(send, "Alice", c.noticeMax, [&](const std::string& t) {
      asked = t;
      return c.present;
    });
    EXPECT_TRUE(r.valid) << c.what;
    EXPECT_EQ(asked, "bob") << c.what;
    EXPECT_EQ(r.deliver, c.deliver) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    TextAck ack;
    ASSERT_TRUE(parseTextAck(r.ackNotice, ack)) << c.what;
    EXPECT_EQ(ack.program, "org.example.Bot");
    EXPECT_EQ(ack.code, c.code);
    if (c.deliver) {
      TextData d;
      ASSERT_TRUE(parseTextData(r.dataNotice, d));
      EXPECT_EQ(d.program, "org.example.Bot");
      EXPECT_EQ(d.sender, "Alice");
      EXPECT_EQ(d.data, kData);
    } else {
      EXPECT_TRUE(r.dataNotice.empty()) << c.what;
    }
  }
}

TEST(TextRelayPlan, MalformedMessagesAreDroppedUnanswered) {
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'p', 0, 'b'},                              // no NUL after the target
      {'p', 0, 'b', 0, 0, 0},                     // the length is cut
      {'p', 0, 'b', 0, 0, 0, 0, 3, 'x', 'y'},     // fewer bytes than the length
      {'p', 0, 'b', 0, 0, 0, 0, 1, 'x', 'y'},     // more bytes than the length
      {'p', 0, 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF},   // a huge length is never allocated
  };
  for (const std::vector<uint8_t>& data : bad) {
    bool asked = false;
    const TextRelay r = relayText(data, "Alice", FRAME_CLIENT_DATA_MAX, [&](const std::string&) { return asked = true; });
    EXPECT_FALSE(r.valid);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(r.ackNotice.empty());
  }
}

}  // namespace
}  // namespace mw::worldsrv
