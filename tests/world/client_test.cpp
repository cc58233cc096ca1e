/*
 * Covers the client's startup rules and its life as a program, all run against `HeadlessDesktop`,
 * which records message boxes, opened URLs, notice programs, balloons, beeps and toolbar calls in
 * place of a real desktop. Free functions are tested alone: command-line quoting, absolute connect
 * paths, unique window class names, log masks and index-file conversion. The `Client` tests write
 * settings and connect files into a fresh MEREWYN_HOME folder and then call `winMain` or
 * `clientInit`. Tests that start a client call `clientShutdown` at the end. Tests that enter
 * `winMain`'s loop post a task that destroys the frame so the loop returns.
 */
#include "world/client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/bytes.h"
#include "platform/headless.h"

namespace fs = std::filesystem;
using namespace mw;

namespace {

// A fresh program directory per test, named by MEREWYN_HOME.
class ClientFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name combines the process id and the test name, so concurrent runs and separate
    // tests never share settings files.
    home_ = fs::temp_directory_path() / ("mw-client-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    // MEREWYN_HOME sends both the program and settings folders to this folder, so `vmcl.ini` and
    // `sb32.ini` written here are the ones the client reads.
    setenv("MEREWYN_HOME", home_.c_str(), 1);
    // The working directory is saved so `TearDown` can restore it if a test changes it.
    oldCwd_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    fs::remove_all(home_);
    unsetenv("MEREWYN_HOME");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(home_ / name) << text; }
  // The file has the connect-file layout the client parses: a message type, the world name, and
  // login region 42, which the teleport test expects to receive.
  std::string connectFile(const std::string& world, const std::string& type = "Connect") {
    std::string path = (home_ / "connect.txt").string();
    std::ofstream(path) << "[Message]\nmessagetype=" << type << "\n[Connect Info]\nworldname=" << world
                        << "\nloginregion=42\nonetimepass=x\n";
    return path;
  }

  fs::path home_;
  fs::path oldCwd_;
  HeadlessDesktop desk_;
};

}  // namespace

// Surrounding quotes are removed. A lone leading quote is removed as well, and spaces inside the
// path are kept.
TEST(StartupRules, CommandLineQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"C:/x/connect.ivf\"", "C:/x/connect.ivf"},
      {"/tmp/plain path", "/tmp/plain path"},
      {"\"only-leading", "only-leading"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(connectPathFromCommandLine(c.in), c.out) << c.in;
}

// A leading "./" is dropped, and a trailing slash on the working directory is not doubled.
// Absolute and empty paths are returned unchanged.
TEST(StartupRules, RelativeConnectPathsBecomeAbsolute) {
  struct Case {
    const char* path;
    const char* cwd;
    const char* out;
  } cases[] = {
      {"demo.ivf", "/home/u", "/home/u/demo.ivf"},
      {"./demo.ivf", "/home/u/", "/home/u/demo.ivf"},
      {"sub/demo.ivf", "/", "/sub/demo.ivf"},
      {"/abs/demo.ivf", "/home/u", "/abs/demo.ivf"},
      {"", "/home/u", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(absoluteFrom(c.path, c.cwd), c.out) << c.path;
}

// A taken name gets a two-digit suffix, with the base cut to six characters so the result fits in
// eight. "Seventh" becomes "Sevent00", and "Plazas" moves on to "Plazas01" when "Plazas00" is also
// taken. If every candidate is taken, the original name is returned.
TEST(StartupRules, UniqueClassNames) {
  auto taken = [](std::initializer_list<const char*> names) {
    std::set<std::string> s(names.begin(), names.end());
    return [s](const std::string& n) { return s.count(n) > 0; };
  };
  EXPECT_EQ(uniqueClassName("Plaza", taken({})), "Plaza");
  EXPECT_EQ(uniqueClassName("Plazas", taken({"Plazas"})), "Plazas00");
  EXPECT_EQ(uniqueClassName("Plazas", taken({"Plazas", "Plazas00"})), "Plazas01");
  EXPECT_EQ(uniqueClassName("Corvane ", taken({"Corvane "})), "Corvan00");
  EXPECT_EQ(uniqueClassName("Seventh", taken({"Seventh"})), "Sevent00");
  EXPECT_EQ(uniqueClassName("Busy", [](const std::string&) { return true; }), "Busy");
}

TEST(StartupRules, LogMaskDigits) {
  // "1G" reads as 0x10, so the non-hex G still fills a digit place, with the value zero.
  EXPECT_EQ(parseLogMask("1G"), 0x10u);
  EXPECT_EQ(parseLogMask(""), 0u);
  EXPECT_EQ(parseLogMask("17ff67ee"), 0x17FF67EEu);
  // Sixteen digits are read; the mask keeps the low 32 bits.
  EXPECT_EQ(parseLogMask("0000000100000002"), 0x00000002u);
  // A seventeenth digit is ignored, so this gives the same result as the sixteen-digit case.
  EXPECT_EQ(parseLogMask("00000001000000029"), 0x00000002u);
}

TEST(StartupRules, IndexFileConversion) {
  auto dir = fs::temp_directory_path() / ("mw-idx-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The file holds a 32-bit little-endian offset at byte 16 and repeated filler bytes elsewhere,
  // so moved bytes can be matched against the originals.
  auto make = [&](const std::string& name, uint32_t at16, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7);
    ByteWriter w(bytes.data() + 16, 4);
    w.u32le(at16);
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    return bytes;
  };
  auto old = make("old.idx", 56024, 60000);
  EXPECT_TRUE(convertIndexFile((dir / "old.idx").string()));
  std::ifstream in(dir / "old.idx", std::ios::binary);
  std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), {});
  // The offset goes from 56024 to 280024. The tail starting at 56024 (3976 bytes) is copied to
  // 280024, giving 60000 + 224000 bytes in total.
  ASSERT_EQ(now.size(), old.size() + 224000);
  ByteReader r(now.data(), now.size());
  r.seek(16);
  EXPECT_EQ(r.u32le(), 280024u);
  EXPECT_EQ(now[20], old[20]);
  EXPECT_EQ(now[56023], old[56023]);
  // The byte at the old offset is still in place, so the tail is copied, not moved. The space
  // between the old end and 280024 is filled with zeros.
  EXPECT_EQ(now[56024], old[56024]);
  EXPECT_EQ(now[60000], 0);  // the old file is shorter than 280024: zeros up to there
  EXPECT_EQ(now[280024], old[56024]);
  EXPECT_EQ(now.back(), old.back());

  // A file whose offset is already 280024 is refused and left exactly as it was.
  make("new.idx", 280024, 300000);
  EXPECT_FALSE(convertIndexFile((dir / "new.idx").string()));
  EXPECT_EQ(fs::file_size(dir / "new.idx"), 300000u);
  fs::remove_all(dir);
}

TEST_F(ClientFixture, EmptyCommandLineOffersTheWebPage) {
  // The web page URL comes from `StartupURL`. With no scripted answer the headless box returns
  // yes, so the URL is opened.
  write("vmcl.ini", "[browser]\nStartupURL=https://example.test/start\n");
  Client client(desk_, "/nonexistent/merewyn");
  EXPECT_EQ(client.winMain(""), 0);
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].request.title, "Corvane 2.7.3-alpha");
  EXPECT_EQ(desk_.boxes[0].request.text,
            "Corvane must be launched from your browser\nDo you want to go to the Corvane web page now?");
  EXPECT_EQ(desk_.boxes[0].request.buttons, BoxButtons::YesNo);
  EXPECT_EQ(desk_.urls, std::vector<std::string>{"https://example.test/start"});
  // No connect file means no frame window is created, and `winMain` returns 0.
  EXPECT_EQ(desk_.frame, nullptr);

  HeadlessDesktop no;
  no.scriptedAnswers = {BOX_NO};
  Client declined(no, "/nonexistent/merewyn");
  declined.winMain("");
  EXPECT_TRUE(no.urls.empty());
}

TEST_F(ClientFixture, OnlyHttpTextsReachTheBrowser) {
  Client client(desk_, "/nonexistent/merewyn");
  for (const char* t : {"http://a", "https://b", "htt", "ftp://c", "file:///etc/passwd", "http"})
    client.openUrlInBrowser(t);
  // Only texts that begin with "http" are passed to the browser. "htt" is too short, and the ftp
  // and file schemes are dropped.
  EXPECT_EQ(desk_.urls, (std::vector<std::string>{"http://a", "https://b", "http"}));
}

TEST_F(ClientFixture, PreferencesAreBoundedAtStart) {
  struct Case {
    const char* fontSize;
    int wantFont;
    const char* ram;
    int wantRam;
  } cases[] = {{"24", 100, "7", 16}, {"201", 100, "17", 16}, {nullptr, 100, nullptr, 16}, {"150", 150, "8", 8}};
  // Values out of range fall back to the defaults instead of being clamped: font size 201 gives
  // 100, not 200, and RAM 7 gives 16, not 8.
  for (const auto& c : cases) {
    std::string prefs = "[User Preferences]\n";
    if (c.fontSize) prefs += std::string("FontSize=") + c.fontSize + "\n";
    if (c.ram) prefs += std::string("SizeSystemRAM=") + c.ram + "\n";
    write("vmcl.ini", prefs);
    HeadlessDesktop desk;
    // The posted task destroys the frame so that `winMain`'s message loop ends once start-up has
    // finished.
    desk.posted.push_back([&desk] { desk.destroyFrameWindow(); });
    Client client(desk, "/nonexistent/merewyn");
    client.winMain(connectFile("Plaza"));
    EXPECT_EQ(client.fontSize(), c.wantFont) << (c.fontSize ? c.fontSize : "missing");
    EXPECT_EQ(client.sizeSystemRAM(), c.wantRam) << (c.ram ? c.ram : "missing");
  }
}

TEST_F(ClientFixture, VersionOverrideAsksFirst) {
  write("sb32.ini", "[version]\nversion=400\n");
  for (int answer : {BOX_YES, BOX_NO}) {
    HeadlessDesktop desk;
    desk.scriptedAnswers = {answer};
    desk.posted.push_back([&desk] { desk.destroyFrameWindow(); });
    Client client(desk, "/nonexistent/merewyn");
    client.winMain(connectFile("Plaza"));
    ASSERT_FALSE(desk.boxes.empty());
    EXPECT_EQ(desk.boxes[0].request.title, "version check");
    // `clientVersion` uses the `sb32.ini` value only after the user answers yes; otherwise it
    // stays at 325.
    EXPECT_EQ(desk.boxes[0].request.text, "Client version is: 325\n\rsb32.ini version is: 400\n\rUse version 400?");
    EXPECT_EQ(client.clientVersion(), answer == BOX_YES ? 400 : 325);
  }
}

// A palette display with only 16 colours fails start-up with a message box, while a 256-colour
// palette with reserved colours is accepted.
TEST_F(ClientFixture, PaletteDisplayMustBeStandard) {
  desk_.caps.paletteDevice = true;
  desk_.caps.paletteSize = 16;
  Client client(desk_, "/nonexistent/merewyn");
  EXPECT_EQ(client.clientInit(connectFile("Plaza")), 0);
  ASSERT_EQ(desk_.boxes.size(), 1u);
  EXPECT_EQ(desk_.boxes[0].request.title, "Corvane cannot run");
  EXPECT_EQ(desk_.boxes[0].request.text, "This display is not configured for a standard 256 color palette.");

  HeadlessDesktop ok;
  ok.caps.paletteDevice = true;
  ok.caps.paletteSize = 256;
  ok.caps.reservedColors = 20;
  Client good(ok, "/nonexistent/merewyn");
  EXPECT_EQ(good.clientInit(connectFile("Plaza")), 1);
  EXPECT_TRUE(good.paletteDisplay());
  good.clientShutdown();
}

TEST_F(ClientFixture, StartAndShutdownKeepTheSettings) {
  write("vmcl.ini", "[Debug]\nlogging=1G\n[LastPosition]\nxOrg=10\nyOrg=20\nxExt=700\nyExt=500\n");
  Client client(desk_, "/nonexistent/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Promenade")), 1);
  ASSERT_NE(desk_.frame, nullptr);
  EXPECT_EQ(desk_.frame->title_, "Corvane 2.7.3-alpha - Promenade");
  EXPECT_EQ(desk_.frame->className_, "Promenad");
  EXPECT_EQ(desk_.frame->placement_.width, 700);
  // The frame class name is the world name cut to eight characters, and "1G" sets the log mask to
  // 0x10.
  EXPECT_EQ(client.log().logMask(), 0x10u);
  EXPECT_EQ(client.engine().engineState(), ENGINE_STORE_OPEN);
  desk_.frame->placement_.width = 800;
  client.requestExit();
  client.clientShutdown();
  IniFile ini((home_ / "vmcl.ini").string());
  EXPECT_EQ(ini.readInt("LastPosition", "xExt", 0), 800);
  // At shutdown the frame's current size and the log mask are written back, the mask as eight hex
  // digits, and `EnableFadeOuts` is written even though the file never had it.
  EXPECT_EQ(ini.readString("Debug", "logging", "", 17), "00000010");
  EXPECT_EQ(ini.readInt("User Preferences", "EnableFadeOuts", -1), 1);
  EXPECT_EQ(client.engine().engineState(), ENGINE_NOT_RUNNING);
}

TEST_F(ClientFixture, TeleportIsHandedToTheRunningInstance) {
  Client running(desk_, "/nonexistent/merewyn");
  ASSERT_EQ(running.clientInit(connectFile("Harbor")), 1);
  uint32_t got = 0;
  // `onTeleportHandOff` receives the region that the running instance reads when the watched
  // hand-off fires.
  running.onTeleportHandOff = [&](uint32_t r) { got = r; };

  HeadlessDesktop second;
  Client launcher(second, "/nonexistent/merewyn");
  std::string path = connectFile("Harbor", "TELEPORT");
  // A TELEPORT launch makes no frame of its own: it passes the request to the running instance and
  // deletes the connect file, because the file has no "saveivfile" key.
  EXPECT_EQ(launcher.winMain(path), 0);
  EXPECT_EQ(second.frame, nullptr);
  EXPECT_FALSE(fs::exists(path));  // deleted: no "saveivfile"

  ASSERT_EQ(desk_.watched.size(), 1u);
  // Running the watched callback by hand plays the running instance's side, which reads login
  // region 42.
  desk_.watched.begin()->second();
  EXPECT_EQ(got, 42u);

  // Any other message type starts a second instance under the next class name.
  HeadlessDesktop third;
  Client another(third, "/nonexistent/merewyn");
  ASSERT_EQ(another.clientInit(connectFile("Harbor")), 1);
  // "Harbor" is already taken by the running instance, so the second instance gets the suffixed
  // name.
  EXPECT_EQ(another.shortWorldName(), "Harbor00");
  another.clientShutdown();
  running.clientShutdown();
}

TEST_F(ClientFixture, ExitWithNoticeStartsTheNoticeProgramAndEnds) {
  Client client(desk_, "/opt/merewyn/bin/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Plaza")), 1);
  bool disconnected = false;
  client.onDisconnect = [&] { disconnected = true; };
  client.exitWithNotice("Corvane has terminated due to a network error.", true);
  // Only the first exit notice starts the notice program; a later call does not add another.
  client.exitWithNotice("a failure noticed on the way out", false);
  EXPECT_EQ(desk_.notices, std::vector<std::string>{"Corvane has terminated due to a network error."});
  // The notice program starts in the executable's own folder, not in the settings folder.
  EXPECT_EQ(desk_.noticeDirs, std::vector<std::string>{"/opt/merewyn/bin"});
  EXPECT_TRUE(disconnected);
  EXPECT_TRUE(desk_.frameDestroyed);
  EXPECT_TRUE(desk_.pumpMessages(true));
  client.clientShutdown();
}

TEST_F(ClientFixture, RegionWarningsPagesAndUpgradesReachTheDesktop) {
  // `PageDialogEnabled=1` is what makes `pageDialogsEnabled()` return true further down.
  write("vmcl.ini", "[User Preferences]\nPageDialogEnabled=1\n");
  Client client(desk_, "/opt/merewyn/bin/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Plaza")), 1);

  // A region warning beeps and opens the system message window, each one further in.
  for (int i = 0; i < 2; ++i) {
    const char text[] = "The plaza closes in five minutes.";
    Message* m = rmMessageNew(sizeof text);
    rmMessageSetNoid(m, 0);
    rmMessageSetNumber(m, 146);
    rmMessageAppend(m, text, sizeof text);
    // Each warning beeps at 50 and 1000 and opens a system message window 10 pixels further right
    // and down than the one before.
    EXPECT_EQ(client.notices().regionNotice(0, 146, m), 1);
  }
  EXPECT_EQ(desk_.beeps, (std::vector<std::pair<int, int>>{{50, 1000}, {50, 1000}}));
  ASSERT_EQ(desk_.systemMessages.size(), 2u);
  EXPECT_EQ(desk_.systemMessages[0].title, "Merewyn System Message");
  EXPECT_EQ(desk_.systemMessages[0].text, "The plaza closes in five minutes.");
  EXPECT_EQ(desk_.systemMessages[1].dx, desk_.systemMessages[0].dx + 10);
  EXPECT_EQ(desk_.systemMessages[1].dy, desk_.systemMessages[0].dy + 10);

  // Pages that ask for a dialog go to the notice program beside the client.
  ASSERT_TRUE(client.notices().pageDialogsEnabled);
  // The first check confirms the callback is set; this one checks the value it returns.
  EXPECT_TRUE(client.notices().pageDialogsEnabled());
  client.notices().startNoticeProgram("From:Ann <look up>");
  EXPECT_EQ(desk_.notices, std::vector<std::string>{"From:Ann <look up>"});
  EXPECT_EQ(desk_.noticeDirs, std::vector<std::string>{"/opt/merewyn/bin"});

  // The program upgrade's notices reach the upgrade: its window opens.
  Message* up = rmMessageNew(8);
  rmMessageSetNoid(up, 10);
  rmMessageSetNumber(up, 7);
  const uint8_t body[8] = {0, 0, 0, 2, 0, 0, 0x10, 0};
  rmMessageAppend(up, body, 8);
  // A connection notice with noid 10 and number 7 goes to the program upgrade, which opens its
  // progress window.
  EXPECT_EQ(client.dispatcher().connectionNotice(10, 7, up), 1);
  ASSERT_TRUE(desk_.progressOpen);
  EXPECT_EQ(desk_.progressViews.back().title, "Program Upgrade in Progress");
  client.clientShutdown();
}

namespace {

// A message as the server sends it: big-endian fields and NUL-ended strings.
Message* noticeMessage(uint16_t noid, uint16_t number, const std::string& body) {
  // An empty body is never appended, which leaves a message with only noid and number.
  Message* m = rmMessageNew(uint32_t(body.size()));
  rmMessageSetNoid(m, noid);
  rmMessageSetNumber(m, number);
  if (!body.empty()) rmMessageAppend(m, body.data(), uint32_t(body.size()));
  return m;
}

// A message description in the client's store, as the resource update leaves it.
void storeDescription(Client& client, uint16_t number, const std::string& text) {
  // Descriptions live at resource ids 0x00040000 plus the message number, so 110 and 70 below name
  // the ESP and failure messages.
  ASSERT_EQ(client.resourceFiles().rm_store_chunk(ResourceId(0x00040000u | number), 10,
                                                  reinterpret_cast<const uint8_t*>(text.data()),
                                                  uint32_t(text.size()), uint32_t(text.size())),
            RM_OK);
}

// The wire images waiting in the outgoing queue, taken off it.
std::vector<std::string> takeOutgoing(Client& client) {
  std::vector<std::string> images;
  // Each message is copied out at its wire size and freed before the next one is taken, which
  // leaves the outgoing queue empty.
  while (QueueElement* e = qRemoveFirst(client.messages().outgoing())) {
    auto* m = static_cast<Message*>(e);
    images.emplace_back(reinterpret_cast<const char*>(m->buffer), rmMessageGetWireSize(m));
    rmMessageFree(&client.messages(), m);
  }
  return images;
}

}  // namespace

TEST_F(ClientFixture, EspAndFailureNoticesReachTheChatPartAndTheDesktop) {
  Client client(desk_, "/nonexistent/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Plaza")), 1);
  storeDescription(client, 110, "bu2 kind; bu2 ignoreTest; bs sender; bs text;;");
  storeDescription(client, 70, "bu2 status; bc pad,2; bs text;;");
  client.region().playerActor = 7;
  std::vector<Balloon> events;
  client.onBalloon = [&](const Balloon& b) { events.push_back(b); };

  // The backquoted angle brackets in the text are shown as square brackets in the balloon.
  const std::string esp("\0\1\0\0ann\0hi `<there`>\0", 22);
  // The same ESP message sent twice still gives a single sender name, but each message refreshes
  // the recipient list.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(client.dispatcher().dispatchMessage(noticeMessage(0, 110, esp)), 1);
  EXPECT_EQ(client.chat().espNames(), std::deque<std::string>{"ann"});
  EXPECT_EQ(desk_.recipientRefreshes, 2);
  ASSERT_TRUE(desk_.chatInput.recipients);
  EXPECT_EQ(desk_.chatInput.recipients(), (std::vector<ChatRecipient>{{"ann", 0}}));

  // The failure message produces a system balloon of type 3 with no owning object (noid 0xFFFF),
  // after the two page balloons of type 2.
  EXPECT_EQ(client.dispatcher().dispatchMessage(noticeMessage(0, 70, std::string("\0\1\0\0down\0", 9))), 1);
  ASSERT_EQ(desk_.balloons.size(), 3u);
  const ColorMap& map = client.display().worldMap();
  const Balloon& page = desk_.balloons[0];
  EXPECT_EQ(page.name, "ann");
  EXPECT_EQ(page.text, "hi [there]");
  EXPECT_EQ(page.type, 2);
  EXPECT_FALSE(page.system);
  EXPECT_FALSE(page.anchored);
  // Without scripts the balloon is black on white, through the world colour map.
  EXPECT_EQ(page.foreground, map.map[1]);
  EXPECT_EQ(page.background, map.map[2]);
  const Balloon& failure = desk_.balloons[2];
  EXPECT_EQ(failure.text, "down");
  EXPECT_EQ(failure.type, 3);
  EXPECT_EQ(failure.noid, 0xFFFF);
  EXPECT_TRUE(failure.system);
  // The automation sees the same balloons.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].text, "down");
  EXPECT_TRUE(events[2].system);
  client.clientShutdown();
}

TEST_F(ClientFixture, ToolbarFollowsItsMessages) {
  Client client(desk_, "/nonexistent/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Plaza")), 1);
  struct Case {
    uint16_t noid;
    uint16_t number;
    int avatar;
    std::vector<uint16_t> notices;
  } cases[] = {
      {5, 2400, -1, {2400}}, {5, 2404, -1, {2404}},     {5, 1203, -1, {}},       {5, 1203, 7, {1203}},
      {0, 4103, 7, {4103}},  {5, 2000, 7, {2000}},      {5, 2352, 7, {2352}},    {10, 2400, 7, {}},
      {5, 71, 7, {}},
  };
  // Whether a toolbar notice is sent depends on noid, number and avatar: 1203 passes only once an
  // avatar is set, 2400 with noid 10 does not pass, and 71 never does.
  for (const Case& c : cases) {
    desk_.toolbarNoticeNumbers.clear();
    client.region().playerActor = c.avatar;
    client.dispatcher().dispatchMessage(noticeMessage(c.noid, c.number, ""));
    EXPECT_EQ(desk_.toolbarNoticeNumbers, c.notices) << c.noid << "/" << c.number << " avatar " << c.avatar;
  }
  // Entering a region reads the world again as after 4103.
  desk_.toolbarNoticeNumbers.clear();
  // `refreshIndicators` sends the same toolbar notice as message 4103.
  client.region().refreshIndicators();
  EXPECT_EQ(desk_.toolbarNoticeNumbers, std::vector<uint16_t>{4103});
  client.clientShutdown();
}

TEST_F(ClientFixture, RequestsPagesAndMenusUseTheScriptsMessages) {
  Client client(desk_, "/nonexistent/merewyn");
  ASSERT_EQ(client.clientInit(connectFile("Plaza")), 1);
  storeDescription(client, 1915, "bi2 type;;");
  client.scripts().start();
  ASSERT_NE(client.scripts().host(), nullptr);

  ASSERT_TRUE(desk_.chatInput.sendRequest);
  // A request is built from the stored description of its message number. 1999 has no description,
  // so it returns false and queues nothing.
  EXPECT_TRUE(desk_.chatInput.sendRequest(7, 1915, {{"type", "58"}}));
  EXPECT_FALSE(desk_.chatInput.sendRequest(7, 1999, {}));  // no description: nothing to build
  EXPECT_EQ(takeOutgoing(client), std::vector<std::string>{std::string("\0\7\7\x7B\0\0\0\2\0\x3A", 10)});

  ASSERT_TRUE(desk_.chatInput.page);
  desk_.chatInput.page(0);  // no helper: nobody to page
  EXPECT_TRUE(takeOutgoing(client).empty());
  client.chat().setHelperNames("Quill", "", "");
  // Once a helper name is set, paging queues one message to that helper with a fixed text.
  desk_.chatInput.page(0);
  const std::string body = std::string("\0\0Quill\0Quill paged from the Help menu.\0", 40);
  EXPECT_EQ(takeOutgoing(client), std::vector<std::string>{std::string("\0\0\0\x6D\0\0\0\x28", 8) + body});

  std::string result;
  // The script builds an object menu whose entry sends message 1915 to noid 7, then shows it.
  // `menu pop` returns 1 once the menu has been shown.
  ASSERT_EQ(client.scripts().host()->runScript("set m [menu new Lamp]; menu addtext $m Rub 7 1915 {type 14};"
                                               "menu pop $m 3 4",
                                               false, &result),
            TCL_OK);
  EXPECT_EQ(result, "1");
  ASSERT_EQ(desk_.objectMenus.size(), 1u);
  // Choosing the entry puts its message on the dispatcher's local queue, not on the outgoing
  // queue.
  desk_.chooseObjectMenu(8193);
  QueueHead* local = client.dispatcher().local();
  ASSERT_EQ(local->count, 1u);
  EXPECT_EQ(rmMessageGetNoid(static_cast<Message*>(local->first)), 7);
  EXPECT_EQ(rmMessageGetNumber(static_cast<Message*>(local->first)), 1915);
  // Once the scripts have stopped, a late choice has nothing to build with and posts nothing.
  client.scripts().stop();
  // After `stop` the same choice is ignored, and the local queue keeps its single message.
  desk_.chooseObjectMenu(8193);
  EXPECT_EQ(local->count, 1u);
  client.clientShutdown();
}
