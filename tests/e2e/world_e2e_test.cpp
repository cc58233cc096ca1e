// The real client entering the demo world served by the stand-in server: the resource update,
// the region, and a method that asks the server and goes on with the answer.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/server_fixture.h"

using namespace mw::e2e;

namespace {

constexpr const char* kAccounts = "account alice\nanypass\navatar Alice\n";

// Runs `merewyn-store MAGDIR ARGS`; its standard output and exit code.
std::string storeTool(const fs::path& mag, const std::string& args, int* code) {
  std::string cmd = std::string(MEREWYN_STORE_TOOL) + " '" + mag.string() + "' " + args;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return out;
}

size_t lineCount(const std::string& s) {
  size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

class WorldE2E : public ServerFixture {};

}  // namespace

TEST_F(WorldE2E, FreshClientUpdatesEntersAndRunsAMethodThatAsksTheServer) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClient("avatarname=Alice\n");

  int update = stepUntil(ServerEventKind::UpdateStarted, &client);
  ASSERT_GE(update, 0);
  int64_t resources = event(update).value;
  EXPECT_GT(resources, 0);
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);

  // The server pokes sign 5 (message 300); its method requests 301, gets 302 and reports it in 303.
  ASSERT_GE(stepUntil(ServerEventKind::Answered, &client, 5, 302), 0);
  int report = stepUntil(ServerEventKind::ObjectMessage, &client, 5, 303);
  ASSERT_GE(report, 0);
  EXPECT_NE(event(report).text.find("You asked: What is this place?"), std::string::npos) << event(report).text;
  EXPECT_NE(event(report).text.find("42"), std::string::npos) << event(report).text;
  EXPECT_TRUE(contains(sb_.logLines(),
                       "{\"kind\":\"balloon\",\"text\":\"Entering Locale: Demo Plaza\",\"name\":\"\",\"type\":4"));
  // The world start names the world in the title.
  EXPECT_TRUE(contains(sb_.logLines(), "{\"kind\":\"title\",\"title\":\"Merewyn : Demo\"}"));

  client.kill(SIGTERM);
  ASSERT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);

  // The world start recorded the login in the world list (written through the store's file
  // cache, so read once the client has ended).
  std::ifstream worlds(sb_.home / "mag" / "worlddb.idx", std::ios::binary);
  std::string record((std::istreambuf_iterator<char>(worlds)), {});
  // ("Demo" or, while another client of that world runs, the numbered name the client took.)
  EXPECT_NE(record.find("Demo"), std::string::npos);
  EXPECT_NE(record.find(std::string("alice\0", 6)), std::string::npos);

  // The store holds every resource of the update, and checks clean.
  int code = -1;
  std::string ls = storeTool(sb_.home / "mag", "ls", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(int64_t(lineCount(ls)), resources);
  std::string check = storeTool(sb_.home / "mag", "check", &code);
  EXPECT_EQ(code, 0) << check;
  EXPECT_NE(check.find("rm_check: resources clean"), std::string::npos) << check;

  // A second login with the same store reports the higher level and receives nothing.
  Proc again = startClient("avatarname=Alice\n");
  update = stepUntil(ServerEventKind::UpdateStarted, &again);
  ASSERT_GE(update, 0);
  EXPECT_EQ(event(update).value, 0);
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &again), 0);
  again.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(again));
}

TEST_F(WorldE2E, ServerStoppingInTheRegionShowsOneBoxThenTheNotice) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);
  ASSERT_TRUE(eventually(10000, [&] { return contains(sb_.logLines(), "Entering Locale: Demo Plaza"); }));
  server_.reset();  // the server stops: every connection closes
  ASSERT_TRUE(client.wait(20000));
  EXPECT_EQ(client.exitCode(), 0);
  auto lines = sb_.logLines();
  EXPECT_EQ(countOf(lines, "\"title\":\"A Connection Error Has Occurred\""), 1);
  int box = indexOf(lines, "TCP error - Connection to Corvane server was lost - code 10054");
  int notice = indexOf(lines, "{\"kind\":\"notice\",\"text\":\"Corvane has terminated due to a network error.\"}");
  EXPECT_GE(box, 0);
  EXPECT_GT(notice, box);
  EXPECT_EQ(countOf(lines, "\"kind\":\"notice\""), 1);
}

TEST_F(WorldE2E, WithoutTheLogTheNoticeProgramShowsTheEndNotice) {
  // Only the answers file: boxes are pressed from inside their loops, but nothing is logged, so
  // the client starts the real notice program beside itself, which writes what it shows.
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  fs::path out = sb_.home / "stdout.txt";
  std::ofstream(sb_.answersPath) << "{\"match\":\"^A Connection Error Has Occurred$\",\"answer\":\"OK\"}\n";
  fs::path connect = sb_.home / "login.ivf";
  std::ofstream(connect) << "[Message]\nmessagetype=Connect\n[Connect Info]\nworldname=Demo\nserveraddr=127.0.0.1\n"
                         << "loginport=" << server_->loginPort() << "\nrpcport=" << server_->rpcPort()
                         << "\nacctname=alice\nonetimepass=pw\nloginregion=-1\navatarname=Alice\n";
  auto env = sb_.env();
  env.erase("MEREWYN_TEST_LOG");
  env["MEREWYN_TEST_ANSWERS"] = sb_.answersPath.string();
  Proc client = start(std::string(MEREWYN_BIN_DIR) + "/merewyn", {connect.string()}, env, out.string());
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);
  server_.reset();
  ASSERT_TRUE(client.wait(20000));
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    return contains(fileLines(out),
                    "{\"kind\":\"notice-shown\",\"text\":\"Corvane has terminated due to a network error.\"}");
  }));
}

TEST_F(WorldE2E, CancelledUpdateEndsWithItsNoticeAndTheNextStartRepairs) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world, [](mw::worldsrv::ServerOptions& o) {
    o.chunkSize = 2000;
    o.chunkDelayMs = 50;
  });
  Proc client = startClient("avatarname=Alice\n",
                            "{\"match\":\"^Resource Update in Progress$\",\"answer\":\"Cancel\"}\n"
                            "{\"match\":\"^Cancel Resource Update\\\\?$\",\"answer\":\"Yes\"}\n");
  ASSERT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);
  auto lines = sb_.logLines();
  EXPECT_TRUE(contains(lines, "{\"kind\":\"notice\",\"text\":\"Resource update cancelled at your request.\"}"));
  EXPECT_TRUE(contains(lines, "\"title\":\"Cancel Resource Update?\""));
  // The question is asked once, and the notice follows the answer.
  EXPECT_EQ(countOf(lines, "\"title\":\"Cancel Resource Update?\""), 1);
  EXPECT_LT(indexOf(lines, "\"title\":\"Cancel Resource Update?\""), indexOf(lines, "\"kind\":\"notice\""));

  // The next start checks (and repairs) the store, and the update completes.
  fs::remove(sb_.answersPath);
  Proc again = startClient("avatarname=Alice\n");
  int update = stepUntil(ServerEventKind::UpdateStarted, &again);
  ASSERT_GE(update, 0);
  EXPECT_GT(event(update).value, 0);
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &again), 0);
  again.kill(SIGTERM);
  ASSERT_TRUE(stepUntilExit(again));
  int code = -1;
  std::string check = storeTool(sb_.home / "mag", "check", &code);
  EXPECT_EQ(code, 0) << check;
}

TEST_F(WorldE2E, AReplyThatNeverComesTimesOutWithTheFailureRecord) {
  fs::path rules = sb_.home / "silent.rules";
  std::ofstream(rules) << "avatar-noid 100\navatar x 200 y 90 z 20 mood 1 imageNumber 5 choreState 0xFFFF slotsInUse 2\n"
                       << "send 6 300 {text {Anyone there?}}\non 6 301 silent\n";
  auto world = demoWorld(rules.string());
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  Proc client = startClient("avatarname=Alice\n", "", {{"MEREWYN_REPLY_TIMEOUT_MS", "1500"}});
  ASSERT_GE(stepUntil(ServerEventKind::ObjectMessage, &client, 6, 301), 0);
  auto asked = std::chrono::steady_clock::now();
  int report = stepUntil(ServerEventKind::ObjectMessage, &client, 6, 303);
  ASSERT_GE(report, 0);
  // The method went on after the time-out with "success" 10.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1400));
  EXPECT_NE(event(report).text.find("success 10"), std::string::npos) << event(report).text;
  client.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(client));
}

namespace {

// A user idle for the one-minute time-out is warned, and a minute later the client ends with its
// notice (the idle second shortened to 20 ms: the two minutes pass in under three seconds).
TEST_F(WorldE2E, OneMinuteIdleTimeOutWarnsAndEndsTheClient) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  std::ofstream(sb_.home / "vmcl.ini") << "[User Preferences]\nEnableIdleTimeout=1\nLengthIdleTimeout=1\n";
  Proc client = startClient("avatarname=Alice\n", "", {{"MEREWYN_IDLE_SECOND_MS", "20"}});
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);
  ASSERT_TRUE(stepUntilExit(client));
  EXPECT_EQ(client.exitCode(), 0);
  const std::vector<std::string> lines = sb_.logLines();
  EXPECT_TRUE(contains(lines, "\"kind\":\"dialog\",\"title\":\"Are You Still There?\""));
  EXPECT_TRUE(contains(lines, "{\"kind\":\"notice\",\"text\":\"Corvane has shut down due to user inactivity.\"}"));
}

}  // namespace

namespace {

// A named image the store lacks (the lantern Tom carries): the fresh client fetches it from the
// server's RPC port while the region shows, the counter counts it down, and the named index keeps
// it, so the next start fetches nothing.
TEST_F(WorldE2E, AMissingNamedImageIsFetchedOverRpcAndKept) {
  auto world = demoWorld();
  ASSERT_TRUE(world);
  startServer(kAccounts, 0, world);
  const std::string waiting = "{\"kind\":\"counter\",\"images\":1,";
  const std::string done = "{\"kind\":\"counter\",\"images\":0,\"size\":0}";
  {
    Proc client = startClient("avatarname=Alice\n");
    ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &client), 0);
    ASSERT_GE(stepUntil(ServerEventKind::RpcConnection, &client), 0) << "no fetch";
    EXPECT_TRUE(eventually(10000, [&] {
      server_->step(20);
      const std::vector<std::string> lines = sb_.logLines();
      size_t firstWaiting = lines.size(), lastDone = 0;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(waiting, 0) == 0 && firstWaiting == lines.size()) firstWaiting = i;
        if (lines[i] == done) lastDone = i;
      }
      return firstWaiting < lines.size() && lastDone > firstWaiting;
    })) << "the counter did not count the image down";
    client.kill(SIGTERM);
    ASSERT_TRUE(stepUntilExit(client));
  }
  bool kept = false;
  for (const auto& f : fs::directory_iterator(sb_.home / "mvres")) {
    std::ifstream in(f.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    kept = kept || bytes.find("image15") != std::string::npos;
  }
  EXPECT_TRUE(kept) << "the named index does not hold image15";

  // The second start finds it in the index.
  fs::remove(sb_.logPath);
  Proc again = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &again), 0);
  for (int i = 0; i < 100; ++i) server_->step(20);
  for (const std::string& l : sb_.logLines()) EXPECT_NE(l.rfind(waiting, 0), 0u) << "fetched again";
  again.kill(SIGTERM);
  ASSERT_TRUE(stepUntilExit(again));

  // A damaged data file: the image's bytes fail their check, and a fetch repairs it.
  {
    std::fstream dat(sb_.home / "mvres" / "Demo.dat", std::ios::binary | std::ios::in | std::ios::out);
    dat.seekg(0, std::ios::end);
    const std::streamoff size = dat.tellg();
    ASSERT_GT(size, 64);
    for (std::streamoff at = size - 40; at < size - 8; ++at) {
      dat.seekp(at);
      dat.put(char(0x5A));
    }
  }
  fs::remove(sb_.logPath);
  Proc repair = startClient("avatarname=Alice\n");
  ASSERT_GE(stepUntil(ServerEventKind::RegionSent, &repair), 0);
  EXPECT_TRUE(eventually(10000, [&] {
    server_->step(20);
    const std::vector<std::string> lines = sb_.logLines();
    return contains(lines, waiting) && !lines.empty() && contains(lines, done);
  })) << "the damaged image was not fetched again";
  repair.kill(SIGTERM);
  EXPECT_TRUE(stepUntilExit(repair));
}

}  // namespace
