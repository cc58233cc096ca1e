// The real client binary logging in to the stand-in world server on 127.0.0.1.
#include <gtest/gtest.h>

#include "e2e/server_fixture.h"

using namespace mw::e2e;

namespace {

constexpr const char* kNetworkNotice = "{\"kind\":\"notice\",\"text\":\"Corvane has terminated due to a network error.\"}";

class LoginE2E : public ServerFixture {};

}  // namespace

// The account script gives alice two free avatars; the connect-file line "avatarname=Bob" names
// the second, so the client should choose it without showing the login dialog.
TEST_F(LoginE2E, AvatarNamedInTheConnectFileIsChosen) {
  startServer("account alice\nanypass\navatar Alice\navatar Bob\n");
  Proc client = startClient("avatarname=Bob\n");
  // stepUntil gives the index of the matching server event, or a negative value if none comes, so
  // ASSERT_GE stops the test before event(i) is read out of range.
  int i = stepUntil(ServerEventKind::AvatarSelected, &client);
  ASSERT_GE(i, 0);
  EXPECT_EQ(event(i).text, "Bob");
  EXPECT_EQ(event(i).value, -1);
  // No "Corvane Login" dialog in the log shows that the name came from the connect file rather
  // than from a question.
  EXPECT_FALSE(contains(sb_.logLines(), "\"kind\":\"dialog\",\"title\":\"Corvane Login\""));
  // An orderly exit sends the logout.
  client.kill(SIGTERM);
  EXPECT_GE(stepUntil(ServerEventKind::Logout, &client), 0);
  EXPECT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);
}

TEST_F(LoginE2E, ListOfTwoFreeAvatarsIsAnsweredByAutomation) {
  startServer("account alice\nanypass\navatar Alice\navatar Bob\n");
  // The answer's match is anchored with ^, so it applies only to text that begins "Select your
  // avatar", and "select:Bob" picks the second entry.
  Proc client = startClient("", "{\"match\":\"^Select your avatar\",\"answer\":\"select:Bob\"}\n");
  int i = stepUntil(ServerEventKind::AvatarSelected, &client);
  ASSERT_GE(i, 0);
  EXPECT_EQ(event(i).text, "Bob");
  // The logged dialog lists the avatars in account order with "selected":0, the index the next
  // test expects to be used when no answer is given.
  EXPECT_TRUE(contains(sb_.logLines(),
                       "{\"kind\":\"dialog\",\"title\":\"Corvane Login\",\"text\":\"Select your avatar name:\","
                       "\"entries\":[\"Alice\",\"Bob\"],\"unavailable\":[],\"selected\":0,\"buttons\":[\"OK\",\"Cancel\"]"));
  client.kill(SIGTERM);
  stepUntilExit(client);
}

TEST_F(LoginE2E, UnansweredListTakesTheFirstSelectedAvatar) {
  startServer("account alice\nanypass\navatar Alice\navatar Bob\n");
  Proc client = startClient("");
  int i = stepUntil(ServerEventKind::AvatarSelected, &client);
  ASSERT_GE(i, 0);
  // With no answer, the dialog keeps its preselected index 0, which is Alice.
  EXPECT_EQ(event(i).text, "Alice");
  client.kill(SIGTERM);
  stepUntilExit(client);
}

TEST_F(LoginE2E, EndingsAPersonWouldSee) {
  struct Case {
    const char* what;
    const char* accounts;
    const char* answers;
    const char* notice;
  } cases[] = {
      {"only avatar logged in elsewhere", "account alice\nanypass\navatar-loggedin Solo\n", "",
       "Your avatar is currently logged in."},
      {"login refused", "account alice\nanypass\nrefuse The world is closed for repairs.\navatar A\n", "",
       "The world is closed for repairs."},
      {"cancel in the avatar dialog", "account alice\nanypass\navatar Alice\navatar Bob\n",
       "{\"match\":\"Select your avatar\",\"answer\":\"Cancel\"}\n", "Corvane Login cancelled at your request."},
  };
  for (const auto& c : cases) {
    // &c - cases is the case's index (0, 1, 2), so the directories are "ending-0" to "ending-2";
    // each local Sandbox removes its directory at the end of its iteration.
    Sandbox sb(std::string("ending-") + std::to_string(&c - cases));
    sb_.home = sb.home;  // the fixture's sandbox paths follow this case
    sb_.logPath = sb.logPath;
    sb_.answersPath = sb.answersPath;
    // seen_ goes back to 0 together with the paths, so each case starts from a cleared fixture
    // state.
    seen_ = 0;
    startServer(c.accounts);
    Proc client = startClient("", c.answers);
    // Each ending must stop the client by itself; c.what names the case that failed.
    ASSERT_TRUE(stepUntilExit(client)) << c.what;
    EXPECT_EQ(client.exitCode(), 0) << c.what;
    EXPECT_TRUE(contains(sb_.logLines(), std::string("{\"kind\":\"notice\",\"text\":\"") + c.notice + "\"}"))
        << c.what;
  }
}

TEST_F(LoginE2E, ServerClosingMidSessionEndsWithTheNetworkNotice) {
  startServer("account alice\nanypass\navatar Alice\n");
  Proc client = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::AvatarSelected, &client), 0);
  // Dropping the server makes the client exit by itself within 20 s, with code 0.
  server_.reset();  // closes every connection
  ASSERT_TRUE(client.wait(20000));
  EXPECT_EQ(client.exitCode(), 0);
  auto lines = sb_.logLines();
  EXPECT_TRUE(contains(lines, "TCP error - Connection to Corvane server was lost - code 10054"));
  EXPECT_TRUE(contains(lines, kNetworkNotice));
  // Exactly one error box; on failure, every log line is printed.
  EXPECT_EQ(countOf(lines, "\"title\":\"A Connection Error Has Occurred\""), 1) << ::testing::PrintToString(lines);
  EXPECT_LT(indexOf(lines, "\"title\":\"A Connection Error Has Occurred\""), indexOf(lines, kNetworkNotice));
}

TEST_F(LoginE2E, KeepAliveFollowsTheServersIntervalAndNotBefore) {
  // The second argument is 1 here and 0 in the next test; that is the only difference between
  // their setups.
  startServer("account alice\nanypass\navatar Alice\n", 1);
  Proc client = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::AvatarSelected, &client), 0);
  // Timed from the moment the selection is seen, so 900 ms leaves 100 ms of slack under a
  // one-second interval.
  auto selected = std::chrono::steady_clock::now();
  ASSERT_GE(stepUntil(ServerEventKind::KeepAlive, &client), 0);
  // The selection was the last thing sent; nothing more is sent for a whole interval.
  EXPECT_GE(std::chrono::steady_clock::now() - selected, std::chrono::milliseconds(900));
  // A second KeepAlive shows that they repeat, not just that one is sent.
  ASSERT_GE(stepUntil(ServerEventKind::KeepAlive, &client), 0);
  client.kill(SIGTERM);
  stepUntilExit(client);
}

TEST_F(LoginE2E, NoKeepAliveWithoutTheServersSetting) {
  startServer("account alice\nanypass\navatar Alice\n", 0);
  Proc client = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::AvatarSelected, &client), 0);
  // The server is stepped for 1.5 s so that any keep-alive sent after the selection would appear
  // in events().
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) server_->step(20);
  for (const auto& e : server_->events()) EXPECT_NE(e.kind, ServerEventKind::KeepAlive);
  client.kill(SIGTERM);
  stepUntilExit(client);
}
